// The launcher builds under test, what each must show and start, and a game installation in a
// fixture folder for a copy of one of them to run in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "driver.h"

// Written out here rather than taken from the launcher's own tables, so that a wrong value
// there is seen; only the build's configurable names come from the build settings.
struct launcherProfile {
    std::string name;
    std::string launcher; // built program, relative to the test program's folder
    std::string title;
    std::string registerURL;
    std::vector<std::pair<std::string, std::string>> tunnels; // (hostname, local address)
    std::string gameDir; // below the installation folder; empty for the folder itself
    std::string gameExe;
    std::vector<std::string> gameArgs;
};

// "pw" or "rf".
const launcherProfile& profileNamed(const std::string& name);

// The launcher copied into <root>\Korvane Games\<game>, with cloudflared.exe (the stand-in
// tunnel), a good tunnel.env and the stand-in game at the profile's place beside it. The
// launcher is meant to be started in root, so that it has to find its files by its own path.
struct gameInstall {
    std::string root;
    std::string dir;
    std::string launcher;
    std::string tunnelClient;
    std::string envFile;
    std::string gameFolder;
    std::string gameExe;

    // folderName: the installation folder's own name, by default "<game> client".
    explicit gameInstall(const launcherProfile& profile, const std::string& folderName = {});
    gameInstall(const gameInstall&) = delete;
    gameInstall& operator=(const gameInstall&) = delete;
    // Checks what must hold after any run (no token on a command line or in the game's
    // environment, no file written by the launcher), stops every stand-in that recorded a
    // start, then removes the fixture.
    ~gameInstall();

    // Names in the installation and game folders when it was made.
    std::vector<std::string> filesAtStart;
    std::vector<std::string> gameFilesAtStart;

    // What the stand-in tunnel does: "listen", "never", "exit", "delay <ms>", "lifetime <s>".
    void tunnelMode(const std::string& mode) const;
};

// The installation's launcher started in its root, as startLauncher starts one.
runningLauncher startLauncher(const gameInstall& install);

// No text the player sees may hold the token.
void expectNoToken(const std::string& text);

// The credentials the fixture's tunnel.env holds, and that file's text: one line for each,
// ended by LF.
extern const char fixtureClientId[];
extern const char fixtureClientSecret[];
std::string fixtureEnvText();

// Makes <root>\Korvane Games\<folderName>, an installation folder as a player's, and returns
// its path.
std::string makeInstallDir(const std::string& root, const std::string& folderName);
