// Whether two environment variable names are one name to the system. Free of <windows.h>.
#pragma once

#include <string_view>

// Windows looks names up without regard to case: it compares them in UTF-16 code unit by code
// unit, each unit upper-cased by its own case table. So "path" is "PATH" and "путь" is "ПУТЬ",
// while "straße" and "STRASSE" stay two names, and so do letters outside the Basic Multilingual
// Plane, whose two surrogate units have no case. The Windows build asks the system; the host
// build applies the same rule with a case table of its own (see envname_host.cpp).
bool sameEnvName(std::string_view a, std::string_view b);
