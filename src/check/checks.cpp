#include "check/checks.h"

#include <algorithm>
#include <string>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "check/check_window.h"
#include "check/report.h"
#include "common/decimal.h"
#include "common/globals.h"
#include "common/handles.h"
#include "common/path.h"
#include "common/syserror.h"
#include "launch/credentials.h"
#include "launch/envcheck.h"
#include "launch/probe.h"
#include "launch/process.h"
#include "launch/programfile.h"
#include "launch/tunnel.h"

namespace {

constexpr unsigned pollMs = 50;
constexpr unsigned connectLimitMs = 3000;
// Enough for any tunnel.env a launcher reads a token from, with room for the lines after an
// over-long one.
constexpr size_t envReadLimit = 4 * 1024 * 1024;
// The DOS and PE headers lie at the start of the file.
constexpr size_t headerReadLimit = 64 * 1024;

// The tunnel client the check runs now. Its start and its registration happen under the lock,
// so a window that closes meanwhile either finds it here or keeps it from running.
SRWLOCK ownClientLock = SRWLOCK_INIT;
HANDLE ownClient = nullptr;
bool ownClientsEnded = false;

struct ownClientGuard {
    ownClientGuard() { AcquireSRWLockExclusive(&ownClientLock); }
    ~ownClientGuard() { ReleaseSRWLockExclusive(&ownClientLock); }
    ownClientGuard(const ownClientGuard&) = delete;
    ownClientGuard& operator=(const ownClientGuard&) = delete;
};

std::string wineVersion() {
    using versionFn = const char*(CDECL*)();
    const auto version = reinterpret_cast<versionFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    return version != nullptr ? std::string("Wine ") + version() : std::string();
}

struct outputPipe {
    uniqueHandle read;
    uniqueHandle write; // the child's end, inheritable
};

bool makeOutputPipe(outputPipe& pipe) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0)) {
        return false;
    }
    pipe.read.reset(read);
    pipe.write.reset(write);
    return SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != FALSE;
}

// Takes what is waiting in the pipe without blocking; false once the writers are gone. Past
// keptOutputLimit the bytes are read and dropped, so that a program that prints without end
// neither blocks on a full pipe nor grows the check; at most drainStepLimit bytes a call, so
// that the caller's time limits still hold.
bool drainPipe(HANDLE pipe, std::string& into) {
    constexpr DWORD drainStepLimit = 4 * 1024 * 1024;
    for (DWORD taken = 0; taken < drainStepLimit;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
            return false;
        }
        if (waiting == 0) {
            return true;
        }
        char buffer[16 * 1024];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, waiting < sizeof buffer ? waiting : sizeof buffer, &got,
                      nullptr)) {
            return false;
        }
        taken += got;
        const size_t room = keptOutputLimit - std::min(into.size(), keptOutputLimit);
        into.append(buffer, std::min<size_t>(got, room));
    }
    return true;
}

// A program the check starts and ends itself, with its output read through a pipe.
struct watchedRun {
    std::string failure; // the start's, empty once it runs
    keptProcess process;
    outputPipe pipe;
    std::string output;
};

void startWatched(watchedRun& run, const processStart& start) {
    if (!makeOutputPipe(run.pipe)) {
        const DWORD code = GetLastError();
        run.failure = "no pipe for its output: " + systemReason(code);
        return;
    }
    {
        const ownClientGuard guard;
        if (ownClientsEnded) {
            run.failure = "the check is closing";
            return;
        }
        if (const auto failure = startWatchedProcess(start, run.pipe.write.get(), run.process)) {
            run.failure = *failure;
            return;
        }
        ownClient = run.process.process.get();
    }
    run.pipe.write.reset(); // the pipe ends once the child's end is gone
}

bool hasExited(const watchedRun& run) {
    return WaitForSingleObject(run.process.process.get(), 0) == WAIT_OBJECT_0;
}

unsigned long exitCodeOf(const watchedRun& run) {
    DWORD code = 0;
    GetExitCodeProcess(run.process.process.get(), &code);
    return code;
}

// Ends the check's own client (its own handle, nothing else) and takes its last output.
void endWatched(watchedRun& run) {
    if (!run.process.process) {
        return;
    }
    {
        const ownClientGuard guard;
        TerminateProcess(run.process.process.get(), 1);
        ownClient = nullptr;
    }
    WaitForSingleObject(run.process.process.get(), 2000);
    drainPipe(run.pipe.read.get(), run.output);
}

