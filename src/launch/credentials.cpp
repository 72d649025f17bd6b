#include "launch/credentials.h"

#include <windows.h>

#include "common/handles.h"
#include "common/syserror.h"
#include "common/wintext.h"
#include "launch/envfile.h"

envResult readEnv(const std::string& path) {
    const uniqueHandle file = ownFile(CreateFileW(
        utf16Ptr(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        return {{}, {}, "open " + path + ": " + systemReason(code)};
    }

    envReader reader;
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) ||
            got == 0) {
            break; // a read error ends the reading as the end of the file does
        }
        if (!feedEnv(reader, std::string_view(chunk.data(), got))) {
            break;
        }
    }
    finishEnv(reader);

    const std::optional<tunnelCredentials> credentials = credentialsFrom(reader.table);
    if (!credentials) {
        return {{}, {}, "missing token in " + path};
    }
    return {credentials->clientId, credentials->clientSecret, {}};
}
