#include "install.h"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include <windows.h>

#include "build_settings.h"
#include "support.h"

const char fixtureClientId[] = "e2e-client-3";
const char fixtureClientSecret[] = "e2e-secret-8";

namespace {

const launcherProfile profiles[] = {
    {
        "pw",
        KORVANE_E2E_PW_LAUNCHER,
        "Korvane - Perfect World 1.5.5",
        KORVANE_PW_REGISTER_URL,
        {{KORVANE_PW_GAME_HOST, "127.0.0.1:29000"}},
        "element",
        "elementclient.exe",
        {"startbypatcher", "console:1"},
    },
    {
        "rf",
        KORVANE_E2E_RF_LAUNCHER,
        "Korvane - RF Online 2.2.3.2",
        KORVANE_RF_REGISTER_URL,
        {{KORVANE_RF_LOGIN_HOST, "127.0.0.1:27800"}, {KORVANE_RF_WORLD_HOST, "127.0.0.1:27801"}},
        "",
        "rflauncher.exe",
        {},
    },
};

} // namespace

const launcherProfile& profileNamed(const std::string& name) {
    for (const launcherProfile& profile : profiles) {
        if (profile.name == name) {
            return profile;
        }
    }
    throw std::invalid_argument("no launcher profile " + name);
}

std::string fixtureEnvText() {
    return std::string("CF_ACCESS_CLIENT_ID=") + fixtureClientId +
           "\nCF_ACCESS_CLIENT_SECRET=" + fixtureClientSecret + "\n";
}

std::string makeInstallDir(const std::string& root, const std::string& folderName) {
    // A space in the path, as under "Program Files", so that quoting is put to the test.
    makeDir(root + "\\Korvane Games");
    const std::string dir = root + "\\Korvane Games\\" + folderName;
    makeDir(dir);
    return dir;
}

gameInstall::gameInstall(const launcherProfile& profile, const std::string& folderName) {
    root = makeFixtureDir("e2e-" + profile.name);
    dir = makeInstallDir(root, folderName.empty() ? profile.name + " client" : folderName);
    launcher = dir + "\\KorvaneLauncher.exe";
    copyFile(testBinDir() + "\\" + profile.launcher, launcher);
    tunnelClient = dir + "\\cloudflared.exe";
    copyFile(testBinDir() + "\\fake_tunnel.exe", tunnelClient);
    envFile = dir + "\\tunnel.env";
    writeFile(envFile, fixtureEnvText());
    gameFolder = profile.gameDir.empty() ? dir : dir + "\\" + profile.gameDir;
    makeDir(gameFolder);
    gameExe = gameFolder + "\\" + profile.gameExe;
    copyFile(testBinDir() + "\\fake_game.exe", gameExe);
    filesAtStart = listDir(dir);
    gameFilesAtStart = listDir(gameFolder);
}

void expectNoToken(const std::string& text) {
    EXPECT_EQ(text.find(fixtureClientId), std::string::npos) << text;
    EXPECT_EQ(text.find(fixtureClientSecret), std::string::npos) << text;
}

namespace {

// Every name now in folder was there at the start, or is a stand-in's own.
void expectNothingWritten(const std::string& folder, const std::vector<std::string>& atStart) {
    for (const std::string& name : listDir(folder)) {
        if (!isStandInMark(name)) {
            EXPECT_NE(std::find(atStart.begin(), atStart.end(), name), atStart.end())
                << folder << "\\" << name << " appeared during the test";
        }
    }
}

void expectNoLeak(const std::vector<startRecord>& records, bool isGame) {
    for (const startRecord& record : records) {
        expectNoToken(record.cmdline);
        if (isGame) {
            EXPECT_EQ(recordEnv(record, "TUNNEL_SERVICE_TOKEN_ID"), nullptr);
            EXPECT_EQ(recordEnv(record, "TUNNEL_SERVICE_TOKEN_SECRET"), nullptr);
        }
    }
}

} // namespace

gameInstall::~gameInstall() {
    expectNoLeak(readRecords(tunnelClient), false);
    expectNoLeak(readRecords(gameExe), true);
    expectNothingWritten(dir, filesAtStart);
    if (gameFolder != dir) {
        expectNothingWritten(gameFolder, gameFilesAtStart);
    }
    // A tunnel client started just before the launcher was stopped records itself a moment
    // later; a second look finds it before it can hold a profile port for the next test.
    for (int pass = 0; pass < 2; ++pass) {
        stopRecorded(readRecords(tunnelClient));
        stopRecorded(readRecords(gameExe));
        Sleep(pass == 0 ? 200 : 0);
    }
    removeTree(root);
}

void gameInstall::tunnelMode(const std::string& mode) const {
    writeFile(dir + "\\cloudflared.mode", mode);
}

runningLauncher startLauncher(const gameInstall& install) {
    return startLauncher(install.launcher, install.root);
}
