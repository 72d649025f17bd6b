// The player's check's report: its lines, each hostname's outcome in the player's words, and the
// closing line. Free of <windows.h>, so that the wording is tested on the host as well.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/check_line.h"
#include "common/shown_text.h"
#include "tunnelcheck/outcome.h"

// "Result: ..." naming the first failure and what to do about it, or that all is well.
std::string resultLine(const std::vector<checkLine>& lines);

// The report's text: a line per check, then the progress line while checks still run (empty
// when none do) or else the result line; CRLF between lines, as the edit control shows them.
std::string reportText(const std::vector<checkLine>& lines, std::string_view progress);

// What one hostname's check came to, in the player's words.
struct hostnameJudgement {
    hostnameOutcome outcome = hostnameOutcome::noAnswer;
    checkLine line;
};

hostnameJudgement judgeHostname(const tunnelObservation& seen);

// What the output of a tunnel client that ended at once says, and what a player does about it.
// underWine names the Wine version when the check runs under Wine, empty on Windows.
std::string earlyExitTodo(std::string_view firstOutputLine, std::string_view underWine);

// How the tunnel clients reach Cloudflare: through the proxy HTTPS_PROXY names (the one setting
// the client reads), or straight out while Windows is set to use a proxy, which the client does
// not read.
struct proxyFacts {
    std::string httpsProxy;     // HTTPS_PROXY (else https_proxy) as set; empty when unset
    std::string windowsProxy;   // the Internet settings' proxy server, where one is on
    bool windowsScript = false; // the Internet settings name a configuration script
    bool anyUnreached = false;  // a hostname was not reached for want of a connection
};
// The report's line about it, or none where nothing is worth saying (no proxy anywhere, or
// Windows' proxy while every hostname was reached).
std::optional<checkLine> proxyLine(const proxyFacts& facts);
