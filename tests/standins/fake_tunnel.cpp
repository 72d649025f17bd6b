// Stands in for cloudflared.exe: records how it was started, then serves the --url address
// the way the tunnel client does, or fails in the way cloudflared.mode beside it says:
//   listen (default) | never | exit | delay <ms>, and optionally lifetime <seconds>.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>

#include "record.h"

namespace {

struct tunnelMode {
    std::string behaviour = "listen";
    DWORD delayMs = 0;
    DWORD lifetimeMs = 120000; // a stray stand-in never holds a port for long
};

tunnelMode readMode() {
    tunnelMode mode;
    const std::wstring path = ownFolder() + L"cloudflared.mode";
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return mode;
    }
    char word[32];
    while (std::fscanf(file, "%31s", word) == 1) {
        unsigned long value = 0;
        const std::string token = word;
        if (token == "delay" && std::fscanf(file, "%lu", &value) == 1) {
            mode.delayMs = value;
        } else if (token == "lifetime" && std::fscanf(file, "%lu", &value) == 1) {
            mode.lifetimeMs = value * 1000;
        } else {
            mode.behaviour = token;
        }
    }
    std::fclose(file);
    return mode;
}

std::wstring urlArgument(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--url") == 0) {
            return argv[i + 1];
        }
    }
    return {};
}

int serve(const std::wstring& url, DWORD lifetimeMs) {
    const size_t colon = url.rfind(L':');
    if (colon == std::wstring::npos) {
        return 2;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port =
        htons(static_cast<u_short>(std::wcstoul(url.c_str() + colon + 1, nullptr, 10)));
    if (InetPtonW(AF_INET, url.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        return 2;
    }
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        return 4;
    }
    LARGE_INTEGER listening;
    QueryPerformanceCounter(&listening);
    writeMarker(L"listening", std::to_string(listening.QuadPart) + "\n");
    const ULONGLONG end = GetTickCount64() + lifetimeMs;
    while (GetTickCount64() < end) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait{0, 200000};
        if (select(0, &readable, nullptr, nullptr, &wait) > 0) {
            const SOCKET peer = accept(listener, nullptr, nullptr);
            if (peer != INVALID_SOCKET) {
                closesocket(peer);
            }
        }
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    writeStartRecord(argc, argv);
    const tunnelMode mode = readMode();
    if (mode.behaviour == "exit") {
        return 3;
    }
    if (mode.behaviour == "never") {
        Sleep(mode.lifetimeMs);
        return 0;
    }
    Sleep(mode.delayMs);
    return serve(urlArgument(argc, argv), mode.lifetimeMs);
}
