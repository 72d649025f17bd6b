// The launch sequence for real: stand-in tunnel and game programs in a fixture folder that
// plays the game installation, the profiles' own loopback ports, and the status line, Play
// button and error boxes observed as the player sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/path.h"
#include "common/syserror.h"
#include "installation.h"
#include "launch/profiles.h"
#include "observer.h"
#include "support.h"

namespace {

std::vector<std::string> allAddresses() {
    std::vector<std::string> addresses;
    for (const auto& tunnel : activeConfig.tunnels) {
        addresses.push_back(tunnel.second);
    }
    return addresses;
}

std::vector<std::string> successEvents(const std::vector<std::string>& connecting) {
    std::vector<std::string> events = {"enabled:0"};
    for (const std::string& address : connecting) {
        events.push_back("status:Connecting tunnel (" + address + ")...");
    }
    events.push_back("status:Launching game...");
    events.push_back("status:Game running! Tunnel active.");
    events.push_back("enabled:1");
    return events;
}

std::vector<std::string> failureEvents(std::vector<std::string> before, const std::string& status,
                                       const std::string& box) {
    before.insert(before.begin(), "enabled:0");
    before.push_back("status:" + status);
    before.push_back("box:" + box);
    before.push_back("enabled:1");
    return before;
}

void expectBoxesAreTheLaunchers(const observedRun& run) {
    for (const std::string& caption : run.boxCaptions) {
        EXPECT_EQ(caption, activeConfig.title);
    }
    EXPECT_TRUE(run.boxesOwnedByMain);
    EXPECT_TRUE(run.buttonDisabledWhileBox);
}

void expectGameStarted(const installation& install) {
    const std::vector<startRecord> games = waitForRecords(install.gameExe, 1, 30000);
    ASSERT_EQ(games.size(), 1u);
    expectProbeNotInherited(games[0]);
    EXPECT_EQ(games[0].args, activeConfig.launchArgs);
    EXPECT_EQ(games[0].cwd, joinPath(exeDir, activeConfig.launchDir));
    EXPECT_EQ(recordEnv(games[0], "TUNNEL_SERVICE_TOKEN_ID"), nullptr);
    EXPECT_EQ(recordEnv(games[0], "TUNNEL_SERVICE_TOKEN_SECRET"), nullptr);
    EXPECT_EQ(games[0].cmdline.find(installClientSecret), std::string::npos);
}

void expectTunnelStartedFor(const startRecord& tunnel,
                            const std::pair<std::string, std::string>& pair) {
    EXPECT_EQ(tunnel.args, (std::vector<std::string>{"access", "tcp", "--hostname", pair.first,
                                                     "--url", pair.second}));
    EXPECT_EQ(tunnel.cwd, exeDir);
    ASSERT_NE(recordEnv(tunnel, "TUNNEL_SERVICE_TOKEN_ID"), nullptr);
    EXPECT_EQ(*recordEnv(tunnel, "TUNNEL_SERVICE_TOKEN_ID"), installClientId);
    ASSERT_NE(recordEnv(tunnel, "TUNNEL_SERVICE_TOKEN_SECRET"), nullptr);
    EXPECT_EQ(*recordEnv(tunnel, "TUNNEL_SERVICE_TOKEN_SECRET"), installClientSecret);
    EXPECT_EQ(tunnel.cmdline.find(installClientSecret), std::string::npos);
    EXPECT_EQ(tunnel.cmdline.find(installClientId), std::string::npos);
    EXPECT_EQ(tunnel.stdHandles, "char,char,char");
    expectProbeNotInherited(tunnel);
}

// When the last of the tunnel clients started (QueryPerformanceCounter).
long long lastTunnelStart(const std::vector<startRecord>& tunnels) {
    long long last = 0;
    for (const startRecord& tunnel : tunnels) {
        last = std::max(last, tunnel.qpc);
    }
    return last;
}

class LaunchSequence : public testing::TestWithParam<std::string> {
  protected:
    gameConfig profile() const { return profileFor(GetParam()); }
};

std::string profileName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

} // namespace

TEST_P(LaunchSequence, AllTunnelsUpStartsOnlyTheGame) {
    installation install(profile());
    install.holdAllPorts();
    removeTree(install.tunnelClient); // no tunnel client is needed, so none may be missed
    const observedRun run = launchIn(install);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.events, successEvents({}));
    expectGameStarted(install);
}

