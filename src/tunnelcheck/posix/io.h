// What a Linux program that runs connection checks needs beyond the steps' own calls: the
// programs it starts itself, each ended by its own pid, also from a signal handler.
#pragma once

#include <string>
#include <vector>

#include "tunnelcheck/steps.h"

// Starts program with args and environment, its standard output and error on one pipe the
// check reads and its standard input empty, in a process group of its own that ends with this
// program; null, with failure set, when it cannot be started.
ownedCheckClient startOwnProgram(const std::string& program, std::vector<std::string> args,
                                 std::vector<std::string> environment, std::string& failure);

// Ends every program started so, with whatever each started; safe in a signal handler.
void endOwnClients();
