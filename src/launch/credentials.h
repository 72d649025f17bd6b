// Reading the service token from tunnel.env.
#pragma once

#include <cstddef>
#include <string>

struct envResult {
    std::string clientId;
    std::string clientSecret;
    std::string error; // empty on success; otherwise a text for the player
};

envResult readEnv(const std::string& path);

// A file's first maxBytes bytes (all of it when shorter), opened and read as readEnv reads
// tunnel.env; error as readEnv gives it for a file it cannot open. The check reads tunnel.env
// through here to explain readEnv's verdict, and the start of cloudflared.exe.
struct fileStart {
    std::string bytes;
    std::string error;
};

fileStart readFileStart(const std::string& path, size_t maxBytes);
