// The connection steps' process, pipe and socket calls on Linux (tunnelcheck/steps.h): every
// client is started with its output on a pipe and ended by its own pid, also when this program
// is interrupted.
#include "tunnelcheck/posix/io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "launch/tunnelcommand.h"
#include "tunnelcheck/steps.h"

extern char** environ;

namespace {

// The clients running now, by pid, for the signal handler: an interrupted check ends them too.
std::atomic<pid_t> runningClients[maxCheckClients];

// The client's environment: this program's, without the client's own TUNNEL_ settings (one
// of them could send it elsewhere), and the token.
std::vector<std::string> clientEnvironment(const envResult& token) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TUNNEL_", 7) != 0) {
            entries.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : tunnelTokenEnv(token.clientId, token.clientSecret)) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

struct checkClient {
    pid_t pid = -1;
    size_t slot = maxCheckClients; // in runningClients
    uniqueFd output;               // the pipe's read end, non-blocking
    bool ended = false;            // seen to end by itself
    int status = 0;                // as waitid reports it, once ended
};

namespace {

// Ends the client by its own pid, once, with every process it started (its process group, which
// is its own), and reaps it.
void killAndReap(checkClient& client) {
    if (client.pid <= 0) {
        return;
    }
    kill(-client.pid, SIGKILL);
    kill(client.pid, SIGKILL);
    if (client.slot < maxCheckClients) {
        runningClients[client.slot].store(0);
    }
    waitpid(client.pid, nullptr, 0);
    client.pid = -1;
}

} // namespace

void checkClientEnder::operator()(checkClient* client) const {
    killAndReap(*client);
    delete client;
}

ownedCheckClient startOwnProgram(const std::string& program, std::vector<std::string> args,
                                 std::vector<std::string> environment, std::string& failure) {
    int pipeEnds[2];
    int execReport[2]; // the child's errno when exec fails; closed by a successful exec
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        failure = std::string("no pipe for its output: ") + std::strerror(errno);
        return nullptr;
    }
    uniqueFd read(pipeEnds[0]), write(pipeEnds[1]);
    if (pipe2(execReport, O_CLOEXEC) != 0) {
        failure = std::string("no pipe: ") + std::strerror(errno);
        return nullptr;
    }
    uniqueFd reportRead(execReport[0]), reportWrite(execReport[1]);
    uniqueFd nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
    args.insert(args.begin(), program);
    const std::vector<char*> argv = pointersTo(args);
    const std::vector<char*> envp = pointersTo(environment);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        failure = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    if (pid == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        // Should this program die without ending it, the client ends too; a group of its own
        // lets the program end whatever the client starts along with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        if (getppid() != parent || dup2(nothing.value, 0) < 0 || dup2(write.value, 1) < 0 ||
            dup2(write.value, 2) < 0) {
            _exit(127);
        }
        execve(program.c_str(), argv.data(), envp.data());
        const int code = errno;
        ssize_t ignored = ::write(reportWrite.value, &code, sizeof code);
        (void)ignored;
        _exit(127);
    }
    setpgid(pid, pid); // as the child does, whichever of the two comes first
    ownedCheckClient client(new checkClient);
    client->pid = pid;
    for (size_t slot = 0; slot < maxCheckClients; ++slot) {
        pid_t none = 0;
        if (runningClients[slot].compare_exchange_strong(none, pid)) {
            client->slot = slot;
            break;
        }
    }
    reportWrite.reset();
    write.reset(); // the pipe ends once the child's end is gone
    int code = 0;
    ssize_t got;
    do {
        got = ::read(reportRead.value, &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof code) {
        failure = "exec " + program + ": " + std::strerror(code);
        return nullptr; // reaped by its owner on the way out
    }
    fcntl(read.value, F_SETFL, fcntl(read.value, F_GETFL) | O_NONBLOCK);
    client->output = std::move(read);
    return client;
}

ownedCheckClient startCheckClient(const std::string& program, const std::string& hostname,
                                  const std::string& address, const envResult& token,
                                  const std::vector<std::string>& extraArgs, std::string& failure) {
    std::vector<std::string> args = tunnelArgs(hostname, address);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return startOwnProgram(program, std::move(args), clientEnvironment(token), failure);
}

void readClientOutput(checkClient& client, std::string& log) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(client.output.value, buffer, sizeof buffer);
        if (got > 0) {
            // Beyond what the verdicts need the bytes are dropped, as KorvaneCheck drops them.
            const size_t room = keptOutputLimit - std::min(log.size(), keptOutputLimit);
            log.append(buffer, std::min(room, static_cast<size_t>(got)));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Without reaping the client: its pid stays its own until it is ended.
bool clientHasExited(checkClient& client) {
    if (client.ended || client.pid <= 0) {
        return client.ended;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(client.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == client.pid) {
        client.ended = true;
        client.status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    }
    return client.ended;
}

unsigned long clientExitCode(checkClient& client) {
    return static_cast<unsigned long>(client.status);
}

void endCheckClient(checkClient& client, std::string& log) {
    killAndReap(client);
    readClientOutput(client, log);
}

struct loopbackConnection {
    uniqueFd sock;
};

void loopbackCloser::operator()(loopbackConnection* connection) const {
    delete connection;
}

ownedConnection connectTcpOnce(const std::string& ipv4, unsigned short port, unsigned limitMs) {
    sockaddr_in address = loopback(port);
    if (inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
        return nullptr;
    }
    uniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.value < 0) {
        return nullptr;
    }
    if (connect(sock.value, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            return nullptr;
        }
        pollfd writable{sock.value, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (poll(&writable, 1, static_cast<int>(limitMs)) != 1 ||
            getsockopt(sock.value, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return nullptr;
        }
    }
    return ownedConnection(new loopbackConnection{std::move(sock)});
}

bool connectionReady(loopbackConnection& connection, bool forWriting, unsigned waitMs) {
    pollfd ready{connection.sock.value, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    return poll(&ready, 1, static_cast<int>(waitMs)) == 1;
}

namespace {

socketStep stepOf(ssize_t done, size_t& count) {
    if (done >= 0) {
        count = static_cast<size_t>(done);
        return socketStep::moved;
    }
    count = 0;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? socketStep::wouldBlock
                                                                     : socketStep::failed;
}

} // namespace

socketStep sendSome(loopbackConnection& connection, const char* data, size_t size, size_t& count) {
    return stepOf(send(connection.sock.value, data, size, MSG_NOSIGNAL), count);
}

socketStep receiveSome(loopbackConnection& connection, char* data, size_t size, size_t& count) {
    return stepOf(recv(connection.sock.value, data, size, 0), count);
}

ownedConnection boundLoopbackPort(unsigned short& port) {
    uniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (probe.value < 0 ||
        bind(probe.value, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe.value, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return nullptr;
    }
    port = ntohs(address.sin_port);
    return ownedConnection(new loopbackConnection{std::move(probe)});
}

void endOwnClients() {
    for (std::atomic<pid_t>& client : runningClients) {
        const pid_t pid = client.load();
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
    }
}
