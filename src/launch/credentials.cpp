#include "launch/credentials.h"

#include <windows.h>

#include "common/handles.h"
#include "common/syserror.h"
#include "common/wintext.h"
#include "launch/envfile.h"

namespace {

// Hands the file's bytes to take chunk by chunk until it returns false or the file ends; a read
// error ends the reading as the end of the file does. The failure to open it, or empty.
template <typename Take> std::string readChunks(const std::string& path, Take take) {
    const uniqueHandle file = ownFile(CreateFileW(
        utf16Ptr(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        return "open " + path + ": " + systemReason(code);
    }
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) ||
            got == 0) {
            break;
        }
        if (!take(std::string_view(chunk.data(), got))) {
            break;
        }
    }
    return {};
}

} // namespace

envResult readEnv(const std::string& path) {
    envReader reader;
    const std::string failure =
        readChunks(path, [&](std::string_view chunk) { return feedEnv(reader, chunk); });
    if (!failure.empty()) {
        return {{}, {}, failure};
    }
    finishEnv(reader);

    const std::optional<tunnelCredentials> credentials = credentialsFrom(reader.table);
    if (!credentials) {
        return {{}, {}, "missing token in " + path};
    }
    return {credentials->clientId, credentials->clientSecret, {}};
}

fileStart readFileStart(const std::string& path, size_t maxBytes) {
    fileStart out;
    out.error = readChunks(path, [&](std::string_view chunk) {
        out.bytes.append(chunk.substr(0, maxBytes - out.bytes.size()));
        return out.bytes.size() < maxBytes;
    });
    return out;
}
