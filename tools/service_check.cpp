// The operator's check of the live service, run before a release ships and on the game server
// (the server kit's check-service, or check-service.exe, is this program, linked statically):
//   service_check TUNNEL_ENV     check the service with TUNNEL_ENV's token
//   service_check --settings     the build settings it was built with (the kit's settings.txt)
// The game, its hostnames and the tunnel are the build's, built in. The tunnel client is found as
// servercheck/tunnel_client.h says, and must answer --version as cloudflared does.
// For every hostname of the game's profile, side by side, the real tunnel client ("access tcp"
// as the launcher starts it, on a free loopback port, at debug level) carries one connection;
// what Cloudflare answered and the client logged is judged by the table KorvaneCheck.exe judges
// by (tunnelcheck/outcome.h) and worded here for the operator, with what to look at: one "[ok]"
// or "[fail]" line per hostname, in the profile's order. Exit codes as monitoring plugins read them
// (servercheck/exit_codes.h): 0 when every hostname was reached, 2 when one was not (or
// tunnel.env gives no token), 3 when the check could not run.
//
// The steps and limits are KorvaneCheck.exe's hostname check's own (tunnelcheck/steps.h); only
// the process, pipe and socket calls are the system's (servercheck/system.h). The token reaches
// the client through its environment only and its log comes through a pipe only: at debug level the
// log holds the token's headers, so it is never written anywhere, and every line printed is cleaned
// of the token. Every client is ended by its own pid, also when this program is interrupted.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/check_line.h"
#include "common/decimal.h"
#include "common/shown_text.h"
#include "launch/credentials.h"
#include "launch/envcheck.h"
#include "launch/envfile.h"
#include "launch/profiles.h"
#include "server_kit.h"
#include "servercheck/asking.h"
#include "servercheck/exit_codes.h"
#include "servercheck/system.h"
#include "servercheck/tunnel_client.h"
#include "tunnelcheck/outcome.h"
#include "tunnelcheck/steps.h"

