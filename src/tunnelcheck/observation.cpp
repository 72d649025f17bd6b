/*
 * Reads a program's captured output line by line and picks out the few facts a verdict needs. The
 * helpers work on views into the caller's text, and what is returned is a copy or a flag, so
 * results outlive the log. No state is kept, so the same log can be read again as it grows.
 */
#include "tunnelcheck/observation.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The value of key="..." in a log line, with the logger's backslash escapes undone.
std::optional<std::string> quotedField(std::string_view line, std::string_view key) {
    const std::string opening = std::string(key) + "=\"";
    const size_t at = line.find(opening);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string value;
    for (size_t i = at + opening.size(); i < line.size(); ++i) {
        // Taking the character behind a backslash at once keeps an escaped quote from ending the
        // value: error="dial \"x\" failed" gives dial "x" failed.
        if (line[i] == '\\' && i + 1 < line.size()) {
            value.push_back(line[++i]);
        } else if (line[i] == '"') {
            return value;
        } else {
            value.push_back(line[i]);
        }
    }
    return value; // a line cut short still names its reason
}

// visit returns false to stop. A last line without a line break is still visited, and a break at
// the very end adds no empty line.
template <typename Visit> void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (!visit(text.substr(0, end))) {
            return;
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

} // namespace

std::string firstLine(std::string_view output) {
    std::string found;
    forEachLine(output, [&](std::string_view line) {
        found = std::string(trimmed(line));
        return found.empty();
    });
    return found;
}

std::optional<std::string> clientErrorIn(std::string_view log) {
    std::optional<std::string> found;
    forEachLine(log, [&](std::string_view line) {
        const size_t level = line.find(" ERR ");
        if (level == std::string_view::npos) {
            return true;
        }
        // The first ERR line decides, even if it has no error field; then the text behind the
        // level stands in, 5 being the length of " ERR ". An empty error="" counts as found and
        // stays empty.
        found = quotedField(line, "error");
        if (!found) {
            found = std::string(trimmed(line.substr(level + 5)));
        }
        return false;
    });
    return found;
}

bool carriedConnectionIn(std::string_view log) {
    bool found = false;
    forEachLine(log, [&](std::string_view line) {
        // Both marks must be on the same line. found is overwritten for each line, so stopping at
        // the first hit is what keeps it true.
        found = holds(line, " DBG ") && holds(line, "copy: ");
        return !found;
    });
    return found;
}

bool listenerOpenIn(std::string_view log) {
    return holds(log, "Start Websocket listener");
}

bool signInWordsIn(std::string_view log) {
    return holds(log, "A browser window should have opened") ||
           holds(log, "Please open the following URL");
}
