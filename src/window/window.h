// The launcher's one window: class, controls, window procedure, the service's web page.
#pragma once

#include <string_view>

#include <windows.h>

constexpr int idPlay = 101;
constexpr int idRegister = 102;

extern const wchar_t windowClassName[];

LRESULT CALLBACK wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A child of mainWnd, visible, drawn in the GUI font.
HWND createControl(std::string_view className, std::string_view text, DWORD style, int x, int y,
                   int width, int height, int id);

void openURL(std::string_view address);

// Registers the class and creates the main window and its four controls, setting mainWnd,
// statusLabel and playButton.
void createLauncherWindow();
