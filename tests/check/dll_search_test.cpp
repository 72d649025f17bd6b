// Both programs load DLLs from system32 only, never from the folder they lie in, which the
// player can write to. Wine prefers its own DLLs; these runs tell it to prefer a native
// uxtheme.dll (the window theme's: not one of Windows' known DLLs, and loaded only once a
// program makes its windows), and a planted one (planted_uxtheme.cpp) lies beside each program:
// it notes every program that loads it and refuses to load.
#include <gtest/gtest.h>

#include <cstdlib>

#include <windows.h>

#include "check_support.h"
#include "driver.h"
#include "install.h"
#include "support.h"

namespace {

std::string plantedDll() {
    return testBinDir() + "\\" + KORVANE_PLANTED_UXTHEME;
}

// The mark file beside the installation folder, so that the programs' folder holds only what a
// player's would.
std::string markPathIn(const std::string& root) {
    return root + "\\planted-dll-loads.txt";
}

// Where the planted DLL notes its loads, for the programs started here only.
environmentChanges noteLoadsIn(const std::string& markPath) {
    return {{"KORVANE_PLANTED_DLL_MARK", markPath}};
}

// Wine takes a program's load orders from the environment it inherits, so the native theme DLL
// is preferred for this whole run (its ctest entry sets that), Wine's own overrides kept.
void expectNativeThemePreferred() {
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    const std::string text = overrides != nullptr ? overrides : "";
    ASSERT_NE(text.find("uxtheme=n,b"), std::string::npos)
        << "WINEDLLOVERRIDES=" << text << ": run through ctest, which sets "
        << "KORVANE_RUN_DLLOVERRIDES";
    EXPECT_NE(text.find("mscoree,mshtml="), std::string::npos) << text;
}

// The programs that loaded the planted DLL, one for each load.
std::vector<std::string> loadsNoted(const std::string& markPath) {
    std::vector<std::string> programs;
    if (!pathExists(markPath)) {
        return programs;
    }
    const std::string text = readFile(markPath);
    for (size_t begin = 0; begin < text.size();) {
        const size_t end = text.find("\r\n", begin);
        programs.push_back(text.substr(begin, end - begin));
        begin = end == std::string::npos ? text.size() : end + 2;
    }
    return programs;
}

// Returns once the window's thread has dispatched a message sent after the window showed, so
// that everything it did to show the window, theme included, is done.
void expectAnswers(HWND window) {
    DWORD_PTR ignored = 0;
    EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 15000, &ignored), 0)
        << "the window does not answer";
}

std::string profileName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

// A fixture folder, removed when the case ends, however it ends.
struct fixtureFolder {
    std::string root;
    ~fixtureFolder() { removeTree(root); }
};

class PlantedThemeDll : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { expectNativeThemePreferred(); }
    const launcherProfile& profile = profileNamed(GetParam());
};

} // namespace

TEST_P(PlantedThemeDll, LauncherLoadsOnlyTheSystemsOwn) {
    gameInstall install{profile};
    copyFile(plantedDll(), install.dir + "\\uxtheme.dll");
    install.filesAtStart = listDir(install.dir);
    const std::string markPath = markPathIn(install.root);

    ownedProcess launcher = startProgram(install.launcher, install.root, noteLoadsIn(markPath));
    const launcherWindow window = waitForLauncherWindow(launcher.pid, 15000);
    ASSERT_NE(window.main, nullptr) << "no launcher window";
    expectAnswers(window.main);

    EXPECT_EQ(loadsNoted(markPath), std::vector<std::string>{});
    EXPECT_EQ(exitCodeOf(launcher), STILL_ACTIVE);
}

TEST_P(PlantedThemeDll, CheckLoadsOnlyTheSystemsOwn) {
    checkInstall install{profile, clientKind::earlyExit};
    copyFile(plantedDll(), install.dir + "\\uxtheme.dll");
    install.snapshot();
    const std::string markPath = markPathIn(install.root);

    const runningCheck check = startCheck(install, noteLoadsIn(markPath));
    const checkWindow& window = check.window;
    ASSERT_NE(window.main, nullptr) << "no check window";
    expectAnswers(window.main);
    // The whole check, client started and ended included, runs without it.
    EXPECT_NE(waitForResult(window, 45000), "") << "no Result: line";

    EXPECT_EQ(loadsNoted(markPath), std::vector<std::string>{});
    EXPECT_EQ(exitCodeOf(check.process), STILL_ACTIVE);
}

INSTANTIATE_TEST_SUITE_P(Profiles, PlantedThemeDll, testing::Values("pw", "rf"), profileName);

// What makes the cases above mean something: in the same prefix and environment, a window
// program with the launcher's imports that leaves the DLL search as the system has it loads
// the planted DLL from its folder, and has done so by the time its window answers.
TEST(PlantedThemeDllControl, IsLoadedByAProgramThatSearchesItsOwnFolder) {
    expectNativeThemePreferred();
    if (HasFatalFailure()) {
        return;
    }
    const fixtureFolder fixture{makeFixtureDir("dll-control")};
    const std::string dir = makeInstallDir(fixture.root, "unrestricted");
    const std::string program = dir + "\\Unrestricted.exe";
    copyFile(testBinDir() + "\\" + KORVANE_UNRESTRICTED_WINDOW, program);
    copyFile(plantedDll(), dir + "\\uxtheme.dll");
    const std::string markPath = markPathIn(fixture.root);

    ownedProcess unrestricted = startProgram(program, fixture.root, noteLoadsIn(markPath));
    HWND window = nullptr;
    waitUntil(
        [&] {
            const std::vector<HWND> windows =
                topWindowsOf(unrestricted.pid, L"KorvaneBenchMinimalWnd");
            window = windows.empty() ? nullptr : windows.front();
            return window != nullptr;
        },
        15000);
    ASSERT_NE(window, nullptr) << "no window";
    expectAnswers(window);

    const std::vector<std::string> loads = loadsNoted(markPath);
    ASSERT_EQ(loads.size(), 1u) << "the planted DLL was not loaded once: the cases show nothing";
    EXPECT_EQ(CompareStringOrdinal(widen(loads[0]).c_str(), -1, widen(program).c_str(), -1, TRUE),
              CSTR_EQUAL)
        << loads[0];
    EXPECT_EQ(exitCodeOf(unrestricted), STILL_ACTIVE);
}
