// The Windows build compares names through the system, so that it agrees with the system's
// own lookups on every version's case table.
#include "launch/envname.h"

#include <optional>
#include <string>

#include <windows.h>

#include "common/utf.h"

namespace {

bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool sameEnvName(std::string_view a, std::string_view b) {
    // Most names are ASCII, where the system's table changes only a to z; this spares the
    // conversions for them.
    if (isAscii(a) && isAscii(b)) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (asciiUpper(a[i]) != asciiUpper(b[i])) {
                return false;
            }
        }
        return true;
    }
    const std::optional<std::u16string> wideA = toUtf16(a);
    const std::optional<std::u16string> wideB = toUtf16(b);
    if (!wideA || !wideB) {
        return a == b; // a name holding a NUL never reaches the system
    }
    return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(wideA->data()),
                                static_cast<int>(wideA->size()),
                                reinterpret_cast<const wchar_t*>(wideB->data()),
                                static_cast<int>(wideB->size()), TRUE) == CSTR_EQUAL;
}
