// The real launcher started the way players start it: from odd folders and through odd paths,
// and pressed far more often than a person presses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "driver.h"
#include "install.h"
#include "support.h"

using namespace std::string_literals;

namespace {

const std::string runningText = "Game running! Tunnel active.";

bool statusIs(const launcherWindow& window, const std::string& text) {
    return windowText(window.status) == text && IsWindowEnabled(window.play);
}

} // namespace

TEST(StartedFromAnywhere, FindsItsFilesBesideItselfWhateverThePathAndFolder) {
    const launcherProfile& profile = profileNamed("pw");
    ASSERT_FALSE(portInUse(29000)) << "127.0.0.1:29000 is in use by another program";
    struct testCase {
        std::string folder;
        bool throughDots; // started as <root>\Korvane Games\.\x\..\<folder>\KorvaneLauncher.exe
    };
    const std::vector<testCase> cases = {
        {"Program Files (x86) game", false},
        {"\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0 \xD0\xBE\xD0\xBD\xD0\xBB\xD0\xB0\xD0\xB9\xD0\xBD",
         false},
        {"\xE6\xB8\xB8\xE6\x88\x8F \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", true},
        {"emoji \xF0\x9F\x8E\xAE", true},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.folder);
        allowOneWineRefusal([&](bool& refused) {
            gameInstall install(profile, c.folder);
            const std::string started = c.throughDots
                                            ? install.root + "\\Korvane Games\\.\\x\\..\\" +
                                                  c.folder + "\\KorvaneLauncher.exe"
                                            : install.launcher;
            // The working folder is never the installation: the launcher must go by its own path.
            ownedProcess launcher = startProgram(started, install.root);
            const launcherWindow window = waitForLauncherWindow(launcher.pid, 15000);
            ASSERT_NE(window.main, nullptr);
            ASSERT_TRUE(pressButton(window.play));
            const bool running = waitUntil(
                [&] {
                    return statusIs(window, runningText) ||
                           !topWindowsOf(launcher.pid, L"#32770").empty();
                },
                30000);
            if (showsWineRefusal(launcher.pid)) {
                refused = true;
                return;
            }
            ASSERT_TRUE(running && statusIs(window, runningText)) << windowText(window.status);

            const std::vector<startRecord> tunnels = readRecords(install.tunnelClient);
            ASSERT_EQ(tunnels.size(), 1u);
            EXPECT_EQ(tunnels[0].exe, install.tunnelClient);
            EXPECT_EQ(tunnels[0].cwd, install.dir);
            EXPECT_FALSE(tunnels[0].consoleWindow) << "the tunnel client opened a console window";
            const std::vector<startRecord> games = waitForRecords(install.gameExe, 1, 30000);
            ASSERT_EQ(games.size(), 1u);
            EXPECT_EQ(games[0].exe, install.gameExe);
            EXPECT_EQ(games[0].cwd, install.gameFolder);
            stopProgram(launcher);
        });
    }
}

TEST(StartedFromAnywhere, ProgramPathOfMaxPathOrLongerIsReadWhole) {
    // A path read into a buffer of MAX_PATH would come back cut short here, and tunnel.env be
    // looked for in some other folder. Wine starts no program from a folder this deep, so the
    // file lacks its secret and the run ends in the box that names the file it read.
    const launcherProfile& profile = profileNamed("pw");
    gameInstall install(profile, "a folder with a long name " + std::string(200, 'x'));
    ASSERT_GE(widen(install.launcher).size(), 260u);
    writeFile(install.envFile, "CF_ACCESS_CLIENT_ID="s + fixtureClientId + "\n");
    ownedProcess launcher = startProgram(install.launcher, install.root);
    const launcherWindow window = waitForLauncherWindow(launcher.pid, 15000);
    ASSERT_NE(window.main, nullptr);
    ASSERT_TRUE(pressButton(window.play));
    const messageBox box = waitForMessageBox(launcher.pid, 20000);
    ASSERT_NE(box.window, nullptr) << "no error box; status " << windowText(window.status);
    EXPECT_EQ(windowText(window.status), "Error: missing tunnel.env");
    EXPECT_EQ(box.text, "missing token in " + install.envFile);
    EXPECT_TRUE(dismissMessageBox(box, 5000));
    stopProgram(launcher);
}

TEST(ManyPresses, FiftyPlayCommandsAtOnceAllEndWellAndTheWindowKeepsAnswering) {
    allowOneWineRefusal([&](bool& refused) {
        const launcherProfile& profile = profileNamed("pw");
        ASSERT_FALSE(portInUse(29000)) << "127.0.0.1:29000 is in use by another program";
        gameInstall install(profile);
        const uniqueSocket tunnelUp = listenOn(29000);
        ownedProcess launcher = startProgram(install.launcher, install.root);
        const launcherWindow window = waitForLauncherWindow(launcher.pid, 15000);
        ASSERT_NE(window.main, nullptr);

        constexpr size_t presses = 50;
        for (size_t i = 0; i < presses; ++i) {
            ASSERT_TRUE(postCommand(window.main, MAKEWPARAM(playId, BN_CLICKED),
                                    reinterpret_cast<LPARAM>(window.play)));
        }
        // While the runs go on, the window keeps answering every time it is asked: a window that
        // waited for the runs would not, for as long as they last. (The limit leaves room for a
        // loaded machine, where fifty runs slow the window thread they all report to.)
        const ULONGLONG end = GetTickCount64() + 3000;
        while (GetTickCount64() < end) {
            DWORD_PTR ignored = 0;
            ASSERT_NE(SendMessageTimeoutW(window.main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored),
                      0)
                << "the window did not answer within 5 s";
            Sleep(50);
        }
        // Every run ends with the game started, so there is one game per press.
        const size_t games = waitForRecords(install.gameExe, presses, 60000).size();
        if (games < presses && showsWineRefusal(launcher.pid)) {
            refused = true;
            return;
        }
        EXPECT_EQ(games, presses);
        EXPECT_TRUE(waitUntil([&] { return statusIs(window, runningText); }, 20000))
            << windowText(window.status);
        EXPECT_TRUE(topWindowsOf(launcher.pid, L"#32770").empty()) << "an error box is open";
        EXPECT_EQ(exitCodeOf(launcher), STILL_ACTIVE);
        EXPECT_TRUE(readRecords(install.tunnelClient).empty());
    });
}
