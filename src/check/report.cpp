#include "check/report.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/decimal.h"
#include "common/utf.h"
#include "tunnelcheck/edge_answer.h"

namespace {

std::string_view statusTag(checkStatus status) {
    switch (status) {
    case checkStatus::ok:
        return "[ok]";
    case checkStatus::warn:
        return "[warn]";
    case checkStatus::fail:
        return "[fail]";
    }
    return "[fail]";
}

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Bytes that may fall between two bytes of a value the client prints: line breaks and
// indentation of a wrapped line, the NULs of UTF-16, other control bytes, a logger's escapes.
bool mayInterrupt(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '\\';
}

// Every position where pattern ends in text (Knuth-Morris-Pratt, so that no text or value makes
// it slow), and the length of the longest start of pattern that text ends with.
template <typename Found>
size_t findEach(std::string_view text, std::string_view pattern, Found found) {
    std::vector<size_t> fallback(pattern.size(), 0);
    for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) {
            k = fallback[k - 1];
        }
        k += pattern[i] == pattern[k] ? 1 : 0;
        fallback[i] = k;
    }
    size_t matched = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        while (matched > 0 && text[i] != pattern[matched]) {
            matched = fallback[matched - 1];
        }
        matched += text[i] == pattern[matched] ? 1 : 0;
        if (matched == pattern.size()) {
            found(i);
            matched = fallback[matched - 1];
        }
    }
    return matched;
}

// Characters a report shows as they are: not control characters, not surrogates or
// noncharacters, and none of the invisible ones that join, hide or reorder the text around them.
bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
        return false;
    }
    return !(c >= 0xFDD0 && c <= 0xFDEF) && (c & 0xFFFE) != 0xFFFE;
}

const char replacementMark[] = "\xEF\xBF\xBD"; // U+FFFD
const char cutMark[] = "...";

// Appends text with every character that is not printable, and every byte that starts none,
// replaced by the mark, stopping before the first that would take into past limit bytes;
// whether all of it fitted.
bool appendPrintable(std::string& into, std::string_view text, size_t limit) {
    for (size_t at = 0; at < text.size();) {
        const utf8Char c = decodeUtf8(text, at);
        const bool shown = c.valid && printable(c.codePoint);
        const size_t size = shown ? c.length : sizeof replacementMark - 1;
        if (into.size() + size > limit) {
            return false;
        }
        into.append(shown ? text.substr(at, c.length) : std::string_view(replacementMark));
        at += c.length; // one mark for a character, one for each byte that is none
    }
    return true;
}

std::string secondsText(unsigned seconds) {
    return decimalText(seconds) + " s";
}

std::string saying(const std::string& words) {
    return " (the tunnel client says: " + shownOutput(words) + ")";
}

checkLine failed(const tunnelObservation& seen, std::string verdict, std::string todo) {
    return {checkStatus::fail, seen.hostname, std::move(verdict), std::move(todo)};
}

const char sendReport[] = "copy this report and send it to the operator";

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

// Access refused the token, as Cloudflare's answer or the client's words show (details); the
// blame goes to tunnel.env's line where no token of Cloudflare's could be what it holds.
hostnameJudgement refusalVerdict(const tunnelObservation& seen, const std::string& details) {
    if (!seen.tokenFault.empty()) {
        return {hostnameOutcome::refusedTokenNotCloudflares,
                failed(seen,
                       "refused by the service: the token in tunnel.env is no token Cloudflare "
                       "makes (" +
                           seen.tokenFault + ")" + details,
                       "correct tunnel.env as its line above says (it takes no comments after a "
                       "value), or put the tunnel.env from the game's package into the game "
                       "folder")};
    }
    return {hostnameOutcome::refused,
            failed(seen,
                   "refused by the service: it does not accept the access token in tunnel.env" +
                       details,
                   "the token has been replaced or turned off; download the current package "
                   "from the game's web site and put its tunnel.env in the game folder; if the "
                   "current package's token is refused too, copy this report and send it to the "
                   "operator: the service token is refused")};
}

// Access answered with its sign-in page, as Cloudflare's answer or the client's words show.
hostnameJudgement signInVerdict(const tunnelObservation& seen, const std::string& details) {
    return {hostnameOutcome::signInPage,
            failed(seen,
                   "Cloudflare Access answers with its sign-in page instead of the game's "
                   "connection: the service's Access policy does not let this token in" +
                       details,
                   "copy this report and send it to the operator: the Access application's "
                   "policy must be \"Service Auth\" and include the players' service token")};
}

