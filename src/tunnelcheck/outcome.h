// What one hostname's check came to, apart from anyone's words: the tunnel client's words and
// Cloudflare's answer go through one table here, and the player's check and the operator's
// service check each word the outcome for their own reader. Free of <windows.h>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tunnelcheck/observation.h"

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

// The outcome and what it was read from, which each side's words quote.
struct hostnameFinding {
    hostnameOutcome outcome = hostnameOutcome::noAnswer;
    bool byEdgeAnswer = false;  // Cloudflare's answer to the check's own request decided
    std::string clientError;    // else the client's error words that decided, secrets hidden
    bool browserSignIn = false; // else the client's words asking for a sign-in in a browser
    std::string firstOutput;    // the first line of a client that ended at once, secrets hidden
};

hostnameFinding findingOf(const tunnelObservation& seen);

// What the finding was read from, as a line quotes it after its verdict: " (Cloudflare
// answered ...)", " (the tunnel client says: ...)", or empty.
std::string findingSource(const hostnameFinding& finding, const tunnelObservation& seen);

// What the error the tunnel client logs for a connection says went wrong, by the table of its
// words: refused, nameDoesNotResolve, nameServerUnreachable, untrustedCertificate,
// connectionReset, noConnection, or clientCouldNotConnect for words the table does not know.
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
