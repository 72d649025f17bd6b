// One line of a check's report, as every check prints it: "[status] subject: verdict." and, for
// a failure, " What to do: ...". Free of <windows.h>.
#pragma once

#include <string>

enum class checkStatus { ok, warn, fail };

struct checkLine {
    checkStatus status = checkStatus::ok;
    std::string subject;
    std::string verdict;
    std::string todo;
};

std::string lineText(const checkLine& line);

// A verdict may end in the system's own reason, which brings its full stop with it.
std::string sentence(std::string text);
