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
#include <algorithm>
#include <cstdlib>
#include <string>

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
        return noisy(mode.substr(7));
    }
    return noisy(mode);
}
