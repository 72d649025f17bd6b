// KorvaneCheck.exe with Cloudflare's real tunnel client, in the test bed of tests/edge: the edge
// stand-in plays the service in each of the ways a player's network or token can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <windows.h>

#include "check_support.h"
#include "edge_control.h"
#include "launch/probe.h"
#include "launch/process.h"
#include "launch/tunnel.h"
#include "support.h"

namespace {

// The report must be there within about 30 seconds, also when the edge swallows everything;
// a loaded machine gets a little more.
constexpr unsigned reportLimitMs = 36000;

std::string profileName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

// The edge as each case starts it: every name of the bed resolving, the given mode, no
// requests remembered.
void resetEdge(const std::string& mode) {
    for (const char* name : {"pw", "rf"}) {
        for (const auto& tunnel : profileNamed(name).tunnels) {
            edgeResolve(tunnel.first, true);
        }
    }
    edgeSetMode(mode);
    edgeClearRequests();
}

// A tunnel client of the check's own: the launcher's clients log at the default level.
const char ownClientMark[] = "--loglevel debug";
bool isOwnClient(const processInfo& process) {
    return process.commandLine.find(ownClientMark) != std::string::npos;
}

// The command lines of every process while the check runs, so that a token on any of them,
// however briefly, is seen; and how many could be read, for a watch that read none proves
// nothing.
struct commandLineWatch {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::string> seen;
    bool ownRead = false;      // this test's own command line, in some pass
    size_t mostRead = 0;       // the most command lines one pass read
    size_t mostOwnClients = 0; // the most of the check's own clients one pass found running
    std::thread sampler{[this] {
        while (!stop) {
            std::vector<processInfo> read = commandLines();
            const std::lock_guard<std::mutex> guard(lock);
            mostRead = std::max(mostRead, read.size());
            mostOwnClients =
                std::max(mostOwnClients,
                         static_cast<size_t>(std::count_if(read.begin(), read.end(), isOwnClient)));
            for (processInfo& process : read) {
                ownRead = ownRead || process.pid == GetCurrentProcessId();
                if (std::find(seen.begin(), seen.end(), process.commandLine) == seen.end()) {
                    seen.push_back(std::move(process.commandLine));
                }
            }
            Sleep(50);
        }
    }};
    std::vector<std::string> finish() {
        stop = true;
        sampler.join();
        return seen;
    }
    ~commandLineWatch() {
        if (sampler.joinable()) {
            finish();
        }
    }
};

struct checkRun {
    std::string report;
    std::vector<std::string> lines;
    double seconds = 0; // from the check's start to its result line
    std::vector<std::string> commandLines;
    size_t mostOwnClientsAtOnce = 0;
    std::vector<std::string> progress; // the last lines seen before the result
};

checkRun runCheck(const checkInstall& install) {
    checkRun run;
    commandLineWatch watch;
    const long long started = qpcNow();
    const runningCheck check = startCheck(install);
    const checkWindow& window = check.window;
    EXPECT_NE(window.main, nullptr) << "no check window";
    if (window.main == nullptr) {
        return run;
    }
    run.report = waitForResult(window, reportLimitMs, &run.progress);
    run.seconds = qpcMs(started, qpcNow()) / 1000;
    run.lines = reportLines(run.report);
    run.commandLines = watch.finish();
    run.mostOwnClientsAtOnce = watch.mostOwnClients;
    // At least this test's own command line and one other process's were read.
    EXPECT_TRUE(watch.ownRead) << "the test's own command line was never read";
    EXPECT_GT(watch.mostRead, 1u) << "command lines read in one pass";
    EXPECT_FALSE(run.report.empty())
        << "no result line within " << reportLimitMs / 1000 << " s: " << windowText(window.report);
    expectNoToken(run.report);
    for (const std::string& line : run.commandLines) {
        expectNoToken(line);
    }
    return run;
}

// The check's own clients: started for a hostname with a port other than the profile's.
std::vector<std::string> ownClientLines(const std::vector<std::string>& lines,
                                        const launcherProfile& profile) {
    std::vector<std::string> own;
    for (const std::string& line : lines) {
        if (line.find("cloudflared.exe") == std::string::npos ||
            line.find("access tcp --hostname ") == std::string::npos) {
            continue;
        }
        bool profilePort = false;
        for (const auto& tunnel : profile.tunnels) {
            profilePort = profilePort || line.find("--url " + tunnel.second) != std::string::npos;
        }
        if (!profilePort) {
            own.push_back(line);
        }
    }
    return own;
}

std::vector<processInfo> ownClientsRunning() {
    return processesWith(ownClientMark);
}

// Any left is stopped, so that it spoils no later case.
void expectNoOwnClientLeft() {
    std::vector<processInfo> left;
    EXPECT_TRUE(waitUntil(
        [&] {
            left = ownClientsRunning();
            return left.empty();
        },
        5000))
        << "a tunnel client of the check's still runs: "
        << (left.empty() ? std::string("(none)") : left.front().commandLine);
    for (const processInfo& client : left) {
        stopProcess(client.pid);
    }
}

class CheckRealClient : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (realClientPath().empty()) {
            GTEST_SKIP() << skipWithoutClient;
        }
    }
    const launcherProfile& profile = profileNamed(GetParam());
};

} // namespace

