// Starting an outside program without waiting for it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/handles.h"
#include "launch/envblock.h"

struct processStart {
    std::string executable; // full path; never searched for
    std::vector<std::string> args;
    std::string workDir;
    unsigned long creationFlags = 0;
    envVars extraEnv;          // set in the child's environment only
    bool checkWorkDir = false; // test the working folder before trying to create the process
    // A job object the process is put in before it runs its first instruction, so that it and
    // every process it starts end with the job (startWatchedProcess only); none when null.
    HANDLE job = nullptr;
};

// The environment a started process gets, entry by entry: the launcher's own with extra set in
// it (see childEnvironment), and SYSTEMROOT, where the launcher's own has none, with the
// system's Windows folder.
std::vector<std::string> startEnvironment(const envVars& extra);

// The block CreateProcessW takes: each entry NUL-terminated, then one more NUL. Empty when an
// entry holds a NUL, which would cut it and every entry after it short.
std::u16string environmentBlock(const std::vector<std::string>& entries);

// Standard streams on NUL and only those inherited; the launcher's environment inherited;
// both handles of the new process released at once. nullopt once the process exists,
// otherwise the failure's description ("chdir DIR: reason" or "fork/exec PATH: reason"). A
// start refused with ERROR_INTERNAL_ERROR is made once more (startOnceMoreIfRefused).
std::optional<std::string> startProcess(const processStart& start);

// A start that failed: the system's code, which decides whether it is tried again, and the
// description the caller reports.
struct startFailure {
    unsigned long code = 0;
    std::string description;
};

// Wine 8 refuses about one process start in a thousand with ERROR_INTERNAL_ERROR, for no
// fault of the program's; the same start a moment later succeeds. So a start that fails that
// way is made once more after this pause, short enough that the player does not notice it.
constexpr unsigned long refusedStartPauseMs = 150;

// attempt() makes one start and gives nullopt or its startFailure. Made once more, after
// refusedStartPauseMs, only when it failed with exactly ERROR_INTERNAL_ERROR; any other
// failure, and the second one, is given as it is, by its description.
template <typename startAttempt>
std::optional<std::string> startOnceMoreIfRefused(startAttempt&& attempt) {
    std::optional<startFailure> failure = attempt();
    if (failure && failure->code == ERROR_INTERNAL_ERROR) {
        Sleep(refusedStartPauseMs);
        failure = attempt();
    }
    if (failure) {
        return std::move(failure->description);
    }
    return std::nullopt;
}

// A started process whose handle the caller keeps, to wait for it or end it.
struct keptProcess {
    uniqueHandle process;
    unsigned long pid = 0;
};

// startProcess for a program whose output is read and that is ended by its starter: standard
// output and error on output (an inheritable pipe end, the one handle inherited besides NUL),
// the process handle handed to kept, the thread handle released at once.
std::optional<std::string> startWatchedProcess(const processStart& start, HANDLE output,
                                               keptProcess& kept);
