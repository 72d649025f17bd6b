#include "common/globals.h"

std::string exeDir = ".";
gameConfig activeConfig;
HWND mainWnd = nullptr;
HWND statusLabel = nullptr;
HWND playButton = nullptr;
