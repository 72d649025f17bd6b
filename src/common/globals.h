// Process-wide values, written once on the window thread before the message loop starts and
// only read afterwards, so workers read them without locks.
#pragma once

#include <string>

#include <windows.h>

#include "common/game_config.h"
#include "common/never_destroyed.h"

// References to values that are never destroyed: closing the window ends the process while
// workers may still be reading them.
extern std::string& exeDir;
extern gameConfig& activeConfig;
extern HWND mainWnd;
extern HWND statusLabel;
extern HWND playButton;

static_assert(outlivesExit<decltype(exeDir)> && outlivesExit<decltype(activeConfig)> &&
                  outlivesExit<decltype(mainWnd)> && outlivesExit<decltype(statusLabel)> &&
                  outlivesExit<decltype(playButton)>,
              "a value the workers read must not be destroyed while the process ends");
