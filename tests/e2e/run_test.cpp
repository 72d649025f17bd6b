// "Play Game" on the running launcher: what the window shows while it works, what it starts,
// its error boxes, and closing it in the middle of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include <windows.h>

#include "common/syserror.h"
#include "driver.h"
#include "install.h"
#include "support.h"

namespace {

const std::string readyText = "Ready to play.";
const std::string runningText = "Game running! Tunnel active.";

std::string connectingText(const std::string& address) {
    return "Connecting tunnel (" + address + ")...";
}

struct uiState {
    std::string status;
    bool playEnabled = false;
    bool operator==(const uiState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const uiState& state) {
    return out << "\"" << state.status << "\" " << (state.playEnabled ? "enabled" : "disabled");
}

// The status line and Play button as one moment shows them: the status is read on both sides
// of the button so the two belong together.
uiState readState(const launcherWindow& window) {
    for (;;) {
        const std::string before = windowText(window.status);
        const bool enabled = IsWindowEnabled(window.play) != FALSE;
        if (windowText(window.status) == before) {
            return {before, enabled};
        }
    }
}

// Every distinct state seen, sampled as fast as the window answers, until done holds.
std::vector<uiState> watch(const launcherWindow& window,
                           const std::function<bool(const uiState&)>& done, unsigned timeoutMs) {
    std::vector<uiState> seen;
    waitUntil(
        [&] {
            const uiState now = readState(window);
            if (seen.empty() || !(seen.back() == now)) {
                seen.push_back(now);
            }
            return done(now);
        },
        timeoutMs, 1);
    return seen;
}

// Statuses of a good run, in order; short-lived ones may be missed by sampling.
std::vector<std::string> successStatuses(const launcherProfile& profile) {
    std::vector<std::string> statuses = {readyText};
    for (const auto& tunnel : profile.tunnels) {
        statuses.push_back(connectingText(tunnel.second));
    }
    statuses.push_back("Launching game...");
    statuses.push_back(runningText);
    return statuses;
}

std::string describe(const std::vector<uiState>& seen) {
    std::ostringstream text;
    for (const uiState& state : seen) {
        text << "\n  " << state;
    }
    return text.str();
}

void expectTunnelRecords(const gameInstall& install, const launcherProfile& profile) {
    const std::vector<startRecord> tunnels =
        waitForRecords(install.tunnelClient, profile.tunnels.size(), 5000);
    ASSERT_EQ(tunnels.size(), profile.tunnels.size());
    for (const auto& [hostname, address] : profile.tunnels) {
        const std::vector<std::string> args = {"access", "tcp",   "--hostname",
                                               hostname, "--url", address};
        int found = 0;
        for (const startRecord& tunnel : tunnels) {
            if (tunnel.args != args) {
                continue;
            }
            ++found;
            EXPECT_EQ(tunnel.cwd, install.dir);
            EXPECT_FALSE(tunnel.consoleWindow) << "the tunnel client opened a console window";
            // recordEnv's answer lasts until its next call.
            const std::string* id = recordEnv(tunnel, "TUNNEL_SERVICE_TOKEN_ID");
            EXPECT_EQ(id != nullptr ? *id : "(none)", fixtureClientId);
            const std::string* secret = recordEnv(tunnel, "TUNNEL_SERVICE_TOKEN_SECRET");
            EXPECT_EQ(secret != nullptr ? *secret : "(none)", fixtureClientSecret);
        }
        EXPECT_EQ(found, 1) << "tunnel clients for " << address;
    }
}

class LauncherRun : public testing::TestWithParam<std::string> {
  protected:
    const launcherProfile& profile = profileNamed(GetParam());

