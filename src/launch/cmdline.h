// Command lines by the standard Windows rules, so the receiving program's argument parser
// yields exactly the strings given. Free of <windows.h>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::string quoteArg(std::string_view arg);

// The executable's path, then each argument, each quoted, separated by single spaces.
std::string commandLine(std::string_view executable, const std::vector<std::string>& args);
