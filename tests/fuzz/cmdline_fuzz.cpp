// Command lines built by commandLine give back, through the runtime's own splitting rules, the
// program name and exactly the arguments they were built from, whichever meaning the runtime
// gives to two quotes inside quoting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "argv_parser.h"
#include "check.h"
#include "launch/cmdline.h"

namespace {

// The input split at its NUL bytes, which no argument can hold: the program, then each
// argument, empty ones included.
std::vector<std::string> itemsOf(std::string_view input) {
    std::vector<std::string> items(1);
    for (const char c : input) {
        if (c == '\0') {
            items.emplace_back();
        } else {
            items.back().push_back(c);
        }
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> items =
        itemsOf(std::string_view(reinterpret_cast<const char*>(data), size));

    // A program path holds no quote and does not end in a backslash; the runtime reads the
    // program name without escapes, so only such names come back unchanged.
    std::string& program = items.front();
    std::erase(program, '"');
    while (!program.empty() && program.back() == '\\') {
        program.pop_back();
    }
    const std::vector<std::string> args(items.begin() + 1, items.end());

    const std::string line = commandLine(program, args);
    for (const quotePairRule rule : {quotePairRule::literalStaysQuoted,
                                     quotePairRule::literalEndsQuoted, quotePairRule::none}) {
        FUZZ_CHECK(splitCommandLine(line, rule) == items);
    }
    return 0;
}