    // Anything else on a profile port would stand in for the tunnel and change the run.
    void SetUp() override {
        for (const auto& tunnel : profile.tunnels) {
            ASSERT_FALSE(portInUse(portOf(tunnel.second)))
                << tunnel.second << " is in use by another program";
        }
    }
};

} // namespace

TEST_P(LauncherRun, PlayShowsEachStepWithPlayDisabledThenStartsTheGame) {
    allowOneWineRefusal([&](bool& refused) {
        gameInstall install(profile);
        // The tunnel comes up late, so the wait for it is long enough to be seen from outside.
        install.tunnelMode("delay 1500");
        const runningLauncher launcher = startLauncher(install);
        ASSERT_NE(launcher.window.main, nullptr) << "no launcher window";
        ASSERT_EQ(readState(launcher.window), (uiState{readyText, true}));

        ASSERT_TRUE(pressButton(launcher.window.play));
        // Until Play is enabled again: the end of the run, whatever it showed last.
        bool disabled = false;
        const std::vector<uiState> seen = watch(
            launcher.window,
            [&](const uiState& state) {
                disabled = disabled || !state.playEnabled;
                return (disabled && state.playEnabled) ||
                       !topWindowsOf(launcher.process.pid, L"#32770").empty();
            },
            30000);
        if (showsWineRefusal(launcher.process.pid)) {
            refused = true;
            return;
        }
        SCOPED_TRACE("seen:" + describe(seen));

        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), (uiState{runningText, true}));
        // The statuses come in the run's order, and Play stays disabled until the last of them.
        const std::vector<std::string> order = successStatuses(profile);
        size_t position = 0;
        for (size_t i = 0; i < seen.size(); ++i) {
            const auto at =
                std::find(order.begin() + static_cast<long>(position), order.end(), seen[i].status);
            ASSERT_NE(at, order.end()) << "out of order or unknown: " << seen[i];
            position = static_cast<size_t>(at - order.begin());
            if (seen[i].playEnabled) {
                const bool before = i == 0 && seen[i].status == readyText;
                const bool after = i + 1 == seen.size() && seen[i].status == runningText;
                EXPECT_TRUE(before || after) << "Play enabled mid-run: " << seen[i];
            }
        }
        // While the launcher waits for the (last started) tunnel, the player sees which one.
        const uiState waiting{connectingText(profile.tunnels.back().second), false};
        EXPECT_NE(std::find(seen.begin(), seen.end(), waiting), seen.end());

        expectTunnelRecords(install, profile);
        const std::vector<startRecord> games = waitForRecords(install.gameExe, 1, 30000);
        ASSERT_EQ(games.size(), 1u);
        EXPECT_EQ(games[0].args, profile.gameArgs);
        EXPECT_EQ(games[0].cwd, install.gameFolder);
        EXPECT_EQ(recordEnv(games[0], "TUNNEL_SERVICE_TOKEN_SECRET"), nullptr);
        EXPECT_TRUE(topWindowsOf(launcher.process.pid, L"#32770").empty()) << "an error box showed";
    });
}

TEST_P(LauncherRun, FailureShowsItsTextInABoxOwnedByTheWindowAndPlayWaitsForIt) {
    const std::string notFound = systemReason(ERROR_FILE_NOT_FOUND);
    const auto& [firstHost, firstAddress] = profile.tunnels.front();
    struct failureCase {
        const char* name;
        std::function<void(const gameInstall&)> arrange;
        std::string status;
        std::function<std::string(const gameInstall&)> boxText;
    };
    const failureCase cases[] = {
        {"no tunnel.env", [](const gameInstall& in) { removeTree(in.envFile); },
         "Error: missing tunnel.env",
         [&](const gameInstall& in) { return "open " + in.envFile + ": " + notFound; }},
        {"no cloudflared.exe", [](const gameInstall& in) { removeTree(in.tunnelClient); },
         "Failed to start cloudflared.exe",
         [&](const gameInstall& in) { return "fork/exec " + in.tunnelClient + ": " + notFound; }},
        {"tunnel never listens", [](const gameInstall& in) { in.tunnelMode("never lifetime 60"); },
         "Tunnel timed out on " + firstAddress,
         [&](const gameInstall&) { return "Could not connect tunnel to " + firstHost; }},
        {"no game program", [](const gameInstall& in) { removeTree(in.gameExe); },
         "Failed to launch " + profile.gameExe,
         [&](const gameInstall& in) { return "fork/exec " + in.gameExe + ": " + notFound; }},
    };
    for (const failureCase& c : cases) {
        SCOPED_TRACE(c.name);
        allowOneWineRefusal([&](bool& refused) {
            gameInstall install(profile);
            c.arrange(install);
            const runningLauncher launcher = startLauncher(install);
            ASSERT_NE(launcher.window.main, nullptr) << "no launcher window";

            ASSERT_TRUE(pressButton(launcher.window.play));
            const messageBox box = waitForMessageBox(launcher.process.pid, 20000);
            ASSERT_NE(box.window, nullptr)
                << "no error box; status \"" << windowText(launcher.window.status) << "\"";
            if (refusedByWine(box.text)) {
                refused = true;
                return;
            }
            EXPECT_EQ(windowText(launcher.window.status), c.status);
            EXPECT_EQ(box.caption, profile.title);
            EXPECT_EQ(box.text, c.boxText(install));
            expectNoToken(box.text);
            EXPECT_EQ(box.owner, launcher.window.main);
            // The box, not the end of some timer, keeps Play disabled.
            EXPECT_FALSE(IsWindowEnabled(launcher.window.play));
            Sleep(500);
            EXPECT_TRUE(IsWindow(box.window));
            EXPECT_FALSE(IsWindowEnabled(launcher.window.play));

            ASSERT_TRUE(dismissMessageBox(box, 5000));
            EXPECT_TRUE(
                waitUntil([&] { return IsWindowEnabled(launcher.window.play) != FALSE; }, 5000));
            EXPECT_EQ(windowText(launcher.window.status), c.status);
            EXPECT_TRUE(readRecords(install.gameExe).empty());
        });
    }
}

