// The connection check's steps, run in order on a worker thread, the hostnames side by side on
// threads of their own; each ends within its limit.
#pragma once

// Limits: cloudflared.exe answering --version; the check's own tunnel client opening its
// local address; the connection to that address made; the connection through it held before
// it counts; the client's word, once the connection is closed, that it had carried it. The
// operator's check on Linux (tools/service_check.cpp) keeps the same.
constexpr unsigned versionLimitMs = 8000;
constexpr unsigned listenLimitMs = 6000;
constexpr unsigned connectLimitMs = 3000;
constexpr unsigned holdMs = 5000;
constexpr unsigned carryWaitMs = 2000;

// Runs every check, showing the report as it grows (showReport, check_window.h).
void runChecks();

// Ends every tunnel client the check runs now, and keeps it from starting any later: the window
// calls it as it closes, so that no client of the check's outlives it.
void endOwnClient();
