// The tunnel configuration check's YAML reading on arbitrary bytes: any text is read without a
// crash or a leak (as a config file, and as a connector's /config answer), and the rules file
// written for the client reads back as the rules it was written from, whatever bytes the
// connector reported (its non-UTF-8 bytes as U+FFFD).
//
// Input: the first byte picks what the rest is: even, a document read both ways; odd, rules,
// their fields separated by 0x00 and the rules by 0x01.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/utf.h"
#include "servercheck/config_yaml.h"

namespace {

// The text as YAML reads it back: each byte that is no UTF-8 (or a surrogate) as U+FFFD.
std::string asRead(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const utf8Char c = decodeUtf8(text, at);
        const bool surrogate = c.codePoint >= 0xD800 && c.codePoint <= 0xDFFF;
        const size_t length = c.length > 0 ? c.length : 1;
        out += c.valid && !surrogate ? std::string(text.substr(at, length)) : "\xef\xbf\xbd";
        at += length;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        std::string error;
        topLevelValues(rest, error);
        connectorIngress(rest, error);
        return 0;
    }
    std::vector<ingressRule> rules;
    for (size_t start = 0; start <= rest.size() && rules.size() < 64;) {
        size_t end = rest.find('\x01', start);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        const std::string_view rule = rest.substr(start, end - start);
        ingressRule made;
        std::string* const fields[] = {&made.hostname, &made.path, &made.service};
        size_t field = 0;
        for (const char c : rule) {
            if (c == '\0' && field < 2) {
                ++field;
            } else {
                fields[field]->push_back(c);
            }
        }
        rules.push_back(made);
        start = end + 1;
    }
    std::string error;
    const std::vector<ingressRule> back =
        connectorIngress("{\"config\": " + ingressConfigText(rules) + "}", error);
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(back.size() == rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        FUZZ_CHECK(back[i].hostname == asRead(rules[i].hostname));
        FUZZ_CHECK(back[i].path == asRead(rules[i].path));
        FUZZ_CHECK(back[i].service == asRead(rules[i].service));
    }
    return 0;
}
