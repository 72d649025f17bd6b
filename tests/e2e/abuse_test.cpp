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
        gameInstall install(profile, c.folder);
        const std::string started = c.throughDots ? install.root + "\\Korvane Games\\.\\x\\..\\" +
                                                        c.folder + "\\KorvaneLauncher.exe"
                                                  : install.launcher;
        // The working folder is never the installation: the launcher must go by its own path.
        ownedProcess launcher = startProgram(started, install.root);
        const launcherWindow window = waitForLauncherWindow(launcher.pid, 15000);
        ASSERT_NE(window.main, nullptr);
        ASSERT_TRUE(pressButton(window.play));
        ASSERT_TRUE(waitUntil([&] { return statusIs(window, runningText); }, 20000))
            << windowText(window.status);

        const std::vector<startRecord> tunnels = readRecords(install.tunnelClient);
        ASSERT_EQ(tunnels.size(), 1u);
        EXPECT_EQ(tunnels[0].exe, install.tunnelClient);
        EXPECT_EQ(tunnels[0].cwd, install.dir);
        const std::vector<startRecord> games = waitForRecords(install.gameExe, 1, 10000);
        ASSERT_EQ(games.size(), 1u);
        EXPECT_EQ(games[0].exe, install.gameExe);
        EXPECT_EQ(games[0].cwd, install.gameFolder);
        stopProgram(launcher);
    }
}

TEST(ManyPresses, FiftyPlayCommandsAtOnceAllEndWellAndTheWindowKeepsAnswering) {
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
    // While the runs go on, the window answers within a second every time it is asked.
    const ULONGLONG end = GetTickCount64() + 3000;
    while (GetTickCount64() < end) {
        DWORD_PTR ignored = 0;
        const ULONGLONG asked = GetTickCount64();
        ASSERT_NE(SendMessageTimeoutW(window.main, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored), 0)
            << "the window did not answer within a second";
        EXPECT_LT(GetTickCount64() - asked, 1000u);
        Sleep(50);
    }
    // Every run ends with the game started, so there is one game per press.
    EXPECT_EQ(waitForRecords(install.gameExe, presses, 60000).size(), presses);
    EXPECT_TRUE(waitUntil([&] { return statusIs(window, runningText); }, 20000))
        << windowText(window.status);
    EXPECT_TRUE(topWindowsOf(launcher.pid, L"#32770").empty()) << "an error box is open";
    EXPECT_EQ(exitCodeOf(launcher), STILL_ACTIVE);
    EXPECT_TRUE(readRecords(install.tunnelClient).empty());
}
