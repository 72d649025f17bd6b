// UTF-8 and UTF-16 conversion by the program's own rules; free of <windows.h> so that it also
// builds and is fuzzed on the host.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// One character decoded from UTF-8. A byte that does not start a valid sequence gives
// U+FFFD with length 1 and valid false. A surrogate written in three bytes is accepted and
// given as that surrogate, so text converted from UTF-16 converts back unchanged.
struct utf8Char {
    char32_t codePoint;
    size_t length;
    bool valid;
};

utf8Char decodeUtf8(std::string_view text, size_t pos);

// Text holding a NUL cannot reach a NUL-terminated system string intact: nullopt then.
std::optional<std::u16string> toUtf16(std::string_view text);

// An unpaired surrogate is written in three bytes rather than replaced, so the round trip
// through toUtf16 gives back what the system handed out.
std::string fromUtf16(std::u16string_view text);

// Whether a and b are the same text but for the letter case of ASCII letters, as names of
// HTTP headers and the keys of Go's JSON are compared.
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b);

// text with its ASCII letters in lower case, as hostnames and a URL's scheme are compared.
std::string asciiLowered(std::string_view text);
