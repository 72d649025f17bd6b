#include "launch/envfile.h"

#include "common/utf.h"

bool isEnvSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

void takeLine(envReader& reader, std::string_view line) {
    if (line.size() > maxEnvLineBytes) {
        reader.stopped = true;
        return;
    }
    parseEnvLine(reader.table, line);
}

} // namespace

std::string_view trimSpace(std::string_view text) {
    // Trailing white space is found going forward, since invalid bytes can only be told
    // apart from the start of a sequence.
    size_t begin = 0;
    size_t end = 0; // end of the last character that is not white space
    bool seenText = false;
    for (size_t pos = 0; pos < text.size();) {
        const utf8Char c = decodeUtf8(text, pos);
        const bool space = c.valid && isEnvSpace(c.codePoint);
        if (!space) {
            if (!seenText) {
                begin = pos;
                seenText = true;
            }
            end = pos + c.length;
        }
        pos += c.length;
    }
    return seenText ? text.substr(begin, end - begin) : std::string_view();
}

void parseEnvLine(envTable& table, std::string_view line) {
    const std::string_view trimmed = trimSpace(line);
    if (trimmed.empty() || trimmed.front() == '#') {
        return;
    }
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return;
    }
    const std::string_view key = trimSpace(trimmed.substr(0, equals));
    std::string_view value = trimSpace(trimmed.substr(equals + 1));
    while (!value.empty() && isQuote(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isQuote(value.back())) {
        value.remove_suffix(1);
    }
    table.insert_or_assign(std::string(key), std::string(value));
}

bool feedEnv(envReader& reader, std::string_view chunk) {
    while (!reader.stopped && !chunk.empty()) {
        const size_t lineFeed = chunk.find('\n');
        if (lineFeed == std::string_view::npos) {
            if (reader.pendingLine.size() + chunk.size() > maxEnvLineBytes) {
                reader.stopped = true; // no need to hold more of a line that cannot count
                break;
            }
            reader.pendingLine.append(chunk);
            break;
        }
        if (reader.pendingLine.empty()) {
            takeLine(reader, chunk.substr(0, lineFeed));
        } else {
            reader.pendingLine.append(chunk.substr(0, lineFeed));
            takeLine(reader, reader.pendingLine);
            reader.pendingLine.clear();
        }
        chunk.remove_prefix(lineFeed + 1);
    }
    return !reader.stopped;
}

void finishEnv(envReader& reader) {
    if (!reader.stopped && !reader.pendingLine.empty()) {
        takeLine(reader, reader.pendingLine);
    }
    reader.pendingLine.clear();
}

envTable parseEnv(std::string_view content) {
    envReader reader;
    feedEnv(reader, content);
    finishEnv(reader);
    return std::move(reader.table);
}

std::optional<tunnelCredentials> credentialsFrom(const envTable& table) {
    const auto id = table.find("CF_ACCESS_CLIENT_ID");
    const auto secret = table.find("CF_ACCESS_CLIENT_SECRET");
    if (id == table.end() || secret == table.end() || id->second.empty() ||
        secret->second.empty()) {
        return std::nullopt;
    }
    return tunnelCredentials{id->second, secret->second};
}
