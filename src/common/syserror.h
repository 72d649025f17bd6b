// The system's reason for an error code, formed in this one place.
#pragma once

#include <string>

// US English first, then the system's default language, trailing CR and LF removed;
// "winapi error #N" where the system has no text for the code.
std::string systemReason(unsigned long code);
