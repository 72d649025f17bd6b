/*
 * Turns unsigned numbers into decimal text and back by digit arithmetic alone, so no locale
 * affects either direction.
 */
#include "common/decimal.h"

std::string decimalText(std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    size_t count = 0;
    // Digits come lowest first and are reversed below; testing after the first pass makes 0 give
    // "0".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::string out;
    while (count > 0) {
        out.push_back(digits[--count]);
    }
    return out;
}

std::optional<std::uint32_t> parseDecimal(std::string_view text, std::uint32_t max) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after every digit keeps value within 32 bits before the next multiplication, so
        // a long input cannot wrap.
        if (value > max) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::string secondsText(std::uint64_t seconds) {
    return decimalText(seconds) + " s";
}
