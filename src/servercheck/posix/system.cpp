// servercheck/system.h on Linux, over the connection steps' own process calls
// (tunnelcheck/posix/io.h).
#include "servercheck/system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "servercheck/asking.h"
#include "tunnelcheck/posix/io.h"

extern char** environ;

namespace {

// The temporary file the program holds now, for the signal handler, which removes it: its
// owner's destructor never runs in a program a signal ends.
char heldTemporaryPath[4096];
// Raised only once heldTemporaryPath is whole, and lowered before the destructor gives the file
// up, so the handler never reads half a path.
std::atomic<bool> temporaryHeld{false};

void endClientsAndDie(int signalNumber) {
    endOwnClients();
    if (temporaryHeld.exchange(false)) {
        unlink(heldTemporaryPath);
    }
    // With the default action restored, raising the signal again makes the program end by that
    // signal, so its parent sees an interrupt and not an ordinary exit code.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

} // namespace

void startOperatorProgram() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        signal(signalNumber, endClientsAndDie);
    }
    // A write to a pipe whose reader has gone now fails with EPIPE; the default action would end
    // the program without the cleaning up that endClientsAndDie does.
    signal(SIGPIPE, SIG_IGN);
    // Every line out at once, so that a program a signal ends has said all it found.
    std::cout << std::unitbuf;
}

ownedCheckClient startPlainProgram(const std::string& program, const std::vector<std::string>& args,
                                   std::string& failure) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    return startOwnProgram(program, args, std::move(environment), failure);
}

std::vector<std::string> programArguments(int argc, char** argv) {
    // With an argc of 0 the start stays at argv and the list is empty.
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
        // Only these two errors prove the file absent. Another one, such as EACCES on a folder
        // above it, leaves exists true with regular and readable false.
        facts.exists = errno != ENOENT && errno != ENOTDIR;
        return facts;
    }
    facts.exists = true;
    facts.regular = S_ISREG(status.st_mode);
    facts.size = static_cast<unsigned long long>(status.st_size);
    facts.readable = access(path.c_str(), R_OK) == 0;
    // Any permission bit of the group or of others counts, not the read bit alone. Mode 0640 gives
    // "its group (mode 0640)", and 0604 gives "other users (mode 0604)".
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
        // An empty entry means the current folder: a PATH of ":/usr/bin" tries ./cloudflared and
        // then /usr/bin/cloudflared. An unset PATH reads as one empty entry.
        const std::string_view dir = rest.substr(0, colon);
        const std::string candidate = (dir.empty() ? "." : std::string(dir)) + "/" + name;
        struct stat status {};
        // A folder can pass the X_OK test too, hence the check for a regular file.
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
    // Root's home comes from the user database and not from HOME, which belongs to whoever runs
    // the check.
    const passwd* root = getpwuid(0);
    return root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "/root";
}

ownTemporaryFile::~ownTemporaryFile() {
    if (!path.empty()) {
        // Cleared before the unlink: the other way round, a signal between the two would unlink a
        // name already given up.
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
    // The bytes are copied before the flag is raised. A path too long for the handler's buffer is
    // left to the destructor alone.
    if (name.size() < sizeof heldTemporaryPath) {
        std::memcpy(heldTemporaryPath, name.c_str(), name.size() + 1);
        temporaryHeld = true;
    }
    // write may take only part of the text, so the loop goes on from there: of 10 bytes perhaps 4
    // and then 6. A call that ends with EINTR took nothing and is made again.
    for (size_t written = 0; written < text.size();) {
        const ssize_t done = ::write(made.value, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            // path stays set here, so the destructor still removes the partial file; why is what
            // tells the caller of the failure.
            file.why = "cannot write " + name + ": " + std::strerror(errno);
            return;
        }
        written += static_cast<size_t>(done);
    }
}
