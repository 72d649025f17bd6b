#include "check/checks.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "build_settings.h"
#include "check/check_window.h"
#include "check/old_clients.h"
#include "check/report.h"
#include "common/decimal.h"
#include "common/globals.h"
#include "common/handles.h"
#include "common/listing.h"
#include "common/path.h"
#include "common/syserror.h"
#include "common/wintext.h"
#include "launch/credentials.h"
#include "launch/envcheck.h"
#include "launch/probe.h"
#include "launch/process.h"
#include "launch/programfile.h"
#include "launch/tunnel.h"
#include "tunnelcheck/steps.h"
#include "tunnelcheck/win/io.h"

namespace {

// The DOS and PE headers lie at the start of the file.
constexpr size_t headerReadLimit = 64 * 1024;

std::string wineVersion() {
    using versionFn = const char*(CDECL*)();
    const auto version = reinterpret_cast<versionFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    return version != nullptr ? std::string("Wine ") + version() : std::string();
}

checkLine envFileCheck(const std::string& path, envResult& token, std::string& tokenFault) {
    // The launcher's own reading, where it stops included: the verdict is readEnv's, the bytes
    // only explain it.
    const envReading reading = readEnvExplained(path, envWordsAfterStop);
    token = reading.result;
    tokenFault.clear();
    const char subject[] = "tunnel.env";
    if (!reading.openError.empty()) {
        return {checkStatus::fail, subject, "cannot be read: " + reading.openError,
                "put the tunnel.env from the game's package into the game folder, beside "
                "KorvaneLauncher.exe"};
    }
    const envVerdict verdict = checkEnvFile(reading.bytes);
    if (verdict.accepted && token.error.empty() && !verdict.tokenFaults.empty()) {
        // The launcher sends this token as it reads it, so it is tried as sent.
        tokenFault = envFindingsText(verdict.tokenFaults);
        return {checkStatus::fail, subject,
                "the launcher reads a token from it that the service cannot accept: " + tokenFault,
                "remove what follows the value on the line named (tunnel.env takes no comments "
                "after a value), or put the tunnel.env from the game's package into the game "
                "folder"};
    }
    if (verdict.accepted && token.error.empty()) {
        return {checkStatus::ok,
                subject,
                "the launcher reads CF_ACCESS_CLIENT_ID from line " + decimalText(verdict.idLine) +
                    " and CF_ACCESS_CLIENT_SECRET from line " + decimalText(verdict.secretLine),
                {}};
    }
    std::string reasons = envFindingsText(verdict.findings);
    if (reasons.empty()) {
        reasons = token.error;
    }
    token = {}; // a token the launcher would not use is not tried either
    return {checkStatus::fail, subject, "the launcher gets no usable token from it: " + reasons,
            "put the tunnel.env from the game's package into the game folder, or change the "
            "line named here as it says"};
}

checkLine clientCheck(const std::string& path, const std::string& wine,
                      const std::vector<std::string>& secrets, bool& runs) {
    runs = false;
    const char subject[] = "cloudflared.exe";
    const fileStart header = readFileStart(path, headerReadLimit);
    if (!header.error.empty()) {
        return {checkStatus::fail, subject, "cannot be read: " + header.error,
                "put the cloudflared.exe from the game's package into the game folder; if it "
                "goes missing again, an antivirus program removes it: restore it from the "
                "quarantine and allow it"};
    }
    if (const auto problem = programProblem(header.bytes)) {
        return {checkStatus::fail, subject, *problem,
                "put the cloudflared.exe from the game's package (the 64-bit Windows tunnel "
                "client) into the game folder"};
    }

    processStart start;
    start.executable = path;
    start.args = {"--version"};
    start.workDir = exeDir;
    start.creationFlags = CREATE_NO_WINDOW;
    ownedCheckClient run;
    if (const auto failure = startOwnProgram(start, run)) {
        return {checkStatus::fail, subject, "cannot be started: " + *failure,
                earlyExitTodo({}, wine)};
    }
    std::string output;
    const bool ended =
        watchUntil(*run, output, versionLimitMs, [&] { return clientHasExited(*run); });
    endCheckClient(*run, output);
    if (!ended) {
        return {checkStatus::fail, subject,
                "did not answer --version within " + secondsText(versionLimitMs / 1000),
                earlyExitTodo({}, wine)};
    }
    const unsigned long code = clientExitCode(*run);
    // A program under the client's name may print anything, the token too.
    const std::string said = firstLine(withoutSecrets(output, secrets));
    if (code != 0 || said.find("version") == std::string::npos) {
        return {checkStatus::fail, subject,
                "ends at once with exit code " + decimalText(code) +
                    (said.empty() ? std::string(" and prints nothing")
                                  : ": \"" + shownOutput(said) + "\""),
                earlyExitTodo(said, wine)};
    }
    runs = true;
    return {checkStatus::ok,
            subject,
            "an x86-64 Windows program; it starts and reports \"" + shownOutput(said) + "\"",
            {}};
}

// Loopback ports for the check's own clients, one per hostname, 0 for a hostname none was
// found for.
std::vector<unsigned short> portPerHostname(const gameConfig& profile) {
    std::vector<unsigned short> ports = freeLoopbackPorts(profile, profile.tunnels.size());
    ports.resize(profile.tunnels.size(), 0);
    return ports;
}

hostnameJudgement hostnameCheck(const std::string& hostname, unsigned short port,
                                const std::string& client, const envResult& token,
                                const std::string& tokenFault, const std::string& wine) {
    if (port == 0) {
        return {hostnameOutcome::localConnectionFailed,
                {checkStatus::fail, hostname,
                 "no free local port for the check's own tunnel client",
                 "close some programs and run the check again"}};
    }
    tunnelObservation seen = watchOwnClientConnection(client, hostname, port, token);
    seen.underWine = wine;
    seen.tokenFault = tokenFault;
    return judgeHostname(seen);
}

// The port of a profile's address ("127.0.0.1:29000"); 0 for none.
unsigned short portOfAddress(const std::string& address) {
    const size_t colon = address.rfind(':');
    const std::optional<std::uint32_t> port =
        colon == std::string::npos
            ? std::nullopt
            : parseDecimal(std::string_view(address).substr(colon + 1), 65535);
    return static_cast<unsigned short>(port.value_or(0));
}

// What is known of one of the profile's addresses before its connection is tried.
struct addressFound {
    listenerFacts facts;
    unsigned short port = 0;
    bool inUse = false;
    std::vector<size_t> serving; // the running clients that serve it
};

// One hostname's checks on threads of their own: the check's own client, and the game's
// connection through what already listens on the address. Read once the threads have ended.
struct tunnelJob {
    std::string hostname;
    unsigned short ownPort = 0;
    bool checkOwn = false;
    unsigned short listenerPort = 0; // the profile's port, when something listens there
    const std::string* client = nullptr;
    const envResult* token = nullptr;
    const std::string* tokenFault = nullptr;
    const std::string* wine = nullptr;
    hostnameJudgement judged;
    listenerConnection through;
    uniqueHandle ownThread;
    uniqueHandle listenerThread;
};

DWORD WINAPI ownClientWorker(void* context) {
    auto& job = *static_cast<tunnelJob*>(context);
    job.judged = hostnameCheck(job.hostname, job.ownPort, *job.client, *job.token, *job.tokenFault,
                               *job.wine);
    return 0;
}

DWORD WINAPI listenerWorker(void* context) {
    auto& job = *static_cast<tunnelJob*>(context);
    job.through = connectionThroughListener(job.listenerPort);
    return 0;
}

// Starts body on a thread of its own, or, with no thread to spare, runs it on this one.
uniqueHandle runBeside(LPTHREAD_START_ROUTINE body, tunnelJob& job) {
    uniqueHandle thread(CreateThread(nullptr, 0, body, &job, 0, nullptr));
    if (!thread) {
        body(&job);
    }
    return thread;
}

void waitFor(const uniqueHandle& thread) {
    if (thread) {
        WaitForSingleObject(thread.get(), INFINITE);
    }
}

throughResult throughOf(const listenerConnection& seen) {
    if (!seen.accepted) {
        return throughResult::notAccepted;
    }
    return seen.closed && !seen.answered ? throughResult::closedAtOnce : throughResult::held;
}

// The system's reason when it will not let a program listen on 127.0.0.1:port (WSAEACCES: the
// port lies in a range reserved for Hyper-V, WSL or Docker), or empty. Any other failure (a
// program that took the port a moment ago) is no such refusal.
std::string listenRefusedAt(unsigned short port) {
    const uniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (listener.value == INVALID_SOCKET) {
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener.value, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return {};
    }
    const int error = WSAGetLastError();
    return error == WSAEACCES ? systemReason(static_cast<unsigned long>(error)) : std::string();
}

// Who listens on the address, as far as the system and the running clients tell.
addressFound findListener(const std::pair<std::string, std::string>& tunnel,
                          const std::vector<runningClient>& clients,
                          unsigned long long envChanged) {
    addressFound found;
    listenerFacts& facts = found.facts;
    facts.hostname = tunnel.first;
    facts.address = tunnel.second;
    facts.holdSeconds = holdMs / 1000;
    found.port = portOfAddress(tunnel.second);
    found.inUse = portOpen(tunnel.second);
    if (!found.inUse) {
        facts.listenRefused = listenRefusedAt(found.port);
        return found;
    }
    const unsigned long owner = listenerOwner(found.port);
    facts.ownerKnown = owner != 0;
    found.serving = clientsServing(factsOf(clients), tunnel.second, owner);
    if (!found.serving.empty()) {
        const bool allOfThisFolder =
            std::all_of(found.serving.begin(), found.serving.end(),
                        [&](size_t i) { return clients[i].facts.ofThisFolder; });
        facts.kind = allOfThisFolder ? listenerKind::folderClient : listenerKind::otherFolderClient;
        for (const size_t i : found.serving) {
            if (!clients[i].facts.ofThisFolder) {
                facts.program = clients[i].facts.program;
                break;
            }
        }
        if (found.serving.size() == 1) {
            const unsigned long long started = clients[found.serving.front()].startedAt;
            facts.startedAt = localTimeOf(started);
            facts.envChangedAt = localTimeOf(envChanged);
            // Both times shown, or the comparison is not made: a time the system gives no
            // text for is not known.
            facts.startedBeforeEnvChange =
                !facts.startedAt.empty() && !facts.envChangedAt.empty() && started < envChanged;
        }
    } else if (facts.ownerKnown) {
        facts.kind = listenerKind::otherProgram;
        facts.program = programOf(owner);
    } else {
        facts.kind = listenerKind::unknown;
    }
    return found;
}

std::string hostnamesProgress(const std::vector<tunnelJob>& jobs, size_t from) {
    constexpr unsigned limitS = connectionCheckLimitMs / 1000;
    const std::string limit = " (up to " + secondsText(limitS) + ")...";
    if (jobs.size() - from == 1) {
        return "Checking the connection to " + jobs[from].hostname + limit;
    }
    std::vector<std::string> names;
    for (size_t i = from; i < jobs.size(); ++i) {
        names.push_back(jobs[i].hostname);
    }
    return "Checking the connections to " + listedText(names) + " side by side" + limit;
}

// The report's first line: which game and package it comes from, so that the operator who
// reads a player's report knows what that player runs.
std::string reportHeading() {
    return activeConfig.title + " - connection check, package " KORVANE_PACKAGE_VERSION "\r\n";
}

// A value of the user's Internet settings (where Windows keeps its proxy), or empty.
std::wstring internetSetting(const wchar_t* name, DWORD& number) {
    const wchar_t key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    DWORD size = sizeof number;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &number, &size) ==
        ERROR_SUCCESS) {
        return {};
    }
    number = 0;
    wchar_t text[1024];
    size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return text;
}

