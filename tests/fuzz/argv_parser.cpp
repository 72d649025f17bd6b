/*
 * Splits a command line in one forward pass: a first loop reads the program name, then each turn
 * of a second loop skips blanks and reads one argument.
 */
#include "argv_parser.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view line, quotePairRule rule) {
    // Starts with one empty string, so an empty line still gives an empty program name.
    std::vector<std::string> argv(1);
    size_t pos = 0;
    bool quoted = false;
    for (; pos < line.size() && (quoted || !isBlank(line[pos])); ++pos) {
        if (line[pos] == '"') {
            quoted = !quoted;
        } else {
            argv[0].push_back(line[pos]);
        }
    }

    quoted = false;
    while (true) {
        while (pos < line.size() && isBlank(line[pos])) {
            ++pos;
        }
        if (pos == line.size()) {
            break;
        }
        // Added before any character is read, so "" yields an empty argument. Quoting is off here,
        // since an argument ends only at an unquoted blank or the line's end.
        std::string& arg = argv.emplace_back();
        while (pos < line.size() && (quoted || !isBlank(line[pos]))) {
            if (line[pos] != '\\' && line[pos] != '"') {
                arg.push_back(line[pos++]);
                continue;
            }
            size_t backslashes = 0;
            while (pos < line.size() && line[pos] == '\\') {
                ++backslashes;
                ++pos;
            }
            if (pos == line.size() || line[pos] != '"') {
                arg.append(backslashes, '\\'); // no quote follows: literal
                continue;
            }
            // Three backslashes before a quote leave one here plus a literal quote; four leave two
            // and the quote acts as a delimiter.
            arg.append(backslashes / 2, '\\');
            ++pos; // past the quote
            if (backslashes % 2 == 1) {
                arg.push_back('"');
            } else if (quoted && pos < line.size() && line[pos] == '"' &&
                       rule != quotePairRule::none) {
                arg.push_back('"');
                ++pos;
                // For a"b"" c, staying quoted gives ab" c as one argument; ending gives ab" and c.
                quoted = rule == quotePairRule::literalStaysQuoted;
            } else {
                quoted = !quoted;
            }
        }
    }
    return argv;
}