namespace {

// Where this system keeps what the words below point to, and how the program is run there.
#ifdef _WIN32
const char command[] = "check-service.exe";
const char dnsSettings[] =
    "DNS settings (ipconfig /all, or Get-DnsClientServerAddress in PowerShell)";
const char lookUp[] = "Resolve-DnsName ";
const char clientSystem[] = "64-bit Windows";
const char serviceStatus[] = "Get-Service cloudflared; Restart-Service cloudflared";
#else
const char command[] = "./check-service";
const char dnsSettings[] =
    "DNS settings (/etc/resolv.conf, or \"resolvectl status\" where systemd-resolved runs)";
const char lookUp[] = "getent hosts ";
const char clientSystem[] = "64-bit Linux";
const char serviceStatus[] = "systemctl status cloudflared; systemctl restart cloudflared";
#endif

// What the check found, in the operator's words: each outcome is read from the same table as
// the player's check, and the line adds where it was read after the verdict.
std::string operatorVerdict(const hostnameFinding& finding, const tunnelObservation& seen) {
    const std::string& host = seen.hostname;
    switch (finding.outcome) {
    case hostnameOutcome::reached:
        return "reached the game service (the connection was accepted and held for " +
               secondsText(seen.holdSeconds) + ")";
    case hostnameOutcome::clientEndedAtOnce:
        if (!seen.startFailure.empty()) {
            return "the tunnel client cannot be started: " + seen.startFailure;
        }
        return "the tunnel client ended at once with exit code " + decimalText(seen.exitCode) +
               (finding.firstOutput.empty() ? std::string(" and printed nothing")
                                            : ": \"" + shownOutput(finding.firstOutput) + "\"");
    case hostnameOutcome::refused:
        return "Cloudflare Access refuses the service token in tunnel.env";
    case hostnameOutcome::refusedTokenNotCloudflares:
        return "Cloudflare Access refuses tunnel.env's token, which is no token Cloudflare makes "
               "(" +
               seen.tokenFault + ")";
    case hostnameOutcome::signInPage:
        return "Cloudflare Access answers the service token with its sign-in page";
    case hostnameOutcome::nameDoesNotResolve:
        return "the name " + host + " does not resolve on this machine";
    case hostnameOutcome::nameServerUnreachable:
        return "the name " + host +
               " could not be looked up: this machine's name server (DNS) "
               "cannot be reached";
    case hostnameOutcome::untrustedCertificate:
        return "the secure connection to Cloudflare shows a certificate the tunnel client does "
               "not trust";
    case hostnameOutcome::noConnection:
        return "no connection from this machine to Cloudflare";
    case hostnameOutcome::connectionReset:
        return "the connection from this machine to Cloudflare was cut on the way";
    case hostnameOutcome::clientCouldNotConnect:
        return "the tunnel client could not connect";
    case hostnameOutcome::tunnelDown:
        return "the tunnel is down: Cloudflare reaches no running connector for " + host;
    case hostnameOutcome::originUnreachable:
        return "the tunnel's connector runs but cannot reach the game server";
    case hostnameOutcome::challenged:
        return "a Cloudflare security check challenges the tunnel client, which can never pass "
               "it";
    case hostnameOutcome::otherAnswer:
        return "Cloudflare answered with something other than the game's connection";
    case hostnameOutcome::notListening:
        return "the tunnel client did not open its local address within " +
               secondsText(seen.listenSeconds);
    case hostnameOutcome::localConnectionFailed:
        return "no connection could be made to the check's tunnel client's local address";
    case hostnameOutcome::closedAfterAccept:
        return "Access took the token, but the tunnel closed the connection at once";
    case hostnameOutcome::closedUnexplained:
        return "the tunnel client closed the connection without saying why";
    case hostnameOutcome::noAnswer:
        break;
    }
    return "no answer through the tunnel within " + secondsText(seen.holdSeconds) +
           " (the network or a firewall may swallow the connection)";
}

// What an operator looks at for each outcome, on the servers' side or in Cloudflare's
// dashboard.
std::string operatorTodo(hostnameOutcome outcome, const std::string& hostname,
                         const std::string& client) {
    // The build knows the tunnel's UUID once it is set; until then the operator puts it in.
    const std::string tunnel = tunnelIdIsSet() ? tunnelId() : "TUNNEL";
    switch (outcome) {
    case hostnameOutcome::reached:
        return {};
    case hostnameOutcome::refused:
        return "in Cloudflare's dashboard (Zero Trust, Access, Applications) the application "
               "for " +
               hostname +
               " needs a policy whose action is \"Service Auth\" (not \"Allow\", which sends the "
               "client to a login page) and which includes this service token; check that "
               "tunnel.env holds that token's Client ID and Client Secret and that the token "
               "has not expired, been deleted or been turned off (a secret scanner's report "
               "or the inactivity clean-up turns it off; Access, Service Auth), and that its "
               "secret was not rotated past the grace period";
    case hostnameOutcome::signInPage:
        return "in Cloudflare's dashboard (Zero Trust, Access, Applications) the application for " +
               hostname +
               " sends this token to the sign-in page: its policy is not \"Service Auth\" or "
               "does not include this service token; give it a policy whose action is "
               "\"Service Auth\" and which includes the token (with strict service token "
               "authentication on, Access answers such a token 401 or 403 instead)";
    case hostnameOutcome::tunnelDown:
        return "no connector of the tunnel runs, or " + hostname +
               "'s route reaches no running tunnel: start the connector's service (" +
               serviceStatus +
               "), read its log, and check that the route names this tunnel "
               "(cloudflared tunnel route dns " +
               tunnel + " " + hostname + "; cloudflared tunnel info " + tunnel + ")";
    case hostnameOutcome::originUnreachable:
        return "the connector runs but cannot reach the game server: check that the game server "
               "runs and listens on the address the ingress rule for " +
               hostname +
               " names (the server kit's check-server-config), and read the connector's log";
    case hostnameOutcome::challenged:
        return "a Cloudflare security setting challenges the tunnel client: look the Ray ID up in "
               "the dashboard (Security, Events), then turn off Bot Fight Mode and \"I'm Under "
               "Attack\" mode for the zone, or add a WAF custom rule that skips the security "
               "checks for " +
               hostname;
    case hostnameOutcome::otherAnswer:
        return "look the Ray ID up in Cloudflare's dashboard (Security, Events, or the zone's "
               "analytics), or give it to Cloudflare's support; check the Access application and "
               "the tunnel's route for " +
               hostname;
    case hostnameOutcome::refusedTokenNotCloudflares:
        return "tunnel.env's token is no token Cloudflare makes (see the line about tunnel.env): "
               "correct that line, or copy the Client ID and Client Secret of the service token "
               "(Access, Service Auth) into tunnel.env again, each alone after its '='";
    case hostnameOutcome::nameServerUnreachable:
        return std::string("this machine's name server cannot be reached, so no name is looked "
                           "up: check its ") +
               dnsSettings + " and its network, then run the check again";
    case hostnameOutcome::nameDoesNotResolve:
        return "the name needs a DNS record pointing to the tunnel (cloudflared tunnel route dns " +
               tunnel + " " + hostname + "); check with \"" + lookUp + hostname +
               "\" that this machine's resolver answers for it";
    case hostnameOutcome::untrustedCertificate:
        return "something between this machine and Cloudflare shows a certificate of its own (a "
               "proxy or antivirus program that inspects secure connections), or this machine's "
               "CA bundle lacks the public roots: run the check from a network without such a "
               "proxy";
    case hostnameOutcome::noConnection:
        return "this machine cannot reach Cloudflare on port 443: check its network and its "
               "firewall (outgoing TCP 443), then run the check again";
    case hostnameOutcome::connectionReset:
        return "something between this machine and Cloudflare cuts the connection on the way (a "
               "firewall, an antivirus program, the provider's filter): allow outgoing TCP 443 "
               "to Cloudflare, or run the check from another network";
    case hostnameOutcome::noAnswer:
        return "the network or a firewall on this machine's side may swallow connections to "
               "Cloudflare (port 443): run the check from another network; if it answers there, "
               "the service is fine";
    case hostnameOutcome::closedAfterAccept:
        return "Access let the token in, but the tunnel ended the connection: check that the "
               "tunnel's connector runs on the servers' side (cloudflared tunnel info " +
               tunnel + "), that its ingress rule sends " + hostname +
               " to the game server's tcp:// address (the server kit's check-server-config) and "
               "that the game server listens there";
    case hostnameOutcome::closedUnexplained:
    case hostnameOutcome::clientCouldNotConnect:
        return "read the tunnel client's words above; run the check again, and look at the "
               "connector's log on the servers' side";
    case hostnameOutcome::clientEndedAtOnce:
    case hostnameOutcome::notListening:
        return "run \"" + client +
               " --version\" on this machine; the check needs a tunnel client for " + clientSystem +
               " that starts";
    case hostnameOutcome::localConnectionFailed:
        return "a firewall on this machine blocks connections to 127.0.0.1: allow them";
    }
    return {};
}

// One hostname's check: the connection steps over the host's process and socket calls.
checkLine checkHostname(const std::string& hostname, unsigned short port, const std::string& client,
                        const envResult& token, const std::string& tokenFault) {
    tunnelObservation seen = watchOwnClientConnection(client, hostname, port, token);
    seen.tokenFault = tokenFault;
    const hostnameFinding finding = findingOf(seen);
    if (finding.outcome == hostnameOutcome::reached) {
        return {checkStatus::ok, hostname, operatorVerdict(finding, seen), {}};
    }
    return {checkStatus::fail, hostname,
            operatorVerdict(finding, seen) + findingSource(finding, seen),
            operatorTodo(finding.outcome, hostname, client)};
}

// The line about tunnel.env when a launcher would get no usable token from it, or none.
std::optional<checkLine> envProblem(const std::string& path, const envVerdict& verdict,
                                    const envReading& reading) {
    if (verdict.accepted && reading.result.error.empty()) {
        return std::nullopt;
    }
    const std::string reasons = envFindingsText(verdict.findings, path);
    return checkLine{checkStatus::fail, "tunnel.env",
                     "a launcher gets no usable token from it: " +
                         (reasons.empty() ? reading.result.error : reasons),
                     "correct the lines named in " + path +
                         " (the launcher reads it as this check does)"};
}

} // namespace

