// Reading a file by the system's own calls: the one part of reading tunnel.env that differs
// between Windows and the host, so that the launcher, the check and the host tools share the
// rest. Free of <windows.h>.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Hands the file's bytes to take, chunk by chunk, until take returns false or the file ends; a
// read error ends the reading as the end of the file does. Returns the failure to open it for
// reading ("open PATH: reason"), or empty.
std::string readFileChunks(const std::string& path,
                           const std::function<bool(std::string_view)>& take);
