// Hostile files, broken tunnel clients and a moved-around installation: the launcher tells
// the player, starts nothing it should not, writes nothing and never shows the token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/globals.h"
#include "common/path.h"
#include "common/syserror.h"
#include "installation.h"
#include "launch/profiles.h"
#include "observer.h"
#include "support.h"

using namespace std::string_literals;

namespace {

const std::string clientId = "fault-id-4242";
const std::string clientSecret = "fault-secret-8484";
const std::string envText =
    "CF_ACCESS_CLIENT_ID=" + clientId + "\nCF_ACCESS_CLIENT_SECRET=" + clientSecret + "\n";

// What must hold after every run, whatever its outcome.
void expectNoLeakAndNoWrites(const installation& install, const observedRun& run) {
    for (const std::string& event : run.events) {
        EXPECT_EQ(event.find(clientSecret), std::string::npos) << event;
        EXPECT_EQ(event.find(clientId), std::string::npos) << event;
    }
    for (const std::string& exe : {install.tunnelClient, install.gameExe}) {
        for (const startRecord& record : readRecords(exe)) {
            EXPECT_EQ(record.cmdline.find(clientSecret), std::string::npos) << record.cmdline;
            EXPECT_EQ(record.cmdline.find(clientId), std::string::npos) << record.cmdline;
        }
    }
    for (const startRecord& game : readRecords(install.gameExe)) {
        EXPECT_EQ(recordEnv(game, "TUNNEL_SERVICE_TOKEN_ID"), nullptr);
        EXPECT_EQ(recordEnv(game, "TUNNEL_SERVICE_TOKEN_SECRET"), nullptr);
    }
    if (pathExists(install.dir + "\\tunnel.env")) {
        EXPECT_EQ(installFiles(install.dir), install.filesBefore);
    }
    if (pathExists(install.gameDir)) {
        EXPECT_EQ(installFiles(install.gameDir), install.gameFilesBefore);
    }
}

std::string lastStatus(const observedRun& run) {
    for (auto it = run.events.rbegin(); it != run.events.rend(); ++it) {
        if (it->rfind("status:", 0) == 0) {
            return it->substr(7);
        }
    }
    return {};
}

std::string boxText(const observedRun& run) {
    for (const std::string& event : run.events) {
        if (event.rfind("box:", 0) == 0) {
            return event.substr(4);
        }
    }
    return {};
}

} // namespace

TEST(TunnelFaults, ExitingTunnelClientTimesOutAndOtherListenersCountAsUp) {
    {
        installation install(pwProfile(), "fault", envText);
        install.tunnelMode("exit");
        const observedRun run = launchIn(install);
        EXPECT_EQ(lastStatus(run), "Tunnel timed out on 127.0.0.1:29000");
        EXPECT_EQ(boxText(run), "Could not connect tunnel to " + activeConfig.tunnels[0].first);
        EXPECT_EQ(readRecords(install.tunnelClient).size(), 1u);
        EXPECT_TRUE(readRecords(install.gameExe).empty());
        expectNoLeakAndNoWrites(install, run);
    }
    {
        installation install(pwProfile(), "fault", envText);
        const uniqueSocket other = listenOn(29000);
        const observedRun run = launchIn(install);
        EXPECT_EQ(lastStatus(run), "Game running! Tunnel active.");
        EXPECT_TRUE(readRecords(install.tunnelClient).empty());
        expectNoLeakAndNoWrites(install, run);
    }
}

TEST(TunnelFaults, RepeatedClicksReuseTheRunningTunnel) {
    installation install(pwProfile(), "fault", envText);
    for (int click = 0; click < 3; ++click) {
        const observedRun run = launchIn(install);
        EXPECT_EQ(lastStatus(run), "Game running! Tunnel active.") << "click " << click;
        expectNoLeakAndNoWrites(install, run);
    }
    EXPECT_EQ(readRecords(install.tunnelClient).size(), 1u);
    EXPECT_EQ(waitForRecords(install.gameExe, 3, 30000).size(), 3u);
}

TEST(CredentialFaults, BadFilesEndTheRunWithTheirReason) {
    installation install(pwProfile(), "fault", envText);
    const std::string envPath = install.dir + "\\tunnel.env";
    struct testCase {
        const char* name;
        std::string content;
        std::string box;
    };
    const std::vector<testCase> cases = {
        {"empty", "", "missing token in " + envPath},
        {"comments only", "# CF_ACCESS_CLIENT_ID=x\n#\n", "missing token in " + envPath},
        {"byte-order mark before the id", "\xEF\xBB\xBF" + envText, "missing token in " + envPath},
        {"keys behind a 70,000-byte line", std::string(70000, 'x') + "\n" + envText,
         "missing token in " + envPath},
    };
    const uniqueSocket up = listenOn(29000); // so the file alone decides
    for (const testCase& c : cases) {
        writeFile(envPath, c.content);
        const observedRun run = launchIn(install);
        EXPECT_EQ(lastStatus(run), "Error: missing tunnel.env") << c.name;
        EXPECT_EQ(boxText(run), c.box) << c.name;
        expectNoLeakAndNoWrites(install, run);
    }

    removeTree(envPath);
    makeDir(envPath);
    const observedRun folder = launchIn(install);
    EXPECT_EQ(lastStatus(folder), "Error: missing tunnel.env");
    EXPECT_EQ(boxText(folder).rfind("open " + envPath + ": ", 0), 0u) << boxText(folder);
    EXPECT_TRUE(readRecords(install.gameExe).empty());
}

