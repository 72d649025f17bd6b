// "Play Game" with Cloudflare's real tunnel client instead of the stand-in: what a player's
// machine runs. In the test bed (tests/edge/in-test-network.sh) the client reaches the edge
// stand-in, which echoes what the game sends; the client's path comes from
// KORVANE_TEST_CLOUDFLARED (a path on the machine, not under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <thread>

#include <windows.h>

#include <shellapi.h>

#include "driver.h"
#include "edge_control.h"
#include "install.h"
#include "launch/cmdline.h"
#include "support.h"

namespace {

std::string narrowAll(const wchar_t* text) {
    return narrow(text, static_cast<int>(wcslen(text)));
}

const std::string runningText = "Game running! Tunnel active.";

// Wine's own mapping of a Windows path to a path of this machine, the way back of
// windowsPathOf.
std::string unixPathOf(const std::string& windowsPath) {
    using toUnix = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<toUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (convert == nullptr) {
        throw std::runtime_error("not running under Wine: no wine_get_unix_file_name");
    }
    char* unixPath = convert(widen(windowsPath).c_str());
    if (unixPath == nullptr) {
        throw std::runtime_error("no Unix path for " + windowsPath);
    }
    std::string out = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return out;
}

// Wine starts the machine's own programs as well, though it gives no handle to wait on.
void startUnixProgram(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line = widen(commandLine(program, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!createProcessRetried([&] {
            return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &info) != FALSE;
        })) {
        throw std::runtime_error("cannot run " + program + ": error " +
                                 std::to_string(GetLastError()));
    }
    for (const HANDLE handle : {info.hThread, info.hProcess}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
}

// The real client takes the stand-in's place in the installation as a symbolic link, so it is
// copied nowhere. The link goes through the machine's own rm: Wine's DeleteFileW refuses it
// (it sees the client's read-only mode through the link), and a link left behind would lead a
// later fixture's copy into the client itself.
struct realClientLink {
    std::string link; // the link's path on the machine
    std::string path; // and under Wine

    realClientLink() = default;
    realClientLink(const realClientLink&) = delete;
    realClientLink& operator=(const realClientLink&) = delete;
    ~realClientLink() {
        if (!link.empty()) {
            startUnixProgram("/bin/rm", {"-f", link});
            EXPECT_TRUE(waitUntil([&] { return !pathExists(path); }, 20000, 20))
                << "the link " << link << " is still there";
        }
    }
};

void linkRealClient(const gameInstall& install, realClientLink& out) {
    const std::string target = realClientUnixPath();
    ASSERT_EQ(target.rfind('/', 0), 0u)
        << realClientVariable << " must be an absolute path: " << target;
    ASSERT_TRUE(pathExists(windowsPathOf(target))) << target << " does not exist";
    removeTree(install.tunnelClient);
    ASSERT_FALSE(pathExists(install.tunnelClient));
    const std::string link = unixPathOf(install.dir) + "/cloudflared.exe";
    startUnixProgram("/bin/ln", {"-s", target, link});
    out.link = link;
    out.path = install.tunnelClient;
    ASSERT_TRUE(waitUntil([&] { return pathExists(install.tunnelClient); }, 20000, 20))
        << "ln -s " << target << " " << link << " made nothing";
}

// The tunnel clients started from the installation's cloudflared.exe, still running.
std::vector<processInfo> clientsOf(const gameInstall& install) {
    return processesOfImage(install.tunnelClient);
}

// The clients keep running after the launcher by design; each test stops the ones it started.
struct clientStopper {
    const gameInstall& install;
    ~clientStopper() {
        for (int pass = 0; pass < 2; ++pass) {
            for (const processInfo& client : clientsOf(install)) {
                stopProcess(client.pid);
            }
        }
    }
};

// What each case sets up: an installation of the profile with the real client linked in, its
// launcher started; the clients it starts are stopped, and the link taken away, as it goes.
struct realClientLauncher {
    gameInstall install;
    realClientLink client;
    clientStopper stopper{install};
    runningLauncher launcher;

    explicit realClientLauncher(const launcherProfile& profile) : install(profile) {}
};

// Links the client in and starts the launcher up to its window; check HasFatalFailure() after.
void startWithRealClient(realClientLauncher& run) {
    linkRealClient(run.install, run.client);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    run.launcher = startLauncher(run.install);
    ASSERT_NE(run.launcher.window.main, nullptr) << "no launcher window";
}

// Bytes no reordering, loss or repetition leaves unchanged.
std::string patternBytes(size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

// Writes the pieces in turn to address, one send each, while reading back as many bytes as
// were written: what came back, short when the connection closed or went quiet for 30 s.
std::string throughTunnel(const std::string& address, const std::vector<std::string>& pieces) {
    const uniqueSocket connection = connectTcp(address, 10000);
    if (connection.value == INVALID_SOCKET) {
        ADD_FAILURE() << "cannot connect to " << address;
        return {};
    }
    const DWORD quietMs = 30000;
    setsockopt(connection.value, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&quietMs),
               sizeof(quietMs));
    size_t total = 0;
    for (const std::string& piece : pieces) {
        total += piece.size();
    }
    std::thread writer([&] {
        for (const std::string& piece : pieces) {
            for (size_t done = 0; done < piece.size();) {
                const int sent = send(connection.value, piece.data() + done,
                                      static_cast<int>(piece.size() - done), 0);
                if (sent <= 0) {
                    return;
                }
                done += static_cast<size_t>(sent);
            }
        }
    });
    std::string back;
    std::vector<char> buffer(1 << 16);
    while (back.size() < total) {
        const int got = recv(connection.value, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (got <= 0) {
            break;
        }
        back.append(buffer.data(), static_cast<size_t>(got));
    }
    shutdown(connection.value, SD_BOTH);
    writer.join();
    return back;
}

// Where two byte strings first differ, for a failure message that does not print them.
std::string firstDifference(const std::string& sent, const std::string& back) {
    size_t at = 0;
    while (at < sent.size() && at < back.size() && sent[at] == back[at]) {
        ++at;
    }
    return "sent " + std::to_string(sent.size()) + " bytes, got " + std::to_string(back.size()) +
           ", first difference at byte " + std::to_string(at);
}

// Small writes one after another, then one of 200 KiB: larger than the 64 KiB a websocket
// message or a socket buffer commonly holds.
std::vector<std::string> gameTraffic(std::uint32_t seed) {
    std::vector<std::string> pieces;
    for (std::uint32_t i = 0; i < 40; ++i) {
        pieces.push_back(patternBytes(1 + (i * 97) % 1500, seed * 100 + i));
    }
    pieces.push_back(patternBytes(200 * 1024, seed * 100 + 99));
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) {
        out += piece;
    }
    return out;
}

// Sends the game's traffic through every tunnel of the profile and checks that it came back
// unchanged, and that it went through the edge: one new session for the hostname carried
// exactly those bytes each way.
void expectTunnelsCarry(const launcherProfile& profile, std::uint32_t seed) {
    for (const auto& [hostname, address] : profile.tunnels) {
        SCOPED_TRACE(hostname + " at " + address);
        const size_t sessionsBefore = edgeTraffic().size();
        const std::vector<std::string> pieces = gameTraffic(seed++);
        const std::string sent = joined(pieces);
        const std::string back = throughTunnel(address, pieces);
        EXPECT_TRUE(back == sent) << firstDifference(sent, back);

        const std::vector<edgeSession> sessions = edgeTraffic();
        int carrying = 0;
        for (size_t i = sessionsBefore; i < sessions.size(); ++i) {
            if (sessions[i].in == 0) {
                continue; // a probe's connection: opened and closed, nothing sent
            }
            ++carrying;
            EXPECT_EQ(sessions[i].host, hostname);
            EXPECT_EQ(sessions[i].in, sent.size());
            EXPECT_EQ(sessions[i].out, sent.size());
            std::cout << "[ edge     ] " << hostname << ": " << sessions[i].messages
                      << " messages, the largest " << sessions[i].largest << " bytes\n";
        }
        EXPECT_EQ(carrying, 1) << "edge sessions that carried the game's bytes";
    }
}

// Every request the edge was sent named one of the profile's hostnames and carried exactly
// tunnel.env's token; each hostname was asked for at least once. Returns the statuses seen.
std::vector<int> expectRequestsCarryTheToken(const launcherProfile& profile) {
    const std::vector<edgeRequest> requests = edgeRequests();
    std::vector<int> statuses;
    for (const edgeRequest& request : requests) {
        const bool known =
            std::any_of(profile.tunnels.begin(), profile.tunnels.end(),
                        [&](const auto& tunnel) { return tunnel.first == request.host; });
        EXPECT_TRUE(known) << "request for " << request.host;
        EXPECT_EQ(request.id, fixtureClientId) << "Cf-Access-Client-Id for " << request.host;
        EXPECT_TRUE(request.secret == fixtureClientSecret)
            << "Cf-Access-Client-Secret for " << request.host << " is not tunnel.env's";
        statuses.push_back(request.status);
    }
    for (const auto& tunnel : profile.tunnels) {
        const bool asked =
            std::any_of(requests.begin(), requests.end(),
                        [&](const edgeRequest& request) { return request.host == tunnel.first; });
        EXPECT_TRUE(asked) << "the edge was never asked for " << tunnel.first;
    }
    return statuses;
}

std::vector<std::string> clientArgs(const std::string& hostname, const std::string& address) {
    return {"access", "tcp", "--hostname", hostname, "--url", address};
}

// A command line split as the system splits it, the program's own name left off.
std::vector<std::string> argumentsOf(const std::string& line) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(widen(line).c_str(), &count);
    std::vector<std::string> out;
    for (int i = 1; argv != nullptr && i < count; ++i) {
        out.push_back(narrowAll(argv[i]));
    }
    LocalFree(argv);
    return out;
}

// Exactly one running client per tunnel, started with that tunnel's arguments; their ids.
std::vector<DWORD> expectOneClientPerTunnel(const gameInstall& install,
                                            const launcherProfile& profile) {
    const std::vector<processInfo> clients = clientsOf(install);
    for (const processInfo& client : clients) {
        EXPECT_TRUE(client.commandLineRead) << "cannot read the command line of " << client.pid;
    }
    std::vector<DWORD> pids;
    for (const auto& [hostname, address] : profile.tunnels) {
        const std::vector<std::string> expected = clientArgs(hostname, address);
        int found = 0;
        for (const processInfo& client : clients) {
            if (argumentsOf(client.commandLine) == expected) {
                ++found;
                pids.push_back(client.pid);
            }
        }
        EXPECT_EQ(found, 1) << "clients for " << hostname << " at " << address;
    }
    EXPECT_EQ(clients.size(), profile.tunnels.size()) << "tunnel clients running";
    return pids;
}

// No command line that can be read holds the token; this test's own must read as the system
// gives it, or the check would prove nothing.
void expectTokenOnNoCommandLine() {
    int read = 0;
    for (const processInfo& process : runningProcesses()) {
        if (process.pid == GetCurrentProcessId()) {
            ASSERT_TRUE(process.commandLineRead);
            EXPECT_EQ(process.commandLine, narrowAll(GetCommandLineW()));
        }
        if (process.commandLineRead) {
            ++read;
            SCOPED_TRACE(process.exe + " (" + std::to_string(process.pid) + ")");
            expectNoToken(process.commandLine);
        }
    }
    EXPECT_GT(read, 1) << "command lines read";
}

// Presses Play and waits for the run to end: the game's start (its games-th record) or an
// error box. Whether an error box showed; when the box names Wine's refusal to start a
// program, refused is set too, and the case is to end at once to be run again.
bool playUntilGameOrBox(const realClientLauncher& run, size_t games, bool& refused) {
    const runningLauncher& launcher = run.launcher;
    EXPECT_TRUE(pressButton(launcher.window.play));
    waitUntil(
        [&] {
            return readRecords(run.install.gameExe).size() >= games ||
                   !topWindowsOf(launcher.process.pid, L"#32770").empty();
        },
        60000, 50);
    // The status follows the game's start.
    waitUntil([&] { return windowText(launcher.window.status) == runningText; }, 5000);
    const bool box = !topWindowsOf(launcher.process.pid, L"#32770").empty();
    if (showsWineRefusal(launcher.process.pid)) {
        refused = true;
    }
    return box;
}

// Sets run up and presses Play once, up to the game's start or an error box: whether a box
// showed. The case is to end at once when refused is set or a fatal failure came.
bool startAndPlay(realClientLauncher& run, bool& refused) {
    startWithRealClient(run);
    if (testing::Test::HasFatalFailure()) {
        return false;
    }
    return playUntilGameOrBox(run, 1, refused);
}

// Milliseconds from connecting to address (and sending a little) until the other side closed
// the connection, in order or by reset; -1 if it stayed open for limitMs.
double msUntilClosed(const std::string& address, unsigned limitMs) {
    const long long start = qpcNow();
    const uniqueSocket connection = connectTcp(address, 10000);
    if (connection.value == INVALID_SOCKET) {
        ADD_FAILURE() << "cannot connect to " << address;
        return -1;
    }
    const DWORD waitMs = limitMs;
    setsockopt(connection.value, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs),
               sizeof(waitMs));
    const std::string hello = patternBytes(512, 7);
    send(connection.value, hello.data(), static_cast<int>(hello.size()), 0);
    char buffer[4096];
    for (;;) {
        const int got = recv(connection.value, buffer, sizeof(buffer), 0);
        if (got > 0) {
            continue;
        }
        if (got < 0 && WSAGetLastError() == WSAETIMEDOUT) {
            return -1;
        }
        return qpcMs(start, qpcNow());
    }
}