TEST_P(CheckRealClient, GoodInstallationGivesEveryLineOk) {
    resetEdge("accept");
    checkInstall install{profile, clientKind::realOne};
    const checkRun run = runCheck(install);
    ASSERT_EQ(run.lines.size(), expectedLineCount(profile)) << run.report;
    for (size_t i = 0; i + 1 < run.lines.size(); ++i) {
        EXPECT_EQ(run.lines[i].rfind("[ok] ", 0), 0u) << run.lines[i];
    }
    EXPECT_EQ(run.lines.back(), "Result: all good: tunnel.env, cloudflared.exe and the connection "
                                "to the game service work.");
    for (const auto& tunnel : profile.tunnels) {
        EXPECT_EQ(lineAbout(run.lines, tunnel.first),
                  "[ok] " + tunnel.first +
                      ": reached the game service (the connection was accepted and held for 5 s).");
    }
    EXPECT_LE(run.seconds, 30.0);

    // The edge saw one upgrade per hostname (side by side, so in any order), with the token,
    // accepted.
    const std::vector<edgeRequest> requests = edgeRequests();
    ASSERT_EQ(requests.size(), profile.tunnels.size());
    for (const auto& tunnel : profile.tunnels) {
        const auto request =
            std::find_if(requests.begin(), requests.end(),
                         [&](const edgeRequest& r) { return r.host == tunnel.first; });
        ASSERT_NE(request, requests.end()) << "no upgrade for " << tunnel.first;
        EXPECT_EQ(request->id, fixtureClientId);
        EXPECT_EQ(request->secret, fixtureClientSecret);
        EXPECT_EQ(request->status, 101);
    }
    // Its clients ran on ports of their own, one per hostname, none a profile's, and are gone.
    const std::vector<std::string> own = ownClientLines(run.commandLines, profile);
    EXPECT_EQ(own.size(), profile.tunnels.size());
    std::set<std::string> addresses;
    for (const std::string& line : own) {
        const size_t at = line.find("--url ");
        addresses.insert(at == std::string::npos ? line
                                                 : line.substr(at, line.find(' ', at + 6) - at));
    }
    EXPECT_EQ(addresses.size(), profile.tunnels.size())
        << "the check's clients shared a port: " << testing::PrintToString(own);
    for (const auto& tunnel : profile.tunnels) {
        EXPECT_FALSE(portOpen(tunnel.second)) << "something listens on " << tunnel.second;
    }
    expectNoOwnClientLeft();
}

TEST_P(CheckRealClient, ClientsAlreadyUpAndOtherListenersAreReportedAndLeftRunning) {
    resetEdge("accept");
    checkInstall install{profile, clientKind::realOne};
    const auto& [hostname, address] = profile.tunnels[0];
    // Whatever happens, no client of the test's stays on the profile's port.
    struct clientsEnder {
        std::string address;
        ~clientsEnder() {
            for (const processInfo& client : processesWith("--url " + address)) {
                stopProcess(client.pid);
            }
        }
    } ender{address};
    // The first address held by a client as the launcher starts it, any second by a plain
    // listener.
    const std::optional<std::string> failure = startProcessAgainIfWineRefused(
        tunnelStart(install.tunnelClient, hostname, address, install.dir, fixtureClientId,
                    fixtureClientSecret));
    ASSERT_FALSE(failure) << *failure;
    std::vector<processInfo> launcherClient;
    ASSERT_TRUE(waitUntil(
        [&] {
            launcherClient = processesWith("--url " + address);
            return !launcherClient.empty() && portOpen(address);
        },
        15000))
        << "the launcher's client did not open " << address;
    std::optional<uniqueSocket> listener;
    if (profile.tunnels.size() > 1) {
        listener.emplace(listenOn(portOf(profile.tunnels[1].second)));
    }

    const checkRun run = runCheck(install);
    for (const auto& tunnel : profile.tunnels) {
        EXPECT_EQ(lineAbout(run.lines, tunnel.second)
                      .rfind("[warn] " + tunnel.second + ": in use now", 0),
                  0u)
            << run.report;
        EXPECT_EQ(lineAbout(run.lines, tunnel.first).rfind("[ok] " + tunnel.first + ": reached", 0),
                  0u)
            << run.report;
    }
    EXPECT_EQ(run.lines.back(), "Result: nothing to fix found; read the [warn] lines above.");

    // Untouched: the same client process still there and listening, the listener too.
    EXPECT_TRUE(processRunning(launcherClient.front().pid));
    EXPECT_TRUE(portOpen(address));
    if (listener) {
        EXPECT_TRUE(portOpen(profile.tunnels[1].second));
    }
    expectNoOwnClientLeft();
}

