// Starting an outside program without waiting for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Standard streams on NUL and only those inherited; the launcher's environment inherited;
// both handles of the new process released at once. nullopt once the process exists,
// otherwise the failure's description ("chdir DIR: reason" or "fork/exec PATH: reason").
std::optional<std::string> startProcess(const processStart& start);
