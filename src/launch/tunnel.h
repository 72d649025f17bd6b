// How a tunnel client is started for one hostname, by the launcher and by the check alike.
#pragma once

#include <string>

#include "launch/process.h"

// cloudflared's "access tcp" client for hostname, listening on address (host:port), with the
// token in its environment only: a command line is visible to anything that lists processes.
// No console window.
processStart tunnelStart(const std::string& tunnelClient, const std::string& hostname,
                         const std::string& address, const std::string& workDir,
                         const std::string& clientId, const std::string& clientSecret);
