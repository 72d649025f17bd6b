// The owner of a file descriptor on the host, the twin of uniqueHandle and uniqueSocket
// (handles.h), so that each is closed on every way out.
#pragma once

#include <unistd.h>

struct uniqueFd {
    int value = -1;

    uniqueFd() = default;
    explicit uniqueFd(int fd) : value(fd) {}
    uniqueFd(const uniqueFd&) = delete;
    uniqueFd& operator=(const uniqueFd&) = delete;
    uniqueFd(uniqueFd&& other) noexcept : value(other.value) { other.value = -1; }
    uniqueFd& operator=(uniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            value = other.value;
            other.value = -1;
        }
        return *this;
    }
    ~uniqueFd() { reset(); }

    void reset() {
        if (value >= 0) {
            close(value);
            value = -1;
        }
    }
};
