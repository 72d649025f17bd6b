// The check's one window: the report in a read-only edit control, a button that copies it, and
// beside the button a line that says whether the copy worked.
#pragma once

#include <string>

#include <windows.h>

constexpr int idReport = 201;
constexpr int idCopy = 202;
constexpr int idCopyStatus = 203; // beside the button: how the last copy went

extern const wchar_t checkClassName[];

// Registers the class, creates the window and its controls, and starts the checks on a
// worker thread. Returns the window.
HWND createCheckWindow();

// Replaces the report's text; callable from any thread (the window thread sets it).
void showReport(const std::string& text);