hostnameJudgement errorVerdict(const tunnelObservation& seen, const std::string& error) {
    switch (outcomeOfClientError(error)) {
    case hostnameOutcome::refused:
        return refusalVerdict(seen, saying(error));
    case hostnameOutcome::nameDoesNotResolve:
        return {hostnameOutcome::nameDoesNotResolve,
                failed(seen, "the name " + seen.hostname + " does not resolve" + saying(error),
                       "check that this computer is online (open any web site); if it is, a "
                       "security or parental-control program or the network's name server blocks "
                       "the name: allow it, or " +
                           std::string(sendReport))};
    case hostnameOutcome::nameServerUnreachable:
        return {hostnameOutcome::nameServerUnreachable,
                failed(seen,
                       "the name " + seen.hostname +
                           " could not be looked up: this computer's name server (DNS) cannot be "
                           "reached" +
                           saying(error),
                       "check that this computer is online (open any web site); if it is, its "
                       "network settings name a DNS server that does not answer: let them obtain "
                       "the DNS server automatically, or " +
                           std::string(sendReport))};
    case hostnameOutcome::untrustedCertificate:
        return {
            hostnameOutcome::untrustedCertificate,
            failed(seen,
                   "the secure connection shows a certificate the tunnel client does not trust, "
                   "as when an antivirus program or a proxy inspects secure connections" +
                       (seen.edge.certificateIssuer.empty()
                            ? std::string()
                            : " (the certificate shown was issued by \"" +
                                  shownOutput(seen.edge.certificateIssuer) + "\")") +
                       saying(error),
                   "turn off the scanning of secure (HTTPS/SSL) connections in your antivirus "
                   "program, or exclude cloudflared.exe from it, or use a network without "
                   "such a proxy")};
    case hostnameOutcome::connectionReset:
        return {hostnameOutcome::connectionReset,
                failed(seen,
                       "the connection to the service was cut on the way, as a firewall, an "
                       "antivirus program or the provider's filter does" +
                           saying(error),
                       "allow cloudflared.exe in your firewall and antivirus program; if that "
                       "does not help, the network blocks Cloudflare: try another network")};
    case hostnameOutcome::noConnection:
        return {
            hostnameOutcome::noConnection,
            failed(seen, "no connection to the service (network or firewall)" + saying(error),
                   "check the internet connection, and allow cloudflared.exe to connect out "
                   "(port 443) in your firewall; a work, school or public network may block it")};
    default:
        break;
    }
    return {hostnameOutcome::clientCouldNotConnect,
            failed(seen, "the tunnel client could not connect" + saying(error), sendReport)};
}

// The verdict on what Cloudflare answered the check's own request, where it was no upgrade; the
// answer's status, headers and Ray ID follow the words, by which the operator and Cloudflare's
// support find the request.
hostnameJudgement edgeVerdictLine(const tunnelObservation& seen) {
    const std::string facts = " (Cloudflare answered " + edgeAnswerFacts(seen.edge) + ")";
    const std::string tellOperator = "copy this report and send it to the operator: ";
    switch (edgeVerdictOf(seen.edge)) {
    case edgeVerdict::tokenRefused:
        return refusalVerdict(seen, facts);
    case edgeVerdict::signInPage:
        return signInVerdict(seen, facts);
    case edgeVerdict::tunnelDown:
        return {hostnameOutcome::tunnelDown,
                failed(seen,
                       "the service's tunnel is down: Cloudflare reaches no running connector "
                       "for " +
                           seen.hostname + facts,
                       "nothing on this computer is at fault; try again later, or " + tellOperator +
                           "the tunnel's connector (cloudflared) does not run")};
    case edgeVerdict::originUnreachable:
        return {hostnameOutcome::originUnreachable,
                failed(seen, "the service's tunnel runs but cannot reach the game server" + facts,
                       "the game server may be down; try again later, or " + tellOperator +
                           "the tunnel cannot reach the game server")};
    case edgeVerdict::challenged:
        return {hostnameOutcome::challenged,
                failed(seen,
                       "Cloudflare's security check stops the tunnel client, which can never "
                       "pass such a challenge" +
                           facts,
                       tellOperator +
                           "a security setting (Bot Fight Mode, a WAF or rate-limiting rule, "
                           "\"I'm Under Attack\" mode) challenges the tunnel client")};
    case edgeVerdict::upgraded:
    case edgeVerdict::otherStatus:
        break;
    }
    return {hostnameOutcome::otherAnswer,
            failed(seen,
                   "Cloudflare answered with something other than the game's connection" + facts,
                   std::string(sendReport))};
}