// What the report says of proxies: the client reads HTTPS_PROXY alone, never Windows' own
// setting, so a network that lets programs out only through that proxy gets no connection.
proxyFacts proxyFactsFor(const std::vector<tunnelJob>& jobs, bool checked) {
    proxyFacts facts;
    facts.httpsProxy = clientProxySetting();
    DWORD enabled = 0;
    DWORD unused = 0;
    internetSetting(L"ProxyEnable", enabled);
    const std::wstring server = internetSetting(L"ProxyServer", unused);
    if (enabled != 0 && !server.empty()) {
        // "host:port", or per scheme: "http=host:port;https=host:port".
        std::string text = utf8FromWide(server.c_str(), server.size());
        const size_t https = text.find("https=");
        if (https != std::string::npos) {
            text = text.substr(https + 6);
        }
        facts.windowsProxy = text.substr(0, text.find(';'));
    }
    facts.windowsScript = !internetSetting(L"AutoConfigURL", unused).empty();
    // Only the check's own clients tell whether a connection was had.
    if (!checked) {
        return facts;
    }
    for (const tunnelJob& job : jobs) {
        switch (job.judged.outcome) {
        case hostnameOutcome::noConnection:
        case hostnameOutcome::noAnswer:
        case hostnameOutcome::nameDoesNotResolve:
        case hostnameOutcome::nameServerUnreachable:
        case hostnameOutcome::connectionReset:
            facts.anyUnreached = true;
            break;
        default:
            break;
        }
    }
    return facts;
}

