/*
 * Reads a file in chunks of up to 64 KiB and passes each to take, with the handle closing itself
 * on return.
 */
#include "common/fileread.h"

#include <windows.h>

#include "common/handles.h"
#include "common/syserror.h"
#include "common/wintext.h"

std::string readFileChunks(const std::string& path,
                           const std::function<bool(std::string_view)>& take) {
    // The share flags let others keep writing, renaming or deleting the file meanwhile.
    const uniqueHandle file = ownFile(CreateFileW(
        utf16Ptr(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // Fetched first, as building the message may overwrite the thread's last error.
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
        // The view holds only during this call, because the next read reuses the buffer.
        if (!take(std::string_view(chunk.data(), got))) {
            break;
        }
    }
    return {};
}