TEST_P(CheckRealClient, ClosingTheWindowMidCheckEndsEveryOwnClient) {
    // Closed once the first client runs (the others may be starting that moment), and once
    // every hostname's client runs at the same time.
    std::vector<size_t> closeAt = {1};
    if (profile.tunnels.size() > 1) {
        closeAt.push_back(profile.tunnels.size());
    }
    for (const size_t running : closeAt) {
        SCOPED_TRACE("closed with " + std::to_string(running) + " own client(s) running");
        resetEdge("silent");
        checkInstall install{profile, clientKind::realOne};
        const runningCheck check = startCheck(install);
        ASSERT_NE(check.window.main, nullptr) << "no check window";
        ASSERT_TRUE(waitUntil([&] { return ownClientsRunning().size() >= running; }, 20000))
            << "the check never ran " << running
            << " client(s) of its own at once: " << windowText(check.window.report);
        ASSERT_TRUE(postClose(check.window.main));
        EXPECT_TRUE(waitForExit(check.process, 10000)) << "the check did not end";
        expectNoOwnClientLeft();
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, CheckRealClient, testing::Values("pw", "rf"), profileName);

namespace {

// The edge mode of a case: a good installation, or a silent edge, where every connection check
// takes its whole time.
class CheckHostnamesSideBySide : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (realClientPath().empty()) {
            GTEST_SKIP() << skipWithoutClient;
        }
    }
};

checkRun runCheckFor(const launcherProfile& profile, const std::string& mode) {
    resetEdge(mode);
    checkInstall install{profile, clientKind::realOne};
    return runCheck(install);
}

} // namespace

TEST_P(CheckHostnamesSideBySide, TwoHostnamesTakeAboutAsLongAsOneAndKeepTheirOrder) {
    const launcherProfile& pw = profileNamed("pw");
    const launcherProfile& rf = profileNamed("rf");
    ASSERT_EQ(pw.tunnels.size(), 1u);
    ASSERT_EQ(rf.tunnels.size(), 2u);
    const checkRun one = runCheckFor(pw, GetParam());
    const checkRun both = runCheckFor(rf, GetParam());
    ASSERT_EQ(one.lines.size(), expectedLineCount(pw)) << one.report;
    ASSERT_EQ(both.lines.size(), expectedLineCount(rf)) << both.report;

    // After tunnel.env, cloudflared.exe and the addresses, one line per hostname in the
    // profile's order, whichever finished first.
    const size_t firstHostnameLine = 2 + rf.tunnels.size();
    for (size_t i = 0; i < rf.tunnels.size(); ++i) {
        const std::string& line = both.lines[firstHostnameLine + i];
        EXPECT_NE(line.find("] " + rf.tunnels[i].first + ": "), std::string::npos)
            << "line " << firstHostnameLine + i << " is not about " << rf.tunnels[i].first << ": "
            << line;
    }
    EXPECT_EQ(both.mostOwnClientsAtOnce, rf.tunnels.size())
        << "the check's clients for rf's hostnames never ran at the same time";
    EXPECT_EQ(one.mostOwnClientsAtOnce, 1u);

    // One after the other, the two hostnames take about twice one's time; side by side about
    // as long. Measured in one run, so that a loaded machine slows both alike.
    const double ratio = both.seconds / one.seconds;
    EXPECT_LE(ratio, 1.5) << "rf's report took " << both.seconds << " s, pw's " << one.seconds
                          << " s";
    std::printf("report times (%s): rf %.1f s, pw %.1f s, ratio %.2f\n", GetParam().c_str(),
                both.seconds, one.seconds, ratio);
}

