// portOpen against real loopback sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "launch/probe.h"
#include "support.h"

TEST(PortOpen, TrueOnlyWhereSomethingListens) {
    const unsigned short port = freeLoopbackPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_FALSE(portOpen(address)) << "nothing listens yet";
    {
        const uniqueSocket listener = listenOn(port);
        EXPECT_TRUE(portOpen(address));
        EXPECT_TRUE(portOpen(address)) << "each probe's connection is closed again";
    }
    EXPECT_FALSE(portOpen(address)) << "the listener is gone";
}

TEST(PortOpen, MalformedAddressesAreClosed) {
    const unsigned short port = freeLoopbackPort();
    const uniqueSocket listener = listenOn(port);
    const std::string p = std::to_string(port);
    const std::vector<std::string> malformed = {
        "",
        "127.0.0.1",
        "127.0.0.1:",
        ":" + p,
        "127.0.0.1:99999",
        "127.0.0.1:" + p + "x",
        "127.0.0.1:-1",
        "127.0.0.1.5:" + p,
        "localhost:" + p,
        "127.0.0.1 :" + p,
    };
    for (const std::string& address : malformed) {
        EXPECT_FALSE(portOpen(address)) << "'" << address << "'";
    }
    EXPECT_TRUE(portOpen("127.0.0.1:" + p));
}

TEST(PortOpen, ListenerThatNeverAcceptsGivesFalseWithinTheLimit) {
    fullListener full;
    makeFullListener(full);
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(portOpen("127.0.0.1:" + std::to_string(full.port)));
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_GE(took, probeLimitMs - 20);
    EXPECT_LT(took, probeLimitMs + 250);
}
