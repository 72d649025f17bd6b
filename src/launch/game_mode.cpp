// The build's game. KORVANE_GAME_MODE is a compile-time definition given to this file alone,
// so a build for the other game recompiles nothing else.
#include "launch/profiles.h"

#ifndef KORVANE_GAME_MODE
#error "KORVANE_GAME_MODE must be defined by the build"
#endif

const std::string_view gameMode = KORVANE_GAME_MODE;
