// The first start-up step: where the program lives and which profile it runs.
#pragma once

#include <string>

// The running program's own path, read without a size limit; empty if the system gives none.
std::string programPath();

// Sets exeDir, then activeConfig.
void loadProfile();
