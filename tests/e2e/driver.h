// Drives a running launcher from outside, through its windows only, the way a player does:
// finds its window and error boxes, reads their texts and looks, presses their buttons.
// Everything here works on a process other than the caller's.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/handles.h"
#include "launch/envblock.h"
#include "support.h" // narrow and widen: the system's conversions, not the launcher's

// A program started by the driver; ended (if still running) when its owner goes.
struct ownedProcess {
    uniqueHandle process;
    unsigned long pid = 0;

    ownedProcess() = default;
    ownedProcess(ownedProcess&&) = default;
    ownedProcess& operator=(ownedProcess&&) = default;
    ~ownedProcess();
};

// Environment variables (name, value) a started program gets in place of this process's own.
using environmentChanges = envVars;

// Starts exePath (full path, no arguments) with workDir as its working folder, shown as a
// shortcut would show it, whatever the path's length, with this process's environment but for
// the variables in changed. Throws std::runtime_error when the program cannot be started.
ownedProcess startProgram(const std::string& exePath, const std::string& workDir,
                          const environmentChanges& changed = {});
// Whether the program has ended within waitMs.
bool waitForExit(const ownedProcess& program, unsigned waitMs);
// STILL_ACTIVE while it runs.
unsigned long exitCodeOf(const ownedProcess& program);
void stopProgram(ownedProcess& program);
// Whether a process of that id is running now (it need not be one the driver started).
bool processRunning(unsigned long pid);

// The launcher's window and its four controls, in the order they were created.
struct launcherWindow {
    HWND main = nullptr;
    HWND title = nullptr;
    HWND status = nullptr;
    HWND play = nullptr;
    HWND registerAccount = nullptr;
};

extern const wchar_t launcherClassName[];
extern const int playId;
extern const int registerId;

// Waits up to timeoutMs for the visible launcher window of process pid; main is null when
// none showed. The statics are the first two children, the buttons found by their ids.
launcherWindow waitForLauncherWindow(unsigned long pid, unsigned timeoutMs);

// A launcher the driver started, and its window.
struct runningLauncher {
    ownedProcess process;
    launcherWindow window;
};
// Starts the launcher exePath in workDir and waits up to 15 s for its window (main null when
// none showed).
runningLauncher startLauncher(const std::string& exePath, const std::string& workDir);

// Visible top-level windows of process pid, of class className (any class when empty).
std::vector<HWND> topWindowsOf(unsigned long pid, const std::wstring& className = {});

// A window's text as its own window procedure gives it (WM_GETTEXT), UTF-8.
std::string windowText(HWND window);
std::string classNameOf(HWND window);
DWORD styleOf(HWND window);
// Outer rectangle in screen coordinates.
RECT outerRect(HWND window);

struct controlInfo {
    HWND window = nullptr;
    std::string className;
    std::string text;
    int id = 0;
    DWORD style = 0;
    RECT rect{}; // in the parent's client coordinates
    bool enabled = false;
};

// The parent's direct children, first created first.
std::vector<controlInfo> childControls(HWND parent);

// Clicks a button (BM_CLICK) and returns once its window procedure has handled the click.
bool pressButton(HWND button);
// A WM_COMMAND as a menu, an accelerator or a control sends it.
bool postCommand(HWND window, WPARAM wParam, LPARAM lParam);
// Asks the window to close, as its caption's close button does.
bool postClose(HWND window);

// An error box of the launcher: a message box of process pid.
struct messageBox {
    HWND window = nullptr;
    HWND owner = nullptr;
    std::string caption;
    std::string text;
};

// Waits up to timeoutMs for a visible message box of process pid with its caption and message
// in place; window is null if none showed, the texts empty if they never came.
messageBox waitForMessageBox(unsigned long pid, unsigned timeoutMs);
// Presses the box's OK button and waits up to timeoutMs for the box to go.
bool dismissMessageBox(const messageBox& box, unsigned timeoutMs);

// Whether process pid shows an error box naming Wine's refusal to start a program (error
// 1359), the one reason for which an end-to-end case may be run once more.
bool showsWineRefusal(unsigned long pid);
// Runs body, and once more if it set refused (and returned) on finding that refusal; a second
// refusal fails the test.
void allowOneWineRefusal(const std::function<void(bool& refused)>& body);

// Polls test every pollMs until it holds or timeoutMs has passed; whether it held.
bool waitUntil(const std::function<bool()>& test, unsigned timeoutMs, unsigned pollMs = 10);