INSTANTIATE_TEST_SUITE_P(EdgeModes, CheckHostnamesSideBySide, testing::Values("accept", "silent"),
                         profileName);

namespace {

struct edgeCase {
    const char* name;
    std::string mode;
    bool resolves;
    std::string verdict; // what each hostname's line says after "[fail] <hostname>: "
    int edgeStatus;      // what the edge answered each upgrade; 0 for none made
};

void PrintTo(const edgeCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckAgainstFailingEdge : public testing::TestWithParam<std::tuple<std::string, edgeCase>> {
  protected:
    void SetUp() override {
        if (realClientPath().empty()) {
            GTEST_SKIP() << skipWithoutClient;
        }
    }
    const launcherProfile& profile = profileNamed(std::get<0>(GetParam()));
    const edgeCase& c = std::get<1>(GetParam());
};

} // namespace

TEST_P(CheckAgainstFailingEdge, EachHostnameNamesTheFaultWithinTheTimeLimit) {
    resetEdge(c.mode);
    for (const auto& tunnel : profile.tunnels) {
        edgeResolve(tunnel.first, c.resolves);
    }
    checkInstall install{profile, clientKind::realOne};
    const checkRun run = runCheck(install);
    ASSERT_EQ(run.lines.size(), expectedLineCount(profile)) << run.report;
    EXPECT_EQ(lineAbout(run.lines, "tunnel.env").rfind("[ok] ", 0), 0u) << run.report;
    EXPECT_EQ(lineAbout(run.lines, "cloudflared.exe").rfind("[ok] ", 0), 0u) << run.report;
    for (const auto& tunnel : profile.tunnels) {
        const std::string verdict = filledIn(c.verdict, "@HOST@", tunnel.first);
        const std::string line = lineAbout(run.lines, tunnel.first);
        // The verdict up to its details in brackets or else its "What to do".
        const size_t verdictEnd = std::min(line.find(" ("), line.find(". What to do: "));
        EXPECT_EQ(line.substr(0, verdictEnd), "[fail] " + tunnel.first + ": " + verdict) << line;
    }
    const std::string first = lineAbout(run.lines, profile.tunnels[0].first);
    EXPECT_EQ(run.lines.back(),
              "Result: fix this first: " + profile.tunnels[0].first + ": " + todoOf(first))
        << run.report;
    EXPECT_LE(run.seconds, 30.0) << "the whole report took " << run.seconds << " s";
    // The connection checks name themselves while they run: they take seconds when the edge
    // is silent.
    if (c.mode == "silent") {
        const std::string expected =
            profile.tunnels.size() == 1
                ? "Checking the connection to " + profile.tunnels[0].first + " (up to 16 s)..."
                : "Checking the connections to " + profile.tunnels[0].first + " and " +
                      profile.tunnels[1].first + " side by side (up to 16 s)...";
        EXPECT_NE(std::find(run.progress.begin(), run.progress.end(), expected), run.progress.end())
            << "no progress line \"" << expected
            << "\" among: " << testing::PrintToString(run.progress);
    }
    const std::vector<edgeRequest> requests = edgeRequests();
    if (c.edgeStatus != 0) {
        ASSERT_EQ(requests.size(), profile.tunnels.size());
        for (const edgeRequest& request : requests) {
            EXPECT_EQ(request.status, c.edgeStatus);
        }
    } else {
        EXPECT_TRUE(requests.empty());
    }
    expectNoOwnClientLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAgainstFailingEdge,
    testing::Combine(
        testing::Values("pw", "rf"),
        testing::Values(
            edgeCase{"Refused", "refuse", true,
                     "refused by the service: it does not accept the access token in tunnel.env",
                     403},
            edgeCase{"NoEdge", "absent", true, "no connection to the service", 0},
            edgeCase{"NameDoesNotResolve", "accept", false, "the name @HOST@ does not resolve", 0},
            edgeCase{"UntrustedCertificate", "untrusted", true,
                     "the secure connection shows a certificate the tunnel client does not "
                     "trust, as when an antivirus program or a proxy inspects secure connections",
                     0},
            edgeCase{"SilentEdge", "silent", true, "no answer from the service within 5 s", 0},
            // The client closes the check's connection in an orderly way and logs why only at
            // debug level: the service took the connection, and the close is no answer.
            edgeCase{"ClosedAtOnce", "close", true,
                     "the service accepted the connection but closed it at once", 101})),
    [](const testing::TestParamInfo<std::tuple<std::string, edgeCase>>& info) {
        return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });
