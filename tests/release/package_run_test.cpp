// The launcher as a player gets it: unpacked from the release zip (by release-test.sh) into a
// folder of its own, beside the zip's tunnel client and tunnel.env, with the game added where
// the profile has it. It must draw the window the build's own launcher draws and run "Play
// Game" to the end.
#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

#include "driver.h"
#include "install.h"
#include "support.h"

namespace {

// What release-test.sh put in the package's tunnel.env.
const char packageClientId[] = "release-test-id";
const char packageClientSecret[] = "release-test-secret";

std::string packageDir() {
    return testBinDir() + "\\release-package";
}

// A window's client area as the screen shows it, in screen pixels (0x00RRGGBB), with the
// window raised above all others first; the caption is left out, as it shows whether the
// window has the focus. Wine draws into another process's device context not at all, so the
// screen is the one place to see what a launcher drew.
struct picture {
    RECT area{}; // on the screen
    std::vector<unsigned> pixels;
};

picture grab(HWND window) {
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    picture shot;
    GetClientRect(window, &shot.area);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&shot.area), 2);
    const int width = shot.area.right - shot.area.left;
    const int height = shot.area.bottom - shot.area.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, shot.area.left, shot.area.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    shot.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), shot.pixels.data(), &info,
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return shot;
}

// The pixels of rect (client coordinates of the window grabbed).
std::vector<unsigned> part(const picture& shot, const RECT& rect) {
    const long width = shot.area.right - shot.area.left;
    std::vector<unsigned> pixels;
    for (long y = rect.top; y < rect.bottom; ++y) {
        for (long x = rect.left; x < rect.right; ++x) {
            pixels.push_back(shot.pixels[static_cast<size_t>(y * width + x)]);
        }
    }
    return pixels;
}

size_t colours(std::vector<unsigned> pixels) {
    std::sort(pixels.begin(), pixels.end());
    return static_cast<size_t>(std::unique(pixels.begin(), pixels.end()) - pixels.begin());
}

// The picture once the window has finished drawing: two grabs in a row alike.
picture settledPicture(HWND window) {
    picture last = grab(window);
    waitUntil(
        [&] {
            picture next = grab(window);
            const bool same = next.pixels == last.pixels;
            last = std::move(next);
            return same;
        },
        5000, 100);
    return last;
}

} // namespace

TEST(ReleasePackage, UnpackedLauncherDrawsItsWindowAndPlaysThroughTheTunnel) {
    const launcherProfile& profile = profileNamed(KORVANE_RELEASE_GAME);
    const std::string dir = packageDir();
    ASSERT_EQ(listDir(dir),
              (std::vector<std::string>{"KorvaneCheck.exe", "KorvaneLauncher.exe",
                                        "KorvaneLauncher.txt", "cloudflared.exe", "tunnel.env"}));
    for (const auto& tunnel : profile.tunnels) {
        ASSERT_FALSE(portInUse(portOf(tunnel.second)))
            << tunnel.second << " is in use by another program";
    }
    // The player's game installation, which the package is unpacked into.
    const std::string gameFolder = profile.gameDir.empty() ? dir : dir + "\\" + profile.gameDir;
    makeDir(gameFolder);
    const std::string gameExe = gameFolder + "\\" + profile.gameExe;
    copyFile(testBinDir() + "\\fake_game.exe", gameExe);
    const std::string tunnelClient = dir + "\\cloudflared.exe";

    // The build's own launcher first, for the picture the packaged one must match.
    picture built;
    std::vector<controlInfo> builtControls;
    {
        runningLauncher reference =
            startLauncher(testBinDir() + "\\" + profile.launcher, testBinDir());
        ASSERT_NE(reference.window.main, nullptr) << "the build's launcher showed no window";
        built = settledPicture(reference.window.main);
        builtControls = childControls(reference.window.main);
        stopProgram(reference.process);
    }

    runningLauncher launcher = startLauncher(dir + "\\KorvaneLauncher.exe", testBinDir());
    ASSERT_NE(launcher.window.main, nullptr) << "the packaged launcher showed no window";
    EXPECT_EQ(windowText(launcher.window.main), profile.title);
    EXPECT_EQ(windowText(launcher.window.status), "Ready to play.");
    const picture packaged = settledPicture(launcher.window.main);
    const std::vector<controlInfo> controls = childControls(launcher.window.main);
    ASSERT_EQ(controls.size(), 4u);
    ASSERT_EQ(builtControls.size(), 4u);
    // Title and status line exactly as the build's launcher draws them; the buttons (whose
    // look follows the focus) drawn at all. Every control shows more than its background.
    for (size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE("control \"" + controls[i].text + "\"");
        const std::vector<unsigned> pixels = part(packaged, controls[i].rect);
        EXPECT_GE(colours(pixels), 2u) << "nothing drawn";
        if (controls[i].id == 0) { // the two statics
            EXPECT_TRUE(pixels == part(built, builtControls[i].rect))
                << "drawn otherwise than by the build's launcher";
        }
    }

    ASSERT_TRUE(pressButton(launcher.window.play));
    const bool finished = waitUntil(
        [&] {
            return windowText(launcher.window.status) == "Game running! Tunnel active." &&
                   IsWindowEnabled(launcher.window.play) != FALSE;
        },
        30000, 20);
    EXPECT_TRUE(finished) << "status \"" << windowText(launcher.window.status) << "\"";
    EXPECT_TRUE(topWindowsOf(launcher.process.pid, L"#32770").empty()) << "an error box showed";

    const std::vector<startRecord> tunnels =
        waitForRecords(tunnelClient, profile.tunnels.size(), 5000);
    EXPECT_EQ(tunnels.size(), profile.tunnels.size());
    for (const startRecord& tunnel : tunnels) {
        const std::string* id = recordEnv(tunnel, "TUNNEL_SERVICE_TOKEN_ID");
        EXPECT_EQ(id != nullptr ? *id : "(none)", packageClientId);
        const std::string* secret = recordEnv(tunnel, "TUNNEL_SERVICE_TOKEN_SECRET");
        EXPECT_EQ(secret != nullptr ? *secret : "(none)", packageClientSecret);
        EXPECT_EQ(tunnel.cwd, dir);
    }
    const std::vector<startRecord> games = waitForRecords(gameExe, 1, 10000);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].args, profile.gameArgs);
    EXPECT_EQ(games[0].cwd, gameFolder);

    stopProgram(launcher.process);
    for (int pass = 0; pass < 2; ++pass) {
        stopRecorded(readRecords(tunnelClient));
        stopRecorded(readRecords(gameExe));
        Sleep(pass == 0 ? 200 : 0);
    }
}