// Polls until done() holds, the program ends or limitMs pass, reading its output meanwhile.
template <typename Done> bool watchUntil(watchedRun& run, unsigned limitMs, Done done) {
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (;;) {
        drainPipe(run.pipe.read.get(), run.output);
        if (done()) {
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(pollMs);
    }
}

checkLine envFileCheck(const std::string& path, envResult& token) {
    token = readEnv(path);
    const fileStart bytes = readFileStart(path, envReadLimit);
    const char subject[] = "tunnel.env";
    if (!bytes.error.empty()) {
        return {checkStatus::fail, subject, "cannot be read: " + bytes.error,
                "put the tunnel.env from the game's package into the game folder, beside "
                "KorvaneLauncher.exe"};
    }
    const envVerdict verdict = checkEnvFile(bytes.bytes);
    if (verdict.accepted && token.error.empty()) {
        return {checkStatus::ok,
                subject,
                "the launcher reads CF_ACCESS_CLIENT_ID from line " + decimalText(verdict.idLine) +
                    " and CF_ACCESS_CLIENT_SECRET from line " + decimalText(verdict.secretLine),
                {}};
    }
    std::string reasons;
    for (const envFinding& finding : verdict.findings) {
        reasons += reasons.empty() ? "" : "; ";
        reasons += finding.line != 0 ? "line " + decimalText(finding.line) + ": " : "";
        reasons += finding.text;
    }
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
    watchedRun run;
    startWatched(run, start);
    if (!run.failure.empty()) {
        return {checkStatus::fail, subject, "cannot be started: " + run.failure,
                earlyExitTodo({}, wine)};
    }
    const bool ended = watchUntil(run, versionLimitMs, [&] { return hasExited(run); });
    endWatched(run);
    if (!ended) {
        return {checkStatus::fail, subject,
                "did not answer --version within " + decimalText(versionLimitMs / 1000) + " s",
                earlyExitTodo({}, wine)};
    }
    const unsigned long code = exitCodeOf(run);
    // A program under the client's name may print anything, the token too.
    const std::string said = firstLine(withoutSecrets(run.output, secrets));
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

checkLine addressCheck(const std::string& address) {
    if (portOpen(address)) {
        return {checkStatus::warn, address,
                "in use now, by a tunnel client or another program; the launcher starts no "
                "tunnel client there and the game connects to whatever listens",
                "if the game cannot reach its server, close that program (or restart the "
                "computer) and start the game from the launcher"};
    }
    return {checkStatus::ok, address, "free; the launcher starts its tunnel client there", {}};
}

unsigned short freeLoopbackPort(const gameConfig& profile) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        uniqueSocket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (probe.value == INVALID_SOCKET ||
            bind(probe.value, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(probe.value, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            continue;
        }
        const unsigned short port = ntohs(address.sin_port);
        bool profilePort = false;
        for (const auto& tunnel : profile.tunnels) {
            profilePort = profilePort || tunnel.second == "127.0.0.1:" + decimalText(port);
        }
        if (!profilePort) {
            return port;
        }
    }
    return 0;
}

// The client logs its listener a moment before the listener takes connections, which a loaded
// machine stretches: a refused attempt is made again until limitMs have passed. A refused
// connection reaches no one, so the client dials the service once, for the one that is taken.
uniqueSocket connectLoopback(unsigned short port, unsigned limitMs) {
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        uniqueSocket sock =
            connectWithin("127.0.0.1:" + decimalText(port),
                          static_cast<unsigned>(now < deadline ? deadline - now : 0));
        if (sock.value != INVALID_SOCKET || GetTickCount64() >= deadline) {
            return sock;
        }
        Sleep(pollMs);
    }
}

// Whether the connection has news: bytes (answered) or its end (closed).
void readConnection(const uniqueSocket& sock, bool& answered, bool& closed) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock.value, &readable);
    timeval none{0, 0};
    if (select(0, &readable, nullptr, nullptr, &none) != 1) {
        return;
    }
    char buffer[512];
    const int got = recv(sock.value, buffer, sizeof buffer, 0);
    if (got > 0) {
        answered = true;
    } else {
        closed = true;
    }
}