TEST(CredentialFaults, HugeOneLineFileIsReadOnlyUpToTheLineLimit) {
    installation install(pwProfile(), "fault", envText);
    // tunnel.env beside a launcher in the pipe folder is a pipe that counts what the run reads
    // of it: a measure no load can confuse, where a clock could.
    exeDir = "\\\\.\\pipe";
    pipeFeed feed;
    startPipeFeed(feed, "tunnel.env", std::string(100 * 1024 * 1024, 'x') + "\n" + envText);
    const observedRun huge = launchIn(install);
    const size_t taken = finishPipeFeed(feed);
    EXPECT_EQ(feed.path, joinPath(exeDir, "tunnel.env"));
    EXPECT_EQ(lastStatus(huge), "Error: missing tunnel.env");
    EXPECT_EQ(boxText(huge), "missing token in " + feed.path);
    EXPECT_LT(taken, 1024u * 1024) << "the run read on past the line limit";
    exeDir = install.dir;
    expectNoLeakAndNoWrites(install, huge);
}

TEST(CredentialFaults, TokenWithANulIsNeverPassedCutShort) {
    installation install(pwProfile(), "nul",
                         "CF_ACCESS_CLIENT_ID=" + clientId +
                             "\nCF_ACCESS_CLIENT_SECRET=fault\0secret\n"s);
    const observedRun run = launchIn(install);
    EXPECT_EQ(lastStatus(run), "Failed to start cloudflared.exe");
    EXPECT_EQ(boxText(run),
              "fork/exec " + install.tunnelClient + ": " + systemReason(ERROR_INVALID_PARAMETER));
    Sleep(300);
    EXPECT_TRUE(readRecords(install.tunnelClient).empty());
    EXPECT_TRUE(readRecords(install.gameExe).empty());
    expectNoLeakAndNoWrites(install, run);
}

TEST(CredentialFaults, InvalidUtf8TokenReachesTheTunnelClientConverted) {
    installation install(pwProfile(), "utf8",
                         "CF_ACCESS_CLIENT_ID=" + clientId +
                             "\nCF_ACCESS_CLIENT_SECRET=fault-secret-\xFF\xC3\n");
    const observedRun run = launchIn(install);
    EXPECT_EQ(lastStatus(run), "Game running! Tunnel active.");
    const std::vector<startRecord> tunnels = readRecords(install.tunnelClient);
    ASSERT_EQ(tunnels.size(), 1u);
    ASSERT_NE(recordEnv(tunnels[0], "TUNNEL_SERVICE_TOKEN_SECRET"), nullptr);
    EXPECT_EQ(*recordEnv(tunnels[0], "TUNNEL_SERVICE_TOKEN_SECRET"),
              "fault-secret-\xEF\xBF\xBD\xEF\xBF\xBD");
    expectNoLeakAndNoWrites(install, run);
}

TEST(InstallFaults, FolderInPlaceOfTheGameExecutable) {
    installation install(pwProfile(), "fault", envText);
    removeTree(install.gameExe);
    makeDir(install.gameExe);
    install.gameFilesBefore = installFiles(install.gameDir);
    const uniqueSocket up = listenOn(29000);
    const observedRun run = launchIn(install);
    EXPECT_EQ(lastStatus(run), "Failed to launch elementclient.exe");
    EXPECT_EQ(boxText(run).rfind("fork/exec " + install.gameExe + ": ", 0), 0u) << boxText(run);
    expectNoLeakAndNoWrites(install, run);
}

TEST(InstallFaults, FolderNamesWithSpacesAndOtherScripts) {
    for (const std::string& name :
         {"Program Files (x86) game"s, "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0"s,
          "\xE6\xB8\xB8\xE6\x88\x8F \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"s,
          "emoji \xF0\x9F\x8E\xAE"s}) {
        installation install(pwProfile(), name, envText);
        const observedRun run = launchIn(install);
        EXPECT_EQ(lastStatus(run), "Game running! Tunnel active.") << name;
        const std::vector<startRecord> tunnels = readRecords(install.tunnelClient);
        ASSERT_EQ(tunnels.size(), 1u) << name;
        EXPECT_EQ(tunnels[0].cwd, install.dir);
        EXPECT_EQ(tunnels[0].exe, install.tunnelClient);
        const std::vector<startRecord> games = waitForRecords(install.gameExe, 1, 30000);
        ASSERT_EQ(games.size(), 1u) << name;
        EXPECT_EQ(games[0].cwd, install.gameDir);
        expectNoLeakAndNoWrites(install, run);
    }
}
