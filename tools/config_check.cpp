// The operator's check of a named tunnel's configuration, for the build's hostnames, built in:
//   check-server-config [--not-on-server] CONFIG   a config.yml, as `cloudflared tunnel run`
//                                                  reads it
//   check-server-config --connector [HOST:PORT]    what a running connector runs, read from its
//                                                  metrics server (first of 127.0.0.1:20241 to
//                                                  127.0.0.1:20245 that answers, without one)
// Cloudflare's tunnel client judges the ingress itself: `ingress validate`, then `ingress rule
// https://HOST/` for each hostname (the path the client's `access tcp` asks for), and each
// hostname must reach its origin over tcp://. Of a file, the tunnel: and credentials-file:
// values are read here (YAML, any style) and must name the build's tunnel and a credentials file
// this machine holds (--not-on-server: only noted). Of a connector, /ready tells whether it is
// connected to Cloudflare. The client is found as tunnelcheck's tools find it; whatever it does,
// the check ends within about 30 s.
// Exit codes as monitoring plugins read them (servercheck/exit_codes.h): 0 every verdict good;
// 1 a warning only (players still get in: a credentials file others may read); 2 a fault that
// keeps players out; 3 nothing could be checked (no file, no client, no connector found).
// One source for Linux and Windows: the system's calls are servercheck/system.h's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/decimal.h"
#include "common/fileread.h"
#include "common/utf.h"
#include "launch/envfile.h"
#include "launch/profiles.h"
#include "server_kit.h"
#include "servercheck/asking.h"
#include "servercheck/config_answers.h"
#include "servercheck/config_yaml.h"
#include "servercheck/exit_codes.h"
#include "servercheck/system.h"
#include "servercheck/tunnel_client.h"
#include "tunnelcheck/steps.h"

