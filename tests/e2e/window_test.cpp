// The launcher's window as a player first sees it, read off the running program.
#include <gtest/gtest.h>

#include <windows.h>

#include "driver.h"
#include "install.h"

namespace {

class LauncherWindow : public testing::TestWithParam<std::string> {
  protected:
    const launcherProfile& profile = profileNamed(GetParam());
    gameInstall install{profile};
    ownedProcess launcher = startProgram(install.launcher, install.root);
};

std::string rectText(const RECT& rect) {
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")-(" +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom) + ")";
}

bool sameClass(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

} // namespace

TEST_P(LauncherWindow, ShowsTitleReadyStatusAndBothButtons) {
    const launcherWindow window = waitForLauncherWindow(launcher.pid, 15000);
    ASSERT_NE(window.main, nullptr) << "no launcher window";
    EXPECT_EQ(windowText(window.main), profile.title);

    struct expectedControl {
        const char* className;
        std::string text;
        int id;
        DWORD typeMask;
        DWORD type;
        RECT rect;
    };
    const expectedControl expected[] = {
        {"Static", profile.title, 0, SS_TYPEMASK, SS_CENTER, {20, 18, 345, 40}},
        {"Static", "Ready to play.", 0, SS_TYPEMASK, SS_CENTER, {20, 44, 345, 66}},
        {"Button", "Play Game", playId, BS_TYPEMASK, BS_DEFPUSHBUTTON, {30, 86, 175, 128}},
        {"Button", "Register Account", registerId, BS_TYPEMASK, BS_PUSHBUTTON, {190, 86, 335, 128}},
    };
    const std::vector<controlInfo> children = childControls(window.main);
    ASSERT_EQ(children.size(), std::size(expected));
    for (size_t i = 0; i < children.size(); ++i) {
        const controlInfo& child = children[i];
        const expectedControl& want = expected[i];
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + want.text + "\"");
        EXPECT_TRUE(sameClass(child.className, want.className)) << child.className;
        EXPECT_EQ(child.text, want.text);
        EXPECT_EQ(child.id, want.id);
        EXPECT_EQ(child.style & want.typeMask, want.type);
        EXPECT_TRUE(child.style & WS_VISIBLE);
        EXPECT_TRUE(child.enabled);
        EXPECT_EQ(rectText(child.rect), rectText(want.rect));
    }
    EXPECT_EQ(window.title, children[0].window);
    EXPECT_EQ(window.status, children[1].window);
    EXPECT_EQ(window.play, children[2].window);
    EXPECT_EQ(window.registerAccount, children[3].window);
}

TEST_P(LauncherWindow, SitsCentredAtFixedSizeWithoutMaximiseOrSizing) {
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920) << "the test display is 1920 x 1080";
    ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080) << "the test display is 1920 x 1080";
    const launcherWindow window = waitForLauncherWindow(launcher.pid, 15000);
    ASSERT_NE(window.main, nullptr) << "no launcher window";

    const RECT rect = outerRect(window.main);
    EXPECT_EQ(rectText(rect), rectText({770, 442, 770 + 380, 442 + 195}));

    const DWORD style = styleOf(window.main);
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    for (const auto& [bit, name] :
         {std::pair{WS_VISIBLE, "WS_VISIBLE"}, std::pair{WS_SYSMENU, "WS_SYSMENU"},
          std::pair{WS_MINIMIZEBOX, "WS_MINIMIZEBOX"}}) {
        EXPECT_TRUE(style & bit) << name << " missing";
    }
    for (const auto& [bit, name] :
         {std::pair{WS_MAXIMIZEBOX, "WS_MAXIMIZEBOX"}, std::pair{WS_THICKFRAME, "WS_THICKFRAME"}}) {
        EXPECT_FALSE(style & bit) << name << " present";
    }
    EXPECT_TRUE(IsWindowEnabled(window.main));
}

INSTANTIATE_TEST_SUITE_P(Profiles, LauncherWindow, testing::Values("pw", "rf"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
