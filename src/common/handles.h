// Owners for system handles, so that each is closed on every way out.
#pragma once

#include <memory>

// winsock2.h goes before windows.h, so that windows.h never brings the old winsock.h.
#include <winsock2.h>

#include <windows.h>

struct handleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// For handles whose empty value is null: processes, threads, attribute lists aside.
using uniqueHandle = std::unique_ptr<void, handleCloser>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE rather than null.
inline uniqueHandle ownFile(HANDLE handle) {
    return uniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct uniqueSocket {
    SOCKET value = INVALID_SOCKET;

    explicit uniqueSocket(SOCKET s) : value(s) {}
    uniqueSocket(const uniqueSocket&) = delete;
    uniqueSocket& operator=(const uniqueSocket&) = delete;
    uniqueSocket(uniqueSocket&& other) noexcept : value(other.value) {
        other.value = INVALID_SOCKET;
    }
    uniqueSocket& operator=(uniqueSocket&& other) noexcept {
        if (this != &other) {
            reset();
            value = other.value;
            other.value = INVALID_SOCKET;
        }
        return *this;
    }
    ~uniqueSocket() { reset(); }

    void reset() {
        if (value != INVALID_SOCKET) {
            closesocket(value);
            value = INVALID_SOCKET;
        }
    }
};
