// Reading the service token from tunnel.env.
#pragma once

#include <string>

struct envResult {
    std::string clientId;
    std::string clientSecret;
    std::string error; // empty on success; otherwise a text for the player
};

envResult readEnv(const std::string& path);
