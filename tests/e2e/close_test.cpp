// Closing the launcher while launch sequences run: wherever the close falls in a run (as Play is
// pressed, between or during the probes of the wait for a tunnel, with the error box about to
// open or open), the process ends with code 0 and the tunnel clients it started run on. Each
// batch runs one launcher per close point side by side, so the whole spread costs one wait.
//
// The held-exit build holds its process for seconds after the C runtime's exit has run the
// destructors of static values, while its workers go on; a worker that reads a value the exit
// has destroyed then faults in plain sight instead of racing the end of the process unseen. A
// launcher that ends through ExitProcess, which stops the workers first, never runs that exit at
// all.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "driver.h"
#include "install.h"
#include "support.h"

namespace {

// Where in a run the window is closed.
enum class closeFrom {
    press,      // right after Play is pressed
    connecting, // offsetMs after the status first names the tunnel being connected
    box,        // once the error box of the run's time-out shows
};

struct closePoint {
    const char* name;
    closeFrom from;
    unsigned offsetMs;
    // Whether the launcher has surely started the tunnel client by then. Right as the status
    // names the tunnel, the close may still end the launcher before its start of the client.
    bool tunnelStarted;
};

// The wait gives the tunnel 8 s from its client's start; each probe of the wait runs to its
// 250 ms limit here, with 150 ms between probes. The last rows fall around the time-out, where
// the worker builds the error box's texts from the profile.
const closePoint closePoints[] = {
    {"as Play is pressed", closeFrom::press, 0, false},
    {"as the tunnel client starts", closeFrom::connecting, 0, false},
    {"during an early probe", closeFrom::connecting, 150, true},
    {"around the first pause", closeFrom::connecting, 380, true},
    {"in the middle of the wait", closeFrom::connecting, 3100, true},
    {"with the error box about to open (7.4 s)", closeFrom::connecting, 7400, true},
    {"with the error box about to open (7.7 s)", closeFrom::connecting, 7700, true},
    {"with the error box about to open (8.0 s)", closeFrom::connecting, 8000, true},
    {"with the error box about to open (8.3 s)", closeFrom::connecting, 8300, true},
    {"with the error box open", closeFrom::box, 0, true},
};

// 127.0.0.1:port with a listener whose backlog is full: a connection to it neither completes
// nor is refused, so every probe of the launcher runs to its time limit.
struct hangingPort {
    uniqueSocket listener{INVALID_SOCKET};
    std::vector<uniqueSocket> fillers;
};

void makeHangingPort(unsigned short port, hangingPort& out) {
    out.listener = listenOn(port, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 64; ++i) {
        uniqueSocket filler(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        u_long nonBlocking = 1;
        ioctlsocket(filler.value, FIONBIO, &nonBlocking);
        connect(filler.value, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(filler.value, &writable);
        timeval wait{0, 100000};
        const bool completed = select(0, nullptr, &writable, nullptr, &wait) > 0;
        out.fillers.push_back(std::move(filler));
        if (!completed) {
            return; // the backlog is full
        }
    }
    FAIL() << "the backlog of port " << port << " never filled";
}

const wchar_t wineDbgKey[] = L"Software\\Wine\\WineDbg";

struct closedRun {
    const closePoint* point = nullptr;
    std::unique_ptr<gameInstall> install;
    ownedProcess process;
    launcherWindow window;
    ULONGLONG closeAt = 0; // 0 until known
    bool closed = false;
    std::string statusAtClose;
    std::string boxAtClose; // the text of an error box open at the close
};

class ClosingMidRun : public testing::TestWithParam<std::string> {
  protected:
    launcherProfile profile = profileNamed("pw");
    // Time the launcher may take to end once closed, whatever the machine's load; the held-exit
    // build adds its hold.
    unsigned exitWaitMs = 20000;

    UINT errorModeBefore = 0;
    DWORD crashDialogBefore = 0;
    bool crashDialogWasSet = false;

    // A launcher that faults ends with the fault's code, as on a player's machine, instead of
    // waiting at a crash dialog: the error mode (inherited by the launchers) for Windows, the
    // debugger's setting for Wine, which ignores the error mode.
    void SetUp() override {
        errorModeBefore = SetErrorMode(0);
        SetErrorMode(errorModeBefore | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        DWORD size = sizeof(crashDialogBefore);
        crashDialogWasSet =
            RegGetValueW(HKEY_CURRENT_USER, wineDbgKey, L"ShowCrashDialog", RRF_RT_REG_DWORD,
                         nullptr, &crashDialogBefore, &size) == ERROR_SUCCESS;
        const DWORD off = 0;
        RegSetKeyValueW(HKEY_CURRENT_USER, wineDbgKey, L"ShowCrashDialog", REG_DWORD, &off,
                        sizeof(off));
        if (GetParam() == "held-exit") {
            profile.launcher = KORVANE_E2E_HELD_EXIT_LAUNCHER;
            exitWaitMs += 3000;
        }
        ASSERT_FALSE(portInUse(portOf(profile.tunnels[0].second)))
            << profile.tunnels[0].second << " is in use by another program";
    }

    void TearDown() override {
        SetErrorMode(errorModeBefore);
        if (crashDialogWasSet) {
            RegSetKeyValueW(HKEY_CURRENT_USER, wineDbgKey, L"ShowCrashDialog", REG_DWORD,
                            &crashDialogBefore, sizeof(crashDialogBefore));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, wineDbgKey, L"ShowCrashDialog");
        }
    }
};

std::string hexCode(unsigned long code) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", code);
    return text;
}

void closeNow(closedRun& run) {
    run.statusAtClose = windowText(run.window.status);
    run.boxAtClose = waitForMessageBox(run.process.pid, 0).text;
    EXPECT_TRUE(postClose(run.window.main)) << run.point->name;
    run.closed = true;
}

} // namespace

TEST_P(ClosingMidRun, EndsWithCodeZeroWhereverTheCloseFallsAndLeavesTheTunnelsRunning) {
    const std::string address = profile.tunnels[0].second;
    hangingPort port;
    ASSERT_NO_FATAL_FAILURE(makeHangingPort(portOf(address), port));

    std::vector<closedRun> runs;
    for (const closePoint& point : closePoints) {
        closedRun run;
        run.point = &point;
        run.install = std::make_unique<gameInstall>(profile);
        run.install->tunnelMode("never lifetime 60");
        runs.push_back(std::move(run));
    }
    for (closedRun& run : runs) {
        run.process = startProgram(run.install->launcher, run.install->root);
    }
    for (closedRun& run : runs) {
        run.window = waitForLauncherWindow(run.process.pid, 30000);
        ASSERT_NE(run.window.main, nullptr) << run.point->name << ": no launcher window";
    }
    for (closedRun& run : runs) {
        ASSERT_TRUE(pressButton(run.window.play)) << run.point->name;
        if (run.point->from == closeFrom::press) {
            closeNow(run);
        }
    }

    // Each run is closed at its point; one whose point never comes fails the test below.
    const std::string connecting = "Connecting tunnel (" + address + ")...";
    waitUntil(
        [&] {
            bool allClosed = true;
            for (closedRun& run : runs) {
                if (run.closed) {
                    continue;
                }
                allClosed = false;
                const ULONGLONG now = GetTickCount64();
                if (run.point->from == closeFrom::box) {
                    if (!topWindowsOf(run.process.pid, L"#32770").empty()) {
                        closeNow(run);
                    }
                } else if (run.closeAt == 0) {
                    if (windowText(run.window.status) == connecting) {
                        run.closeAt = now + run.point->offsetMs;
                    }
                } else if (now >= run.closeAt) {
                    closeNow(run);
                }
            }
            return allClosed;
        },
        60000, 5);

    for (closedRun& run : runs) {
        SCOPED_TRACE(std::string(run.point->name) + ", status at the close \"" + run.statusAtClose +
                     "\"");
        EXPECT_TRUE(run.closed) << "its point in the run never came";
        if (!run.closed) {
            continue;
        }
        if (!waitForExit(run.process, exitWaitMs)) {
            ADD_FAILURE() << "the launcher is still running";
            continue;
        }
        EXPECT_EQ(hexCode(exitCodeOf(run.process)), hexCode(0))
            << "0xC0000005 is a fault, 0x00000003 an abort";
    }
    // Every tunnel client started, even one started as the launcher ended, runs on; no game.
    Sleep(1000);
    for (closedRun& run : runs) {
        SCOPED_TRACE(run.point->name);
        std::vector<startRecord> tunnels;
        // Wine on a busy machine now and then refuses the start; the launcher reports that, as
        // it should, and the close is still one mid-run.
        if (run.point->tunnelStarted && !refusedByWine(run.boxAtClose)) {
            // A tunnel client on a busy machine may record itself seconds after its start.
            tunnels = waitForRecords(run.install->tunnelClient, 1, 30000);
            EXPECT_EQ(tunnels.size(), 1u) << "error box: \"" << run.boxAtClose << "\"";
        } else {
            tunnels = readRecords(run.install->tunnelClient);
            EXPECT_LE(tunnels.size(), 1u);
        }
        for (const startRecord& tunnel : tunnels) {
            EXPECT_TRUE(processRunning(tunnel.pid)) << "tunnel client " << tunnel.pid << " ended";
        }
        EXPECT_TRUE(readRecords(run.install->gameExe).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ClosingMidRun, testing::Values("shipped", "held-exit"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "held-exit" ? std::string("heldExit")
                                                              : info.param;
                         });
