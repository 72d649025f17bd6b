// Whether a file is a program a 64-bit Windows starts, judged on its headers. Free of
// <windows.h>: the release tool checks the tunnel client it packs, KorvaneCheck.exe the one a
// player has.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// bytes is the file from its start (the DOS and PE headers suffice). What keeps it from being
// an x86-64 Windows program, in words an operator or player can act on; nullopt when nothing.
std::optional<std::string> programProblem(std::string_view bytes);
