// The check's report: its lines, the verdict on what a tunnel client did, and the closing
// line. Free of <windows.h>, so that the wording is tested on the host as well.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnelcheck/observation.h"

enum class checkStatus { ok, warn, fail };

// One line of the report: "[status] subject: verdict" and, for a failure, what to do.
struct checkLine {
    checkStatus status = checkStatus::ok;
    std::string subject;
    std::string verdict;
    std::string todo;
};

std::string lineText(const checkLine& line);

// "Result: ..." naming the first failure and what to do about it, or that all is well.
std::string resultLine(const std::vector<checkLine>& lines);

// The report's text: a line per check, then the progress line while checks still run (empty
// when none do) or else the result line; CRLF between lines, as the edit control shows them.
std::string reportText(const std::vector<checkLine>& lines, std::string_view progress);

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

// What one hostname's check came to, apart from the words: the player's report and the
// operator's check on Linux both word it from here.
enum class hostnameOutcome {
    reached,
    clientEndedAtOnce,
    refused,                    // the service does not take the token
    refusedTokenNotCloudflares, // ... which no token of Cloudflare's could be (tunnel.env)
    nameDoesNotResolve,
    nameServerUnreachable, // the lookup failed at the name server, not for want of the name
    untrustedCertificate,
    noConnection,
    connectionReset,       // the network cut the connection on the way
    clientCouldNotConnect, // an error the check does not know
    notListening,
    localConnectionFailed,
    closedAfterAccept,
    closedUnexplained,
    noAnswer,
    // What Cloudflare itself answered the check's request (tunnelcheck/edge_answer.h):
    signInPage,        // Access's sign-in page: the policy does not take the token
    tunnelDown,        // no connector of the service's tunnel runs
    originUnreachable, // a connector runs but cannot reach the game server
    challenged,        // a security setting of Cloudflare's challenges the client
    otherAnswer,       // a status the table does not know
};

struct hostnameJudgement {
    hostnameOutcome outcome = hostnameOutcome::noAnswer;
    checkLine line; // in the player's words
};

hostnameJudgement judgeHostname(const tunnelObservation& seen);

// What the error the tunnel client logs for a connection says went wrong, by the table of its
// words: refused, nameDoesNotResolve, nameServerUnreachable, untrustedCertificate, noConnection,
// or clientCouldNotConnect for words the table does not know.
hostnameOutcome outcomeOfClientError(std::string_view error);

// The system's own words for an error code, in one language: the tunnel client words an error
// as the system does, in the system's language where it has no English words, so the table
// matches those as well as the English words it holds.
struct systemErrorWords {
    unsigned long code;
    std::string text;
};
// The codes whose words the table matches.
std::vector<unsigned long> systemErrorCodesJudged();
// The words this system gives for them, for every check from then on; a test gives its own.
void useSystemErrorWords(std::vector<systemErrorWords> words);
// Asks this system for its words for the codes and uses them (nothing to ask on Linux, where
// the client words its errors in Go's own English); a program calls it once, before its checks.
void learnSystemErrorWords();

// judgeHostname's line.
checkLine hostnameVerdict(const tunnelObservation& seen);

// What the output of a tunnel client that ended at once says, and what a player does about it.
// underWine names the Wine version when the check runs under Wine, empty on Windows.
std::string earlyExitTodo(std::string_view firstOutputLine, std::string_view underWine);

// How the tunnel clients reach Cloudflare: through the proxy HTTPS_PROXY names (the one setting
// the client reads), or straight out while Windows is set to use a proxy, which the client does
// not read.
struct proxyFacts {
    std::string httpsProxy;    // HTTPS_PROXY (else https_proxy) as set; empty when unset
    std::string windowsProxy;  // the Internet settings' proxy server, where one is on
    bool windowsScript = false; // the Internet settings name a configuration script
    bool anyUnreached = false;  // a hostname was not reached for want of a connection
};
// The report's line about it, or none where nothing is worth saying (no proxy anywhere, or
// Windows' proxy while every hostname was reached).
std::optional<checkLine> proxyLine(const proxyFacts& facts);
