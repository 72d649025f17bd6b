// Runs launchGame on a worker while this thread serves a real status line and Play button,
// and records what the player would see: each status text, each enabling of the button, and
// each error box (read off the box itself, then dismissed with OK).
#pragma once

#include <string>
#include <vector>

struct observedRun {
    std::vector<std::string> events; // "status:<text>", "enabled:<0|1>", "box:<text>"
    std::vector<long long> eventQpc; // QueryPerformanceCounter when each event was seen
    std::vector<std::string> boxCaptions;
    bool boxesOwnedByMain = true;
    bool buttonDisabledWhileBox = true;
    unsigned long elapsedMs = 0;
    bool finished = false;
};

// Creates the main window, status line and Play button once and stores them in mainWnd,
// statusLabel and playButton.
void createObservedWindow();

observedRun observeLaunch(unsigned timeoutMs = 60000);

// When the first event that is exactly event was seen (QueryPerformanceCounter), or 0.
long long eventTime(const observedRun& run, const std::string& event);
