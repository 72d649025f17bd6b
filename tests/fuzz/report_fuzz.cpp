// What the check's report makes of a program's words, on arbitrary bytes: a quote is valid
// UTF-8 with no control character and within its limit, the token's values are gone from a
// text however its bytes are broken up, and the report stays whole with its result line last.
//
// Input: two length bytes, then the two values (their bytes taken into an alphabet that
// "(hidden)" does not use, so that no value can be made up of the marker), then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "check/report.h"
#include "common/utf.h"

namespace {

// Bytes that may fall inside a value as the client prints it, written out again.
std::string lettersOf(std::string_view text) {
    std::string letters;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte != 0x7F && c != '\\') {
            letters.push_back(c);
        }
    }
    return letters;
}

void checkShown(std::string_view output) {
    const std::string shown = shownOutput(output);
    FUZZ_CHECK(shown.size() <= shownOutputLimit);
    for (size_t at = 0; at < shown.size();) {
        const utf8Char c = decodeUtf8(shown, at);
        FUZZ_CHECK(c.valid);
        FUZZ_CHECK(c.codePoint >= 0x20 && !(c.codePoint >= 0x7F && c.codePoint <= 0x9F));
        FUZZ_CHECK(!(c.codePoint >= 0xD800 && c.codePoint <= 0xDFFF));
        at += c.length;
    }
    bool plain = output.size() <= shownOutputLimit;
    for (const char c : output) {
        plain = plain && c >= 0x20 && c < 0x7F;
    }
    if (plain) {
        FUZZ_CHECK(shown == output);
    }
}

void checkHidden(std::string_view text, const std::vector<std::string>& secrets) {
    const std::string letters = lettersOf(withoutSecrets(text, secrets));
    for (const std::string& secret : secrets) {
        const std::string value = lettersOf(secret);
        if (value.empty()) {
            continue;
        }
        FUZZ_CHECK(letters.find(value) == std::string::npos);
        // Nor more than three of its first bytes at the very end.
        for (size_t part = 4; part < value.size() && part <= letters.size(); ++part) {
            FUZZ_CHECK(letters.compare(letters.size() - part, part, value, 0, part) != 0);
        }
    }
}

void checkReport(std::string_view words) {
    const std::vector<checkLine> lines = {
        {checkStatus::fail, "cloudflared.exe", "says \"" + std::string(words) + "\"",
         std::string(words)},
        {checkStatus::ok, "tunnel.env", std::string(words), {}},
    };
    const std::string text = reportText(lines, {});
    FUZZ_CHECK(toUtf16(text).has_value());
    size_t breaks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r') {
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
            ++breaks;
        } else if (byte == '\n') {
            FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
        } else {
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
        }
    }
    FUZZ_CHECK(breaks == lines.size());
    FUZZ_CHECK(text.compare(text.rfind('\n') + 1, 25, "Result: fix this first: c") == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> secrets;
    static const char alphabet[] = "0123456789ABCDEF-.";
    for (int i = 0; i < 2 && !input.empty(); ++i) {
        const size_t length = static_cast<unsigned char>(input[0]) % 24;
        input.remove_prefix(1);
        std::string secret;
        for (size_t k = 0; k < length && !input.empty(); ++k) {
            secret.push_back(
                alphabet[static_cast<unsigned char>(input[0]) % (sizeof alphabet - 1)]);
            input.remove_prefix(1);
        }
        secrets.push_back(secret);
    }
    checkShown(input);
    checkHidden(input, secrets);
    checkReport(input);
    return 0;
}
