// The DLLs a 64-bit Windows program file names in its import tables, read from the file's
// bytes without loading it.
#pragma once

#include <string>
#include <vector>

struct peImports {
    std::vector<std::string> dlls;        // import directory, in table order
    std::vector<std::string> delayedDlls; // delay-load directory
    std::string error;                    // empty when the file was read whole
};

peImports readImports(const std::string& fileBytes);

// Whether a DLL ships with every Windows installation (name compared without case).
bool isSystemDll(const std::string& name);
