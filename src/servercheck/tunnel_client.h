// How the operator's programs find Cloudflare's tunnel client: $KORVANE_CLOUDFLARED, else
// cloudflared (cloudflared.exe on Windows) beside the program, else on PATH; told by its own
// --version answer, since another program of that name would give verdicts about itself. Free
// of <windows.h>.
#pragma once

#include <string>

struct foundClient {
    std::string path;    // absolute; empty when none was found
    std::string version; // its --version line
};

// The client, or an empty path once standard error has said why, each line beginning with
// programName.
foundClient findTunnelClient(const std::string& programName);
