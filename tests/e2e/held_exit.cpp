// Linked only into a test build of the launcher. Once the C runtime's exit has run the
// destructors of the program's static values, it holds the process for a few seconds before the
// exit goes on to end it. Where main returns, that stretch lasts a few microseconds; here a
// worker thread still inside a launch sequence goes on through it for seconds, so a read of
// anything those destructors took shows as a fault or a wrong exit code. (Ended through
// ExitProcess, the program never runs that exit, and so never holds.)
#include <windows.h>

namespace {

struct heldExit {
    heldExit() = default;
    heldExit(const heldExit&) = delete;
    heldExit& operator=(const heldExit&) = delete;
    ~heldExit() { Sleep(3000); }
};

// Built before every value of the default priority, so its destructor runs after all of theirs.
__attribute__((init_priority(101))) heldExit holdAfterTeardown;

} // namespace
