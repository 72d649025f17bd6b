#include "launch/profiles.h"

#include "build_settings.h"
#include "common/path.h"

gameConfig rfProfile() {
    return {
        "Korvane - RF Online 2.2.3.2",
        KORVANE_RF_REGISTER_URL,
        {{KORVANE_RF_LOGIN_HOST, "127.0.0.1:27800"}, {KORVANE_RF_WORLD_HOST, "127.0.0.1:27801"}},
        ".",
        "rflauncher.exe",
        {},
    };
}

gameConfig pwProfile() {
    return {
        "Korvane - Perfect World 1.5.5",
        KORVANE_PW_REGISTER_URL,
        {{KORVANE_PW_GAME_HOST, "127.0.0.1:29000"}},
        "element",
        "elementclient.exe",
        {"startbypatcher", "console:1"},
    };
}

gameConfig profileFor(std::string_view mode) {
    return mode == "rf" ? rfProfile() : pwProfile();
}

std::string exeDirFrom(std::string_view programPath) {
    return programPath.empty() ? std::string(".") : parentDir(programPath);
}
