// Stands in for a program under the tunnel client's name that prints what no tunnel client
// would, chosen by KORVANE_NOISY_CLIENT, on its standard error and byte for byte (no text-mode
// line ends):
//   utf16      a line in UTF-16, then exit code 3, whatever its arguments
//   nul        a line with a NUL in it, then exit code 3
//   random     64 KiB of fixed pseudo-random bytes, then exit code 3
//   megabytes  a first line of 4 MiB, then lines up to 16 MiB, then exit code 3
//   version    answers --version with a control byte, a NUL and 1 MiB on its line, then exit
//              code 0; prints nothing and exits 3 for anything else
//   tunnel-*   answers --version as the client does; for anything else does what * says, or
//              for tunnel-token prints the token from its environment, split across two lines
//   tunnel-silent  answers --version as the client does; otherwise listens on its --url
//              address and holds every connection made to it without a word, for 60 s
//   tunnel-late  as tunnel-silent, but it opens its listener only after 2 s and never logs it,
//              as a client held up by a loaded machine or an antivirus scan
//   tunnel-hang-at-rule  answers --version as the client does and "tunnel ... ingress
//              validate" with OK; anything else (an ingress rule) it never answers, for 60 s
//   tunnel-wsarecv-N, tunnel-lookup-N
//              answers --version as the client does; otherwise listens on its --url address
//              and closes every connection made to it, each time logging the error a Go client
//              logs there for Windows error N (a reset read, or a name lookup) in the words
//              this Windows gives for N in its own language, as a Windows without English
//              messages gives them to the client
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <windows.h>

namespace {

void put(const std::string& bytes) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    for (size_t at = 0; at < bytes.size();) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 20));
        if (!WriteFile(error, bytes.data() + at, chunk, &wrote, nullptr) || wrote == 0) {
            return;
        }
        at += wrote;
    }
}

std::string utf16le(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

int noisy(const std::string& mode) {
    if (mode == "utf16") {
        put(utf16le("stand-in: this tunnel client speaks UTF-16\r\n"));
    } else if (mode == "nul") {
        put(std::string("stand-in:\0 a NUL\n", 17));
    } else if (mode == "random") {
        std::string bytes(64 * 1024, '\0');
        unsigned state = 20261231;
        for (char& c : bytes) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 16);
        }
        put(bytes);
    } else if (mode == "megabytes") {
        put("stand-in: " + std::string(4 << 20, 'y') + "\n");
        const std::string line(1023, 'z');
        std::string block;
        for (int i = 0; i < 1024; ++i) {
            block += line + "\n";
        }
        for (int mib = 4; mib < 16; ++mib) {
            put(block);
        }
    } else if (mode == "token") {
        const std::string secret = variable("TUNNEL_SERVICE_TOKEN_SECRET");
        put("stand-in: id " + variable("TUNNEL_SERVICE_TOKEN_ID") + " secret " +
            secret.substr(0, secret.size() / 2) + "\n" + secret.substr(secret.size() / 2) + "\n");
    }
    return 3;
}

// The system's text for code in its own language, without its line end.
std::string systemWords(unsigned long code) {
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, 512, nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
        --length;
    }
    char utf8[2048];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8,
                                         sizeof utf8, nullptr, nullptr);
    return std::string(utf8, size > 0 ? static_cast<size_t>(size) : 0);
}

int failEachConnection(int argc, char** argv, const std::string& form, unsigned long code) {
    std::string url;
    std::string host;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--url") {
            url = argv[i + 1];
        } else if (std::string(argv[i]) == "--hostname") {
            host = argv[i + 1];
        }
    }
    const size_t colon = url.rfind(':');
    if (colon == std::string::npos) {
        return 2;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port =
        htons(static_cast<u_short>(std::strtoul(url.c_str() + colon + 1, nullptr, 10)));
    inet_pton(AF_INET, url.substr(0, colon).c_str(), &address.sin_addr);
    if (form == "late") {
        Sleep(2000);
    }
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        return 4;
    }
    if (form != "late") {
        put("2027-01-03T00:00:00Z INF Start Websocket listener host=" + url + "\n");
    }
    const std::string error =
        form == "wsarecv"
            ? "read tcp 127.0.0.1:50123->104.18.0.1:443: wsarecv: " + systemWords(code)
            : "dial tcp: lookup " + host + ": getaddrinfow: " + systemWords(code);
    const ULONGLONG end = GetTickCount64() + 60000; // a stray stand-in never lives long
    std::vector<SOCKET> held;
    while (GetTickCount64() < end) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait{0, 200000};
        if (select(0, &readable, nullptr, nullptr, &wait) > 0) {
            const SOCKET peer = accept(listener, nullptr, nullptr);
            if (form == "silent" || form == "late") {
                held.push_back(peer);
                continue;
            }
            put("2027-01-03T00:00:01Z ERR failed to connect to origin error=\"" + error +
                "\" originURL=https://" + host + "\n");
            closesocket(peer);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = variable("KORVANE_NOISY_CLIENT");
    const bool askedVersion = argc == 2 && std::string(argv[1]) == "--version";
    if (mode == "version") {
        if (!askedVersion) {
            return 3;
        }
        put(std::string("cloudflared version 2026.8.2\x1B[2J\0", 33) + std::string(1 << 20, 'v') +
            "\n");
        return 0;
    }
    if (mode.rfind("tunnel-", 0) == 0) {
        if (askedVersion) {
            put("cloudflared version 2026.8.2 (stand-in)\n");
            return 0;
        }
        const std::string rest = mode.substr(7);
        if (rest == "hang-at-rule") {
            if (argc >= 2 && std::string(argv[argc - 1]) == "validate") {
                put("OK\n");
                return 0;
            }
            Sleep(60000);
            return 0;
        }
        if (rest == "silent" || rest == "late") {
            return failEachConnection(argc, argv, rest, 0);
        }
        for (const std::string form : {"wsarecv", "lookup"}) {
            if (rest.rfind(form + "-", 0) == 0) {
                return failEachConnection(
                    argc, argv, form, std::strtoul(rest.c_str() + form.size() + 1, nullptr, 10));
            }
        }
        return noisy(rest);
    }
    return noisy(mode);
}
