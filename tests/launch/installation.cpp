#include "installation.h"

#include "common/globals.h"
#include "common/path.h"

const char installClientId[] = "client-id-7";
const char installClientSecret[] = "top-secret-9";

std::string installEnvText() {
    return std::string("CF_ACCESS_CLIENT_ID=") + installClientId +
           "\nCF_ACCESS_CLIENT_SECRET=" + installClientSecret + "\n";
}

std::vector<std::string> installFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& name : listDir(dir)) {
        if (!isStandInMark(name)) {
            names.push_back(name);
        }
    }
    return names;
}

installation::installation(const gameConfig& profile, const std::string& folderName,
                           const std::string& envText) {
    dir = makeFixtureDir(folderName);
    exeDir = dir;
    activeConfig = profile;
    tunnelClient = dir + "\\cloudflared.exe";
    copyFile(testBinDir() + "\\fake_tunnel.exe", tunnelClient);
    writeFile(dir + "\\tunnel.env", envText);
    gameDir = joinPath(dir, profile.launchDir);
    makeDir(gameDir);
    gameExe = joinPath(gameDir, profile.launchExe);
    copyFile(testBinDir() + "\\fake_game.exe", gameExe);
    filesBefore = installFiles(dir);
    gameFilesBefore = installFiles(gameDir);
}

installation::~installation() {
    stopRecorded(readRecords(tunnelClient));
    heldPorts.clear();
    removeTree(dir);
}

void installation::holdPort(const std::string& address) {
    heldPorts.push_back(listenOn(portOf(address)));
}

void installation::holdAllPorts() {
    for (const auto& tunnel : activeConfig.tunnels) {
        holdPort(tunnel.second);
    }
}

void installation::tunnelMode(const std::string& mode) const {
    writeFile(dir + "\\cloudflared.mode", mode);
}