checkLine hostnameCheck(const std::string& hostname, const std::string& client,
                        const envResult& token, const std::string& wine) {
    tunnelObservation seen;
    seen.hostname = hostname;
    seen.holdSeconds = holdMs / 1000;
    seen.listenSeconds = listenLimitMs / 1000;
    seen.underWine = wine;
    seen.secrets = {token.clientId, token.clientSecret};
    const unsigned short port = freeLoopbackPort(activeConfig);
    if (port == 0) {
        return {checkStatus::fail, hostname, "no free local port for the check's own tunnel client",
                "close some programs and run the check again"};
    }
    const std::string address = "127.0.0.1:" + decimalText(port);
    processStart start =
        tunnelStart(client, hostname, address, exeDir, token.clientId, token.clientSecret);
    // At the default level a connection the service took and one it never answered look the
    // same; at debug level the client logs the end of every connection it carried.
    start.args.insert(start.args.end(), {"--loglevel", "debug"});
    watchedRun run;
    startWatched(run, start);
    if (!run.failure.empty()) {
        return {checkStatus::fail, hostname, "the tunnel client cannot be started: " + run.failure,
                earlyExitTodo({}, wine)};
    }

    seen.listened =
        // Told by its log line: every connection to the listener, a probe's too, makes the
        // client dial the service. A probe only once the line never came.
        (watchUntil(run, listenLimitMs,
                    [&] { return listenerOpenIn(run.output) || hasExited(run); }) ||
         portOpen(address)) &&
        !hasExited(run);
    if (seen.listened) {
        uniqueSocket connection = connectLoopback(port, connectLimitMs);
        seen.connected = connection.value != INVALID_SOCKET;
        if (seen.connected) {
            watchUntil(run, holdMs, [&] {
                readConnection(connection, seen.answered, seen.closedByClient);
                return seen.answered || seen.closedByClient || hasExited(run) ||
                       clientErrorIn(run.output);
            });
            if (seen.closedByClient) {
                // The client logs why just before it closes; give the line a moment.
                watchUntil(run, 1000, [&] { return clientErrorIn(run.output).has_value(); });
            }
        }
        if (seen.connected && !seen.closedByClient && !seen.answered &&
            !clientErrorIn(run.output)) {
            connection.reset(); // the client logs the end of a connection it carried
            watchUntil(run, carryWaitMs, [&] { return carriedConnectionIn(run.output); });
        }
    }
    seen.exited = hasExited(run);
    if (seen.exited) {
        seen.exitCode = exitCodeOf(run);
    }
    endWatched(run);
    seen.output = std::move(run.output);
    return hostnameVerdict(seen);
}

void show(const std::vector<checkLine>& lines, const std::string& progress,
          const envResult& token) {
    showReport(withoutSecrets(reportText(lines, progress), {token.clientId, token.clientSecret}));
}

} // namespace

void endOwnClient() {
    const ownClientGuard guard;
    ownClientsEnded = true;
    if (ownClient != nullptr) {
        TerminateProcess(ownClient, 1);
        ownClient = nullptr;
    }
}

void runChecks() {
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    const std::string wine = wineVersion();
    const std::string client = joinPath(exeDir, "cloudflared.exe");
    std::vector<checkLine> lines;
    envResult token;

    show(lines, "Checking tunnel.env...", token);
    lines.push_back(envFileCheck(joinPath(exeDir, "tunnel.env"), token));
    const bool haveToken = !token.clientId.empty();

    show(lines, "Checking cloudflared.exe (up to " + decimalText(versionLimitMs / 1000) + " s)...",
         token);
    bool clientRuns = false;
    lines.push_back(clientCheck(client, wine, {token.clientId, token.clientSecret}, clientRuns));

    for (const auto& tunnel : activeConfig.tunnels) {
        show(lines, "Checking " + tunnel.second + "...", token);
        lines.push_back(addressCheck(tunnel.second));
    }

    constexpr unsigned hostLimitS = (listenLimitMs + connectLimitMs + holdMs + carryWaitMs) / 1000;
    for (const auto& tunnel : activeConfig.tunnels) {
        if (!haveToken || !clientRuns) {
            lines.push_back(
                {checkStatus::warn,
                 tunnel.first,
                 std::string("not checked: it needs ") +
                     (haveToken ? "a cloudflared.exe that starts" : "a token from tunnel.env") +
                     " (see above)",
                 {}});
            continue;
        }
        show(lines,
             "Checking the connection to " + tunnel.first + " (up to " + decimalText(hostLimitS) +
                 " s)...",
             token);
        lines.push_back(hostnameCheck(tunnel.first, client, token, wine));
    }
    show(lines, {}, token);
}
