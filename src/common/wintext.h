// The one crossing between the program's UTF-8 text and the system's UTF-16.
#pragma once

#include <memory>
#include <string>
#include <string_view>

using wideText = std::unique_ptr<wchar_t[]>;

// A NUL-terminated UTF-16 copy for one system call, used as utf16Ptr(text).get() inside the
// call's own expression. Null when the text holds a NUL, so such a text is never cut short.
wideText utf16Ptr(std::string_view text);

// UTF-16 from the system (length in code units) back to UTF-8.
std::string utf8FromWide(const wchar_t* text, size_t length);
std::string utf8FromWide(const wchar_t* text);
