// Times the launcher against floors measured in the same run, on the same machine:
//   click to game (tunnels up), per game       floor: this process starting the game itself
//   click to game, no tunnel up, real client   floor: the client started here until its
//                                              address accepts, then the game; limit: one
//                                              probe pause over the floor (median)
//   tunnel detection                           bound: probe pause + probe + game start
//   start-up to a window that answers          floor: a minimal window program
//   footprint of the shipped program file      limit: size and system DLLs only
//   one port probe, open and closed            no floor
// Prints one table, then one "BENCH name=... key=value ..." line per figure. --breakdown adds
// variants and timed steps that take the launcher's figures apart. --check-report measures,
// in the real client's test bed, only:
//   KorvaneCheck's report, RF Online           floor: the same for Perfect World (one
//   (two hostnames), good installation         hostname); limit: ratio of the medians
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "check_support.h"
#include "common/wintext.h"
#include "driver.h"
#include "edge_control.h"
#include "install.h"
#include "launch/credentials.h"
#include "launch/probe.h"
#include "launch/process.h"
#include "launch/sequence.h"
#include "pe_imports.h"
#include "stats.h"
#include "support.h"

namespace {

constexpr unsigned windowWaitMs = 15000;
constexpr unsigned gameWaitMs = 15000;
constexpr unsigned settleWaitMs = 10000;
constexpr double clickTarget = 1.10;
constexpr double startupTarget = 1.15;
// RF Online's two hostnames are checked side by side, so its report takes about as long as
// the one-hostname report; one after the other it takes about twice as long.
constexpr double checkReportTarget = 1.20;
constexpr unsigned long long maxProgramBytes = 196608;
const std::string runningText = "Game running! Tunnel active.";
const wchar_t minimalClassName[] = L"KorvaneBenchMinimalWnd";

std::wstring commandFor(const std::string& exe, const std::vector<std::string>& args) {
    std::string command = "\"" + exe + "\"";
    for (const std::string& arg : args) {
        command += " " + arg; // the profiles' game arguments hold no spaces or quotes
    }
    return widen(command);
}

// This process's environment entries, each ended by its NUL; an environment block once one more
// NUL follows.
std::wstring ownEnvironmentEntries() {
    wchar_t* block = GetEnvironmentStringsW();
    const wchar_t* end = block;
    while (*end != L'\0') {
        end += wcslen(end) + 1;
    }
    std::wstring entries(const_cast<const wchar_t*>(block), end);
    FreeEnvironmentStringsW(block);
    return entries;
}

std::string number(double value, int decimals = 2) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// ---- stand-ins' records ----

struct stamp {
    unsigned long pid = 0;
    long long qpc = 0;
};

struct changeCloser {
    void operator()(HANDLE handle) const { FindCloseChangeNotification(handle); }
};
using uniqueChange = std::unique_ptr<void, changeCloser>;

// A start of the stand-in copied to exePath, taken from its record, which is then removed:
// process ids come round again, so a record left behind could pass for a later start.
// Waits on the folder's change notifications rather than polling, so that waiting costs the
// measured programs nothing.
std::optional<stamp> takeStart(const std::string& exePath, unsigned timeoutMs) {
    const size_t slash = exePath.find_last_of('\\');
    const std::string dir = exePath.substr(0, slash);
    const std::string prefix = exePath.substr(slash + 1) + ".";
    const std::string suffix = ".record";
    const uniqueChange change(
        FindFirstChangeNotificationW(widen(dir).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME));
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        for (const std::string& name : listDir(dir)) {
            if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const std::string path = dir + "\\" + name;
            const std::string text = readFile(path);
            const size_t at = text.find("\nqpc ");
            if (at == std::string::npos) {
                continue;
            }
            DeleteFileW(widen(path).c_str());
            return stamp{std::strtoul(name.c_str() + prefix.size(), nullptr, 10),
                         std::atoll(text.c_str() + at + 5)};
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return std::nullopt;
        }
        // The notification only cuts the wait short; a missed one costs 50 ms, not a result.
        const DWORD waitMs = static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50));
        if (change.get() != INVALID_HANDLE_VALUE && change.get() != nullptr) {
            if (WaitForSingleObject(change.get(), waitMs) == WAIT_OBJECT_0) {
                FindNextChangeNotification(change.get());
            }
        } else {
            Sleep(waitMs);
        }
    }
}

void waitForPidExit(unsigned long pid) {
    const uniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (process) {
        WaitForSingleObject(process.get(), 5000);
    }
}

// ---- listeners standing in for tunnels that are already up ----

// Accepts and closes whatever connects, as a running tunnel client does, on a thread of its
// own so that the launcher's probes never meet a full backlog.
struct heldPorts {
    std::vector<uniqueSocket> listeners;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread acceptor;

    ~heldPorts() {
        stop = true;
        if (acceptor.joinable()) {
            acceptor.join();
        }
    }
};

void holdPorts(heldPorts& held, const std::vector<unsigned short>& ports) {
    for (const unsigned short port : ports) {
        held.listeners.push_back(listenOn(port));
    }
    held.acceptor = std::thread([&held] {
        while (!held.stop) {
            fd_set readable;
            FD_ZERO(&readable);
            for (const uniqueSocket& listener : held.listeners) {
                FD_SET(listener.value, &readable);
            }
            timeval wait{0, 20000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0) {
                continue;
            }
            for (const uniqueSocket& listener : held.listeners) {
                if (FD_ISSET(listener.value, &readable)) {
                    const SOCKET peer = accept(listener.value, nullptr, nullptr);
                    if (peer != INVALID_SOCKET) {
                        ++held.accepted;
                        closesocket(peer);
                    }
                }
            }
        }
    });
}

std::vector<unsigned short> profilePorts(const launcherProfile& profile) {
    std::vector<unsigned short> ports;
    for (const auto& tunnel : profile.tunnels) {
        ports.push_back(portOf(tunnel.second));
    }
    return ports;
}

// ---- the steps that are timed ----

// How this process starts the game itself: plainly (the floor), or with one of the extras
// the launcher's startProcess adds, to see what each of them costs.
enum class directStart { plain, ownEnvironment, nulHandles };

struct attributeListFree {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        DeleteProcThreadAttributeList(list);
        HeapFree(GetProcessHeap(), 0, list);
    }
};

// NUL as the standard handles and the only handle the child inherits, as the launcher's
// startProcess gives them; lives until the child is created.
struct nulStdHandles {
    uniqueHandle nul;
    HANDLE value = nullptr;
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, attributeListFree> attributes;
};

// Puts them into startup, which CreateProcessW then takes with EXTENDED_STARTUPINFO_PRESENT and
// handle inheritance on.
bool useNulStdHandles(nulStdHandles& handles, STARTUPINFOEXW& startup) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handles.nul = ownFile(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, 0, nullptr));
    handles.value = handles.nul.get();
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!handles.nul || list == nullptr || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        if (list != nullptr) {
            HeapFree(GetProcessHeap(), 0, list);
        }
        return false;
    }
    handles.attributes.reset(list);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handles.value,
                              sizeof(HANDLE), nullptr, nullptr);
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.value;
    startup.StartupInfo.hStdOutput = handles.value;
    startup.StartupInfo.hStdError = handles.value;
    startup.lpAttributeList = list;
    return true;
}

