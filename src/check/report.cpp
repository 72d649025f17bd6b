#include "check/report.h"

#include "common/decimal.h"
#include "tunnelcheck/edge_answer.h"

namespace {

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

const char sendReport[] = "copy this report and send it to the operator";
const char tellOperator[] = "copy this report and send it to the operator: ";

// The verdict in the player's words and what the player does about it; the line adds where the
// outcome was read after the verdict.
struct playerWords {
    std::string verdict;
    std::string todo;
};

playerWords wordsFor(const hostnameFinding& finding, const tunnelObservation& seen) {
    const std::string& host = seen.hostname;
    switch (finding.outcome) {
    case hostnameOutcome::reached:
        return {"reached the game service (the connection was accepted and held for " +
                    secondsText(seen.holdSeconds) + ")",
                {}};
    case hostnameOutcome::clientEndedAtOnce:
        if (!seen.startFailure.empty()) {
            return {"the tunnel client cannot be started: " + seen.startFailure,
                    earlyExitTodo({}, seen.underWine)};
        }
        return {"the tunnel client ended at once with exit code " + decimalText(seen.exitCode) +
                    (finding.firstOutput.empty()
                         ? std::string(" and printed nothing")
                         : ": \"" + shownOutput(finding.firstOutput) + "\""),
                earlyExitTodo(finding.firstOutput, seen.underWine)};
    case hostnameOutcome::refusedTokenNotCloudflares:
        // The blame goes to tunnel.env's line: no token of Cloudflare's could be what it holds.
        return {"refused by the service: the token in tunnel.env is no token Cloudflare makes (" +
                    seen.tokenFault + ")",
                "correct tunnel.env as its line above says (it takes no comments after a "
                "value), or put the tunnel.env from the game's package into the game folder"};
    case hostnameOutcome::refused:
        return {"refused by the service: it does not accept the access token in tunnel.env",
                "the token has been replaced or turned off; download the current package from "
                "the game's web site and put its tunnel.env in the game folder; if the current "
                "package's token is refused too, copy this report and send it to the operator: "
                "the service token is refused"};
    case hostnameOutcome::signInPage:
        return {"Cloudflare Access answers with its sign-in page instead of the game's "
                "connection: the service's Access policy does not let this token in",
                std::string(tellOperator) +
                    "the Access application's policy must be \"Service Auth\" and include the "
                    "players' service token"};
    case hostnameOutcome::nameDoesNotResolve:
        return {"the name " + host + " does not resolve",
                "check that this computer is online (open any web site); if it is, a security "
                "or parental-control program or the network's name server blocks the name: "
                "allow it, or " +
                    std::string(sendReport)};
    case hostnameOutcome::nameServerUnreachable:
        return {"the name " + host +
                    " could not be looked up: this computer's name server (DNS) cannot be "
                    "reached",
                "check that this computer is online (open any web site); if it is, its network "
                "settings name a DNS server that does not answer: let them obtain the DNS "
                "server automatically, or " +
                    std::string(sendReport)};
    case hostnameOutcome::untrustedCertificate:
        return {"the secure connection shows a certificate the tunnel client does not trust, as "
                "when an antivirus program or a proxy inspects secure connections",
                "turn off the scanning of secure (HTTPS/SSL) connections in your antivirus "
                "program, or exclude cloudflared.exe from it, or use a network without such a "
                "proxy"};
    case hostnameOutcome::connectionReset:
        return {"the connection to the service was cut on the way, as a firewall, an antivirus "
                "program or the provider's filter does",
                "allow cloudflared.exe in your firewall and antivirus program; if that does not "
                "help, the network blocks Cloudflare: try another network"};
    case hostnameOutcome::noConnection:
        return {"no connection to the service (network or firewall)",
                "check the internet connection, and allow cloudflared.exe to connect out (port "
                "443) in your firewall; a work, school or public network may block it"};
    case hostnameOutcome::clientCouldNotConnect:
        return {"the tunnel client could not connect", sendReport};
    case hostnameOutcome::tunnelDown:
        return {"the service's tunnel is down: Cloudflare reaches no running connector for " + host,
                "nothing on this computer is at fault; try again later, or " +
                    std::string(tellOperator) +
                    "the tunnel's connector (cloudflared) does not run"};
    case hostnameOutcome::originUnreachable:
        return {"the service's tunnel runs but cannot reach the game server",
                "the game server may be down; try again later, or " + std::string(tellOperator) +
                    "the tunnel cannot reach the game server"};
    case hostnameOutcome::challenged:
        return {"Cloudflare's security check stops the tunnel client, which can never pass such "
                "a challenge",
                std::string(tellOperator) +
                    "a security setting (Bot Fight Mode, a WAF or rate-limiting rule, \"I'm Under "
                    "Attack\" mode) challenges the tunnel client"};
    case hostnameOutcome::otherAnswer:
        return {"Cloudflare answered with something other than the game's connection", sendReport};
    case hostnameOutcome::notListening:
        return {"the tunnel client did not open its local address within " +
                    secondsText(seen.listenSeconds),
                "an antivirus program or firewall may hold it back: allow cloudflared.exe, or " +
                    std::string(sendReport)};
    case hostnameOutcome::localConnectionFailed:
        return {"no connection could be made to the tunnel client's local address",
                "a firewall on this computer may block local connections: allow cloudflared.exe "
                "and KorvaneCheck.exe"};
    case hostnameOutcome::closedAfterAccept:
        return {"the service accepted the connection but closed it at once",
                "the game server may be down; try again later, or " + std::string(sendReport)};
    case hostnameOutcome::closedUnexplained:
        return {"the tunnel client closed the connection without saying why", sendReport};
    case hostnameOutcome::noAnswer:
        break;
    }
    return {"no answer from the service within " + secondsText(seen.holdSeconds) +
                " (the network or a firewall may be swallowing the connection)",
            "check the internet connection, and allow cloudflared.exe to connect out (port 443) "
            "in your firewall; try another network"};
}

} // namespace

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
    std::string text;
    for (const checkLine& line : lines) {
        text += printableText(lineText(line)) + "\r\n";
    }
    return text + printableText(progress.empty() ? resultLine(lines) : std::string(progress));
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
    const hostnameFinding finding = findingOf(seen);
    const playerWords words = wordsFor(finding, seen);
    if (finding.outcome == hostnameOutcome::reached) {
        return {finding.outcome, {checkStatus::ok, seen.hostname, words.verdict, {}}};
    }
    return {finding.outcome,
            {checkStatus::fail, seen.hostname, words.verdict + findingSource(finding, seen),
             words.todo}};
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
