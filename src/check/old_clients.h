// Who listens on the profile's local addresses, the tunnel clients (cloudflared.exe of this game
// folder or any other) that run now, and ending those of them the report found not to reach the
// service. Nothing is ended but by endOldClients, which the window calls once the player has
// said yes.
#pragma once

#include <string>
#include <vector>

#include "check/listeners.h"
#include "common/handles.h"

// A running cloudflared.exe, with the handle opened when it was found: it is ended through
// that handle only, and only while the handle still names the program found with the same
// start time.
struct runningClient {
    uniqueHandle process;
    runningClientFacts facts;
    unsigned long long startedAt = 0; // FILETIME ticks; 0 when not known
    unsigned long openError = 0;      // why it cannot be ended, when it cannot
};

// The folder's cloudflared.exe as the system names it (its final path where the file opens).
std::string folderClientProgram();

// Every running cloudflared.exe, whatever its folder, the check's own clients aside; those of
// folderProgram marked as this folder's.
std::vector<runningClient> findTunnelClients(const std::string& folderProgram);

// Their facts, for clientsServing.
std::vector<runningClientFacts> factsOf(const std::vector<runningClient>& clients);

// The process listening on 127.0.0.1:port, or 0 when the system does not name it.
unsigned long listenerOwner(unsigned short port);

// A process's program file, empty when it cannot be asked.
std::string programOf(unsigned long pid);

// When tunnel.env was last changed (its data or its record), FILETIME ticks; 0 when unknown.
unsigned long long lastChangeOf(const std::string& path);

// FILETIME ticks as the report shows a local time.
std::string localTimeOf(unsigned long long fileTime);

// The clients the last report found not to reach the service, kept for the window's button;
// replaced by every report.
void keepOldClients(std::vector<runningClient> clients);
// The kept clients' program files, one for each client.
std::vector<std::string> oldClientPrograms();

// Ends the kept clients, each after checking that its handle still names the program found
// with the same start time, and empties the set. One line for each, ended or why not.
std::vector<checkLine> endOldClients();