// Direct starts that Wine refused once and that were tried again, for the table's notes.
int refusedDirectStarts = 0;

// QPC before CreateProcessW (and before what it is given is made) to the game's own QPC at
// its start.
std::optional<double> startGameDirectly(const gameInstall& install, const launcherProfile& profile,
                                        directStart how, std::string& error) {
    std::wstring command = commandFor(install.gameExe, profile.gameArgs);
    const std::wstring exe = widen(install.gameExe);
    const std::wstring workDir = widen(install.gameFolder);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);
    DWORD flags = 0;
    BOOL inherit = FALSE;
    std::wstring environment;
    nulStdHandles nulHandles;
    PROCESS_INFORMATION info{};

    long long before = qpcNow();
    if (how == directStart::ownEnvironment) {
        environment = ownEnvironmentEntries() + L'\0';
        flags |= CREATE_UNICODE_ENVIRONMENT;
    } else if (how == directStart::nulHandles) {
        if (!useNulStdHandles(nulHandles, startup)) {
            error = "cannot make NUL handles to inherit";
            return std::nullopt;
        }
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        inherit = TRUE;
    }
    const auto create = [&] {
        return CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, inherit, flags,
                              environment.empty() ? nullptr : environment.data(), workDir.c_str(),
                              &startup.StartupInfo, &info);
    };
    BOOL created = create();
    if (!created && GetLastError() == ERROR_INTERNAL_ERROR) {
        // Wine now and then refuses a start with this code; the refused attempt is not timed.
        ++refusedDirectStarts;
        Sleep(50);
        before = qpcNow();
        created = create();
    }
    if (!created) {
        error = "cannot start the game directly: error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    const uniqueHandle process(info.hProcess);
    CloseHandle(info.hThread);
    const std::optional<stamp> started = takeStart(install.gameExe, gameWaitMs);
    WaitForSingleObject(process.get(), 5000);
    if (!started || started->pid != info.dwProcessId) {
        error = "the directly started game wrote no record of its own";
        return std::nullopt;
    }
    return qpcMs(before, started->qpc);
}

// The launcher's own start function called from this process, with what the launcher gives
// it: the click-to-game path without the window, the worker thread and the probes.
std::optional<double> startGameLikeLauncher(const gameInstall& install,
                                            const launcherProfile& profile, std::string& error) {
    processStart game;
    game.workDir = install.gameFolder;
    game.executable = install.gameExe;
    game.args = profile.gameArgs;
    game.checkWorkDir = true;
    const long long before = qpcNow();
    if (const auto failure = startProcess(game)) {
        error = "startProcess: " + *failure;
        return std::nullopt;
    }
    const std::optional<stamp> started = takeStart(install.gameExe, gameWaitMs);
    if (!started) {
        error = "the game started by startProcess wrote no record";
        return std::nullopt;
    }
    waitForPidExit(started->pid);
    return qpcMs(before, started->qpc);
}

struct pressResult {
    long long pressedAt = 0;
    long long handledAt = 0; // the press call returned
    stamp game;
};

// How Play is pressed: as the driver clicks a button, or by posting the click's WM_COMMAND
// straight to the window, which leaves out the button's own press handling.
enum class pressWay { button, postedCommand };

// Presses Play, waits for the game's start and then for the launcher to be done with the run.
std::optional<pressResult> pressPlay(const launcherWindow& window, const gameInstall& install,
                                     std::string& error, pressWay how = pressWay::button) {
    if (!waitUntil([&] { return IsWindowEnabled(window.play) != FALSE; }, settleWaitMs)) {
        error = "Play stays disabled";
        return std::nullopt;
    }
    pressResult result;
    result.pressedAt = qpcNow();
    const bool pressed = how == pressWay::button
                             ? pressButton(window.play)
                             : postCommand(window.main, MAKEWPARAM(playId, BN_CLICKED),
                                           reinterpret_cast<LPARAM>(window.play));
    result.handledAt = qpcNow();
    if (!pressed) {
        error = "the launcher did not take the click";
        return std::nullopt;
    }
    const std::optional<stamp> game = takeStart(install.gameExe, gameWaitMs);
    if (!game) {
        error = "no game start within " + std::to_string(gameWaitMs / 1000) +
                " s after Play; status \"" + windowText(window.status) + "\", Play " +
                (IsWindowEnabled(window.play) ? "enabled" : "disabled") + ", " +
                std::to_string(readRecords(install.tunnelClient).size()) +
                " tunnel client start(s) so far";
        return std::nullopt;
    }
    if (game->qpc < result.pressedAt) {
        error = "a game start from before the press (the launcher started it twice?)";
        return std::nullopt;
    }
    result.game = *game;
    waitForPidExit(game->pid);
    if (!waitUntil(
            [&] {
                return IsWindowEnabled(window.play) != FALSE &&
                       windowText(window.status) == runningText;
            },
            settleWaitMs)) {
        error = "after the game start the status is \"" + windowText(window.status) + "\"";
        return std::nullopt;
    }
    return result;
}

// One way of doing a step, timed in rounds alongside the others.
struct series {
    std::string name;
    std::function<std::optional<double>()> measure;
    std::vector<double> samples;
    double first = 0; // the warm-up round, left out of the samples
};

// The launcher's way first, then its floor, then any variants that take the step apart.
// When the launcher's window showed each step of a run, read from outside. For another
// process's window GetWindowTextW and IsWindowEnabled ask the system, not the window, so the
// watching never waits on the launcher's own thread.
struct uiTimes {
    long long disabled = 0;
    long long launching = 0; // "Launching game..."
    long long running = 0;   // the running status after it
    long long enabled = 0;
};

void watchRun(const launcherWindow& window, const std::atomic<bool>& stop, uiTimes& out) {
    const std::wstring running = widen(runningText);
    while (!stop) {
        const bool enabled = IsWindowEnabled(window.play) != FALSE;
        wchar_t text[64] = {};
        GetWindowTextW(window.status, text, 64);
        const long long now = qpcNow();
        if (!enabled && out.disabled == 0) {
            out.disabled = now;
        }
        if (out.launching == 0 && std::wcscmp(text, L"Launching game...") == 0) {
            out.launching = now;
        }
        if (out.launching != 0 && out.running == 0 && running == text) {
            out.running = now;
        }
        if (out.disabled != 0 && enabled) {
            out.enabled = now;
            return;
        }
        // About 0.1 ms between looks, without sleeping for the system's much longer tick.
        while (qpcMs(now, qpcNow()) < 0.1) {
            YieldProcessor();
        }
    }
}

struct pairedRun {
    std::vector<series> ways;
    std::vector<series> parts; // steps of one way, filled by that way's measuring
    std::vector<std::string> notes;
    int round = 0;
    std::string error;
};

// Adds one sample (or the warm-up value) to the part of that name, made on first use.
void addPart(pairedRun& run, const std::string& name, double ms) {
    auto part = std::find_if(run.parts.begin(), run.parts.end(),
                             [&](const series& p) { return p.name == name; });
    if (part == run.parts.end()) {
        run.parts.push_back({name, {}, {}, 0});
        part = run.parts.end() - 1;
    }
    if (run.round == 0) {
        part->first = ms;
    } else {
        part->samples.push_back(ms);
    }
}

