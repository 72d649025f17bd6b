// What a check shows of outside words (a program's output, a server's answer): the token's
// values hidden, and only printable text, cut to a length. Free of <windows.h>.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The text with every occurrence of every secret replaced by "(hidden)", so that no byte of the
// token reaches the report even when a program repeats it. All occurrences of all values are
// found before any is replaced, so values that overlap (a client id that begins the secret)
// are hidden whole. Between two bytes of a value the text may hold line breaks, spaces, other
// control bytes and backslashes (a wrapped line, UTF-16's NULs, a logger's escapes), and a
// text that ends partway through a value (an output cut short) loses that part too, once it is
// more than three bytes long.
std::string withoutSecrets(std::string_view text, const std::vector<std::string>& secrets);

// A program's words as a report line quotes them: valid printable UTF-8 kept; a control
// character, a character that is invisible or reorders the text, and each byte that is not
// UTF-8 replaced by U+FFFD; at most shownOutputLimit bytes, a cut text ending in "...".
constexpr size_t shownOutputLimit = 300;
std::string shownOutput(std::string_view output);

// The same replacement without a limit, for a whole line of the check's own.
std::string printableText(std::string_view text);
