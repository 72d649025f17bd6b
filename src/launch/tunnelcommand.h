// The tunnel client's command for one hostname, apart from how a system starts it: the
// launcher, the check and the operator's check on Linux all give it these. Free of
// <windows.h>.
#pragma once

#include <string>
#include <vector>

#include "launch/envblock.h"

// cloudflared's "access tcp" client for hostname, listening on address (host:port).
std::vector<std::string> tunnelArgs(const std::string& hostname, const std::string& address);

// The token, for the client's environment only: a command line is visible to anything that
// lists processes. The client reads these variables as well as its flags.
envVars tunnelTokenEnv(const std::string& clientId, const std::string& clientSecret);
