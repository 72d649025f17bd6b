// Where the program's DLLs come from. Both programs are run from folders the player can write
// to (often the download folder), where any DLL lying beside them would otherwise be found
// before the system's own for every DLL that is not one of Windows' known DLLs.
#pragma once

// Restricts every later DLL search of this process to system32, and takes the current folder
// out of it too. Called first in main, before anything that may load a DLL.
void loadDllsFromSystemOnly();
