// Cloudflare's answer as arbitrary bytes: reading it never fails outright, and what a verdict
// quotes of it (the status, the sign-in path, the error code, the Ray ID) holds nothing but
// printable ASCII, within its limits, however the answer was made. The proxy setting likewise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "tunnelcheck/edge_answer.h"

namespace {

bool plainAscii(std::string_view text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    edgeAnswer answer;
    readEdgeAnswer(bytes, answer);
    FUZZ_CHECK(answer.answered == answer.failure.empty());
    if (answer.answered) {
        FUZZ_CHECK(answer.status >= 100 && answer.status <= 999);
        FUZZ_CHECK(bytes.find("\r\n\r\n") != std::string::npos);
        const std::string facts = edgeAnswerFacts(answer);
        FUZZ_CHECK(plainAscii(facts));
        FUZZ_CHECK(answer.rayId.size() <= 40 && answer.locationPath.size() <= 200);
        FUZZ_CHECK(answer.errorCode.empty() || answer.errorCode.size() == 4);
        FUZZ_CHECK(answer.mitigated.find_first_of("\r\n ") == std::string::npos);
        // The table gives every answer a verdict; an upgrade is a 101 and nothing else.
        FUZZ_CHECK((edgeVerdictOf(answer) == edgeVerdict::upgraded) == (answer.status == 101));
    }
    // An answer that is whole stays whole as more bytes come.
    if (edgeAnswerComplete(bytes)) {
        FUZZ_CHECK(edgeAnswerComplete(bytes + "x"));
    }
    const proxyAddress proxy = proxyFrom(bytes);
    FUZZ_CHECK(proxy.host.empty() || (proxy.port != 0 && proxy.problem.empty()));
    FUZZ_CHECK(proxy.host.find_first_of(" \t\r\n/@") == std::string::npos);
    return 0;
}
