// On Linux the tunnel client (a Go program) words system errors in Go's own English, which the
// table holds: nothing to ask the system.
#include "tunnelcheck/outcome.h"

void learnSystemErrorWords() {}
