// The system's words for the error codes the tunnel client's table knows, asked of this Windows
// in US English and in its own language, as the client (a Go program) asks for them.
#include "tunnelcheck/outcome.h"
#include "common/syserror.h"

void learnSystemErrorWords() {
    std::vector<systemErrorWords> words;
    for (const unsigned long code : systemErrorCodesJudged()) {
        for (std::string& text : systemTextsOf(code)) {
            words.push_back({code, std::move(text)});
        }
    }
    useSystemErrorWords(std::move(words));
}
