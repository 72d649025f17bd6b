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
#include "common/listing.h"
#include "common/never_destroyed.h"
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
// The DOS and PE headers lie at the start of the file.
constexpr size_t headerReadLimit = 64 * 1024;

// The programs the check runs now, one per hostname side by side. A start and its
// registration happen under the lock, so a window that closes meanwhile either finds the
// program here or keeps it from running.
SRWLOCK ownClientLock = SRWLOCK_INIT;
// Never destroyed, as the hostnames' threads may still use it while the process ends.
neverDestroyed<std::vector<HANDLE>> ownClientsHeld;
std::vector<HANDLE>& ownClients = ownClientsHeld.value();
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

// Ends a program of the check's own by its handle and takes it out of the set, before that
// handle can be closed and its value given to another object.
void stopOwnClient(HANDLE process) {
    if (process == nullptr) {
        return;
    }
    const ownClientGuard guard;
    TerminateProcess(process, 1);
    ownClients.erase(std::remove(ownClients.begin(), ownClients.end(), process), ownClients.end());
}

// A program the check starts and ends itself, with its output read through a pipe. However
// the check leaves it, the program does not outlive it.
struct watchedRun {
    std::string failure; // the start's, empty once it runs
    keptProcess process;
    outputPipe pipe;
    std::string output;

    watchedRun() = default;
    watchedRun(const watchedRun&) = delete;
    watchedRun& operator=(const watchedRun&) = delete;
    ~watchedRun() { stopOwnClient(process.process.get()); }
};

// The pipe is made and the child's end closed under the lock as well, so that no other start
// of the check's, on another thread, can be handed that end.
void startWatched(watchedRun& run, const processStart& start) {
    const ownClientGuard guard;
    if (ownClientsEnded) {
        run.failure = "the check is closing";
        return;
    }
    if (!makeOutputPipe(run.pipe)) {
        const DWORD code = GetLastError();
        run.failure = "no pipe for its output: " + systemReason(code);
        return;
    }
    if (const auto failure = startWatchedProcess(start, run.pipe.write.get(), run.process)) {
        run.failure = *failure;
        return;
    }
    ownClients.push_back(run.process.process.get());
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
    stopOwnClient(run.process.process.get());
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
    // The launcher's own reading, where it stops included: the verdict is readEnv's, the bytes
    // only explain it.
    const envReading reading = readEnvExplained(path, envWordsAfterStop);
    token = reading.result;
    const char subject[] = "tunnel.env";
    if (!reading.openError.empty()) {
        return {checkStatus::fail, subject, "cannot be read: " + reading.openError,
                "put the tunnel.env from the game's package into the game folder, beside "
                "KorvaneLauncher.exe"};
    }
    const envVerdict verdict = checkEnvFile(reading.bytes);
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

// Loopback ports for the check's own clients, one per hostname: each free now, none a
// profile's, no two alike, since every chosen port stays bound until all are chosen. 0 for a
// hostname none was found for.
std::vector<unsigned short> freeLoopbackPorts(const gameConfig& profile) {
    std::vector<uniqueSocket> held;
    std::vector<unsigned short> ports;
    for (size_t wanted = 0; wanted < profile.tunnels.size(); ++wanted) {
        unsigned short found = 0;
        for (int attempt = 0; attempt < 20 && found == 0; ++attempt) {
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
            bool taken = std::find(ports.begin(), ports.end(), port) != ports.end();
            for (const auto& tunnel : profile.tunnels) {
                taken = taken || tunnel.second == "127.0.0.1:" + decimalText(port);
            }
            if (!taken) {
                found = port;
                held.push_back(std::move(probe));
            }
        }
        ports.push_back(found);
    }
    return ports;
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

checkLine hostnameCheck(const std::string& hostname, unsigned short port, const std::string& client,
                        const envResult& token, const std::string& wine) {
    tunnelObservation seen;
    seen.hostname = hostname;
    seen.holdSeconds = holdMs / 1000;
    seen.listenSeconds = listenLimitMs / 1000;
    seen.underWine = wine;
    seen.secrets = {token.clientId, token.clientSecret};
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

// One hostname's check on a thread of its own; line is read once the thread has ended.
struct hostnameJob {
    std::string hostname;
    unsigned short port = 0;
    const std::string* client = nullptr;
    const envResult* token = nullptr;
    const std::string* wine = nullptr;
    checkLine line;
    uniqueHandle thread;
};

DWORD WINAPI hostnameWorker(void* context) {
    auto& job = *static_cast<hostnameJob*>(context);
    job.line = hostnameCheck(job.hostname, job.port, *job.client, *job.token, *job.wine);
    return 0;
}

std::string hostnamesProgress(const std::vector<hostnameJob>& jobs, size_t from) {
    constexpr unsigned limitS = (listenLimitMs + connectLimitMs + holdMs + carryWaitMs) / 1000;
    const std::string limit = " (up to " + decimalText(limitS) + " s)...";
    if (jobs.size() - from == 1) {
        return "Checking the connection to " + jobs[from].hostname + limit;
    }
    std::vector<std::string> names;
    for (size_t i = from; i < jobs.size(); ++i) {
        names.push_back(jobs[i].hostname);
    }
    return "Checking the connections to " + listedText(names) + " side by side" + limit;
}

void show(const std::vector<checkLine>& lines, const std::string& progress,
          const envResult& token) {
    showReport(withoutSecrets(reportText(lines, progress), {token.clientId, token.clientSecret}));
}

} // namespace

void endOwnClient() {
    const ownClientGuard guard;
    ownClientsEnded = true;
    for (const HANDLE process : ownClients) {
        TerminateProcess(process, 1);
    }
    ownClients.clear();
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

    if (!haveToken || !clientRuns) {
        for (const auto& tunnel : activeConfig.tunnels) {
            lines.push_back(
                {checkStatus::warn,
                 tunnel.first,
                 std::string("not checked: it needs ") +
                     (haveToken ? "a cloudflared.exe that starts" : "a token from tunnel.env") +
                     " (see above)",
                 {}});
        }
        show(lines, {}, token);
        return;
    }

    // Every hostname's client and connection side by side, each on a port of its own; the
    // lines still go into the report in the profile's order.
    const std::vector<unsigned short> ports = freeLoopbackPorts(activeConfig);
    std::vector<hostnameJob> jobs(activeConfig.tunnels.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].hostname = activeConfig.tunnels[i].first;
        jobs[i].port = ports[i];
        jobs[i].client = &client;
        jobs[i].token = &token;
        jobs[i].wine = &wine;
    }
    show(lines, hostnamesProgress(jobs, 0), token);
    for (hostnameJob& job : jobs) {
        job.thread.reset(CreateThread(nullptr, 0, hostnameWorker, &job, 0, nullptr));
        if (!job.thread) {
            hostnameWorker(&job); // no thread to spare: this one checks it meanwhile
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].thread) {
            WaitForSingleObject(jobs[i].thread.get(), INFINITE);
        }
        lines.push_back(jobs[i].line);
        if (i + 1 < jobs.size()) {
            show(lines, hostnamesProgress(jobs, i + 1), token);
        }
    }
    show(lines, {}, token);
}
