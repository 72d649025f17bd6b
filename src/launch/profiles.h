// The two built-in launch profiles and the build's choice between them.
#pragma once

#include <string_view>

#include "common/game_config.h"

// Fixed by the build; never read at run time.
extern const std::string_view gameMode;

gameConfig rfProfile();
gameConfig pwProfile();

// Exactly "rf" gives the RF Online profile; every other value Perfect World.
gameConfig profileFor(std::string_view mode);

// The folder of the program file at programPath; "." when the system gave no path.
std::string exeDirFrom(std::string_view programPath);
