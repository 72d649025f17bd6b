// The check's one window: the report in a read-only edit control and a button that copies it.
#pragma once

#include <string>

#include <windows.h>

constexpr int idReport = 201;
constexpr int idCopy = 202;

extern const wchar_t checkClassName[];

// Registers the class, creates the window and its controls, and starts the checks on a
// worker thread. Returns the window.
HWND createCheckWindow();

// Replaces the report's text; callable from any thread (the window thread sets it).
void showReport(const std::string& text);