TEST_P(LaunchSequence, ClosedTunnelsAreStartedThenTheGame) {
    installation install(profile());
    const observedRun run = launchIn(install);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.events, successEvents(allAddresses()));
    const std::vector<startRecord> tunnels = readRecords(install.tunnelClient);
    ASSERT_EQ(tunnels.size(), activeConfig.tunnels.size());
    for (const auto& pair : activeConfig.tunnels) {
        bool found = false;
        for (const startRecord& tunnel : tunnels) {
            if (tunnel.args.size() == 6 && tunnel.args[5] == pair.second) {
                expectTunnelStartedFor(tunnel, pair);
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no tunnel client for " << pair.second;
    }
    expectGameStarted(install);
}

TEST_P(LaunchSequence, TunnelThatComesUpLateIsFoundWithinOnePause) {
    // Each delay puts the port's opening at another point of the launcher's cycle of probe and
    // pause; wherever it falls, the game follows within one pause (150 ms) and a few probes.
    double slowestMs = 0;
    for (const unsigned delayMs : {1000u, 1200u, 1400u, 1600u, 1800u}) {
        SCOPED_TRACE("delay " + std::to_string(delayMs));
        installation install(profile());
        install.tunnelMode("delay " + std::to_string(delayMs));
        const observedRun run = launchIn(install);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.events, successEvents(allAddresses()));
        EXPECT_GE(run.elapsedMs, delayMs);
        const std::vector<startRecord> tunnels = readRecords(install.tunnelClient);
        ASSERT_EQ(tunnels.size(), activeConfig.tunnels.size());
        long long listening = 0;
        for (const startRecord& tunnel : tunnels) {
            const long long at = listeningQpc(install.tunnelClient, tunnel.pid);
            ASSERT_NE(at, 0) << "tunnel client " << tunnel.pid << " never listened";
            listening = std::max(listening, at);
        }
        const long long launching = eventTime(run, "status:Launching game...");
        ASSERT_NE(launching, 0);
        const double ms = qpcMs(listening, launching);
        EXPECT_GE(ms, 0.0) << "the game was launched before the tunnel listened";
        slowestMs = std::max(slowestMs, ms);
        expectGameStarted(install);
    }
    // A pause of a second would leave some of these 800 ms or more behind.
    EXPECT_LT(slowestMs, 600.0) << "from the last tunnel listening to \"Launching game...\"";
}

TEST_P(LaunchSequence, TunnelThatNeverComesUpTimesOutOnTheFirstPair) {
    installation install(profile());
    install.tunnelMode("never");
    const observedRun run = launchIn(install);
    ASSERT_TRUE(run.finished);
    std::vector<std::string> connecting;
    for (const std::string& address : allAddresses()) {
        connecting.push_back("status:Connecting tunnel (" + address + ")...");
    }
    const auto& first = activeConfig.tunnels.front();
    const std::string timedOut = "Tunnel timed out on " + first.second;
    EXPECT_EQ(run.events,
              failureEvents(connecting, timedOut, "Could not connect tunnel to " + first.first));
    expectBoxesAreTheLaunchers(run);
    EXPECT_TRUE(readRecords(install.gameExe).empty());

    // The first pair's 8 seconds begin once the last tunnel client is started, and the player
    // sees the time-out a pause and a probe after they end: never sooner than 8 s after the
    // last "Connecting tunnel", and well before 9.5 s from the last tunnel client's start.
    EXPECT_GE(run.elapsedMs, 8000u);
    EXPECT_LT(run.elapsedMs, 30000u);
    const std::vector<startRecord> tunnels =
        waitForRecords(install.tunnelClient, activeConfig.tunnels.size(), 30000);
    ASSERT_EQ(tunnels.size(), activeConfig.tunnels.size());
    const long long shown = eventTime(run, "status:" + timedOut);
    ASSERT_NE(shown, 0);
    EXPECT_GE(qpcMs(eventTime(run, connecting.back()), shown), 8000.0);
    const double waitedMs = qpcMs(lastTunnelStart(tunnels), shown);
    EXPECT_LT(waitedMs, 9200.0) << "from the last tunnel client's start to the time-out";
}

TEST_P(LaunchSequence, MissingTunnelClientFailsBeforeAnyWait) {
    installation install(profile());
    removeTree(install.tunnelClient);
    const observedRun run = launchIn(install);
    ASSERT_TRUE(run.finished);
    const std::string firstAddress = activeConfig.tunnels.front().second;
    EXPECT_EQ(run.events, failureEvents({"status:Connecting tunnel (" + firstAddress + ")..."},
                                        "Failed to start cloudflared.exe",
                                        "fork/exec " + install.tunnelClient + ": " +
                                            systemReason(ERROR_FILE_NOT_FOUND)));
    expectBoxesAreTheLaunchers(run);
    EXPECT_TRUE(readRecords(install.gameExe).empty());
}