void addWay(pairedRun& run, const std::string& name,
            std::function<std::optional<double>()> measure) {
    series way;
    way.name = name;
    way.measure = std::move(measure);
    run.ways.push_back(std::move(way));
}

// Round 0 is the warm-up. The ways take turns at going first, so that a drift in the
// machine's speed falls on all of them alike.
void interleave(pairedRun& run, int repetitions) {
    const size_t count = run.ways.size();
    for (int round = 0; round <= repetitions; ++round) {
        run.round = round;
        for (size_t turn = 0; turn < count; ++turn) {
            series& way = run.ways[(static_cast<size_t>(round) + turn) % count];
            const std::optional<double> ms = way.measure();
            if (!ms || !run.error.empty()) {
                return;
            }
            if (round == 0) {
                way.first = *ms;
            } else {
                way.samples.push_back(*ms);
            }
        }
    }
}

// A press with the window watched from outside, taken apart into its steps.
std::optional<double> watchedPress(pairedRun& run, const launcherWindow& window,
                                   const gameInstall& install, pressWay how) {
    uiTimes times;
    std::atomic<bool> stop{false};
    std::thread watcher([&] { watchRun(window, stop, times); });
    const std::optional<pressResult> press = pressPlay(window, install, run.error, how);
    stop = true;
    watcher.join();
    if (!press) {
        return std::nullopt;
    }
    if (times.disabled == 0 || times.launching == 0 || times.running == 0) {
        run.error = "the watcher missed a step of the launcher's run";
        return std::nullopt;
    }
    const std::string prefix = how == pressWay::button ? "  clicked: " : "  posted: ";
    addPart(run, prefix + "press call returned", qpcMs(press->pressedAt, press->handledAt));
    addPart(run, prefix + "press -> Play disabled", qpcMs(press->pressedAt, times.disabled));
    addPart(run, prefix + "disabled -> Launching", qpcMs(times.disabled, times.launching));
    addPart(run, prefix + "Launching -> game start", qpcMs(times.launching, press->game.qpc));
    addPart(run, prefix + "running shown -> game start", qpcMs(times.running, press->game.qpc));
    return qpcMs(press->pressedAt, press->game.qpc);
}

pairedRun clickToGame(const std::string& profileName, int repetitions, bool breakdown) {
    pairedRun run;
    const launcherProfile& profile = profileNamed(profileName);
    gameInstall install(profile);
    heldPorts held;
    try {
        holdPorts(held, profilePorts(profile));
    } catch (const std::exception& e) {
        run.error = std::string(e.what()) + ": another program holds it";
        return run;
    }
    ownedProcess launcher = startProgram(install.launcher, install.root);
    const launcherWindow window = waitForLauncherWindow(launcher.pid, windowWaitMs);
    if (window.main == nullptr || window.play == nullptr || window.status == nullptr) {
        run.error = "the launcher's window did not show";
        return run;
    }
    int presses = 0;
    addWay(run, "launcher", [&]() -> std::optional<double> {
        ++presses;
        const std::optional<pressResult> press = pressPlay(window, install, run.error);
        if (!press) {
            return std::nullopt;
        }
        return qpcMs(press->pressedAt, press->game.qpc);
    });
    addWay(run, "direct game start",
           [&] { return startGameDirectly(install, profile, directStart::plain, run.error); });
    if (breakdown) {
        addWay(run, "launcher's startProcess here",
               [&] { return startGameLikeLauncher(install, profile, run.error); });
        addWay(run, "launcher, watched from outside", [&] {
            ++presses;
            return watchedPress(run, window, install, pressWay::button);
        });
        addWay(run, "launcher, posted WM_COMMAND, watched", [&] {
            ++presses;
            return watchedPress(run, window, install, pressWay::postedCommand);
        });
        addWay(run, "direct + environment block", [&] {
            return startGameDirectly(install, profile, directStart::ownEnvironment, run.error);
        });
        addWay(run, "direct + NUL handles inherited", [&] {
            return startGameDirectly(install, profile, directStart::nulHandles, run.error);
        });
    }
    const int refusedBefore = refusedDirectStarts;
    interleave(run, repetitions);
    if (refusedDirectStarts > refusedBefore) {
        run.notes.push_back("Wine refused " + std::to_string(refusedDirectStarts - refusedBefore) +
                            " direct start(s) once (error 1359); each was tried again and timed");
    }
    if (presses > 0) {
        // Let the acceptor take the last run's connections before counting.
        Sleep(100);
        run.notes.push_back("the launcher connected " + std::to_string(held.accepted) +
                            " times in " + std::to_string(presses) + " runs to " +
                            std::to_string(profile.tunnels.size()) +
                            " address(es): probes per address and run " +
                            number(static_cast<double>(held.accepted) / presses /
                                       static_cast<double>(profile.tunnels.size()),
                                   2));
    }
    if (run.error.empty() && !readRecords(install.tunnelClient).empty()) {
        run.error = "the launcher started a tunnel client although every address was open";
    }
    postClose(window.main);
    waitForExit(launcher, 5000);
    return run;
}

bool anyOpen(const launcherProfile& profile) {
    for (const auto& tunnel : profile.tunnels) {
        if (portOpen(tunnel.second)) {
            return true;
        }
    }
    return false;
}

// One press with nothing listening and the stand-in tunnel opening its port delayMs after it
// starts: from the port opening (its marker's QPC) to the game's start.
std::optional<double> detectOnce(pairedRun& run, const launcherWindow& window,
                                 const gameInstall& install, const launcherProfile& profile,
                                 unsigned delayMs) {
    install.tunnelMode("delay " + std::to_string(delayMs));
    const std::optional<pressResult> press = pressPlay(window, install, run.error);
    // Each round's records are removed at its end, so these are all this round's.
    const std::vector<startRecord> tunnels = readRecords(install.tunnelClient);
    std::optional<double> ms;
    if (press && tunnels.size() != profile.tunnels.size()) {
        run.error = "the launcher started " + std::to_string(tunnels.size()) +
                    " tunnel clients instead of " + std::to_string(profile.tunnels.size());
    } else if (press) {
        const std::string marker = readFile(install.tunnelClient + "." +
                                            std::to_string(tunnels.front().pid) + ".listening");
        if (marker.empty()) {
            run.error = "the tunnel client never listened";
        } else if ((ms = qpcMs(std::atoll(marker.c_str()), press->game.qpc)) < 0) {
            run.error = "the game started before the tunnel listened";
            ms.reset();
        }
    }
    // Gone before the next press, so that it finds the port closed again.
    stopRecorded(tunnels);
    for (const startRecord& tunnel : tunnels) {
        const std::string base = install.tunnelClient + "." + std::to_string(tunnel.pid);
        DeleteFileW(widen(base + ".record").c_str());
        DeleteFileW(widen(base + ".listening").c_str());
    }
    if (!waitUntil([&] { return !anyOpen(profile); }, 5000) && run.error.empty()) {
        run.error = "a profile port stays open after the tunnel client was stopped";
        ms.reset();
    }
    return ms;
}

