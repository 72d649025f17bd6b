/*
 * Builds one client's arguments and token variables; each flag and its value are separate
 * elements, with no quoting applied.
 */
#include "launch/tunnelcommand.h"

std::vector<std::string> tunnelArgs(const std::string& hostname, const std::string& address) {
    return {"access", "tcp", "--hostname", hostname, "--url", address};
}

envVars tunnelTokenEnv(const std::string& clientId, const std::string& clientSecret) {
    return {{"TUNNEL_SERVICE_TOKEN_ID", clientId}, {"TUNNEL_SERVICE_TOKEN_SECRET", clientSecret}};
}
