// What a stand-in program writes about how it was started, for the tests to read back.
#pragma once

#include <string>

// Writes <own path>.<pid>.record: pid, QueryPerformanceCounter at start, own path, working folder,
// command line, the arguments as the C runtime parsed them, the environment, the kinds of the
// standard handles, whether it has a console window and what the handle values named in
// KORVANE_TEST_HANDLES are in it. Each text is hex-encoded UTF-8, one "name value" per line,
// the last line "end". The file appears whole or not at all.
void writeStartRecord(int argc, wchar_t** argv);

// Writes text to <own path>.<pid>.<kind>, whole or not at all.
void writeMarker(const wchar_t* kind, const std::string& text);

// The folder of the stand-in's own file, with a trailing backslash.
std::wstring ownFolder();
