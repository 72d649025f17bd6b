/*
 * Describes the process for one tunnel client without starting it: hostname and address become
 * arguments, while the token pair goes only into the extra environment.
 */
#include "launch/tunnel.h"

#include <windows.h>

#include "launch/tunnelcommand.h"

processStart tunnelStart(const std::string& tunnelClient, const std::string& hostname,
                         const std::string& address, const std::string& workDir,
                         const std::string& clientId, const std::string& clientSecret) {
    processStart tunnel;
    tunnel.executable = tunnelClient;
    tunnel.args = tunnelArgs(hostname, address);
    tunnel.workDir = workDir;
    tunnel.creationFlags = CREATE_NO_WINDOW;
    tunnel.extraEnv = tunnelTokenEnv(clientId, clientSecret);
    return tunnel;
}
