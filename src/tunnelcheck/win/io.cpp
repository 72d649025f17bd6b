// The process, pipe and socket calls on Windows for the steps of tunnelcheck/steps.cpp, and the
// set of the tunnel clients the program runs, which it ends as it closes.
#include <algorithm>
#include <vector>

#include <winsock2.h>

#include <windows.h>

#include "common/decimal.h"
#include "common/globals.h"
#include "common/handles.h"
#include "common/never_destroyed.h"
#include "common/syserror.h"
#include "launch/probe.h"
#include "launch/process.h"
#include "launch/tunnel.h"
#include "tunnelcheck/win/io.h"

namespace {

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

} // namespace

struct checkClient {
    keptProcess process;
    outputPipe pipe;
};

void checkClientEnder::operator()(checkClient* client) const {
    stopOwnClient(client->process.process.get());
    delete client;
}

namespace {

// The job every program of the check's runs in: the system ends them, and whatever they
// started, when the last handle to it closes, which it does when the check ends in any way
// (ended from Task Manager too). Null where no job can be had; made under the lock.
HANDLE ownProgramsJob() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr && !SetInformationJobObject(made, JobObjectExtendedLimitInformation,
                                                        &limits, sizeof limits)) {
            CloseHandle(made);
            made = nullptr;
        }
        return made;
    }();
    return job;
}

} // namespace

std::optional<std::string> startOwnProgram(const processStart& given, ownedCheckClient& started) {
    // The pipe is made and the child's end closed under the lock as well, so that no other
    // start of the check's, on another thread, can be handed that end.
    const ownClientGuard guard;
    if (ownClientsEnded) {
        return "the check is closing";
    }
    processStart start = given;
    start.job = ownProgramsJob();
    auto client = std::make_unique<checkClient>();
    if (!makeOutputPipe(client->pipe)) {
        const DWORD code = GetLastError();
        return "no pipe for its output: " + systemReason(code);
    }
    if (auto failure = startWatchedProcess(start, client->pipe.write.get(), client->process)) {
        return failure;
    }
    ownClients.push_back(client->process.process.get());
    client->pipe.write.reset(); // the pipe ends once the child's end is gone
    started.reset(client.release());
    return std::nullopt;
}

ownedCheckClient startCheckClient(const std::string& client, const std::string& hostname,
                                  const std::string& address, const envResult& token,
                                  const std::vector<std::string>& extraArgs, std::string& failure) {
    processStart start =
        tunnelStart(client, hostname, address, exeDir, token.clientId, token.clientSecret);
    start.args.insert(start.args.end(), extraArgs.begin(), extraArgs.end());
    ownedCheckClient started;
    if (auto refused = startOwnProgram(start, started)) {
        failure = *refused;
    }
    return started;
}

void readClientOutput(checkClient& client, std::string& log) {
    // At most drainStepLimit bytes a call, so that the caller's time limits still hold.
    constexpr DWORD drainStepLimit = 4 * 1024 * 1024;
    const HANDLE pipe = client.pipe.read.get();
    for (DWORD taken = 0; taken < drainStepLimit;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
            return;
        }
        char buffer[16 * 1024];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, waiting < sizeof buffer ? waiting : sizeof buffer, &got,
                      nullptr)) {
            return;
        }
        taken += got;
        const size_t room = keptOutputLimit - std::min(log.size(), keptOutputLimit);
        log.append(buffer, std::min<size_t>(got, room));
    }
}

bool clientHasExited(checkClient& client) {
    return WaitForSingleObject(client.process.process.get(), 0) == WAIT_OBJECT_0;
}

unsigned long clientExitCode(checkClient& client) {
    DWORD code = 0;
    GetExitCodeProcess(client.process.process.get(), &code);
    return code;
}

void endCheckClient(checkClient& client, std::string& log) {
    stopOwnClient(client.process.process.get());
    WaitForSingleObject(client.process.process.get(), 2000);
    readClientOutput(client, log);
}

void loopbackCloser::operator()(loopbackConnection* connection) const {
    delete connection;
}

ownedConnection connectTcpOnce(const std::string& ipv4, unsigned short port, unsigned limitMs) {
    uniqueSocket sock = connectWithin(ipv4 + ":" + decimalText(port), limitMs);
    if (sock.value == INVALID_SOCKET) {
        return nullptr;
    }
    return ownedConnection(new loopbackConnection{std::move(sock)});
}

bool connectionReady(loopbackConnection& connection, bool forWriting, unsigned waitMs) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(connection.sock.value, &ready);
    timeval wait{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000 * 1000)};
    return select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, nullptr,
                  &wait) == 1;
}

namespace {

socketStep stepOf(int done, size_t& count) {
    if (done >= 0) {
        count = static_cast<size_t>(done);
        return socketStep::moved;
    }
    count = 0;
    return WSAGetLastError() == WSAEWOULDBLOCK ? socketStep::wouldBlock : socketStep::failed;
}

// One call moves at most this much; Winsock counts in int.
constexpr size_t socketStepLimit = 64 * 1024;

} // namespace

socketStep sendSome(loopbackConnection& connection, const char* data, size_t size, size_t& count) {
    return stepOf(
        send(connection.sock.value, data, static_cast<int>(std::min(size, socketStepLimit)), 0),
        count);
}

socketStep receiveSome(loopbackConnection& connection, char* data, size_t size, size_t& count) {
    return stepOf(
        recv(connection.sock.value, data, static_cast<int>(std::min(size, socketStepLimit)), 0),
        count);
}

ownedConnection boundLoopbackPort(unsigned short& port) {
    if (!ensureWinsock()) {
        return nullptr;
    }
    uniqueSocket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (probe.value == INVALID_SOCKET ||
        bind(probe.value, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(probe.value, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return nullptr;
    }
    port = ntohs(address.sin_port);
    return ownedConnection(new loopbackConnection{std::move(probe)});
}

bool isOwnClient(unsigned long pid) {
    const ownClientGuard guard;
    return std::any_of(ownClients.begin(), ownClients.end(),
                       [&](HANDLE process) { return GetProcessId(process) == pid; });
}

void endOwnClient() {
    const ownClientGuard guard;
    ownClientsEnded = true;
    for (const HANDLE process : ownClients) {
        TerminateProcess(process, 1);
    }
    ownClients.clear();
}