void show(const std::vector<checkLine>& lines, const std::string& progress,
          const envResult& token) {
    showReport(withoutSecrets(reportHeading() + reportText(lines, progress),
                              {token.clientId, token.clientSecret}));
}

} // namespace

void runChecks(std::vector<checkLine> lines) {
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    const std::string wine = wineVersion();
    learnSystemErrorWords();
    const std::string client = joinPath(exeDir, "cloudflared.exe");
    const std::string envPath = joinPath(exeDir, "tunnel.env");
    envResult token;
    std::string tokenFault;

    show(lines, "Checking tunnel.env...", token);
    lines.push_back(envFileCheck(envPath, token, tokenFault));
    const bool haveToken = !token.clientId.empty();

    show(lines, "Checking cloudflared.exe (up to " + secondsText(versionLimitMs / 1000) + ")...",
         token);
    bool clientRuns = false;
    lines.push_back(clientCheck(client, wine, {token.clientId, token.clientSecret}, clientRuns));

    // The running clients are looked for before the check starts any of its own.
    std::vector<runningClient> clients = findTunnelClients(folderClientProgram());
    const unsigned long long envChanged = lastChangeOf(envPath);
    const size_t count = activeConfig.tunnels.size();
    std::vector<addressFound> addresses;
    const size_t firstAddressLine = lines.size();
    for (const auto& tunnel : activeConfig.tunnels) {
        show(lines, "Checking " + tunnel.second + "...", token);
        addresses.push_back(findListener(tunnel, clients, envChanged));
        lines.push_back(addresses.back().inUse
                            ? checkLine{checkStatus::warn,
                                        tunnel.second,
                                        "in use; the game's connection through it is being tried",
                                        {}}
                            : judgeAddress(addresses.back().facts).line);
    }

    // Every hostname's client and connection side by side, each on a port of its own, beside
    // the game's connection through each address in use; the lines still go into the report in
    // the profile's order.
    const bool checkOwn = haveToken && clientRuns;
    const std::vector<unsigned short> ports =
        checkOwn ? portPerHostname(activeConfig) : std::vector<unsigned short>(count, 0);
    std::vector<tunnelJob> jobs(count);
    for (size_t i = 0; i < count; ++i) {
        jobs[i].hostname = activeConfig.tunnels[i].first;
        jobs[i].ownPort = ports[i];
        jobs[i].checkOwn = checkOwn;
        jobs[i].listenerPort = addresses[i].inUse ? addresses[i].port : 0;
        jobs[i].client = &client;
        jobs[i].token = &token;
        jobs[i].tokenFault = &tokenFault;
        jobs[i].wine = &wine;
    }
    if (checkOwn) {
        show(lines, hostnamesProgress(jobs, 0), token);
    } else if (std::any_of(addresses.begin(), addresses.end(),
                           [](const addressFound& found) { return found.inUse; })) {
        show(lines,
             "Checking the connections through the addresses in use (up to " +
                 secondsText((connectLimitMs + holdMs) / 1000) + ")...",
             token);
    }
    for (tunnelJob& job : jobs) {
        if (job.listenerPort != 0) {
            job.listenerThread = runBeside(listenerWorker, job);
        }
        if (job.checkOwn) {
            job.ownThread = runBeside(ownClientWorker, job);
        }
    }

    std::vector<size_t> oldOnes; // indices into clients
    for (size_t i = 0; i < count; ++i) {
        waitFor(jobs[i].listenerThread);
        waitFor(jobs[i].ownThread);
        if (addresses[i].inUse) {
            listenerFacts& facts = addresses[i].facts;
            facts.through = throughOf(jobs[i].through);
            facts.own = !checkOwn ? ownClientResult::notChecked
                        : jobs[i].judged.outcome == hostnameOutcome::reached
                            ? ownClientResult::reached
                            : ownClientResult::notReached;
            const addressJudgement judged = judgeAddress(facts);
            lines[firstAddressLine + i] = judged.line;
            if (judged.oldClient) {
                oldOnes.insert(oldOnes.end(), addresses[i].serving.begin(),
                               addresses[i].serving.end());
            }
        }
        if (checkOwn) {
            lines.push_back(jobs[i].judged.line);
            if (i + 1 < count) {
                show(lines, hostnamesProgress(jobs, i + 1), token);
            }
        }
    }
    if (!checkOwn) {
        for (const auto& tunnel : activeConfig.tunnels) {
            lines.push_back(
                {checkStatus::warn,
                 tunnel.first,
                 std::string("not checked: it needs ") +
                     (haveToken ? "a cloudflared.exe that starts" : "a token from tunnel.env") +
                     " (see above)",
                 {}});
        }
    }

    if (const std::optional<checkLine> proxy = proxyLine(proxyFactsFor(jobs, checkOwn))) {
        lines.push_back(*proxy);
    }

    std::sort(oldOnes.begin(), oldOnes.end());
    oldOnes.erase(std::unique(oldOnes.begin(), oldOnes.end()), oldOnes.end());
    std::vector<runningClient> kept;
    for (const size_t index : oldOnes) {
        kept.push_back(std::move(clients[index]));
    }
    const size_t oldCount = kept.size();
    keepOldClients(std::move(kept));
    // Before the result line, so that the button is as the report says once the result shows.
    offerEndingOldClients(oldCount);
    show(lines, {}, token);
}
