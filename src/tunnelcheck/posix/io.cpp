// The operator's programs' process, pipe, socket and file calls on Linux, for the steps of
// tunnelcheck/steps.cpp and for tunnelcheck/system.h: every client is started with its output on
// a pipe and ended by its own pid, also when this program is interrupted.
#include "tunnelcheck/system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "launch/tunnelcommand.h"
#include "tunnelcheck/asking.h"
#include "tunnelcheck/steps.h"

extern char** environ;

namespace {

// The clients running now, by pid, for the signal handler: an interrupted check ends them too.
std::atomic<pid_t> runningClients[maxCheckClients];

// The temporary file the program holds now, for the signal handler, which removes it: its
// owner's destructor never runs in a program a signal ends.
char heldTemporaryPath[4096];
std::atomic<bool> temporaryHeld{false};

void endClientsAndDie(int signalNumber) {
    for (std::atomic<pid_t>& client : runningClients) {
        const pid_t pid = client.load();
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
    }
    if (temporaryHeld.exchange(false)) {
        unlink(heldTemporaryPath);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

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

void startOperatorProgram() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        signal(signalNumber, endClientsAndDie);
    }
    signal(SIGPIPE, SIG_IGN);
    // Every line out at once, so that a program a signal ends has said all it found.
    std::cout << std::unitbuf;
}

void checkClientEnder::operator()(checkClient* client) const {
    killAndReap(*client);
    delete client;
}

namespace {

// Starts program with args and environment, its standard output and error on one pipe and its
// standard input empty; null, with failure set, when it cannot be started.
ownedCheckClient startProgram(const std::string& program, std::vector<std::string> args,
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

} // namespace

ownedCheckClient startCheckClient(const std::string& program, const std::string& hostname,
                                  const std::string& address, const envResult& token,
                                  const std::vector<std::string>& extraArgs, std::string& failure) {
    std::vector<std::string> args = tunnelArgs(hostname, address);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return startProgram(program, std::move(args), clientEnvironment(token), failure);
}

ownedCheckClient startPlainProgram(const std::string& program, const std::vector<std::string>& args,
                                   std::string& failure) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    return startProgram(program, args, std::move(environment), failure);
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

ownedConnection connectLoopbackOnce(unsigned short port, unsigned limitMs) {
    return connectTcpOnce("127.0.0.1", port, limitMs);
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

void lookAtConnection(loopbackConnection& connection, bool& answered, bool& closed) {
    pollfd readable{connection.sock.value, POLLIN, 0};
    if (poll(&readable, 1, 0) != 1) {
        return;
    }
    char buffer[512];
    const ssize_t got = recv(connection.sock.value, buffer, sizeof buffer, 0);
    if (got > 0) {
        answered = true;
    } else if (!(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
        closed = true;
    }
}

bool sendOnConnection(loopbackConnection& connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd writable{connection.sock.value, POLLOUT, 0};
        if (poll(&writable, 1, 1000) != 1) {
            return false;
        }
        const ssize_t done =
            send(connection.sock.value, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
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
    pollfd readable{connection.sock.value, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(std::min(waitMs, 1000u))) != 1) {
        return;
    }
    char buffer[16 * 1024];
    const ssize_t got = recv(connection.sock.value, buffer, sizeof buffer, 0);
    if (got > 0) {
        into.append(buffer,
                    std::min(static_cast<size_t>(got), limit - std::min(limit, into.size())));
    } else if (!(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
        closed = true;
    }
}

std::vector<unsigned short> freeLoopbackPorts(const gameConfig& profile, size_t count) {
    std::vector<uniqueFd> held;
    std::vector<unsigned short> ports;
    for (int attempt = 0; attempt < 40 && ports.size() < count; ++attempt) {
        uniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (probe.value < 0 ||
            bind(probe.value, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(probe.value, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            continue;
        }
        const unsigned short port = ntohs(address.sin_port);
        bool profilePort = false;
        for (const auto& tunnel : profile.tunnels) {
            profilePort = profilePort || tunnel.second == "127.0.0.1:" + std::to_string(port);
        }
        if (!profilePort) {
            ports.push_back(port);
        }
        held.push_back(std::move(probe));
    }
    return ports;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::optional<std::string> environmentValue(const std::string& name) {
    const char* const value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

fileFacts factsOfFile(const std::string& path) {
    fileFacts facts;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        facts.exists = errno != ENOENT && errno != ENOTDIR;
        return facts;
    }
    facts.exists = true;
    facts.regular = S_ISREG(status.st_mode);
    facts.size = static_cast<unsigned long long>(status.st_size);
    facts.readable = access(path.c_str(), R_OK) == 0;
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        facts.othersMayRead =
            std::string((status.st_mode & 070) != 0 ? "its group" : "") +
            ((status.st_mode & 070) != 0 && (status.st_mode & 07) != 0 ? " and " : "") +
            ((status.st_mode & 07) != 0 ? "other users" : "") + " (mode " + mode + ")";
    }
    return facts;
}

std::string ownProgramFolder() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return ".";
    }
    const std::string program(buffer.data(), static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == 0 ? "/" : program.substr(0, slash);
}

const char tunnelClientFileName[] = "cloudflared";

std::string programOnPath(const std::string& name) {
    const char* const path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const std::string candidate = (dir.empty() ? "." : std::string(dir)) + "/" + name;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(colon + 1);
    }
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    std::vector<char> here(4096);
    if (getcwd(here.data(), here.size()) == nullptr) {
        return path;
    }
    return joinedPath(here.data(), path);
}

std::string joinedPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string serviceHomeFolder() {
    const passwd* root = getpwuid(0);
    return root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "/root";
}

ownTemporaryFile::~ownTemporaryFile() {
    if (!path.empty()) {
        temporaryHeld = false;
        unlink(path.c_str());
    }
}

void writeOwnTemporaryFile(ownTemporaryFile& file, const std::string& suffix,
                           const std::string& text) {
    const std::string folder = environmentValue("TMPDIR").value_or("/tmp");
    std::string name = joinedPath(folder.empty() ? "/tmp" : folder, "korvane-XXXXXX" + suffix);
    // mkstemps makes a new file of this user's alone, mode 0600.
    const uniqueFd made(mkstemps(name.data(), static_cast<int>(suffix.size())));
    if (made.value < 0) {
        file.why = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
        return;
    }
    file.path = name;
    if (name.size() < sizeof heldTemporaryPath) {
        std::memcpy(heldTemporaryPath, name.c_str(), name.size() + 1);
        temporaryHeld = true;
    }
    for (size_t written = 0; written < text.size();) {
        const ssize_t done = ::write(made.value, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            file.why = "cannot write " + name + ": " + std::strerror(errno);
            return;
        }
        written += static_cast<size_t>(done);
    }
}
