#include "launch/startup.h"

#include <vector>

#include <windows.h>

#include "common/globals.h"
#include "common/wintext.h"
#include "launch/profiles.h"

std::string programPath() {
    // GetModuleFileNameW truncates silently to the buffer; grow until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return utf8FromWide(buffer.data(), length);
        }
        if (buffer.size() >= 32768 * 2) {
            return {}; // beyond the longest path the system has
        }
        buffer.resize(buffer.size() * 2);
    }
}

void loadProfile() {
    exeDir = exeDirFrom(programPath());
    activeConfig = profileFor(gameMode);
}
