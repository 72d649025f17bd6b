// Korvane launcher: start-up in its fixed order, then the message loop until the window closes.
#include <windows.h>

#include "common/dllsearch.h"
#include "common/globals.h"
#include "common/winloop.h"
#include "launch/startup.h"
#include "window/window.h"

int main() {
    loadDllsFromSystemOnly();
    loadProfile();
    createLauncherWindow();
    ShowWindow(mainWnd, SW_SHOWDEFAULT);
    UpdateWindow(mainWnd);

    runMessageLoop();
    // Workers may still be inside a launch sequence. Returning would run the C runtime's exit
    // beside them (destructors of static values, the C++ runtime's clean-up); ExitProcess stops
    // the other threads first and only then lets the system and its DLLs clean up.
    ExitProcess(0);
}
