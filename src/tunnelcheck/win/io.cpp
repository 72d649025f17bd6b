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
#include "common/wintext.h"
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

std::optional<std::string> startOwnProgram(const processStart& start, ownedCheckClient& started) {
    // The pipe is made and the child's end closed under the lock as well, so that no other
    // start of the check's, on another thread, can be handed that end.
    const ownClientGuard guard;
    if (ownClientsEnded) {
        return "the check is closing";
    }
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

ownedCheckClient startPlainProgram(const std::string& program,
                                   const std::vector<std::string>& args, std::string& failure) {
    processStart start;
    start.executable = program;
    start.args = args;
    std::vector<wchar_t> here(MAX_PATH);
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
        if (length < here.size()) {
            start.workDir = utf8FromWide(here.data(), length);
            break;
        }
        here.resize(length + 1);
    }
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

struct loopbackConnection {
    uniqueSocket sock;
};

void loopbackCloser::operator()(loopbackConnection* connection) const {
    delete connection;
}

ownedConnection connectLoopbackOnce(unsigned short port, unsigned limitMs) {
    return connectTcpOnce("127.0.0.1", port, limitMs);
}

ownedConnection connectTcpOnce(const std::string& ipv4, unsigned short port, unsigned limitMs) {
    uniqueSocket sock = connectWithin(ipv4 + ":" + decimalText(port), limitMs);
    if (sock.value == INVALID_SOCKET) {
        return nullptr;
    }
    return ownedConnection(new loopbackConnection{std::move(sock)});
}

bool sendOnConnection(loopbackConnection& connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(connection.sock.value, &writable);
        timeval second{1, 0};
        if (select(0, nullptr, &writable, nullptr, &second) != 1) {
            return false;
        }
        const int done = send(connection.sock.value, bytes.data() + sent,
                              static_cast<int>(std::min<size_t>(bytes.size() - sent, 64 * 1024)), 0);
        if (done == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        sent += static_cast<size_t>(done);
    }
    return true;
}

void receiveOnConnection(loopbackConnection& connection, std::string& into, size_t limit,
                         unsigned waitMs, bool& closed) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(connection.sock.value, &readable);
    const unsigned waitNow = std::min(waitMs, 1000u);
    timeval wait{0, static_cast<long>(waitNow * 1000)};
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) {
        return;
    }
    char buffer[16 * 1024];
    const int got = recv(connection.sock.value, buffer, sizeof buffer, 0);
    if (got > 0) {
        into.append(buffer, std::min(static_cast<size_t>(got), limit - std::min(limit, into.size())));
    } else if (!(got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)) {
        closed = true;
    }
}

void lookAtConnection(loopbackConnection& connection, bool& answered, bool& closed) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(connection.sock.value, &readable);
    timeval none{0, 0};
    if (select(0, &readable, nullptr, nullptr, &none) != 1) {
        return;
    }
    char buffer[512];
    const int got = recv(connection.sock.value, buffer, sizeof buffer, 0);
    if (got > 0) {
        answered = true;
    } else {
        closed = true;
    }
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
