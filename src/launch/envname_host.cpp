// The host build's rule: the system's, with the C.UTF-8 locale's case table (Unicode's simple
// case mappings) standing in for the system's. The system's table holds only the upper-case
// mappings that lower back to the same letter, leaving out ones such as dotless i to I, micro
// sign to Greek Mu, long s to S, final sigma to Sigma or the title-case digraphs; with that
// rule this table gives the system's mapping for every code unit.
#include "launch/envname.h"

#include <locale.h>
#include <optional>
#include <string>
#include <wctype.h>

#include "common/utf.h"

namespace {

char16_t upperUnit(char16_t unit) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return unit; // half of a pair: no case of its own
    }
    if (unicode == locale_t{}) {
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
    }
    const wint_t upper = towupper_l(unit, unicode);
    if (upper > 0xFFFF || towlower_l(upper, unicode) != unit) {
        return unit;
    }
    return static_cast<char16_t>(upper);
}

} // namespace

bool sameEnvName(std::string_view a, std::string_view b) {
    const std::optional<std::u16string> wideA = toUtf16(a);
    const std::optional<std::u16string> wideB = toUtf16(b);
    if (!wideA || !wideB) {
        return a == b;
    }
    if (wideA->size() != wideB->size()) {
        return false;
    }
    for (size_t i = 0; i < wideA->size(); ++i) {
        if (upperUnit((*wideA)[i]) != upperUnit((*wideB)[i])) {
            return false;
        }
    }
    return true;
}