// A verdict may end in the system's own reason, which brings its full stop with it.
std::string sentence(std::string text) {
    if (text.empty() || text.back() != '.') {
        text += '.';
    }
    return text;
}

} // namespace

std::string lineText(const checkLine& line) {
    std::string text =
        sentence(std::string(statusTag(line.status)) + " " + line.subject + ": " + line.verdict);
    if (!line.todo.empty()) {
        text += " What to do: " + sentence(line.todo);
    }
    return text;
}

std::string resultLine(const std::vector<checkLine>& lines) {
    for (const checkLine& line : lines) {
        if (line.status == checkStatus::fail) {
            return sentence("Result: fix this first: " + line.subject + ": " + line.todo);
        }
    }
    for (const checkLine& line : lines) {
        if (line.status == checkStatus::warn) {
            return "Result: nothing to fix found; read the [warn] lines above.";
        }
    }
    return "Result: all good: tunnel.env, cloudflared.exe and the connection to the game service "
           "work.";
}

std::string reportText(const std::vector<checkLine>& lines, std::string_view progress) {
    // Whatever a line quotes, the report holds only printable text between its line breaks,
    // so the window always shows it whole, the result line last.
    constexpr size_t noLimit = std::string::npos;
    std::string text;
    for (const checkLine& line : lines) {
        appendPrintable(text, lineText(line), noLimit);
        text += "\r\n";
    }
    appendPrintable(text, progress.empty() ? resultLine(lines) : std::string(progress), noLimit);
    return text;
}

