// A launch profile: every setting the launcher has for one game.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct gameConfig {
    std::string title;
    std::string registerURL;
    // (public hostname behind Cloudflare Access, local address host:port), in start order.
    std::vector<std::pair<std::string, std::string>> tunnels;
    std::string launchDir; // relative to exeDir; "." is exeDir itself
    std::string launchExe;
    std::vector<std::string> launchArgs;
};