// With the fixed delay the port opens at much the same point of the launcher's probe cycle
// each time; the breakdown adds delays spread over one whole cycle.
pairedRun tunnelDetection(int repetitions, bool breakdown) {
    pairedRun run;
    const launcherProfile& profile = profileNamed("pw");
    gameInstall install(profile);
    if (anyOpen(profile)) {
        run.error = "a profile port is open before any tunnel started: another program holds it";
        return run;
    }
    ownedProcess launcher = startProgram(install.launcher, install.root);
    const launcherWindow window = waitForLauncherWindow(launcher.pid, windowWaitMs);
    if (window.main == nullptr || window.play == nullptr || window.status == nullptr) {
        run.error = "the launcher's window did not show";
        return run;
    }
    addWay(run, "delay 1000", [&] { return detectOnce(run, window, install, profile, 1000); });
    unsigned step = 0;
    if (breakdown) {
        addWay(run, "delay 1000 + 0..149, spread", [&] {
            const unsigned extra = (step++ * 37) % probePauseMs;
            return detectOnce(run, window, install, profile, 1000 + extra);
        });
    }
    interleave(run, repetitions);
    postClose(window.main);
    waitForExit(launcher, 5000);
    return run;
}

// ---- the real tunnel client ----

// The real client's Unix path (KORVANE_TEST_CLOUDFLARED), or why its figure is left out.
struct realClientSetting {
    std::string unixPath;
    std::string missing;
};

realClientSetting realClientFromEnvironment() {
    realClientSetting setting;
    setting.unixPath = realClientUnixPath();
    if (setting.unixPath.empty()) {
        setting.missing =
            std::string(realClientVariable) + " (the real tunnel client's path) is not set";
        return setting;
    }
    if (setting.unixPath.front() != '/') {
        setting.missing =
            std::string(realClientVariable) + " is no absolute Unix path: " + setting.unixPath;
        return setting;
    }
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring prng = std::wstring(system, length) + L"\\bcryptprimitives.dll";
    if (length == 0 || GetFileAttributesW(prng.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Wine 8 lacks it, and the client then ends at once.
        setting.missing = "this Wine prefix has no bcryptprimitives.dll in system32, which the "
                          "real tunnel client needs (scripts/wine-prefix.sh PREFIX DLL)";
    }
    return setting;
}

// Runs a Unix program (Wine starts one natively) in dir and waits until done() holds: Wine's
// handle for such a program does not wait for its end. The real client may be neither copied
// nor moved into the installation, and Wine 8's CreateSymbolicLinkW makes no link, so the
// link is made by ln and, since Wine refuses to delete a link to a read-only file, taken away
// by rm.
bool runUnix(const std::wstring& program, const std::wstring& args, const std::string& dir,
             const std::function<bool()>& done) {
    std::wstring command = program.substr(program.find_last_of(L'\\') + 1) + L" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!createProcessRetried([&] {
            return CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                  nullptr, widen(dir).c_str(), &startup, &info) != FALSE;
        })) {
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return waitUntil(done, 5000);
}

// Puts a link to the real client into dir as cloudflared.exe, where a stand-in may have been.
bool linkRealClient(const std::string& dir, const std::string& unixPath, std::string& error) {
    long long size = -1;
    try {
        size = fileSize(windowsPathOf(unixPath));
    } catch (const std::runtime_error&) {
    }
    if (size <= 0) {
        error = "cannot read the real tunnel client " + unixPath;
        return false;
    }
    const std::string client = dir + "\\cloudflared.exe";
    DeleteFileW(widen(client).c_str());
    if (!runUnix(L"Z:\\bin\\ln", L"-s -- \"" + widen(unixPath) + L"\" cloudflared.exe", dir,
                 [&] { return fileSize(client) == size; })) {
        error = "cannot link the real tunnel client into the installation";
        return false;
    }
    return true;
}

void unlinkRealClient(const std::string& dir) {
    runUnix(L"Z:\\bin\\rm", L"-f -- cloudflared.exe", dir,
            [&] { return !pathExists(dir + "\\cloudflared.exe"); });
}

// Stops every process started from the installation's cloudflared.exe (the link, which is the
// image name Wine gives them) and waits for each to end; how many there were.
int stopRealClients(const gameInstall& install) {
    int stopped = 0;
    for (const processInfo& client : processesOfImage(install.tunnelClient)) {
        stopped += stopProcess(client.pid) ? 1 : 0;
    }
    return stopped;
}

// The variables set for the figure's time, put back as they were afterwards.
struct scopedVariables {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;

    void set(const std::wstring& name, const wchar_t* value) {
        wchar_t old[1024];
        const DWORD length = GetEnvironmentVariableW(name.c_str(), old, 1024);
        saved.emplace_back(name, length > 0 && length < 1024
                                     ? std::optional<std::wstring>(std::wstring(old, length))
                                     : std::nullopt);
        SetEnvironmentVariableW(name.c_str(), value);
    }
    ~scopedVariables() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
        }
    }
};

// The client as the launcher starts it (same arguments, the token in its environment, no
// window, NUL as its standard handles), straight from this process, then polled about once a
// millisecond until its address accepts: QPC before CreateProcessW to the first accepted probe.
std::optional<double> startRealClientDirectly(const gameInstall& install,
                                              const launcherProfile& profile, std::string& error) {
    const auto& [hostname, address] = profile.tunnels.front();
    std::wstring command = commandFor(install.tunnelClient,
                                      {"access", "tcp", "--hostname", hostname, "--url", address});
    std::wstring environment = ownEnvironmentEntries();
    for (const std::string& entry :
         {std::string("TUNNEL_SERVICE_TOKEN_ID=") + fixtureClientId,
          std::string("TUNNEL_SERVICE_TOKEN_SECRET=") + fixtureClientSecret}) {
        environment += widen(entry);
        environment += L'\0';
    }
    const std::wstring exe = widen(install.tunnelClient);
    const std::wstring workDir = widen(install.dir);
    // Without standard handles the client takes about 70 ms longer to listen under Wine.
    STARTUPINFOEXW startup{};
    nulStdHandles nulHandles;
    if (!useNulStdHandles(nulHandles, startup)) {
        error = "cannot make NUL handles to inherit";
        return std::nullopt;
    }
    PROCESS_INFORMATION info{};
    long long before = 0;
    if (!createProcessRetried([&] {
            before = qpcNow();
            return CreateProcessW(
                       exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       environment.data(), workDir.c_str(), &startup.StartupInfo, &info) != FALSE;
        })) {
        error = "cannot start the real tunnel client: error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    const uniqueHandle process(info.hProcess);
    CloseHandle(info.hThread);
    const ULONGLONG end = GetTickCount64() + tunnelWaitMs;
    while (!portOpen(address)) {
        if (WaitForSingleObject(process.get(), 1) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.get(), &code);
            error = "the real tunnel client ended with code " + std::to_string(code) +
                    " before its address accepted";
            return std::nullopt;
        }
        if (GetTickCount64() >= end) {
            error = "the real tunnel client's address did not accept within " +
                    std::to_string(tunnelWaitMs / 1000) + " s";
            return std::nullopt;
        }
    }
    return qpcMs(before, qpcNow());
}

