// The launcher is a GUI program: an uncaught exception has no console to print its type to.
// Replacing the C++ runtime's verbose terminate handler with a plain abort keeps its
// demangler and printf machinery (about 60 KiB) out of the program file.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
} // namespace __gnu_cxx
