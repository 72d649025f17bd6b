#include "launch/tunnel.h"

#include <windows.h>

processStart tunnelStart(const std::string& tunnelClient, const std::string& hostname,
                         const std::string& address, const std::string& workDir,
                         const std::string& clientId, const std::string& clientSecret) {
    // The tunnel client reads the token from these variables as well as from its flags.
    processStart tunnel;
    tunnel.executable = tunnelClient;
    tunnel.args = {"access", "tcp", "--hostname", hostname, "--url", address};
    tunnel.workDir = workDir;
    tunnel.creationFlags = CREATE_NO_WINDOW;
    tunnel.extraEnv = {{"TUNNEL_SERVICE_TOKEN_ID", clientId},
                       {"TUNNEL_SERVICE_TOKEN_SECRET", clientSecret}};
    return tunnel;
}
