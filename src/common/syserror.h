// The system's reason for an error code, formed in this one place.
#pragma once

#include <string>
#include <vector>

// US English first, then the system's default language, trailing CR and LF removed;
// "winapi error #N" where the system has no text for the code.
std::string systemReason(unsigned long code);

// The system's texts for code as a program may have got them: in US English and in the
// system's own language (the one FormatMessage falls back to), CR and LF removed; each once, and
// none that the system does not have.
std::vector<std::string> systemTextsOf(unsigned long code);
