// The fuzz target's command-line parser against the examples Microsoft gives for the C
// runtime, so that a round trip through it means what it should.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argv_parser.h"

namespace {

using argvList = std::vector<std::string>;

} // namespace

TEST(ArgvParser, SplitsArgumentsByTheRuntimeRules) {
    struct testCase {
        std::string line;
        argvList argv;
    };
    const std::vector<testCase> cases = {
        // Microsoft's table for the C runtime, after the program name "x"
        {R"(x "abc" d e)", {"x", "abc", "d", "e"}},
        {R"(x a\\b d"e f"g h)", {"x", R"(a\\b)", "de fg", "h"}},
        {R"(x a\\\"b c d)", {"x", R"(a\"b)", "c", "d"}},
        {R"(x a\\\\"b c" d e)", {"x", R"(a\\b c)", "d", "e"}},
        // separators, empty arguments and unterminated quoting
        {"x\ta \t b  ", {"x", "a", "b"}},
        {"x", {"x"}},
        {"x   ", {"x"}},
        {R"(x "" "")", {"x", "", ""}},
        {R"(x "a b)", {"x", "a b"}},
        {R"(x "a\" b")", {"x", R"(a" b)"}},
        {R"(x \")", {"x", "\""}},
        {R"(x a\)", {"x", R"(a\)"}},
        {R"(x "a b\\")", {"x", R"(a b\)"}},
        {"x a\nb\rc\vd", {"x", "a\nb\rc\vd"}}, // only space and tab separate
        // the program name: quotes toggle and are dropped, backslashes stay
        {R"("C:\Program Files\k.exe" a)", {R"(C:\Program Files\k.exe)", "a"}},
        {R"("C:\dir\\" a)", {R"(C:\dir\\)", "a"}},
        {R"(C:\a" b"\c d)", {R"(C:\a b\c)", "d"}},
        {R"("" a)", {"", "a"}},
        {"", {""}},
    };
    for (const testCase& c : cases) {
        for (const quotePairRule rule : {quotePairRule::literalStaysQuoted,
                                         quotePairRule::literalEndsQuoted, quotePairRule::none}) {
            EXPECT_EQ(splitCommandLine(c.line, rule), c.argv) << c.line;
        }
    }
}

TEST(ArgvParser, TwoQuotesInsideQuotingFollowTheChosenRule) {
    struct testCase {
        std::string line;
        argvList staysQuoted, endsQuoted, none;
    };
    const std::vector<testCase> cases = {
        // Microsoft's example for the runtime since Visual C++ 2008
        {R"(x a"b"" c d)", {"x", R"(ab" c d)"}, {"x", R"(ab")", "c", "d"}, {"x", "ab c d"}},
        {R"(x """a b""")", {"x", R"("a b")"}, {"x", R"("a)", R"(b")"}, {"x", "a b"}},
        {R"(x "\\"" a)", {"x", R"(\" a)"}, {"x", R"(\")", "a"}, {"x", R"(\ a)"}},
        {R"(x "")", {"x", ""}, {"x", ""}, {"x", ""}}, // opening quote: not inside quoting
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(splitCommandLine(c.line, quotePairRule::literalStaysQuoted), c.staysQuoted)
            << c.line;
        EXPECT_EQ(splitCommandLine(c.line, quotePairRule::literalEndsQuoted), c.endsQuoted)
            << c.line;
        EXPECT_EQ(splitCommandLine(c.line, quotePairRule::none), c.none) << c.line;
    }
}
