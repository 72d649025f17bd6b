// Reading the service token from tunnel.env. Free of <windows.h>: the file is read through
// readFileChunks (common/fileread.h), so the launcher, the check and the host tools all read it
// with this one code.
#pragma once

#include <cstddef>
#include <string>

struct envResult {
    std::string clientId;
    std::string clientSecret;
    std::string error; // empty on success; otherwise a text for the player
};

envResult readEnv(const std::string& path);

// readEnv's reading of the file, and the bytes that explain its verdict: every byte its reader
// took (the launcher reads no more), then, once an over-long line has stopped it, at most
// afterStop bytes of what follows, which the launcher never reads, for the words only.
struct envReading {
    envResult result;      // what readEnv gives for the file
    std::string openError; // the failure to open it, or empty
    std::string bytes;
};

envReading readEnvExplained(const std::string& path, size_t afterStop);

// What the check and the release's tools read past the stop: enough of the lines a launcher
// never sees to name a key among them.
constexpr size_t envWordsAfterStop = 4 * 1024 * 1024;

// A file's first maxBytes bytes (all of it when shorter), opened and read as readEnv reads
// tunnel.env; error as readEnv gives it for a file it cannot open. The check reads the start
// of cloudflared.exe through here.
struct fileStart {
    std::string bytes;
    std::string error;
};

fileStart readFileStart(const std::string& path, size_t maxBytes);