int main(int argc, char** argv) {
    startOperatorProgram();
    learnSystemErrorWords();
    const std::vector<std::string> arguments = programArguments(argc, argv);
    const std::string argument = arguments.size() == 1 ? arguments[0] : "";
    if (argument == "--settings") {
        std::cout << kitSettings(KORVANE_VERSION);
        return exitOk;
    }
    const std::string usage = std::string("usage: ") + command + " TUNNEL_ENV\n       " + command +
                              " --settings\n"
                              "exit: 0 every hostname reached; 2 players cannot get in (a hostname "
                              "not reached,\n      or no token in TUNNEL_ENV); 3 the check could "
                              "not run\n";
    if (argument == "--help" || argument == "-h") {
        std::cout << usage;
        return exitOk;
    }
    if (argument.empty() || argument.front() == '-') {
        std::cerr << usage;
        return exitUnknown;
    }
    const gameConfig profile = profileFor(buildGame());
    const std::string envPath = argument;

    // A tunnel.env is two short lines; a file past the launcher's limit for one of its lines
    // is no tunnel.env, and is not read.
    const fileFacts file = factsOfFile(envPath);
    if (file.regular && file.size > maxEnvLineBytes) {
        std::cerr << "check-service: " << envPath << " is larger than "
                  << decimalText(maxEnvLineBytes) << " bytes: not a tunnel.env, not read\n";
        return exitUnknown;
    }
    const envReading reading = readEnvExplained(envPath, envWordsAfterStop);
    if (!reading.openError.empty()) {
        std::cerr << "check-service: cannot read tunnel.env: " << reading.openError << "\n";
        return exitUnknown;
    }
    const std::string client = findTunnelClient("check-service").path;
    if (client.empty()) {
        return exitUnknown;
    }
    const envResult& token = reading.result;
    const std::vector<std::string> secrets = {token.clientId, token.clientSecret};
    const envVerdict verdict = checkEnvFile(reading.bytes);
    if (const std::optional<checkLine> problem = envProblem(envPath, verdict, reading)) {
        std::cout << lineText(*problem) << "\n";
        for (const auto& tunnel : profile.tunnels) {
            std::cout << lineText({checkStatus::fail,
                                   tunnel.first,
                                   "not checked: it needs a token from tunnel.env",
                                   {}})
                      << "\n";
        }
        return exitCritical;
    }

    // A token no token of Cloudflare's can be is still tried as a launcher sends it; the
    // refusal then points here.
    const std::string tokenFault = envFindingsText(verdict.tokenFaults, envPath);
    if (!tokenFault.empty()) {
        std::cout << lineText({checkStatus::fail, "tunnel.env",
                               "a launcher reads a token from it that the service cannot accept: " +
                                   tokenFault,
                               "remove what follows the value on the line named (tunnel.env takes "
                               "no comments after a value)"})
                  << "\n";
    }

    const size_t count = std::min(profile.tunnels.size(), maxCheckClients);
    const std::vector<unsigned short> ports = freeLoopbackPorts(profile, count);
    std::vector<checkLine> judged(count);
    std::vector<std::thread> checks;
    for (size_t i = 0; i < count; ++i) {
        if (i >= ports.size()) {
            judged[i] = {checkStatus::fail, profile.tunnels[i].first,
                         "no free local port for the check's own tunnel client",
                         operatorTodo(hostnameOutcome::localConnectionFailed,
                                      profile.tunnels[i].first, client)};
            continue;
        }
        checks.emplace_back([&, i] {
            judged[i] =
                checkHostname(profile.tunnels[i].first, ports[i], client, token, tokenFault);
        });
    }
    for (std::thread& check : checks) {
        check.join();
    }

    bool allReached = tokenFault.empty();
    for (const checkLine& line : judged) {
        allReached = allReached && line.status == checkStatus::ok;
        std::cout << withoutSecrets(lineText(line), secrets) << "\n";
    }
    return allReached ? exitOk : exitCritical;
}
