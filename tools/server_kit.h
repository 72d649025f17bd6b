// The operator's side of a build: the named tunnel's configuration and the texts of the
// operator's guide, from the same profiles and build settings as the launcher.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One hostname of a profile as the tunnel serves it.
struct serverRule {
    std::string hostname;
    std::string origin;       // tcp://HOST:PORT of its game server on the operator's side
    std::string localAddress; // where a player's game reaches it
};

// The rules of game mode's profile, in the profile's order.
std::vector<serverRule> serverRules(std::string_view mode);

// The tunnel's UUID, or a placeholder that `cloudflared tunnel run` refuses.
std::string tunnelId();
bool tunnelIdIsSet();
std::string tunnelCredentialsPath();

// Whether the kit is for a Windows server (KORVANE_SERVER_SYSTEM=windows) rather than Linux.
bool serverSystemIsWindows();
// On a Windows server: the connector's log file, in the system account's own .cloudflared
// folder, where only SYSTEM and Administrators may look.
std::string windowsLogFile();

// config.yml for `cloudflared tunnel run`: one rule per hostname, then the catch-all.
std::string tunnelConfig(std::string_view mode);

// The values of SERVER.txt.in's placeholders.
std::vector<std::pair<std::string_view, std::string>> serverGuideValues(std::string_view mode,
                                                                        std::string_view version);

// The build's game: "rf" or "pw", as GAME_MODE selects it.
std::string buildGame();

// The record of the build settings the kit is made with, one NAME=value line per setting that
// shapes it (named as the build's cache names them) and the version, after comment lines. The
// kit holds it as settings.txt and its service check prints it, so the same text tells which
// build made a kit and whether a build folder's tools are older than its settings.
std::string kitSettings(std::string_view version);