// "Play Game" with no tunnel up and the real client beside the launcher, against the client's
// own start until its address accepts plus the direct game start. The client dials its edge
// for each connection made to its address, the launcher's probe included; HTTPS_PROXY points
// those dials at a loopback stand-in that closes them, so that nothing leaves the machine.
pairedRun clickToGameRealClient(int repetitions, const std::string& unixPath) {
    pairedRun run;
    const launcherProfile& profile = profileNamed("pw");
    gameInstall install(profile);
    if (anyOpen(profile)) {
        run.error = "a profile port is open before any tunnel started: another program holds it";
        return run;
    }
    heldPorts proxy;
    const unsigned short proxyPort = freeLoopbackPort();
    try {
        holdPorts(proxy, {proxyPort});
    } catch (const std::exception& e) {
        run.error = std::string(e.what()) + " (the edge's loopback stand-in)";
        return run;
    }
    scopedVariables variables;
    variables.set(L"HTTPS_PROXY", widen("http://127.0.0.1:" + std::to_string(proxyPort)).c_str());
    variables.set(L"NO_PROXY", nullptr);
    if (!linkRealClient(install.dir, unixPath, run.error)) {
        return run;
    }
    int clients = 0;
    int launcherRuns = 0;
    // Down again after each way, so that the next finds the address closed.
    const auto tunnelDown = [&](int expected) {
        const int stopped = stopRealClients(install);
        clients += stopped;
        if (run.error.empty() && stopped != expected) {
            // None, after the launcher's run, when another program held the port.
            run.error = std::to_string(stopped) + " real tunnel client(s) after a run instead of " +
                        std::to_string(expected) + ": does another program use port " +
                        std::to_string(portOf(profile.tunnels.front().second)) + "?";
        }
        if (!waitUntil([&] { return !anyOpen(profile); }, 5000) && run.error.empty()) {
            run.error = "the profile port stays open after the real tunnel client was stopped";
        }
        return run.error.empty();
    };
    try {
        ownedProcess launcher = startProgram(install.launcher, install.root);
        const launcherWindow window = waitForLauncherWindow(launcher.pid, windowWaitMs);
        if (window.main == nullptr || window.play == nullptr || window.status == nullptr) {
            run.error = "the launcher's window did not show";
        } else {
            addWay(run, "launcher, real tunnel client", [&]() -> std::optional<double> {
                ++launcherRuns;
                const std::optional<pressResult> press = pressPlay(window, install, run.error);
                if (!tunnelDown(1) || !press) {
                    return std::nullopt;
                }
                return qpcMs(press->pressedAt, press->game.qpc);
            });
            addWay(run, "real client start + direct game start", [&]() -> std::optional<double> {
                const std::optional<double> client =
                    startRealClientDirectly(install, profile, run.error);
                std::optional<double> game;
                if (client) {
                    game = startGameDirectly(install, profile, directStart::plain, run.error);
                }
                if (!tunnelDown(1) || !client || !game) {
                    return std::nullopt;
                }
                addPart(run, "  real client start -> address accepts", *client);
                addPart(run, "  direct game start", *game);
                return *client + *game;
            });
            interleave(run, repetitions);
            postClose(window.main);
            waitForExit(launcher, 5000);
        }
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    // Whatever a failed run left behind, and before the link goes.
    clients += stopRealClients(install);
    waitUntil([&] { return !anyOpen(profile); }, 5000);
    unlinkRealClient(install.dir);
    Sleep(100); // the stand-in's acceptor takes the last dials
    if (run.error.empty() && proxy.accepted == 0) {
        // A stand-in listens as well, but never dials.
        run.error = "the tunnel client never dialled its edge: is " + unixPath + " the real one?";
    }
    run.notes.push_back(std::to_string(clients) + " real tunnel client(s) started and stopped (" +
                        std::to_string(launcherRuns) + " by the launcher); they dialled their " +
                        "edge " + std::to_string(proxy.accepted) +
                        " times, each to the loopback proxy stand-in, which closed it");
    return run;
}

// ---- the connection check's report ----

// A player's folder for KorvaneCheck.exe of one game: the check, a link to the real client and
// a tunnel.env with the fixture's token; removed again, link first.
struct checkFolder {
    const launcherProfile& profile;
    std::string root;
    std::string dir;
    std::string check;
    bool linked = false;

    checkFolder(const launcherProfile& p, const std::string& unixPath, std::string& error)
        : profile(p), root(makeFixtureDir("bench-check-" + p.name)),
          dir(makeInstallDir(root, p.name + " check")), check(dir + "\\KorvaneCheck.exe") {
        copyFile(testBinDir() + "\\" + checkProgramOf(p), check);
        writeFile(dir + "\\tunnel.env", fixtureEnvText());
        linked = error.empty() && linkRealClient(dir, unixPath, error);
    }
    checkFolder(const checkFolder&) = delete;
    checkFolder& operator=(const checkFolder&) = delete;
    ~checkFolder() {
        if (linked) {
            unlinkRealClient(dir);
        }
        removeTree(root);
    }
};

// QPC before the check's start to the first look at its window that shows the Result: line.
// Only a whole report of a good installation counts: every line [ok] and the result all good.
std::optional<double> timeCheckReport(const checkFolder& folder, std::string& error) {
    const long long before = qpcNow();
    ownedProcess check = startProgram(folder.check, folder.root);
    const checkWindow window = waitForCheckWindow(check.pid, 40000);
    std::string text;
    long long done = 0;
    const bool whole =
        window.report != nullptr && waitUntil(
                                        [&] {
                                            text = windowText(window.report);
                                            if (reportLines(text).back().rfind("Result:", 0) != 0) {
                                                return false;
                                            }
                                            done = qpcNow();
                                            return true;
                                        },
                                        40000, 5);
    if (window.main != nullptr) {
        postClose(window.main);
    }
    if (!waitForExit(check, 10000)) {
        stopProgram(check);
    }
    if (!whole) {
        error = folder.profile.name + ": no result line within 40 s: " + text;
        return std::nullopt;
    }
    const std::vector<std::string> lines = reportLines(text);
    bool good = lines.size() == expectedLineCount(folder.profile) &&
                lines.back().rfind("Result: all good", 0) == 0;
    for (size_t i = 0; good && i + 1 < lines.size(); ++i) {
        good = lines[i].rfind("[ok] ", 0) == 0;
    }
    if (!good) {
        error =
            folder.profile.name + ": the report of a good installation is not all good: " + text;
        return std::nullopt;
    }
    return qpcMs(before, done);
}

// The check's whole report for a good installation, RF Online's two hostnames against Perfect
// World's one: with the hostnames side by side the two take about as long. Runs only in the
// real client's test bed, where the edge stand-in accepts.
pairedRun checkReport(int repetitions, const std::string& unixPath) {
    pairedRun run;
    try {
        edgeSetMode("accept");
        for (const char* name : {"pw", "rf"}) {
            for (const auto& tunnel : profileNamed(name).tunnels) {
                edgeResolve(tunnel.first, true);
            }
        }
        const checkFolder rf(profileNamed("rf"), unixPath, run.error);
        const checkFolder pw(profileNamed("pw"), unixPath, run.error);
        if (!run.error.empty()) {
            return run;
        }
        addWay(run, "KorvaneCheck rf (2 hostnames)",
               [&] { return timeCheckReport(rf, run.error); });
        addWay(run, "KorvaneCheck pw (1 hostname)", [&] { return timeCheckReport(pw, run.error); });
        interleave(run, repetitions);
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    return run;
}

HWND visibleWindowOf(DWORD pid, const wchar_t* className) {
    for (HWND window = FindWindowExW(nullptr, nullptr, className, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, className, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == pid && IsWindowVisible(window)) {
            return window;
        }
    }
    return nullptr;
}

// QPC before CreateProcessW to the first answer of the program's visible window; the program
// is closed again afterwards.
std::optional<double> timeToWindow(const std::string& exePath, const std::string& workDir,
                                   const wchar_t* className, std::string& error) {
    std::wstring command = L"\"" + widen(exePath) + L"\"";
    const std::wstring exe = widen(exePath);
    const std::wstring dir = widen(workDir);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const long long before = qpcNow();
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.c_str(), &startup, &info)) {
        error = "cannot start " + exePath + ": error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    const uniqueHandle process(info.hProcess);
    CloseHandle(info.hThread);
    std::optional<double> ms;
    HWND window = nullptr;
    const ULONGLONG end = GetTickCount64() + windowWaitMs;
    while (GetTickCount64() < end && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        window = visibleWindowOf(info.dwProcessId, className);
        DWORD_PTR ignored = 0;
        if (window != nullptr &&
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, windowWaitMs, &ignored) != 0) {
            ms = qpcMs(before, qpcNow());
            break;
        }
        Sleep(1);
    }
    if (!ms) {
        error = exePath + " showed no answering window";
    }
    if (window != nullptr) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.get(), 5000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }
    return ms;
}

