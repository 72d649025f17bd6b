// What "Play Game" does: tunnels up, then the game.
#pragma once

#include <string_view>

// Time each local address is given to open, and the pause between its probes.
constexpr unsigned tunnelWaitMs = 8000;
constexpr unsigned probePauseMs = 150;

// Runs on a worker thread of its own, one per click; reports through the status line and
// error boxes, and leaves the Play button enabled on every way out.
void launchGame();

void setStatus(std::string_view text);
