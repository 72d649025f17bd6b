// What the operator's check on Linux needs of its process and socket calls beyond the steps'
// own (tunnelcheck/steps.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/game_config.h"

// The most clients the check runs at once: an interrupted check ends that many.
constexpr size_t maxCheckClients = 16;

// From now on SIGINT, SIGTERM and SIGHUP end every client the check runs before they end the
// check; SIGPIPE is ignored.
void endClientsOnSignals();

// The first line program prints (standard output and error together) for args within limitMs,
// without its line end; empty when it printed none in time. The program is ended by its own pid
// once the line is there or the time is up; failure is set when it cannot be started.
std::string firstOutputLine(const std::string& program, const std::vector<std::string>& args,
                            unsigned limitMs, std::string& failure);

// Distinct free loopback ports, none of them the profile's: all are held until all are found.
// Fewer than count when no more were found.
std::vector<unsigned short> freeLoopbackPorts(const gameConfig& profile, size_t count);