std::string withoutSecrets(std::string_view text, const std::vector<std::string>& secrets) {
    // The text without the bytes that may fall inside a value, and where each byte left came
    // from, so that a value is found however the client broke it up.
    std::string letters;
    std::vector<size_t> origin;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!mayInterrupt(text[i])) {
            letters.push_back(text[i]);
            origin.push_back(i);
        }
    }
    std::vector<std::pair<size_t, size_t>> hidden; // [begin, end) in text
    for (const std::string& secret : secrets) {
        std::string value;
        std::copy_if(secret.begin(), secret.end(), std::back_inserter(value),
                     [](char c) { return !mayInterrupt(c); });
        if (value.empty()) {
            continue; // nothing of it would be shown as it is
        }
        const size_t trailing = findEach(letters, value, [&](size_t last) {
            hidden.emplace_back(origin[last + 1 - value.size()], origin[last] + 1);
        });
        // A few bytes tell nothing of a value, and are as often the end of an ordinary word.
        constexpr size_t partLeftAlone = 3;
        if (trailing > partLeftAlone) {
            hidden.emplace_back(origin[letters.size() - trailing], origin.back() + 1);
        }
    }
    std::sort(hidden.begin(), hidden.end());
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < hidden.size();) {
        // Overlapping occurrences are one; occurrences side by side stay two.
        const size_t begin = hidden[i].first;
        size_t end = hidden[i].second;
        for (++i; i < hidden.size() && hidden[i].first < end; ++i) {
            end = std::max(end, hidden[i].second);
        }
        out.append(text.substr(copied, begin - copied));
        out += "(hidden)";
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

std::string shownOutput(std::string_view output) {
    std::string shown;
    if (!appendPrintable(shown, output, shownOutputLimit)) {
        shown.clear();
        appendPrintable(shown, output, shownOutputLimit - (sizeof cutMark - 1));
        shown += cutMark;
    }
    return shown;
}

std::string earlyExitTodo(std::string_view firstOutputLine, std::string_view underWine) {
    const bool noPrng = holds(firstOutputLine, "bcryptprimitives.dll");
    if (!underWine.empty()) {
        if (noPrng) {
            return "this Wine (" + std::string(underWine) +
                   ") lacks bcryptprimitives.dll, which this tunnel client needs; it comes with "
                   "Wine 9.0 and later: update Wine";
        }
        return "take cloudflared.exe from the package again; if it still ends at once, update "
               "Wine to 9.0 or later, or " +
               std::string(sendReport);
    }
    if (noPrng) {
        return "this tunnel client needs Windows 10 or later";
    }
    return "an antivirus program may be blocking it: look in its quarantine or log for "
           "cloudflared.exe, allow it, and take cloudflared.exe from the package again";
}

hostnameJudgement judgeHostname(const tunnelObservation& seen) {
    // The client's debug log holds the token; it is gone before any line of it is picked out.
    const std::string output = withoutSecrets(seen.output, seen.secrets);
    if (seen.edge.answered && edgeVerdictOf(seen.edge) != edgeVerdict::upgraded) {
        return edgeVerdictLine(seen);
    }
    if (!seen.startFailure.empty()) {
        return {hostnameOutcome::clientEndedAtOnce,
                failed(seen, "the tunnel client cannot be started: " + seen.startFailure,
                       earlyExitTodo({}, seen.underWine))};
    }
    if (seen.exited && !seen.listened) {
        const std::string said = firstLine(output);
        return {hostnameOutcome::clientEndedAtOnce,
                failed(seen,
                       "the tunnel client ended at once with exit code " +
                           decimalText(seen.exitCode) +
                           (said.empty() ? std::string(" and printed nothing")
                                         : ": \"" + shownOutput(said) + "\""),
                       earlyExitTodo(said, seen.underWine))};
    }
    if (signInWordsIn(output)) {
        return signInVerdict(seen, " (the tunnel client asks for a sign-in in a browser)");
    }
    if (const std::optional<std::string> error = clientErrorIn(output)) {
        return errorVerdict(seen, *error);
    }
    if (!seen.listened) {
        return {hostnameOutcome::notListening,
                failed(seen,
                       "the tunnel client did not open its local address within " +
                           secondsText(seen.listenSeconds),
                       "an antivirus program or firewall may hold it back: allow cloudflared.exe, "
                       "or " +
                           std::string(sendReport))};
    }
    if (!seen.connected) {
        return {hostnameOutcome::localConnectionFailed,
                failed(seen, "no connection could be made to the tunnel client's local address",
                       "a firewall on this computer may block local connections: allow "
                       "cloudflared.exe and KorvaneCheck.exe")};
    }
    const bool carried = carriedConnectionIn(output);
    if (seen.closedByClient) {
        if (carried) {
            return {hostnameOutcome::closedAfterAccept,
                    failed(seen, "the service accepted the connection but closed it at once",
                           "the game server may be down; try again later, or " +
                               std::string(sendReport))};
        }
        return {
            hostnameOutcome::closedUnexplained,
            failed(seen, "the tunnel client closed the connection without saying why", sendReport)};
    }
    if (carried || seen.answered) {
        return {hostnameOutcome::reached,
                {checkStatus::ok,
                 seen.hostname,
                 "reached the game service (the connection was accepted and held for " +
                     secondsText(seen.holdSeconds) + ")",
                 {}}};
    }
    return {hostnameOutcome::noAnswer,
            failed(seen,
                   "no answer from the service within " + secondsText(seen.holdSeconds) +
                       " (the network or a firewall may be swallowing the connection)",
                   "check the internet connection, and allow cloudflared.exe to connect out (port "
                   "443) in your firewall; try another network")};
}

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

checkLine hostnameVerdict(const tunnelObservation& seen) {
    return judgeHostname(seen).line;
}

std::optional<checkLine> proxyLine(const proxyFacts& facts) {
    const char subject[] = "proxy";
    if (!facts.httpsProxy.empty()) {
        const proxyAddress proxy = proxyFrom(facts.httpsProxy);
        if (!proxy.problem.empty()) {
            return checkLine{checkStatus::warn,
                             subject,
                             "HTTPS_PROXY is set, but " + proxy.problem +
                                 "; the tunnel client goes through it as Go reads it",
                             {}};
        }
        return checkLine{checkStatus::ok,
                         subject,
                         "the tunnel clients go through the proxy HTTPS_PROXY names (" +
                             shownOutput(proxy.host) + ":" + decimalText(proxy.port) + ")",
                         {}};
    }
    if ((facts.windowsProxy.empty() && !facts.windowsScript) || !facts.anyUnreached) {
        return std::nullopt;
    }
    const std::string which = !facts.windowsProxy.empty()
                                  ? "the proxy " + shownOutput(facts.windowsProxy)
                                  : std::string("a proxy configuration script");
    const std::string give =
        !facts.windowsProxy.empty()
            ? "run \"setx HTTPS_PROXY http://" + shownOutput(facts.windowsProxy) +
                  "\" in a Command Prompt, then start the launcher again (its tunnel clients "
                  "take the setting from it)"
            : "ask the network's administrator for the proxy's address, run \"setx HTTPS_PROXY "
              "http://ADDRESS:PORT\" with it in a Command Prompt, then start the launcher again";
    return checkLine{checkStatus::warn, subject,
                     "Windows is set to use " + which +
                         ", which the tunnel client does not read: it goes straight out, and "
                         "got no connection",
                     "where this network lets programs out only through that proxy, give it to "
                     "the tunnel client: " +
                         give};
}
