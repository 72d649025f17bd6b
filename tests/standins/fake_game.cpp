// Stands in for the game client, a GUI-subsystem program: records how it was started and
// ends at once.
#include "record.h"

int wmain(int argc, wchar_t** argv) {
    writeStartRecord(argc, argv);
    return 0;
}
