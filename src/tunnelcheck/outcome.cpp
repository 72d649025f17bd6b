#include "tunnelcheck/outcome.h"

#include <algorithm>
#include <utility>

#include "common/shown_text.h"
#include "tunnelcheck/edge_answer.h"

namespace {

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Winsock's codes that the table knows the system's words for: Go words these errors as
// Windows does (FormatMessage, US English where Windows has it, else the system's language).
constexpr unsigned long wsaeConnReset = 10054;
constexpr unsigned long wsaeTimedOut = 10060;
constexpr unsigned long wsaeConnRefused = 10061;
constexpr unsigned long wsaeNetUnreach = 10051;
constexpr unsigned long wsaeHostUnreach = 10065;
constexpr unsigned long wsaHostNotFound = 11001;
constexpr unsigned long wsaTryAgain = 11002;
constexpr unsigned long wsaNoRecovery = 11003;
constexpr unsigned long wsaNoData = 11004;

// The tunnel client's error words, each outcome with the words that all must be there and
// those of which one must, where the system's own words for the codes named count as such words
// too; the first row that matches decides. A name server that answers that the name does not
// exist comes before one that cannot be asked.
struct clientErrorWords {
    std::vector<std::string_view> allOf;
    std::vector<std::string_view> oneOf;
    std::vector<unsigned long> systemCodes;
    hostnameOutcome outcome;
};

const clientErrorWords clientErrorTable[] = {
    {{}, {"bad handshake", "failed to find Access application"}, {}, hostnameOutcome::refused},
    {{"lookup "},
     {"no such host", "not found"},
     {wsaHostNotFound, wsaNoData},
     hostnameOutcome::nameDoesNotResolve},
    // Go's own resolver: "lookup HOST on 127.0.0.53:53: dial udp ...: network is unreachable",
    // "read udp ...: i/o timeout", "server misbehaving"; Windows' says "temporary error".
    {{"lookup "},
     {":53: ", "temporary error"},
     {wsaTryAgain, wsaNoRecovery},
     hostnameOutcome::nameServerUnreachable},
    {{"lookup "}, {"getaddrinfo"}, {}, hostnameOutcome::nameDoesNotResolve},
    {{}, {"x509", "certificate"}, {}, hostnameOutcome::untrustedCertificate},
    // A connection the network resets on the way: "read tcp ...: wsarecv: An existing
    // connection was forcibly closed by the remote host." (Windows), "connection reset by peer"
    // (Linux).
    {{},
     {"forcibly closed by the remote host", "connection reset by peer"},
     {wsaeConnReset},
     hostnameOutcome::connectionReset},
    {{},
     {"dial tcp", "i/o timeout", "connectex"},
     {wsaeConnRefused, wsaeTimedOut, wsaeNetUnreach, wsaeHostUnreach},
     hostnameOutcome::noConnection},
};

// The system's own words for the table's codes, as this system gives them; none until
// useSystemErrorWords is called.
std::vector<systemErrorWords>& systemWordsHeld() {
    static std::vector<systemErrorWords> held;
    return held;
}

// The system's words as Go quotes them inside a longer error: the full stop may be dropped.
std::string_view withoutFullStop(std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::vector<unsigned long> systemErrorCodesJudged() {
    std::vector<unsigned long> codes;
    for (const clientErrorWords& row : clientErrorTable) {
        codes.insert(codes.end(), row.systemCodes.begin(), row.systemCodes.end());
    }
    return codes;
}

void useSystemErrorWords(std::vector<systemErrorWords> words) {
    // A text too short to tell anything apart would match everywhere.
    words.erase(std::remove_if(words.begin(), words.end(),
                               [](const systemErrorWords& w) { return w.text.size() < 8; }),
                words.end());
    systemWordsHeld() = std::move(words);
}

hostnameOutcome outcomeOfClientError(std::string_view error) {
    const std::vector<systemErrorWords>& system = systemWordsHeld();
    for (const clientErrorWords& row : clientErrorTable) {
        const bool all = std::all_of(row.allOf.begin(), row.allOf.end(),
                                     [&](std::string_view words) { return holds(error, words); });
        const bool one =
            std::any_of(row.oneOf.begin(), row.oneOf.end(),
                        [&](std::string_view words) { return holds(error, words); }) ||
            std::any_of(system.begin(), system.end(), [&](const systemErrorWords& words) {
                return std::find(row.systemCodes.begin(), row.systemCodes.end(), words.code) !=
                           row.systemCodes.end() &&
                       holds(error, withoutFullStop(words.text));
            });
        if (all && one) {
            return row.outcome;
        }
    }
    return hostnameOutcome::clientCouldNotConnect;
}

namespace {

hostnameOutcome refusalOf(const tunnelObservation& seen) {
    return seen.tokenFault.empty() ? hostnameOutcome::refused
                                   : hostnameOutcome::refusedTokenNotCloudflares;
}

hostnameOutcome outcomeOfEdgeAnswer(const tunnelObservation& seen) {
    switch (edgeVerdictOf(seen.edge)) {
    case edgeVerdict::tokenRefused:
        return refusalOf(seen);
    case edgeVerdict::signInPage:
        return hostnameOutcome::signInPage;
    case edgeVerdict::tunnelDown:
        return hostnameOutcome::tunnelDown;
    case edgeVerdict::originUnreachable:
        return hostnameOutcome::originUnreachable;
    case edgeVerdict::challenged:
        return hostnameOutcome::challenged;
    case edgeVerdict::upgraded:
    case edgeVerdict::otherStatus:
        break;
    }
    return hostnameOutcome::otherAnswer;
}

} // namespace

hostnameFinding findingOf(const tunnelObservation& seen) {
    hostnameFinding finding;
    if (edgeAnswerDecides(seen.edge)) {
        finding.outcome = outcomeOfEdgeAnswer(seen);
        finding.byEdgeAnswer = true;
        return finding;
    }
    if (!seen.startFailure.empty()) {
        finding.outcome = hostnameOutcome::clientEndedAtOnce;
        return finding;
    }
    // The client's debug log holds the token; it is gone before any line of it is picked out.
    const std::string output = withoutSecrets(seen.output, seen.secrets);
    if (seen.exited && !seen.listened) {
        finding.outcome = hostnameOutcome::clientEndedAtOnce;
        finding.firstOutput = firstLine(output);
        return finding;
    }
    if (signInWordsIn(output)) {
        finding.outcome = hostnameOutcome::signInPage;
        finding.browserSignIn = true;
        return finding;
    }
    if (std::optional<std::string> error = clientErrorIn(output)) {
        const hostnameOutcome outcome = outcomeOfClientError(*error);
        finding.outcome = outcome == hostnameOutcome::refused ? refusalOf(seen) : outcome;
        finding.clientError = std::move(*error);
        return finding;
    }
    const bool carried = carriedConnectionIn(output);
    if (!seen.listened) {
        finding.outcome = hostnameOutcome::notListening;
    } else if (!seen.connected) {
        finding.outcome = hostnameOutcome::localConnectionFailed;
    } else if (seen.closedByClient) {
        finding.outcome =
            carried ? hostnameOutcome::closedAfterAccept : hostnameOutcome::closedUnexplained;
    } else if (carried || seen.answered) {
        finding.outcome = hostnameOutcome::reached;
    } else {
        finding.outcome = hostnameOutcome::noAnswer;
    }
    return finding;
}

std::string findingSource(const hostnameFinding& finding, const tunnelObservation& seen) {
    if (finding.byEdgeAnswer) {
        return " (Cloudflare answered " + edgeAnswerFacts(seen.edge) + ")";
    }
    if (finding.browserSignIn) {
        return " (the tunnel client asks for a sign-in in a browser)";
    }
    if (finding.clientError.empty()) {
        return {};
    }
    std::string source;
    if (finding.outcome == hostnameOutcome::untrustedCertificate &&
        !seen.edge.certificateIssuer.empty()) {
        source = " (the certificate shown was issued by \"" +
                 shownOutput(seen.edge.certificateIssuer) + "\")";
    }
    return source + " (the tunnel client says: " + shownOutput(finding.clientError) + ")";
}
