// UTF-8 to UTF-16 and back on arbitrary bytes, read both as UTF-8 and as UTF-16 units. The
// well-formedness rules here are Unicode's table of well-formed byte sequences, written out
// again rather than taken from utf.cpp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "common/utf.h"

namespace {

struct leadRule {
    unsigned char first, last; // range of lead bytes
    size_t length;
    unsigned char secondMin, secondMax;
};

// Unicode's Table 3-7, except that ED also takes A0..BF: a surrogate in three bytes.
constexpr leadRule leadRules[] = {
    {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0xBF}, {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

enum class surrogates { rejected, allowedUnpaired };

// Whether text is UTF-8, optionally with surrogates written in three bytes. A high surrogate
// written so and directly followed by a low one is not allowed even then: UTF-16 makes the two
// one character, which comes back in four bytes.
bool wellFormed(std::string_view text, surrogates rule) {
    bool afterHighSurrogate = false;
    for (size_t pos = 0; pos < text.size();) {
        const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned char lead = byteAt(pos);
        const leadRule* found = nullptr;
        for (const leadRule& r : leadRules) {
            if (lead >= r.first && lead <= r.last) {
                found = &r;
            }
        }
        if (!found || text.size() - pos < found->length) {
            return false;
        }
        if (found->length > 1) {
            const unsigned char second = byteAt(pos + 1);
            if (second < found->secondMin || second > found->secondMax) {
                return false;
            }
            for (size_t i = 2; i < found->length; ++i) {
                if (byteAt(pos + i) < 0x80 || byteAt(pos + i) > 0xBF) {
                    return false;
                }
            }
        }
        const bool surrogate = lead == 0xED && byteAt(pos + 1) >= 0xA0;
        if (surrogate && rule == surrogates::rejected) {
            return false;
        }
        const bool high = surrogate && byteAt(pos + 1) < 0xB0;
        const bool low = surrogate && !high;
        if (afterHighSurrogate && low) {
            return false;
        }
        afterHighSurrogate = high;
        pos += found->length;
    }
    return true;
}

bool hasUnpairedSurrogate(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        const bool nextLow = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (high && nextLow) {
            ++i;
        } else if (high || low) {
            return true;
        }
    }
    return false;
}

void checkBytes(std::string_view bytes) {
    const std::optional<std::u16string> wide = toUtf16(bytes);
    FUZZ_CHECK(wide.has_value() == (bytes.find('\0') == std::string_view::npos));
    if (!wide) {
        return;
    }
    FUZZ_CHECK(wide->find(u'\0') == std::u16string::npos);
    // Every invalid byte became U+FFFD, so only well-formed text comes back as it was.
    const std::string back = fromUtf16(*wide);
    FUZZ_CHECK((back == bytes) == wellFormed(bytes, surrogates::allowedUnpaired));
    FUZZ_CHECK(toUtf16(back) == wide);
}

void checkUnits(std::u16string_view units) {
    const std::string narrow = fromUtf16(units);
    FUZZ_CHECK(wellFormed(narrow, surrogates::allowedUnpaired));
    FUZZ_CHECK(wellFormed(narrow, surrogates::rejected) == !hasUnpairedSurrogate(units));
    const std::optional<std::u16string> back = toUtf16(narrow);
    if (units.find(u'\0') == std::u16string_view::npos) {
        FUZZ_CHECK(back.has_value() && *back == units);
    } else {
        FUZZ_CHECK(!back.has_value());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkBytes(std::string_view(reinterpret_cast<const char*>(data), size));

    // The same bytes as little-endian UTF-16 units; an odd last byte is left out.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    checkUnits(units);
    return 0;
}