TEST_P(LaunchSequence, CredentialsAreReadBeforeAnyProbe) {
    installation install(profile());
    install.holdAllPorts();
    const std::string envPath = install.dir + "\\tunnel.env";
    struct testCase {
        const char* name;
        const char* content; // nullptr: no file
        std::string box;
    };
    const testCase cases[] = {
        {"missing", nullptr, "open " + envPath + ": " + systemReason(ERROR_FILE_NOT_FOUND)},
        {"no secret", "CF_ACCESS_CLIENT_ID=client-id-7\n", "missing token in " + envPath},
        {"comments only", "# CF_ACCESS_CLIENT_ID=x\n", "missing token in " + envPath},
    };
    for (const testCase& c : cases) {
        removeTree(envPath);
        if (c.content != nullptr) {
            writeFile(envPath, c.content);
        }
        const observedRun run = launchIn(install);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.events, failureEvents({}, "Error: missing tunnel.env", c.box)) << c.name;
        expectBoxesAreTheLaunchers(run);
    }
    EXPECT_TRUE(readRecords(install.gameExe).empty());
    EXPECT_TRUE(readRecords(install.tunnelClient).empty());
}

TEST_P(LaunchSequence, MissingGameExecutableKeepsTheTunnels) {
    installation install(profile());
    removeTree(install.gameExe);
    const observedRun run = launchIn(install);
    ASSERT_TRUE(run.finished);
    ASSERT_GE(run.events.size(), 3u);
    EXPECT_EQ(run.events[run.events.size() - 3],
              "status:Failed to launch " + activeConfig.launchExe);
    EXPECT_EQ(run.events[run.events.size() - 2],
              "box:fork/exec " + install.gameExe + ": " + systemReason(ERROR_FILE_NOT_FOUND));
    expectBoxesAreTheLaunchers(run);
    const size_t tunnelsStarted = readRecords(install.tunnelClient).size();
    EXPECT_EQ(tunnelsStarted, activeConfig.tunnels.size());

    // The next click finds the tunnels up and starts no other tunnel client.
    copyFile(testBinDir() + "\\fake_game.exe", install.gameExe);
    const observedRun again = launchIn(install);
    EXPECT_EQ(again.events, successEvents({}));
    EXPECT_EQ(readRecords(install.tunnelClient).size(), tunnelsStarted);
    expectGameStarted(install);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LaunchSequence, testing::Values("rf", "pw"), profileName);

TEST(LaunchSequenceRf, OnlyTheSecondOfTwoClosedPairsGetsATunnel) {
    installation install(rfProfile());
    install.holdPort("127.0.0.1:27800");
    const observedRun run = launchIn(install);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.events, successEvents({"127.0.0.1:27801"}));
    const std::vector<startRecord> tunnels = readRecords(install.tunnelClient);
    ASSERT_EQ(tunnels.size(), 1u);
    expectTunnelStartedFor(tunnels[0], activeConfig.tunnels[1]);
    expectGameStarted(install);
}

TEST(LaunchSequencePw, MissingGameFolderIsNamedAndNothingIsStarted) {
    installation install(pwProfile());
    install.holdAllPorts();
    const std::string gameDir = install.dir + "\\element";
    removeTree(gameDir);
    const observedRun run = launchIn(install);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.events,
              failureEvents({"status:Launching game..."}, "Failed to launch elementclient.exe",
                            "chdir " + gameDir + ": " + systemReason(ERROR_FILE_NOT_FOUND)));
    expectBoxesAreTheLaunchers(run);
}

TEST(LaunchSequenceNoTunnels, EmptyTunnelListGoesStraightToTheGame) {
    gameConfig profile = pwProfile();
    profile.tunnels.clear();
    installation install(profile);
    removeTree(install.tunnelClient); // nothing may even look for it
    const observedRun run = launchIn(install);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.events, successEvents({}));
    expectGameStarted(install);

    const std::string envPath = install.dir + "\\tunnel.env";
    removeTree(envPath); // still required
    const observedRun without = launchIn(install);
    ASSERT_TRUE(without.finished);
    EXPECT_EQ(without.events,
              failureEvents({}, "Error: missing tunnel.env",
                            "open " + envPath + ": " + systemReason(ERROR_FILE_NOT_FOUND)));
    expectBoxesAreTheLaunchers(without);
    EXPECT_EQ(readRecords(install.gameExe).size(), 1u);
}