TEST_P(LauncherRun, PlayCommandStartsARunWhateverItsNotificationCode) {
    allowOneWineRefusal([&](bool& refused) {
        gameInstall install(profile);
        // Every tunnel counts as up, so a run goes straight to the game; a tunnel client could not
        // even be started.
        std::vector<uniqueSocket> held;
        for (const auto& tunnel : profile.tunnels) {
            held.push_back(listenOn(portOf(tunnel.second)));
        }
        removeTree(install.tunnelClient);
        const runningLauncher launcher = startLauncher(install);
        ASSERT_NE(launcher.window.main, nullptr) << "no launcher window";
        const LPARAM play = reinterpret_cast<LPARAM>(launcher.window.play);

        struct commandCase {
            const char* name;
            WPARAM wParam;
            LPARAM lParam;
            bool startsRun;
        };
        // Those that start nothing come first: a run they started by mistake shows up in the
        // count of a later case too.
        const commandCase cases[] = {
            {"Play's id in the high word", MAKEWPARAM(0, playId), 0, false},
            {"an id the window does not have", MAKEWPARAM(103, BN_CLICKED), 0, false},
            {"accelerator", MAKEWPARAM(playId, 1), 0, true},
            {"double click", MAKEWPARAM(playId, BN_DOUBLECLICKED), play, true},
            {"high bit of the code", MAKEWPARAM(playId, 0x8000), play, true},
        };
        size_t runs = 0;
        for (const commandCase& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(postCommand(launcher.window.main, c.wParam, c.lParam));
            if (c.startsRun) {
                ++runs;
                const size_t started = waitForRecords(install.gameExe, runs, 30000).size();
                if (started < runs && showsWineRefusal(launcher.process.pid)) {
                    refused = true;
                    return;
                }
                EXPECT_EQ(started, runs);
                if (started == runs) {
                    EXPECT_TRUE(waitUntil(
                        [&] {
                            return readState(launcher.window) == uiState{runningText, true};
                        },
                        10000));
                }
            } else {
                Sleep(1000);
                EXPECT_EQ(readRecords(install.gameExe).size(), runs);
            }
            EXPECT_TRUE(topWindowsOf(launcher.process.pid, L"#32770").empty()) << "an error box";
        }
        EXPECT_EQ(readRecords(install.gameExe).size(), runs);
    });
}

TEST_P(LauncherRun, ClosingWhileWaitingForATunnelEndsAtOnceAndLeavesTheTunnelRunning) {
    allowOneWineRefusal([&](bool& refused) {
        gameInstall install(profile);
        install.tunnelMode("never lifetime 60");
        runningLauncher launcher = startLauncher(install);
        ASSERT_NE(launcher.window.main, nullptr) << "no launcher window";

        ASSERT_TRUE(pressButton(launcher.window.play));
        const std::vector<startRecord> tunnels =
            waitForRecords(install.tunnelClient, profile.tunnels.size(), 30000);
        if (tunnels.size() < profile.tunnels.size() && showsWineRefusal(launcher.process.pid)) {
            refused = true;
            return;
        }
        ASSERT_EQ(tunnels.size(), profile.tunnels.size());
        const std::string waiting = connectingText(profile.tunnels.back().second);
        ASSERT_TRUE(waitUntil([&] { return windowText(launcher.window.status) == waiting; }, 5000));

        // The run would go on waiting for some eight seconds yet; closing must not wait for it.
        ASSERT_TRUE(postClose(launcher.window.main));
        ASSERT_TRUE(waitForExit(launcher.process, 5000)) << "the launcher is still running";
        EXPECT_EQ(exitCodeOf(launcher.process), 0u);

        for (const startRecord& tunnel : tunnels) {
            EXPECT_TRUE(processRunning(tunnel.pid)) << "tunnel client " << tunnel.pid << " ended";
        }
        stopRecorded(tunnels);
        for (const startRecord& tunnel : tunnels) {
            EXPECT_FALSE(processRunning(tunnel.pid)) << "tunnel client " << tunnel.pid;
        }
        EXPECT_TRUE(readRecords(install.gameExe).empty());
    });
}

INSTANTIATE_TEST_SUITE_P(Profiles, LauncherRun, testing::Values("pw", "rf"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
