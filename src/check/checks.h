// The connection check's steps, run in order on a worker thread, the hostnames side by side on
// threads of their own; each ends within its limit.
#pragma once

#include <vector>

#include "check/report.h"

// Runs every check, showing the report as it grows (showReport, check_window.h) below the
// lines given, and offers to end the old tunnel clients it found (offerEndingOldClients).
void runChecks(std::vector<checkLine> lines = {});
