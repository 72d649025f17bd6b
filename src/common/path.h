// Windows path rules, applied lexically; free of <windows.h>.
#pragma once

#include <string>
#include <string_view>

// Both '\' and '/' separate elements; the result uses '\'. The volume (a drive "C:" or a share
// "\\server\share", also behind a "\\?\" or "\\.\" prefix) is kept as it stands; what follows
// it loses repeated separators, "." elements and each ".." with the element before it, and a
// trailing separator unless it is the root. An empty result is ".".
std::string cleanPath(std::string_view path);

std::string joinPath(std::string_view base, std::string_view element);

// The path without its last element, cleaned; "." when nothing is left.
std::string parentDir(std::string_view path);
