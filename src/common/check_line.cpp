#include "common/check_line.h"

#include <string_view>

namespace {

std::string_view statusTag(checkStatus status) {
    switch (status) {
    case checkStatus::ok:
        return "[ok]";
    case checkStatus::warn:
        return "[warn]";
    case checkStatus::fail:
        return "[fail]";
    }
    // A status outside the enum ends up here and shows as a failure, not a pass.
    return "[fail]";
}

} // namespace

std::string sentence(std::string text) {
    if (text.empty() || text.back() != '.') {
        text += '.';
    }
    return text;
}

std::string lineText(const checkLine& line) {
    std::string text =
        sentence(std::string(statusTag(line.status)) + " " + line.subject + ": " + line.verdict);
    if (!line.todo.empty()) {
        text += " What to do: " + sentence(line.todo);
    }
    return text;
}
