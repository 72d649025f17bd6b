// The environment handed to a started process. Free of <windows.h>.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using envVars = std::vector<std::pair<std::string, std::string>>;

// The name of an entry "name=value". A leading "=" belongs to the name, as in the system's
// per-drive entries such as "=C:=C:\Games".
std::string_view envEntryName(std::string_view entry);

// The inherited entries with each name (compared as the system compares names, see
// sameEnvName) kept once, at its last value; SYSTEMROOT added with systemRoot if absent, unless
// systemRoot is empty: an empty SYSTEMROOT is no help to a program; then the extra variables
// after them, each replacing any inherited entry of its name. Entries without "=" are dropped.
std::vector<std::string> childEnvironment(const std::vector<std::string>& inherited,
                                          std::string_view systemRoot, const envVars& extra);
