// The connection check's steps, run in order on a worker thread, the hostnames side by side on
// threads of their own; each ends within its limit.
#pragma once

#include <vector>

#include "check/report.h"

// How long cloudflared.exe may take to answer --version; the limits of a connection check
// are in tunnelcheck/steps.h.
constexpr unsigned versionLimitMs = 8000;

// Runs every check, showing the report as it grows (showReport, check_window.h) below the
// lines given, and offers to end the old tunnel clients it found (offerEndingOldClients).
void runChecks(std::vector<checkLine> lines = {});
