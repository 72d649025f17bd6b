#include "envfile_check.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "launch/envfile.h"

namespace {

struct fuzzInput {
    std::string text;
    std::vector<size_t> cuts; // chunk ends, ascending
};

// trimSpace does not depend on length; checking it on long runs of one byte only costs time.
constexpr size_t maxTrimCheckBytes = 4096;

fuzzInput decodeInput(std::string_view data, size_t maxLongRuns) {
    fuzzInput in;
    size_t longRuns = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '\0' || i + 1 == data.size()) {
            in.text.push_back(data[i]);
            continue;
        }
        const auto code = static_cast<unsigned char>(data[++i]);
        if (code == 0) {
            in.text.push_back('\0');
        } else if (code < 0x80) {
            in.cuts.push_back(in.text.size());
        } else if (i + 1 < data.size()) {
            const size_t length = maxEnvLineBytes - 64 + (code - 0x80);
            const char filler = data[++i];
            if (++longRuns > maxLongRuns) {
                continue;
            }
            in.text.append(length / 2, filler);
            in.cuts.push_back(in.text.size());
            in.text.append(length - length / 2, filler);
        }
    }
    return in;
}

// The format's white space (ASCII 09..0D and 20, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) as UTF-8. No entry is a prefix of another.
const std::vector<std::string_view> whiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Lead bytes of these never continue another sequence, so a match at either end of a text is
// a white space character however the text before it decodes.
bool startsWithSpace(std::string_view text) {
    for (const std::string_view space : whiteSpace) {
        if (text.starts_with(space)) {
            return true;
        }
    }
    return false;
}

bool endsWithSpace(std::string_view text) {
    for (const std::string_view space : whiteSpace) {
        if (text.ends_with(space)) {
            return true;
        }
    }
    return false;
}

bool allSpace(std::string_view text) {
    while (!text.empty()) {
        size_t matched = 0;
        for (const std::string_view space : whiteSpace) {
            if (text.starts_with(space)) {
                matched = space.size();
            }
        }
        if (matched == 0) {
            return false;
        }
        text.remove_prefix(matched);
    }
    return true;
}

// trimSpace takes off all white space at both ends, and nothing else.
void checkTrim(std::string_view text) {
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty()) {
        FUZZ_CHECK(allSpace(text));
        return;
    }
    FUZZ_CHECK(trimmed.data() >= text.data() &&
               trimmed.data() + trimmed.size() <= text.data() + text.size());
    const size_t begin = static_cast<size_t>(trimmed.data() - text.data());
    FUZZ_CHECK(allSpace(text.substr(0, begin)));
    FUZZ_CHECK(allSpace(text.substr(begin + trimmed.size())));
    FUZZ_CHECK(!startsWithSpace(trimmed) && !endsWithSpace(trimmed));
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

void checkEntry(const std::string& key, const std::string& value) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.front() != '#');
    FUZZ_CHECK(key.find('=') == std::string::npos);
    FUZZ_CHECK(!startsWithSpace(key) && !endsWithSpace(key));
    FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    // The surrounding white space goes before the quotes, so the value may end in white space
    // but never in a quote.
    FUZZ_CHECK(value.empty() || (!isQuote(value.front()) && !isQuote(value.back())));
    FUZZ_CHECK(key.size() + 1 + value.size() <= maxEnvLineBytes);
}

} // namespace

void checkEnvInput(std::string_view data, size_t maxLongRuns) {
    const fuzzInput in = decodeInput(data, maxLongRuns);
    const std::string_view text = in.text;

    const envTable whole = parseEnv(text);

    // Chunk by chunk: once reading has stopped it stays stopped and the table stays as it was.
    envReader reader;
    size_t from = 0;
    std::vector<size_t> ends = in.cuts;
    ends.push_back(text.size());
    bool stopped = false;
    envTable atStop;
    for (const size_t end : ends) {
        const bool reading = feedEnv(reader, text.substr(from, end - from));
        FUZZ_CHECK(reading == !reader.stopped);
        if (stopped) {
            FUZZ_CHECK(!reading && reader.table == atStop);
        } else if (!reading) {
            stopped = true;
            atStop = reader.table;
        }
        from = end;
    }
    finishEnv(reader);
    FUZZ_CHECK(reader.table == whole);
    FUZZ_CHECK(!stopped || reader.table == atStop);

    // Line by line, up to the first line over the limit; a last line without LF counts.
    envTable lines;
    bool overLong = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t lineEnd = text.find('\n', pos);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        const std::string_view line = text.substr(pos, lineEnd - pos);
        if (line.size() > maxEnvLineBytes) {
            overLong = true;
            break;
        }
        if (line.size() <= maxTrimCheckBytes) {
            checkTrim(line);
        }
        parseEnvLine(lines, line);
        pos = lineEnd + 1;
    }
    FUZZ_CHECK(lines == whole);
    FUZZ_CHECK(reader.stopped == overLong);

    for (const auto& [key, value] : whole) {
        checkEntry(key, value);
    }
}
