// The launcher's own reading of a credentials file, for comparing the release's host-built
// check with it: prints "token" when readEnv gives a token the tunnel client can be started
// with, "unusable token" when a value cannot reach the tunnel client's environment (a NUL
// inside), and otherwise readEnv's error. Never prints the values.
#include <iostream>

#include "common/utf.h"
#include "launch/credentials.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: read_env_probe FILE\n";
        return 2;
    }
    const envResult result = readEnv(argv[1]);
    if (!result.error.empty()) {
        std::cout << result.error << "\n";
        return 1;
    }
    if (!toUtf16(result.clientId) || !toUtf16(result.clientSecret)) {
        std::cout << "unusable token\n";
        return 3;
    }
    std::cout << "token\n";
    return 0;
}
