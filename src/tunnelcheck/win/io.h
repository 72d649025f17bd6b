// What a Windows program that runs connection checks needs beyond the steps' own calls: the
// programs it starts itself (the tunnel client's --version, its own tunnel clients), each in
// a set that it ends as a whole when it closes.
#pragma once

#include <optional>
#include <string>

#include "common/handles.h"
#include "launch/process.h"
#include "tunnelcheck/steps.h"

// A connection of the check's, for this system's calls in io.cpp and system.cpp.
struct loopbackConnection {
    uniqueSocket sock;
};

// Starts start with its standard output and error on a pipe the check reads, and registers it;
// nullopt once it runs, otherwise why not.
std::optional<std::string> startOwnProgram(const processStart& start, ownedCheckClient& started);

// Whether process pid is one the check started and runs now.
bool isOwnClient(unsigned long pid);

// Ends every tunnel client the program runs now, and keeps it from starting any later: called
// as the program closes, so that no client of its own outlives it.
void endOwnClient();
