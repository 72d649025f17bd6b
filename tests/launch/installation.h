// A game installation in a fixture folder for the in-process launch tests: the stand-in tunnel
// as cloudflared.exe, a tunnel.env and the stand-in game at the profile's place. Making one
// points exeDir and activeConfig at it.
#pragma once

#include <string>
#include <vector>

#include "common/game_config.h"
#include "support.h"

// The credentials a default installation's tunnel.env holds.
extern const char installClientId[];
extern const char installClientSecret[];
// tunnel.env with both of them.
std::string installEnvText();

struct installation {
    std::string dir;
    std::string tunnelClient;
    std::string gameDir;
    std::string gameExe;
    std::vector<uniqueSocket> heldPorts;
    // Names in dir and gameDir when it was made, the stand-ins' own files left out.
    std::vector<std::string> filesBefore;
    std::vector<std::string> gameFilesBefore;

    explicit installation(const gameConfig& profile, const std::string& folderName = "install",
                          const std::string& envText = installEnvText());
    installation(const installation&) = delete;
    installation& operator=(const installation&) = delete;
    // Stops the stand-in tunnels it started, lets go of held ports, removes the folder.
    ~installation();

    // Something else already serves the address: it counts as a working tunnel.
    void holdPort(const std::string& address);
    void holdAllPorts();
    // What the stand-in tunnel does: "listen", "never", "exit", "delay <ms>".
    void tunnelMode(const std::string& mode) const;
};

// The names in dir that are not the stand-ins' own files.
std::vector<std::string> installFiles(const std::string& dir);

struct observedRun;
// observeLaunch, and once more if the launcher reported that Wine refused to start a program
// (error 1359): the tunnel clients that run started are stopped and its records removed first,
// so the second run finds the installation as the first one did.
observedRun launchIn(const installation& install);

// An inheritable handle of this process, named to the stand-ins through KORVANE_TEST_HANDLES
// (every installation sets it up): a program the launcher starts must not have it.
HANDLE inheritableProbe();
void expectProbeNotInherited(const startRecord& record);