class RealClient : public testing::TestWithParam<std::string> {
  protected:
    const launcherProfile& profile = profileNamed(GetParam());

    void SetUp() override {
        if (realClientUnixPath().empty()) {
            GTEST_SKIP() << skipWithoutClient
                         << ": it names the real cloudflared.exe these tests run";
        }
        for (const auto& tunnel : profile.tunnels) {
            ASSERT_FALSE(portInUse(portOf(tunnel.second)))
                << tunnel.second << " is in use by another program";
        }
    }
};

// The bed's edge, in the state each test expects to find.
class RealClientRun : public RealClient {
  protected:
    void SetUp() override {
        RealClient::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        edgeSetMode("accept");
        edgeClearRequests();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            edgeSetMode("accept");
        }
    }
};

} // namespace

TEST_P(RealClientRun, PlayStartsOneClientPerTunnelThatCarriesTheGamesBytes) {
    allowOneWineRefusal([&](bool& refused) {
        realClientLauncher run(profile);
        const bool box = startAndPlay(run, refused);
        if (refused || HasFatalFailure()) {
            return;
        }
        EXPECT_FALSE(box) << "an error box showed";
        EXPECT_EQ(windowText(run.launcher.window.status), runningText);
        EXPECT_EQ(readRecords(run.install.gameExe).size(), 1u);

        expectOneClientPerTunnel(run.install, profile);
        expectTokenOnNoCommandLine();
        expectTunnelsCarry(profile, 1);
        for (const int status : expectRequestsCarryTheToken(profile)) {
            EXPECT_EQ(status, 101);
        }
    });
}