pairedRun startupToWindow(int repetitions, bool breakdown) {
    pairedRun run;
    gameInstall install(profileNamed("pw"));
    // Beside the installation, not in it, which must hold only what a player's does.
    const std::string minimal = install.root + "\\min_window.exe";
    copyFile(testBinDir() + "\\" + KORVANE_BENCH_MINIMAL, minimal);
    addWay(run, "launcher", [&] {
        return timeToWindow(install.launcher, install.root, launcherClassName, run.error);
    });
    addWay(run, "minimal window",
           [&] { return timeToWindow(minimal, install.root, minimalClassName, run.error); });
    const std::string withDlls = install.root + "\\min_window_dlls.exe";
    if (breakdown) {
        copyFile(testBinDir() + "\\" + KORVANE_BENCH_MINIMAL_DLLS, withDlls);
        addWay(run, "minimal window + launcher's DLLs",
               [&] { return timeToWindow(withDlls, install.root, minimalClassName, run.error); });
    }
    interleave(run, repetitions);
    return run;
}

// ---- the launcher's worker steps, redone in this process ----

// A window like the launcher's, on a thread of its own that runs its message loop, so that the
// steps the launcher's worker takes before the game start can be timed one by one.
struct standInWindow {
    HWND main = nullptr;
    HWND status = nullptr;
    HWND play = nullptr;
    uniqueHandle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

DWORD WINAPI standInWindowThread(void* context) {
    auto& window = *static_cast<standInWindow*>(context);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = L"KorvaneBenchStandInWnd";
    RegisterClassExW(&windowClass);
    window.main = CreateWindowExW(0, windowClass.lpszClassName, L"stand-in",
                                  WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 100, 100,
                                  380, 195, nullptr, nullptr, windowClass.hInstance, nullptr);
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    window.status =
        CreateWindowExW(0, L"STATIC", L"Ready to play.", SS_CENTER | WS_CHILD | WS_VISIBLE, 20, 44,
                        325, 22, window.main, nullptr, nullptr, nullptr);
    window.play =
        CreateWindowExW(0, L"BUTTON", L"Play Game", BS_DEFPUSHBUTTON | WS_CHILD | WS_VISIBLE, 30,
                        86, 145, 42, window.main, nullptr, nullptr, nullptr);
    SendMessageW(window.status, WM_SETFONT, font, TRUE);
    SendMessageW(window.play, WM_SETFONT, font, TRUE);
    SetEvent(window.ready.get());
    MSG msg;
    while (static_cast<int>(GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (msg.message == WM_CLOSE && msg.hwnd == window.main) {
            DestroyWindow(window.main);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

DWORD WINAPI noteStart(void* context) {
    *static_cast<long long*>(context) = qpcNow();
    return 0;
}

template <typename Step> double timed(Step step) {
    const long long before = qpcNow();
    step();
    return qpcMs(before, qpcNow());
}

// The worker's steps before the game start, each timed here: a new thread, Play disabled
// from it, the credentials read, the status set from it. This process imports the launcher's
// DLLs too, since a new thread calls into each loaded DLL before it runs.
pairedRun workerSteps(int repetitions) {
    pairedRun run;
    static const void* volatile sameDlls[] = {reinterpret_cast<const void*>(&ShellExecuteW)};
    (void)sameDlls;
    gameInstall install(profileNamed("pw"));
    standInWindow window;
    const uniqueHandle ui(CreateThread(nullptr, 0, standInWindowThread, &window, 0, nullptr));
    if (!ui || WaitForSingleObject(window.ready.get(), windowWaitMs) != WAIT_OBJECT_0) {
        run.error = "the stand-in window did not show";
        return run;
    }
    const std::wstring launching = L"Launching game...";
    const std::wstring running = widen(runningText);
    addWay(run, "all steps below", [&]() -> std::optional<double> {
        long long started = 0;
        const long long before = qpcNow();
        const uniqueHandle worker(CreateThread(nullptr, 0, noteStart, &started, 0, nullptr));
        WaitForSingleObject(worker.get(), 5000);
        double total = qpcMs(before, started);
        addPart(run, "  CreateThread -> thread runs", total);
        const double disable = timed([&] { EnableWindow(window.play, FALSE); });
        addPart(run, "  EnableWindow(Play, FALSE) across threads", disable);
        const double credentials = timed([&] { readEnv(install.envFile); });
        addPart(run, "  readEnv(tunnel.env)", credentials);
        const double status = timed([&] { SetWindowTextW(window.status, launching.c_str()); });
        addPart(run, "  SetWindowTextW(status) across threads", status);
        total += disable + credentials + status;
        SetWindowTextW(window.status, running.c_str());
        EnableWindow(window.play, TRUE);
        return total;
    });
    interleave(run, repetitions);
    PostMessageW(window.main, WM_CLOSE, 0, 0);
    WaitForSingleObject(ui.get(), 5000);
    return run;
}

struct probeRun {
    std::vector<double> open;
    std::vector<double> closed;
    double firstOpen = 0;
    double firstClosed = 0;
    std::string error;
};

void drain(const uniqueSocket& listener) {
    for (;;) {
        const SOCKET peer = accept(listener.value, nullptr, nullptr);
        if (peer == INVALID_SOCKET) {
            return;
        }
        closesocket(peer);
    }
}

// portOpen on a loopback port of this process's own and on one nothing listens on, in
// microseconds. The listener is emptied between probes, outside the timing.
probeRun probeCost(int iterations) {
    probeRun run;
    const unsigned short openPort = freeLoopbackPort();
    const uniqueSocket listener = listenOn(openPort);
    u_long nonBlocking = 1;
    ioctlsocket(listener.value, FIONBIO, &nonBlocking);
    unsigned short closedPort = freeLoopbackPort();
    while (closedPort == openPort) {
        closedPort = freeLoopbackPort();
    }
    const std::string openAddress = "127.0.0.1:" + std::to_string(openPort);
    const std::string closedAddress = "127.0.0.1:" + std::to_string(closedPort);
    for (int i = 0; i <= iterations && run.error.empty(); ++i) {
        for (const bool open : {i % 2 == 0, i % 2 != 0}) {
            const std::string& address = open ? openAddress : closedAddress;
            const long long before = qpcNow();
            const bool result = portOpen(address);
            const double us = qpcMs(before, qpcNow()) * 1000.0;
            drain(listener);
            if (result != open) {
                run.error = address + (open ? " probed closed" : " probed open");
                break;
            }
            if (i == 0) {
                (open ? run.firstOpen : run.firstClosed) = us;
            } else {
                (open ? run.open : run.closed).push_back(us);
            }
        }
    }
    return run;
}

struct footprint {
    unsigned long long bytes = 0;
    peImports imports;
    std::vector<std::string> foreign;
    std::string error;
};

footprint shippedFootprint() {
    footprint out;
    const std::string bytes = readFile(testBinDir() + "\\" + KORVANE_BENCH_SHIPPED);
    if (bytes.empty()) {
        out.error = std::string("cannot read ") + KORVANE_BENCH_SHIPPED;
        return out;
    }
    out.bytes = bytes.size();
    out.imports = readImports(bytes);
    if (!out.imports.error.empty()) {
        out.error = out.imports.error;
        return out;
    }
    if (out.imports.dlls.empty()) {
        out.error = "no imports found";
    }
    for (const auto* list : {&out.imports.dlls, &out.imports.delayedDlls}) {
        for (const std::string& dll : *list) {
            if (!isSystemDll(dll)) {
                out.foreign.push_back(dll);
            }
        }
    }
    return out;
}

// ---- reporting ----

struct sampled {
    std::string name;
    std::vector<double> samples;
    double first = 0;
};

struct figure {
    std::string name;
    std::string unit; // "ms" or "us"
    sampled measured;
    std::optional<sampled> floor;
    std::vector<sampled> variants; // shown for taking a figure apart, judged on nothing
    std::vector<std::string> notes;
    double target = 0;                  // highest ratio of the medians to the floor's; 0 for none
    std::optional<double> excessTarget; // highest median minus the floor's median
    std::optional<double> bound;        // highest single sample, where there is one
    std::string boundText;              // what the bound is made of
    std::string error;
    std::string leftOut; // why the figure was not measured in this run
    std::string status;
};

figure figureOf(const std::string& name, const std::string& unit, std::vector<double> samples,
                double first) {
    figure f;
    f.name = name;
    f.unit = unit;
    f.measured = {name, std::move(samples), first};
    return f;
}

// The launcher's way becomes the figure, the second way its floor, the rest variants.
figure figureOf(const std::string& name, const pairedRun& run, double target,
                bool hasFloor = true) {
    figure f;
    f.name = name;
    f.unit = "ms";
    f.target = target;
    f.error = run.error;
    for (size_t i = 0; i < run.ways.size(); ++i) {
        const sampled way{run.ways[i].name, run.ways[i].samples, run.ways[i].first};
        if (i == 0) {
            f.measured = way;
        } else if (i == 1 && hasFloor) {
            f.floor = way;
        } else {
            f.variants.push_back(way);
        }
    }
    for (const series& part : run.parts) {
        f.variants.push_back({part.name, part.samples, part.first});
    }
    f.notes = run.notes;
    return f;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text.empty() ? "none" : text;
}

double ratioOf(const figure& f) {
    return summarize(f.measured.samples).median / summarize(f.floor->samples).median;
}

double excessOf(const figure& f) {
    return summarize(f.measured.samples).median - summarize(f.floor->samples).median;
}

void decide(figure& f) {
    if (!f.leftOut.empty()) {
        f.status = "left_out";
        return;
    }
    if (f.error.empty() && (f.measured.samples.empty() || (f.floor && f.floor->samples.empty()))) {
        f.error = "no samples";
    }
    if (!f.error.empty()) {
        f.status = "failed";
        return;
    }
    bool met = true;
    if (f.target > 0) {
        met = ratioOf(f) <= f.target;
    }
    if (f.bound) {
        met = met && summarize(f.measured.samples).max <= *f.bound;
    }
    if (f.excessTarget) {
        met = met && excessOf(f) <= *f.excessTarget;
    }
    f.status = met ? "ok" : "missed";
}

bool footprintMet(const footprint& program) {
    return program.error.empty() && program.bytes <= maxProgramBytes && program.foreign.empty();
}

void printRow(const std::string& label, const std::string& unit, const sampled& way,
              const std::string& tail) {
    const summary s = summarize(way.samples);
    std::printf("%-40s %-4s %5zu %9s %9s %9s %9s %9s %9s  %s\n", label.c_str(), unit.c_str(),
                s.count, number(s.median).c_str(), number(s.p25).c_str(), number(s.p75).c_str(),
                number(s.min).c_str(), number(s.max).c_str(), number(way.first).c_str(),
                tail.c_str());
}

void printTable(const std::vector<figure>& figures, const footprint* program, int repetitions,
                int probeIterations) {
    std::printf("Korvane launcher benchmark: %d repetitions after one warm-up round (column "
                "'first', left out of the figures)%s\n",
                repetitions,
                probeIterations > 0
                    ? ("; probes: " + std::to_string(probeIterations) + " iterations each").c_str()
                    : "");
    std::printf("spread: p25/p75 (linear between order statistics) and min/max; ratio = median / "
                "floor median; each figure's ways were run interleaved in this run\n");
    std::printf("%-40s %-4s %5s %9s %9s %9s %9s %9s %9s  %s\n", "figure", "unit", "n", "median",
                "p25", "p75", "min", "max", "first", "ratio  target  status");
    for (const figure& f : figures) {
        if (f.status == "failed") {
            std::printf("%-40s failed: %s\n", f.name.c_str(), f.error.c_str());
            continue;
        }
        if (f.status == "left_out") {
            std::printf("%-40s left out: %s\n", f.name.c_str(), f.leftOut.c_str());
            continue;
        }
        std::string tail;
        if (f.excessTarget) {
            tail = number(ratioOf(f), 3) + "  excess " + number(excessOf(f)) +
                   " ms <= " + number(*f.excessTarget) + "  " + f.status;
        } else if (f.target > 0) {
            tail = number(ratioOf(f), 3) + "  <=" + number(f.target) + "  " + f.status;
        } else if (f.bound) {
            tail = "max <= " + number(*f.bound) + " (" + f.boundText + ")  " + f.status;
        } else {
            tail = "-      -       " + f.status;
        }
        printRow(f.name, f.unit, f.measured, tail);
        if (f.floor) {
            printRow("  floor: " + f.floor->name, f.unit, *f.floor, "");
        }
        for (const sampled& variant : f.variants) {
            printRow("  variant: " + variant.name, f.unit, variant, "");
        }
        for (const std::string& note : f.notes) {
            std::printf("  note: %s\n", note.c_str());
        }
    }
    if (program == nullptr) {
        return;
    }
    if (!program->error.empty()) {
        std::printf("%-40s failed: %s\n", "footprint", program->error.c_str());
        return;
    }
    std::printf("%-40s %s %llu bytes (limit %llu); imports %s; non-system: %s  %s\n", "footprint",
                KORVANE_BENCH_SHIPPED, program->bytes, maxProgramBytes,
                joined(program->imports.dlls).c_str(), joined(program->foreign).c_str(),
                footprintMet(*program) ? "ok" : "missed");
}

std::string keyValues(const std::string& prefix, const std::string& unit, const sampled& way) {
    const std::string u = "_" + unit + "=";
    const summary s = summarize(way.samples);
    return " " + prefix + "median" + u + number(s.median) + " " + prefix + "p25" + u +
           number(s.p25) + " " + prefix + "p75" + u + number(s.p75) + " " + prefix + "min" + u +
           number(s.min) + " " + prefix + "max" + u + number(s.max);
}

void printMachineLines(const std::vector<figure>& figures, const footprint* program) {
    for (const figure& f : figures) {
        if (f.status == "failed") {
            std::printf("BENCH name=%s status=failed\n", f.name.c_str());
            continue;
        }
        if (f.status == "left_out") {
            std::printf("BENCH name=%s status=left_out\n", f.name.c_str());
            continue;
        }
        std::string line =
            "BENCH name=" + f.name + " n=" + std::to_string(f.measured.samples.size()) +
            keyValues("", f.unit, f.measured) + " first_" + f.unit + "=" + number(f.measured.first);
        if (f.floor) {
            line += keyValues("floor_", f.unit, *f.floor);
        }
        if (f.excessTarget) {
            line += " ratio=" + number(ratioOf(f), 3) + " excess_ms=" + number(excessOf(f)) +
                    " target_excess_ms=" + number(*f.excessTarget);
        } else if (f.target > 0) {
            line += " ratio=" + number(ratioOf(f), 3) + " target=" + number(f.target);
        } else if (f.bound) {
            line += " bound_" + f.unit + "=" + number(*f.bound);
        } else {
            line += " target=none";
        }
        std::printf("%s status=%s\n", line.c_str(), f.status.c_str());
    }
    if (program == nullptr) {
        return;
    }
    if (!program->error.empty()) {
        std::printf("BENCH name=footprint status=failed\n");
        return;
    }
    std::printf("BENCH name=footprint size_bytes=%llu target_bytes=%llu imports=%s "
                "delay_imports=%s non_system=%s status=%s\n",
                program->bytes, maxProgramBytes, joined(program->imports.dlls).c_str(),
                joined(program->imports.delayedDlls).c_str(), joined(program->foreign).c_str(),
                footprintMet(*program) ? "ok" : "missed");
}

// Judges the figures, prints them; the exit status: 1 when one could not be measured, 3 when
// enforced and a target was missed.
int finish(std::vector<figure>& figures, const footprint* program, int repetitions,
           int probeIterations, bool enforce) {
    bool allMeasured = program == nullptr || program->error.empty();
    bool allMet = program == nullptr || footprintMet(*program);
    for (figure& f : figures) {
        decide(f);
        allMeasured = allMeasured && f.status != "failed";
        allMet = allMet && (f.status == "ok" || f.status == "left_out");
    }
    printTable(figures, program, repetitions, probeIterations);
    printMachineLines(figures, program);
    if (!allMeasured) {
        return 1;
    }
    return enforce && !allMet ? 3 : 0;
}

// The check's figure alone: it needs the test bed's edge stand-in and the real client.
int checkReportOnly(int repetitions, bool enforce) {
    figure report;
    const realClientSetting realClient = realClientFromEnvironment();
    const char* edge = std::getenv("KORVANE_EDGE_CONTROL");
    if (!realClient.missing.empty()) {
        report.leftOut = realClient.missing;
    } else if (edge == nullptr || *edge == '\0') {
        report.leftOut = "not in the real client's test bed (KORVANE_EDGE_CONTROL is not set; "
                         "scripts/bench.sh runs this figure there)";
    } else {
        report = figureOf("check_report_rf", checkReport(repetitions, realClient.unixPath),
                          checkReportTarget);
    }
    report.name = "check_report_rf";
    std::vector<figure> figures = {report};
    return finish(figures, nullptr, repetitions, 0, enforce);
}

int usage() {
    std::fprintf(stderr, "usage: korvane_bench [--repetitions N] [--probe-iterations N] "
                         "[--breakdown] [--enforce] [--check-report]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 20;
    int probeIterations = 0;
    bool breakdown = false;
    bool enforce = false;
    bool checkReportFigure = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repetitions" && i + 1 < argc) {
            repetitions = std::atoi(argv[++i]);
        } else if (arg == "--probe-iterations" && i + 1 < argc) {
            probeIterations = std::atoi(argv[++i]);
        } else if (arg == "--breakdown") {
            breakdown = true; // variants that take the launcher's figures apart
        } else if (arg == "--enforce") {
            enforce = true; // a missed target fails the run, not only a missing figure
        } else if (arg == "--check-report") {
            checkReportFigure = true;
        } else {
            return usage();
        }
    }
    if (repetitions < 1 || probeIterations < 0) {
        return usage();
    }
    if (probeIterations == 0) {
        probeIterations = std::max(100, repetitions * 50);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (checkReportFigure) {
        return checkReportOnly(repetitions, enforce);
    }

    const footprint program = shippedFootprint();

    const probeRun probes = probeCost(probeIterations);
    figure probeOpen = figureOf("probe_open", "us", probes.open, probes.firstOpen);
    figure probeClosed = figureOf("probe_closed", "us", probes.closed, probes.firstClosed);
    probeOpen.error = probeClosed.error = probes.error;

    figure startup =
        figureOf("startup_to_window_pw", startupToWindow(repetitions, breakdown), startupTarget);
    figure clickPw =
        figureOf("click_to_game_pw", clickToGame("pw", repetitions, breakdown), clickTarget);
    figure clickRf =
        figureOf("click_to_game_rf", clickToGame("rf", repetitions, breakdown), clickTarget);

    figure detect = figureOf("tunnel_detect_pw", tunnelDetection(repetitions, breakdown), 0, false);
    // The port can open just after a probe was refused: one pause, the refused probe's own
    // time, then the launcher's click-to-game path (its probes and the game start).
    if (!clickPw.measured.samples.empty() && !probeClosed.measured.samples.empty()) {
        detect.bound = probePauseMs + summarize(probeClosed.measured.samples).max / 1000.0 +
                       summarize(clickPw.measured.samples).max;
        detect.boundText = "pause + closed probe max + click_to_game_pw max";
    } else if (detect.error.empty()) {
        detect.error = "no bound: click_to_game_pw or probe_closed failed";
    }

    // With no tunnel up the launcher's probes meet the client's address at most one pause
    // after it opens.
    figure clickReal;
    const realClientSetting realClient = realClientFromEnvironment();
    if (realClient.missing.empty()) {
        clickReal = figureOf("click_to_game_real_pw",
                             clickToGameRealClient(repetitions, realClient.unixPath), 0);
    } else {
        clickReal.name = "click_to_game_real_pw";
        clickReal.leftOut = realClient.missing;
    }
    clickReal.excessTarget = probePauseMs;

    std::vector<figure> figures = {clickPw, clickRf,   clickReal,  detect,
                                   startup, probeOpen, probeClosed};
    if (breakdown) {
        figures.push_back(figureOf("worker_steps_here", workerSteps(repetitions), 0, false));
    }
    return finish(figures, &program, repetitions, probeIterations, enforce);
}
