#include "launch/cmdline.h"

std::string quoteArg(std::string_view arg) {
    const bool wrap = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    if (!wrap && arg.find('"') == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out;
    if (wrap) {
        out.push_back('"');
    }
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // The backslashes before a quote are escapes, so each is doubled.
            out.append(backslashes + 1, '\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    if (wrap) {
        out.append(backslashes, '\\'); // keep them from escaping the closing quote
        out.push_back('"');
    }
    return out;
}

std::string commandLine(std::string_view executable, const std::vector<std::string>& args) {
    std::string out = quoteArg(executable);
    for (const std::string& arg : args) {
        out.push_back(' ');
        out.append(quoteArg(arg));
    }
    return out;
}