namespace {

using steadyClock = std::chrono::steady_clock;

const char name[] = "check-server-config";

// How the program names itself in its usage: as the kit's copy is run on its system.
#ifdef _WIN32
const char command[] = "check-server-config.exe";
const char separator = '\\';
#else
const char command[] = "./check-server-config";
const char separator = '/';
#endif

std::string usage() {
    return std::string("usage: ") + command + " [--not-on-server] CONFIG\n       " + command +
           " --connector [HOST:PORT]\n"
           "exit: 0 all good; 1 a warning, players still get in; 2 players cannot get in;\n"
           "      3 the check could not find out\n";
}

// The launcher reads no tunnel.env line longer than this; a tunnel configuration or a
// credentials file is a few hundred bytes, so anything past it is not one, and is not read.
constexpr unsigned long long sizeLimit = maxEnvLineBytes;

// Each question to the client gets at most askLimitMs, and none goes past the check's own
// limit, counted from the program's start.
constexpr unsigned askLimitMs = 8000;
constexpr unsigned checkLimitMs = 28000;
// A metrics server answers at once; one that takes longer is not counted as answering.
constexpr unsigned metricsLimitMs = 3000;
// Where cloudflared's metrics server listens by default: the first free of these ports.
constexpr unsigned short firstMetricsPort = 20241;
constexpr unsigned short lastMetricsPort = 20245;

// The one deadline of the whole run, from the program's start: whatever the client and the
// metrics servers do, the check ends within about 30 s.
const steadyClock::time_point runDeadline =
    steadyClock::now() + std::chrono::milliseconds(checkLimitMs);

// A limit of limitMs at most, and none past the run's deadline.
unsigned withinRun(unsigned limitMs) {
    return std::min(limitMs, msLeftUntil(runDeadline));
}

// One check's client, and the exit code its verdicts came to so far.
struct checkRun {
    std::string client;
    int exitCode = exitOk;
};

// A verdict line; one that is neither [ok] nor [note] raises the exit code to severity.
void verdict(checkRun& run, const std::string& line, int severity = exitCritical) {
    std::cout << line << "\n";
    if (line.rfind("[ok]", 0) != 0 && line.rfind("[note]", 0) != 0) {
        run.exitCode = std::max(run.exitCode, severity);
    }
}

// The check's end when the client could not be asked: what it said is printed, and main
// returns exitUnknown once every owner on the way (a temporary file among them) has let go.
struct checkCannotGoOn {};

// The client's answer to args, within the check's limits; ends the check, saying so, when it
// gave none.
programAnswer ask(const checkRun& run, const std::vector<std::string>& args,
                  const std::string& question) {
    const unsigned limit = withinRun(askLimitMs);
    programAnswer answer;
    if (limit > 0) {
        answer = askProgram(run.client, args, limit);
    }
    if (!answer.failure.empty()) {
        std::cout << name << ": " << run.client << " cannot be started: " << answer.failure << "\n";
        throw checkCannotGoOn{};
    }
    if (limit == 0 || !answer.ended) {
        std::cout << name << ": " << run.client << " did not answer " << question << " within "
                  << secondsText(limit / 1000) << "; nothing more was checked\n";
        throw checkCannotGoOn{};
    }
    return answer;
}

// `ingress validate` of config; false once its failure is said.
bool ingressValid(checkRun& run, const std::string& config, const std::string& shownAs) {
    const programAnswer answer =
        ask(run, {"tunnel", "--config", config, "ingress", "validate"}, "ingress validate");
    if (answer.exitCode == 0) {
        return true;
    }
    if (answer.output.find("No configuration file was found") != std::string::npos) {
        verdict(run, "[fail] ingress validate: " + shownAs +
                         " holds no settings (cloudflared reads it as empty)");
    } else {
        // The client's last line is its reason ("Validation failed: ...", a YAML error, ...).
        verdict(run, "[fail] ingress validate: " + lastNonEmptyLine(answer.output));
    }
    return false;
}

// One verdict per hostname of the build: the rule of config that the client matches for it.
void judgeHostnames(checkRun& run, const std::string& config) {
    for (const serverRule& rule : serverRules(buildGame())) {
        const std::string host = asciiLowered(rule.hostname);
        const programAnswer answer =
            ask(run, {"tunnel", "--config", config, "ingress", "rule", "https://" + host + "/"},
                "ingress rule https://" + host + "/");
        verdict(run, hostnameRuleVerdict(host, rule.origin, answer.output));
    }
}

// A file of at most sizeLimit bytes, read whole.
std::string fileText(const std::string& path, std::string& failure) {
    std::string text;
    failure = readFileChunks(path, [&](std::string_view chunk) {
        text.append(chunk);
        return text.size() <= sizeLimit;
    });
    return text;
}

std::string valuesFrom() {
    return "the hostnames of this build (" + profileFor(buildGame()).title + ", " +
           KORVANE_VERSION + ")";
}

// The check's client found, its time counted from now, and the line that says what is checked
// with what; false once standard error has said why there is no client.
bool startRun(checkRun& run, const std::string& checked) {
    const foundClient client = findTunnelClient(name);
    if (client.path.empty()) {
        return false;
    }
    run.client = client.path;
    std::cout << name << ": " << checked << " with " << client.version << ", for " << valuesFrom()
              << "\n";
    return true;
}

// Where the service reads it with the rights it runs with.
#ifdef _WIN32
const char asTheService[] =
    "run the check in an elevated prompt, as the service runs as LocalSystem";
#else
const char asTheService[] = "run the check as root, as the service runs";
#endif

// The account the installed service runs as, and how the file is kept to it.
#ifdef _WIN32
const char serviceAccount[] = "LocalSystem";
std::string onlyTheServiceReads(const std::string& path) {
    return "icacls \"" + path +
           "\" /inheritance:r /grant:r SYSTEM:F /grant:r Administrators:F (SERVER.txt, step 2)";
}
#else
const char serviceAccount[] = "root";
std::string onlyTheServiceReads(const std::string& path) {
    return "chmod 600 " + path + " (SERVER.txt, step 2)";
}
#endif

// A tunnel: value as the check shows it: a UUID as it stands, anything else only by what it
// looks like, since an operator may have pasted the tunnel's token (its secret) there.
std::string shownTunnel(const std::string& tunnel) {
    if (isTunnelUuid(tunnel)) {
        return tunnel;
    }
    // A tunnel token is base64 of {"a":...,"t":...,"s":...}: it starts "eyJ".
    if (tunnel.rfind("eyJ", 0) == 0 && tunnel.size() > 100) {
        return "a value that looks like a tunnel token (" + decimalText(tunnel.size()) +
               " characters, not shown), not a tunnel UUID";
    }
    return "a value that is not a tunnel UUID (" + decimalText(tunnel.size()) +
           " characters, not shown)";
}

void judgeTunnelValue(checkRun& run, const std::string& config,
                      const std::map<std::string, topLevelValue>& values, std::string& tunnel) {
    const auto found = values.find("tunnel");
    const yamlFound how = found == values.end() ? yamlFound::absent : found->second.found;
    if (how == yamlFound::absent) {
        verdict(run, "[fail] tunnel: " + config +
                         " names no tunnel; cloudflared tunnel run, as the service runs it, needs "
                         "one: add tunnel: " +
                         tunnelId());
        return;
    }
    if (how == yamlFound::notOneValue) {
        verdict(run, "[fail] tunnel: its value is a list or a mapping, not one tunnel; write it as "
                     "tunnel: " +
                         tunnelId());
        return;
    }
    tunnel = found->second.text;
    if (!isTunnelUuid(tunnel) && tunnel.rfind("eyJ", 0) == 0 && tunnel.size() > 100) {
        verdict(run, "[fail] tunnel: " + shownTunnel(tunnel) +
                         "; a token belongs only in the service's --token-file, never in "
                         "config.yml: write tunnel: " +
                         tunnelId() + ", and replace the token if others have seen the file");
        return;
    }
    if (sameIgnoringAsciiCase(tunnel, tunnelId())) {
        if (tunnelIdIsSet()) {
            verdict(run, "[ok] tunnel: " + tunnel + ", the build's tunnel");
        } else {
            verdict(run, "[fail] tunnel: " + tunnel +
                             " is the kit's placeholder; put the tunnel's UUID there (SERVER.txt, "
                             "step 1)");
        }
    } else if (tunnelIdIsSet()) {
        verdict(run, "[fail] tunnel: " + shownTunnel(tunnel) +
                         " is another tunnel than the build's " + tunnelId());
    } else {
        verdict(run, "[ok] tunnel: " + shownTunnel(tunnel) +
                         " (the build names no tunnel to compare it with)");
    }
}

void judgeCredentialsValue(checkRun& run, const std::string& config,
                           const std::map<std::string, topLevelValue>& values,
                           const std::string& tunnel, bool onServer) {
    const auto found = values.find("credentials-file");
    const yamlFound how = found == values.end() ? yamlFound::absent : found->second.found;
    if (how == yamlFound::absent) {
        verdict(run,
                "[fail] credentials-file: " + config +
                    " names no credentials file; add credentials-file: " + tunnelCredentialsPath());
        return;
    }
    if (how == yamlFound::notOneValue) {
        verdict(run, "[fail] credentials-file: its value is a list or a mapping, not one file; "
                     "write it as credentials-file: " +
                         tunnelCredentialsPath());
        return;
    }
    std::string path = found->second.text;
    // cloudflared reads a leading ~/ as the home folder of the user running it: the service's,
    // not that of whoever runs this check.
    if (path.rfind("~/", 0) == 0 || path.rfind(std::string("~") + separator, 0) == 0) {
        path = joinedPath(serviceHomeFolder(), path.substr(2));
        verdict(run, "[note] credentials-file: ~ is the service's home folder, " +
                         serviceHomeFolder() + ", as the service runs as " + serviceAccount);
    }
    if (!onServer) {
        verdict(run, "[note] credentials-file: " + path + " not looked for (--not-on-server)");
        return;
    }
    const fileFacts facts = factsOfFile(path);
    if (!facts.exists) {
        verdict(run, "[fail] credentials-file: " + path +
                         " does not exist on this machine; copy the tunnel's credentials file "
                         "there (SERVER.txt, step 2)");
        return;
    }
    if (!facts.regular || !facts.readable) {
        verdict(run,
                "[fail] credentials-file: " + path + " cannot be read here (" + asTheService + ")");
        return;
    }
    if (facts.size > sizeLimit) {
        verdict(run, "[fail] credentials-file: " + path + " is larger than " +
                         decimalText(sizeLimit) + " bytes: not a tunnel's credentials file");
        return;
    }
    // cloudflared tunnel create writes {"AccountTag":...,"TunnelSecret":...,"TunnelID":...};
    // it is judged as cloudflared reads it, and only the id is ever shown, never the secret.
    std::string failure;
    const std::string text = fileText(path, failure);
    if (!failure.empty()) {
        verdict(run, "[fail] credentials-file: " + path + " cannot be read here (" + failure + ")");
        return;
    }
    std::string id;
    const std::string fault = credentialsFault(text, id);
    if (!fault.empty()) {
        verdict(run, "[fail] credentials-file: " + path + ": " + fault);
        return;
    }
    // The secret lets anyone who reads it run the tunnel in the service's place.
    if (!facts.othersMayRead.empty()) {
        verdict(run,
                "[fail] credentials-file: " + path + " may be read by " + facts.othersMayRead +
                    ", and its secret runs the tunnel: " + onlyTheServiceReads(path),
                exitWarning);
        return;
    }
    if (!sameIgnoringAsciiCase(id, tunnel)) {
        verdict(run, "[fail] credentials-file: " + path +
                         " is the credentials file of the tunnel " + id + ", not of " +
                         shownTunnel(tunnel));
    } else {
        verdict(run,
                "[ok] credentials-file: " + path + " is on this machine, for the tunnel " + id);
    }
}

int checkFile(std::string config, bool onServer) {
    const fileFacts facts = factsOfFile(config);
    if (!facts.exists || !facts.regular || !facts.readable) {
        std::cout << name << ": " << config << ": no such readable file\n";
        return exitUnknown;
    }
    if (facts.size > sizeLimit) {
        std::cout << name << ": " << config << " is larger than " << decimalText(sizeLimit)
                  << " bytes: not a tunnel configuration, not read\n";
        return exitUnknown;
    }
    checkRun run;
    if (!startRun(run, config)) {
        return exitUnknown;
    }
    // The client would read a name starting with '-' as an option.
    const std::string asked =
        config.front() == '-' ? std::string(".") + separator + config : config;
    if (!ingressValid(run, asked, config)) {
        return run.exitCode;
    }
    std::string failure;
    const std::string text = fileText(config, failure);
    std::string error;
    const std::map<std::string, topLevelValue> values =
        failure.empty() ? topLevelValues(text, error) : std::map<std::string, topLevelValue>{};
    if (!failure.empty() || !error.empty()) {
        const std::string why = failure.empty() ? error : failure;
        verdict(run, "[fail] tunnel: " + config + " cannot be read here: " + why);
        verdict(run, "[fail] credentials-file: " + config + " cannot be read here: " + why);
    } else {
        std::string tunnel;
        judgeTunnelValue(run, config, values, tunnel);
        judgeCredentialsValue(run, config, values, tunnel, onServer);
    }
    judgeHostnames(run, asked);
    return run.exitCode;
}

// What answered a metrics address: a connector (its rules and id), or why it is passed over.
struct metricsFound {
    metricsAddress address;
    bool connected = false; // something took the connection
    bool connector = false;
    std::vector<ingressRule> rules;
    std::string notConnector; // why it is no connector's metrics server
};

// /config of every candidate, side by side, within metricsLimitMs and the run's deadline, so
// that silent ports do not add up.
std::vector<metricsFound> askMetricsServers(const std::vector<metricsAddress>& candidates) {
    std::vector<metricsFound> found(candidates.size());
    std::vector<std::thread> asking;
    for (size_t i = 0; i < candidates.size(); ++i) {
        found[i].address = candidates[i];
        asking.emplace_back([&found, i] {
            metricsFound& one = found[i];
            const httpAnswer config =
                httpGet(one.address.ipv4, one.address.port, "/config", withinRun(metricsLimitMs));
            one.connected = config.connected;
            const metricsConfig judged = metricsConfigOf(config);
            one.connector = judged.connector;
            one.rules = judged.rules;
            one.notConnector = judged.notConnector;
        });
    }
    for (std::thread& one : asking) {
        one.join();
    }
    return found;
}

// One connector's verdicts: its rules by the client's own matching, and its connection.
void judgeConnector(checkRun& run, const metricsFound& found) {
    const std::string at = found.address.text();
    const httpAnswer ready =
        httpGet(found.address.ipv4, found.address.port, "/ready", withinRun(metricsLimitMs));
    const std::string id = connectorIdOf(ready);
    std::cout << name << ": the connector at " << at
              << (id.empty() ? std::string() : " (connector id " + id + ")") << "\n";
    if (found.rules.empty()) {
        verdict(run, "[fail] ingress: the connector at " + at +
                         " runs no ingress rules (a remotely-managed tunnel whose published "
                         "applications are not set in the dashboard, or a config.yml without "
                         "ingress:)");
    } else {
        // The connector's rules, put to the client's own matching as a file of their own.
        ownTemporaryFile rulesFile;
        writeOwnTemporaryFile(rulesFile, ".json", ingressConfigText(found.rules));
        if (!rulesFile.why.empty()) {
            std::cout << name << ": " << rulesFile.why << "\n";
            throw checkCannotGoOn{};
        }
        if (ingressValid(run, rulesFile.path, "the connector's ingress")) {
            judgeHostnames(run, rulesFile.path);
        }
    }
    verdict(run, readyVerdict(at, ready));
}

int checkConnector(const std::optional<std::string>& given) {
    std::vector<metricsAddress> candidates;
    if (given) {
        const std::optional<metricsAddress> address = parsedMetricsAddress(*given);
        if (!address) {
            std::cout << name << ": " << *given
                      << " is not HOST:PORT with HOST an IPv4 address or localhost\n"
                      << usage();
            return exitUnknown;
        }
        candidates.push_back(*address);
    } else {
        for (unsigned port = firstMetricsPort; port <= lastMetricsPort; ++port) {
            candidates.push_back({"127.0.0.1", static_cast<unsigned short>(port)});
        }
    }
    // Every port is tried: any local user may hold one of them, and the foreground try of the
    // guide runs a second connector beside the service.
    const std::vector<metricsFound> found = askMetricsServers(candidates);
    std::vector<const metricsFound*> connectors;
    for (const metricsFound& one : found) {
        if (one.connector) {
            connectors.push_back(&one);
        } else if (one.connected) {
            std::cout << name << ": passed over " << one.address.text() << ", which "
                      << one.notConnector << ": no cloudflared connector's metrics server\n";
        }
    }
    if (connectors.empty()) {
        std::cout << name << ": no connector's metrics server answers at "
                  << (given ? candidates.front().text()
                            : candidates.front().text() + " to " + candidates.back().text())
                  << "; is the connector running (its metrics server is on by default, or "
                     "--metrics HOST:PORT)?\n";
        return exitUnknown;
    }
    checkRun run;
    if (!startRun(run, connectors.size() == 1
                           ? "the connector at " + connectors.front()->address.text()
                           : decimalText(connectors.size()) + " connectors")) {
        return exitUnknown;
    }
    for (const metricsFound* connector : connectors) {
        judgeConnector(run, *connector);
    }
    return run.exitCode;
}

} // namespace

int main(int argc, char** argv) try {
    startOperatorProgram();
    const std::vector<std::string> arguments = programArguments(argc, argv);
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::cout << usage();
            return 0;
        }
    }
    if (!arguments.empty() && arguments[0] == "--connector") {
        if (arguments.size() > 2) {
            std::cerr << usage();
            return exitUnknown;
        }
        return checkConnector(arguments.size() == 2 ? std::optional<std::string>(arguments[1])
                                                    : std::nullopt);
    }
    bool onServer = true;
    size_t at = 0;
    if (at < arguments.size() && arguments[at] == "--not-on-server") {
        onServer = false;
        ++at;
    }
    if (arguments.size() != at + 1 || arguments[at].empty() ||
        (arguments[at].front() == '-' && arguments[at].rfind("--", 0) == 0)) {
        std::cerr << usage();
        return exitUnknown;
    }
    return checkFile(arguments[at], onServer);
} catch (const checkCannotGoOn&) {
    return exitUnknown;
}
