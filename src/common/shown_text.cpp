#include "common/shown_text.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/utf.h"

namespace {

// Bytes that may fall between two bytes of a value the client prints: line breaks and
// indentation of a wrapped line, the NULs of UTF-16, other control bytes, a logger's escapes.
bool mayInterrupt(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '\\';
}

// Every position where pattern ends in text (Knuth-Morris-Pratt, so that no text or value makes
// it slow), and the length of the longest start of pattern that text ends with.
template <typename Found>
size_t findEach(std::string_view text, std::string_view pattern, Found found) {
    std::vector<size_t> fallback(pattern.size(), 0);
    for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) {
            k = fallback[k - 1];
        }
        k += pattern[i] == pattern[k] ? 1 : 0;
        fallback[i] = k;
    }
    size_t matched = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        while (matched > 0 && text[i] != pattern[matched]) {
            matched = fallback[matched - 1];
        }
        matched += text[i] == pattern[matched] ? 1 : 0;
        if (matched == pattern.size()) {
            found(i);
            matched = fallback[matched - 1];
        }
    }
    return matched;
}

// Characters a report shows as they are: not control characters, not surrogates or
// noncharacters, and none of the invisible ones that join, hide or reorder the text around them.
bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
        return false;
    }
    return !(c >= 0xFDD0 && c <= 0xFDEF) && (c & 0xFFFE) != 0xFFFE;
}

const char replacementMark[] = "\xEF\xBF\xBD"; // U+FFFD
const char cutMark[] = "...";

// Appends text with every character that is not printable, and every byte that starts none,
// replaced by the mark, stopping before the first that would take into past limit bytes;
// whether all of it fitted.
bool appendPrintable(std::string& into, std::string_view text, size_t limit) {
    for (size_t at = 0; at < text.size();) {
        const utf8Char c = decodeUtf8(text, at);
        const bool shown = c.valid && printable(c.codePoint);
        const size_t size = shown ? c.length : sizeof replacementMark - 1;
        if (into.size() + size > limit) {
            return false;
        }
        into.append(shown ? text.substr(at, c.length) : std::string_view(replacementMark));
        at += c.length; // one mark for a character, one for each byte that is none
    }
    return true;
}

} // namespace

std::string withoutSecrets(std::string_view text, const std::vector<std::string>& secrets) {
    // The text without the bytes that may fall inside a value, and where each byte left came
    // from, so that a value is found however the client broke it up.
    std::string letters;
    std::vector<size_t> origin;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!mayInterrupt(text[i])) {
            letters.push_back(text[i]);
            origin.push_back(i);
        }
    }
    std::vector<std::pair<size_t, size_t>> hidden; // [begin, end) in text
    for (const std::string& secret : secrets) {
        std::string value;
        std::copy_if(secret.begin(), secret.end(), std::back_inserter(value),
                     [](char c) { return !mayInterrupt(c); });
        if (value.empty()) {
            continue; // nothing of it would be shown as it is
        }
        const size_t trailing = findEach(letters, value, [&](size_t last) {
            hidden.emplace_back(origin[last + 1 - value.size()], origin[last] + 1);
        });
        // A few bytes tell nothing of a value, and are as often the end of an ordinary word.
        constexpr size_t partLeftAlone = 3;
        if (trailing > partLeftAlone) {
            hidden.emplace_back(origin[letters.size() - trailing], origin.back() + 1);
        }
    }
    std::sort(hidden.begin(), hidden.end());
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < hidden.size();) {
        // Overlapping occurrences are one; occurrences side by side stay two.
        const size_t begin = hidden[i].first;
        size_t end = hidden[i].second;
        for (++i; i < hidden.size() && hidden[i].first < end; ++i) {
            end = std::max(end, hidden[i].second);
        }
        out.append(text.substr(copied, begin - copied));
        out += "(hidden)";
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

std::string shownOutput(std::string_view output) {
    std::string shown;
    if (!appendPrintable(shown, output, shownOutputLimit)) {
        shown.clear();
        appendPrintable(shown, output, shownOutputLimit - (sizeof cutMark - 1));
        shown += cutMark;
    }
    return shown;
}

std::string printableText(std::string_view text) {
    std::string shown;
    appendPrintable(shown, text, std::string::npos);
    return shown;
}
