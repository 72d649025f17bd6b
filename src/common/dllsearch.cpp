#include "common/dllsearch.h"

#include <windows.h>

void loadDllsFromSystemOnly() {
    // Both come from kernel32, which has them on every Windows the tunnel client runs on (10 and
    // later). SetDefaultDllDirectories fails only for flags it does not know, SetDllDirectoryW
    // only when out of memory; either failure leaves the system's ordinary search, the one the
    // program had before, which is no reason to refuse to start.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The searches SetDefaultDllDirectories leaves alone (LoadLibraryExW with
    // LOAD_WITH_ALTERED_SEARCH_PATH, as COM loads in-process servers) lose the current folder.
    SetDllDirectoryW(L"");
}
