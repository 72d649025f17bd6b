// portOpen against real loopback sockets.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(PortOpen, ListenerThatNeverAcceptsGivesFalseAfterAQuarterSecond) {
    // A connection to a full backlog neither completes nor fails, so only the probe's own limit
    // of 250 ms ends it. Load can only make a probe slower, so the fastest of a few is the one
    // held to the limit, with room to spare but too little for a limit of twice that.
    fullListener full;
    makeFullListener(full);
    const std::string address = "127.0.0.1:" + std::to_string(full.port);
    double fastestMs = 1e9;
    for (int probe = 0; probe < 3; ++probe) {
        const long long before = qpcNow();
        EXPECT_FALSE(portOpen(address));
        const double ms = qpcMs(before, qpcNow());
        EXPECT_GE(ms, 230.0) << "the probe gave up before its limit";
        fastestMs = std::min(fastestMs, ms);
    }
    EXPECT_LT(fastestMs, 600.0);
}

TEST(PortOpen, RefusedConnectionGivesFalseAtOnce) {
    // A refusal is an answer: waiting out the limit on it would cost every closed address the
    // whole 250 ms and see a tunnel coming up that much later. Load only slows a probe, so the
    // fastest of a few is held to well under the limit.
    struct refusingCase {
        const char* name;
        bool hadListener; // a port just closed rather than one nobody ever listened on
    };
    const refusingCase cases[] = {{"never listened on", false}, {"listener just closed", true}};
    for (const refusingCase& c : cases) {
        const unsigned short port = freeLoopbackPort();
        if (c.hadListener) {
            const uniqueSocket listener = listenOn(port);
            ASSERT_TRUE(portOpen("127.0.0.1:" + std::to_string(port)));
        }
        const std::string address = "127.0.0.1:" + std::to_string(port);
        double fastestMs = 1e9;
        for (int probe = 0; probe < 5; ++probe) {
            const long long before = qpcNow();
            EXPECT_FALSE(portOpen(address)) << c.name;
            fastestMs = std::min(fastestMs, qpcMs(before, qpcNow()));
        }
        EXPECT_LT(fastestMs, 100.0) << c.name << ": the probe waited on a refused connection";
    }
}
