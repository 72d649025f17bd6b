#include "launch/probe.h"

#include <cstring>
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/decimal.h"
#include "common/handles.h"

bool ensureWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

namespace {

// Splits "host:port" or "[v6]:port". Only numeric hosts are taken: a name lookup could not be
// held to the probe's time limit, and local tunnel addresses are never names.
bool resolveNumeric(std::string_view address, sockaddr_storage& out, int& outLength) {
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == address.size()) {
        return false;
    }
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || !parseDecimal(port, 65535)) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(std::string(host).c_str(), std::string(port).c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        return false;
    }
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    outLength = static_cast<int>(found->ai_addrlen);
    freeaddrinfo(found);
    return true;
}

} // namespace

uniqueSocket connectWithin(std::string_view address, unsigned limitMs) {
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    sockaddr_storage target{};
    int targetLength = 0;
    if (!ensureWinsock() || !resolveNumeric(address, target, targetLength)) {
        return uniqueSocket(INVALID_SOCKET);
    }
    uniqueSocket sock(socket(target.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (sock.value == INVALID_SOCKET) {
        return sock;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(sock.value, FIONBIO, &nonBlocking) != 0) {
        return uniqueSocket(INVALID_SOCKET);
    }
    if (connect(sock.value, reinterpret_cast<const sockaddr*>(&target), targetLength) == 0) {
        return sock;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        return uniqueSocket(INVALID_SOCKET);
    }
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return uniqueSocket(INVALID_SOCKET);
        }
        const ULONGLONG leftMs = deadline - now;
        timeval wait{0, static_cast<long>(leftMs * 1000)};
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(sock.value, &writable);
        FD_SET(sock.value, &failed);
        const int ready = select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR || FD_ISSET(sock.value, &failed)) {
            return uniqueSocket(INVALID_SOCKET); // refused or unreachable
        }
        if (FD_ISSET(sock.value, &writable)) {
            return sock;
        }
    }
}

bool portOpen(std::string_view address) {
    return connectWithin(address, probeLimitMs).value != INVALID_SOCKET;
}