TEST_P(RealClientRun, SecondPlayStartsNoClientAndTheClientsOutliveTheLauncher) {
    allowOneWineRefusal([&](bool& refused) {
        realClientLauncher run(profile);
        const bool firstBox = startAndPlay(run, refused);
        if (refused || HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(firstBox) << "an error box showed";
        std::vector<DWORD> first = expectOneClientPerTunnel(run.install, profile);

        // The tunnels are up: the second run starts the game alone.
        const bool secondBox = playUntilGameOrBox(run, 2, refused);
        if (refused) {
            return;
        }
        EXPECT_FALSE(secondBox) << "an error box showed";
        EXPECT_EQ(readRecords(run.install.gameExe).size(), 2u);
        EXPECT_EQ(windowText(run.launcher.window.status), runningText);
        std::vector<DWORD> second = expectOneClientPerTunnel(run.install, profile);
        std::sort(first.begin(), first.end());
        std::sort(second.begin(), second.end());
        EXPECT_EQ(second, first) << "the second run changed the running clients";

        ASSERT_TRUE(postClose(run.launcher.window.main));
        ASSERT_TRUE(waitForExit(run.launcher.process, 15000)) << "the launcher did not close";
        for (const DWORD pid : first) {
            EXPECT_TRUE(processRunning(pid)) << "client " << pid << " ended with the launcher";
        }
        expectTunnelsCarry(profile, 11);
    });
}

// A token Access refuses, and an edge that cannot be reached: the launcher sees only that the
// client listens, so the run ends as a good one does; the client then closes each connection
// the game makes.
TEST_P(RealClientRun, RefusedTokenOrAbsentEdgeShowsARunningGameWhoseConnectionsClose) {
    // Seen within 20 ms even on a loaded machine; the guide tells players the game loses its
    // connection at once, so a client that held it for seconds would make that untrue.
    const unsigned limitMs = 5000;
    for (const char* mode : {"refuse", "absent"}) {
        SCOPED_TRACE(std::string("edge mode ") + mode);
        allowOneWineRefusal([&](bool& refused) {
            edgeSetMode(mode);
            edgeClearRequests();
            realClientLauncher run(profile);
            const bool box = startAndPlay(run, refused);
            if (refused || HasFatalFailure()) {
                return;
            }
            EXPECT_FALSE(box) << "an error box showed";
            EXPECT_EQ(windowText(run.launcher.window.status), runningText);
            expectOneClientPerTunnel(run.install, profile);

            for (const auto& [hostname, address] : profile.tunnels) {
                const double closedMs = msUntilClosed(address, limitMs);
                std::cout << "[ closed   ] " << mode << " " << hostname << ": "
                          << (closedMs < 0 ? std::string("still open")
                                           : std::to_string(static_cast<int>(closedMs)) + " ms")
                          << "\n";
                EXPECT_GE(closedMs, 0) << address << " stayed open for " << limitMs << " ms";
            }
            if (std::string(mode) == "refuse") {
                for (const int status : expectRequestsCarryTheToken(profile)) {
                    EXPECT_EQ(status, 403);
                }
            } else {
                EXPECT_TRUE(edgeRequests().empty()) << "an absent edge was asked";
            }
            // Sessions of the tests before (their clients stopped) may take a moment to close.
            EXPECT_TRUE(waitUntil([] { return edgeSessions().open == 0; }, 10000, 100))
                << "a websocket session opened";
            edgeSetMode("accept");
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, RealClientRun, testing::Values("pw", "rf"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// Outside the bed, in the prefix without bcryptprimitives.dll: the client ends at once and
// never listens, as on a Windows whose system lacks what the client needs.
using RealClientCannotListen = RealClient;

TEST_P(RealClientCannotListen, PlaySaysTheTunnelTimedOutAndNamesItsServer) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_FALSE(pathExists(narrow(system, static_cast<int>(length)) + "\\bcryptprimitives.dll"))
        << "this prefix has bcryptprimitives.dll, so the client would listen";
    const auto& [firstHost, firstAddress] = profile.tunnels.front();
    allowOneWineRefusal([&](bool& refused) {
        realClientLauncher run(profile);
        startWithRealClient(run);
        ASSERT_FALSE(HasFatalFailure());

        ASSERT_TRUE(pressButton(run.launcher.window.play));
        const messageBox box = waitForMessageBox(run.launcher.process.pid, 60000);
        // The profile ports are shared with every program outside a bed, so say whether one
        // of them took a port that the dead client never opened.
        ASSERT_NE(box.window, nullptr)
            << "no error box; status \"" << windowText(run.launcher.window.status) << "\""
            << (clientsOf(run.install).empty() && portInUse(portOf(firstAddress))
                    ? "; another program listens on " + firstAddress
                    : std::string());
        if (refusedByWine(box.text)) {
            refused = true;
            return;
        }
        EXPECT_EQ(windowText(run.launcher.window.status), "Tunnel timed out on " + firstAddress);
        EXPECT_EQ(box.caption, profile.title);
        EXPECT_EQ(box.text, "Could not connect tunnel to " + firstHost);
        EXPECT_TRUE(readRecords(run.install.gameExe).empty()) << "the game started";
        EXPECT_TRUE(clientsOf(run.install).empty()) << "a client is still running";
        EXPECT_TRUE(dismissMessageBox(box, 5000));
    });
}

INSTANTIATE_TEST_SUITE_P(Profiles, RealClientCannotListen, testing::Values("pw", "rf"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
