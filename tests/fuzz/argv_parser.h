// How a Windows program's C runtime splits its command line into argv, written for the tests
// alone, from Microsoft's description of the rules rather than from cmdline.cpp, so that the
// two can be checked against each other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What two consecutive double quotes inside a quoted stretch mean. The runtimes disagree, so
// the quoting under test must never produce the case:
enum class quotePairRule {
    literalStaysQuoted, // the C runtime since Visual C++ 2008: one literal quote, still quoted
    literalEndsQuoted,  // earlier C runtimes and CommandLineToArgvW: one literal quote, unquoted
    none,               // no special case: the first quote closes, the second opens again
};

// The program name, then the arguments.
//
// Program name: runs to the first space or tab outside double quotes; each double quote
// toggles quoting and is dropped; backslashes are always literal.
//
// Arguments: spaces and tabs outside quotes separate them. Backslashes are literal unless a
// double quote follows them: then 2n backslashes give n and the quote toggles quoting, and
// 2n+1 backslashes give n and a literal quote. A quote reached with quoting on and followed
// by another quote is handled by the given rule. Quoting left open runs to the end.
std::vector<std::string> splitCommandLine(std::string_view line, quotePairRule rule);
