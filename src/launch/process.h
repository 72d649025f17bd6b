// Starting an outside program without waiting for it.
#pragma once

#include <optional>
#include <string>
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
// otherwise the failure's description ("chdir DIR: reason" or "fork/exec PATH: reason").
std::optional<std::string> startProcess(const processStart& start);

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
