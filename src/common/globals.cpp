/*
 * Defines the process-wide values, with the two class objects kept in holders that the exit does
 * not destroy.
 */
#include "common/globals.h"

namespace {

neverDestroyed<std::string> exeDirValue(".");
neverDestroyed<gameConfig> activeConfigValue;

static_assert(std::is_trivially_destructible_v<neverDestroyed<std::string>> &&
                  std::is_trivially_destructible_v<neverDestroyed<gameConfig>>,
              "the holders must leave the exit nothing to destroy");

} // namespace

// Must follow the holders, since initialisation within a file runs in order of definition.
std::string& exeDir = exeDirValue.value();
gameConfig& activeConfig = activeConfigValue.value();
HWND mainWnd = nullptr;
HWND statusLabel = nullptr;
HWND playButton = nullptr;
