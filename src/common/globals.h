// Process-wide values, written once on the window thread before the message loop starts and
// only read afterwards, so workers read them without locks.
#pragma once

#include <string>

#include <windows.h>

#include "common/game_config.h"

extern std::string exeDir;
extern gameConfig activeConfig;
extern HWND mainWnd;
extern HWND statusLabel;
extern HWND playButton;
