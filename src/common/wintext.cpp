#include "common/wintext.h"

#include <cstring>
#include <cwchar>

#include "common/utf.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

wideText utf16Ptr(std::string_view text) {
    const std::optional<std::u16string> converted = toUtf16(text);
    if (!converted) {
        return nullptr;
    }
    wideText out(new wchar_t[converted->size() + 1]);
    std::memcpy(out.get(), converted->data(), converted->size() * sizeof(wchar_t));
    out[converted->size()] = L'\0';
    return out;
}

std::string utf8FromWide(const wchar_t* text, size_t length) {
    return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::string utf8FromWide(const wchar_t* text) {
    return utf8FromWide(text, std::wcslen(text));
}
