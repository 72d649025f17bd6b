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

#include "check/listeners.h"
#include "check_support.h"
#include "driver.h"
#include "edge_control.h"
#include "install.h"
#include "launch/probe.h"
#include "launch/process.h"
#include "launch/tunnel.h"
#include "support.h"

namespace {

const std::string runningText = "Game running! Tunnel active.";

// The report must be there within about 30 seconds, also when the edge swallows everything;
// a loaded machine gets a little more.
constexpr unsigned reportLimitMs = 36000;

std::string profileName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

// The edge as each case starts it: every name of the bed resolving, any token taken, the given
// mode, no requests remembered.
void resetEdge(const std::string& mode) {
    edgeAcceptAnyToken();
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
    runningCheck check; // still open, ended with the run
    std::string report;
    std::vector<std::string> lines;
    double seconds = 0; // from the check's start to its result line
    std::vector<std::string> commandLines;
    size_t mostOwnClientsAtOnce = 0;
    std::vector<std::string> progress; // the last lines seen before the result
    std::vector<double> progressLeft;  // for each, the seconds from its showing to the result
};

// The check in folder dir, started in root, up to its first report's result line.
checkRun runCheckIn(const std::string& dir, const std::string& root) {
    checkRun run;
    commandLineWatch watch;
    const long long started = qpcNow();
    run.check = startCheckProgram(dir + "\\KorvaneCheck.exe", root);
    const checkWindow& window = run.check.window;
    EXPECT_NE(window.main, nullptr) << "no check window";
    if (window.main == nullptr) {
        return run;
    }
    std::vector<long long> progressSeen;
    run.report = waitForResult(window, reportLimitMs, &run.progress, &progressSeen);
    const long long resultSeen = qpcNow();
    run.seconds = qpcMs(started, resultSeen) / 1000;
    for (const long long seen : progressSeen) {
        run.progressLeft.push_back(qpcMs(seen, resultSeen) / 1000);
    }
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

checkRun runCheck(const checkInstall& install) {
    return runCheckIn(install.dir, install.root);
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

    // The edge saw two upgrades per hostname (side by side, so in any order), with the token,
    // accepted: the check's own question, then its tunnel client's.
    const std::vector<edgeRequest> requests = edgeRequests();
    for (const auto& asked : {checkRequests(requests), clientRequests(requests)}) {
        ASSERT_EQ(asked.size(), profile.tunnels.size());
        for (const auto& tunnel : profile.tunnels) {
            const auto request =
                std::find_if(asked.begin(), asked.end(),
                             [&](const edgeRequest& r) { return r.host == tunnel.first; });
            ASSERT_NE(request, asked.end()) << "no upgrade for " << tunnel.first;
            EXPECT_EQ(request->id, fixtureClientId);
            EXPECT_EQ(request->secret, fixtureClientSecret);
            EXPECT_EQ(request->status, 101);
        }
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
    // The first address held by a client of the folder as the launcher starts it, with the
    // token of tunnel.env; any second by a plain listener of another program.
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
    // The running client reaches the service as the check's own does.
    const std::string clientLine = lineAbout(run.lines, address);
    EXPECT_EQ(clientLine.rfind("[ok] " + address + ": in use", 0), 0u) << run.report;
    EXPECT_NE(clientLine.find("tunnel client of this folder"), std::string::npos) << clientLine;
    EXPECT_NE(clientLine.find("the game's connection through it was held for 5 s: it reaches the "
                              "game service"),
              std::string::npos)
        << clientLine;
    if (listener) {
        const std::string& other = profile.tunnels[1].second;
        EXPECT_EQ(lineAbout(run.lines, other)
                      .rfind("[warn] " + other + ": " + ownListenerWords(portOf(other)) +
                                 "; the launcher starts no tunnel client there",
                             0),
                  0u)
            << run.report;
    }
    for (const auto& tunnel : profile.tunnels) {
        EXPECT_EQ(lineAbout(run.lines, tunnel.first).rfind("[ok] " + tunnel.first + ": reached", 0),
                  0u)
            << run.report;
    }
    EXPECT_EQ(run.lines.back(),
              listener ? "Result: nothing to fix found; read the [warn] lines above."
                       : "Result: all good: tunnel.env, cloudflared.exe and the connection to the "
                         "game service work.");
    EXPECT_FALSE(IsWindowEnabled(run.check.window.endOld))
        << "the client that reaches the service was offered for ending";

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

// A comment after the secret: the launcher sends it as part of the token, the service refuses
// it, and the check points at tunnel.env's line rather than at a replaced token.
TEST_P(CheckRealClient, ATokenWithACommentAfterItIsRefusedAndBlamedOnTunnelEnv) {
    resetEdge("accept");
    edgeAcceptOnlyToken(fixtureClientId, fixtureClientSecret);
    struct anyToken {
        ~anyToken() { edgeAcceptAnyToken(); }
    } reset;
    checkInstall install{profile, clientKind::realOne};
    writeFile(install.envFile, std::string("CF_ACCESS_CLIENT_ID=") + fixtureClientId +
                                   "\nCF_ACCESS_CLIENT_SECRET=" + fixtureClientSecret +
                                   "  # rotated 2027-01-01\n");
    install.snapshot();
    const checkRun run = runCheck(install);
    ASSERT_EQ(run.lines.size(), expectedLineCount(profile)) << run.report;
    EXPECT_EQ(lineAbout(run.lines, "tunnel.env")
                  .rfind("[fail] tunnel.env: the launcher reads a token from it that the service "
                         "cannot accept: line 2: the value of CF_ACCESS_CLIENT_SECRET is no token "
                         "Cloudflare makes: a comment after the value is read as part of it",
                         0),
              0u)
        << run.report;
    for (const auto& tunnel : profile.tunnels) {
        const std::string line = lineAbout(run.lines, tunnel.first);
        EXPECT_EQ(line.rfind("[fail] " + tunnel.first +
                                 ": refused by the service: the token in tunnel.env is no token "
                                 "Cloudflare makes (line 2: ",
                             0),
                  0u)
            << run.report;
        EXPECT_NE(todoOf(line).find("correct tunnel.env as its line above says"), std::string::npos)
            << line;
    }
    EXPECT_EQ(run.lines.back().rfind("Result: fix this first: tunnel.env: ", 0), 0u) << run.report;
    EXPECT_EQ(run.report.find("rotated"), std::string::npos) << run.report;
    // The token as a launcher sends it, refused at the check's own question: no client asked.
    const std::vector<edgeRequest> requests = edgeRequests();
    ASSERT_EQ(checkRequests(requests).size(), profile.tunnels.size());
    EXPECT_TRUE(clientRequests(requests).empty());
    for (const edgeRequest& request : requests) {
        EXPECT_EQ(request.status, 403);
        EXPECT_EQ(request.secret, std::string(fixtureClientSecret) + "  # rotated 2027-01-01");
    }
    expectNoOwnClientLeft();
}

INSTANTIATE_TEST_SUITE_P(Profiles, CheckRealClient, testing::Values("pw", "rf"), profileName);

namespace {

// The token the operator changes to; the fixture's is the one before.
const char newClientId[] = "rotated-client-5";
const char newClientSecret[] = "rotated-secret-9";

void expectNoTokenAtAll(const std::string& text) {
    expectNoToken(text);
    EXPECT_EQ(text.find(newClientId), std::string::npos) << text;
    EXPECT_EQ(text.find(newClientSecret), std::string::npos) << text;
}

// The report after the one shown: once the text has changed and ends in a result again.
std::string waitForNextResult(const checkWindow& window, const std::string& shown) {
    std::string text;
    waitUntil(
        [&] {
            text = windowText(window.report);
            return text != shown && reportLines(text).back().rfind("Result:", 0) == 0;
        },
        reportLimitMs + 10000, 20);
    return reportLines(text).back().rfind("Result:", 0) == 0 && text != shown ? text
                                                                              : std::string();
}

// Bytes sent through address come back from the edge's echo within a few seconds.
bool echoedThrough(const std::string& address) {
    const uniqueSocket connection = connectTcp(address, 10000);
    if (connection.value == INVALID_SOCKET) {
        return false;
    }
    const DWORD waitMs = 10000;
    setsockopt(connection.value, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs),
               sizeof(waitMs));
    const std::string hello = "token change " + address;
    if (send(connection.value, hello.data(), static_cast<int>(hello.size()), 0) !=
        static_cast<int>(hello.size())) {
        return false;
    }
    std::string back;
    char buffer[256];
    while (back.size() < hello.size()) {
        const int got = recv(connection.value, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            return false;
        }
        back.append(buffer, static_cast<size_t>(got));
    }
    return back == hello;
}

// The game's bytes come back through address, and the edge saw the upgrade for them with the
// Client ID id and let it in.
void expectCarriedWith(const std::string& address, const std::string& id) {
    edgeClearRequests();
    EXPECT_TRUE(echoedThrough(address)) << "the game's bytes did not come back through " << address;
    const std::vector<edgeRequest> requests = edgeRequests();
    ASSERT_FALSE(requests.empty()) << "the edge saw no upgrade for " << address;
    EXPECT_EQ(requests.back().id, id);
    EXPECT_EQ(requests.back().status, 101);
}

// The focus of the thread that owns window, which may be another process's.
HWND focusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

void postKey(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

// The installation's launcher started, "Play Game" pressed, and closed again once it says the
// game runs; the clients it started run on.
void playUntilTheGameRuns(const gameInstall& install) {
    const runningLauncher launcher = startLauncher(install);
    ASSERT_NE(launcher.window.main, nullptr) << "no launcher window";
    ASSERT_TRUE(pressButton(launcher.window.play));
    ASSERT_TRUE(waitUntil([&] { return windowText(launcher.window.status) == runningText; }, 60000))
        << "status: " << windowText(launcher.window.status);
}

// Opens the question of "End old tunnel clients" by a posted click, as the box holds the
// button's window procedure until it is answered; the box, its window null when none came.
messageBox openQuestion(const checkRun& run) {
    if (!PostMessageW(run.check.window.endOld, BM_CLICK, 0, 0)) {
        return {};
    }
    return waitForMessageBox(run.check.process.pid, 10000);
}

// Presses the box's button id; whether it was there to press.
bool answerQuestion(const messageBox& box, int id) {
    HWND button = nullptr;
    return waitUntil([&] { return (button = GetDlgItem(box.window, id)) != nullptr; }, 5000) &&
           pressButton(button);
}

// Answers the question of "End old tunnel clients" with Yes: the check runs again, and its new
// report (after, and its lines) has lineCount lines, among them one "[ok] ... ended." per pid,
// each of those clients ended.
void endOldClientsAtYes(const checkRun& run, size_t lineCount,
                        const std::vector<unsigned long>& pids, std::string& after,
                        std::vector<std::string>& afterLines) {
    const messageBox box = openQuestion(run);
    ASSERT_NE(box.window, nullptr) << "no question";
    ASSERT_TRUE(answerQuestion(box, IDYES));
    after = waitForNextResult(run.check.window, run.report);
    ASSERT_FALSE(after.empty()) << "no new report: " << windowText(run.check.window.report);
    expectNoTokenAtAll(after);
    afterLines = reportLines(after);
    EXPECT_EQ(afterLines.size(), lineCount) << after;
    for (const unsigned long pid : pids) {
        EXPECT_EQ(lineAbout(afterLines, "old tunnel client (process " + std::to_string(pid) + ")"),
                  "[ok] old tunnel client (process " + std::to_string(pid) + "): ended.")
            << after;
        EXPECT_FALSE(processRunning(pid)) << "client " << pid << " still runs";
    }
}

// A game folder as a player has it after the launcher's first click: the launcher, the check,
// a copy of the real client and tunnel.env with the fixture's token.
struct tokenChangeInstall {
    gameInstall install;
    std::string check;
    explicit tokenChangeInstall(const launcherProfile& profile,
                                const std::string& folderName = "token change")
        : install(profile, profile.name + " " + folderName) {
        check = install.dir + "\\KorvaneCheck.exe";
        copyFile(testBinDir() + "\\" + checkProgramOf(profile), check);
        copyFile(realClientPath(), install.tunnelClient);
        SetFileAttributesW(widen(install.tunnelClient).c_str(), FILE_ATTRIBUTE_NORMAL);
        install.filesAtStart = listDir(install.dir);
    }
    ~tokenChangeInstall() {
        for (int pass = 0; pass < 2; ++pass) {
            for (const processInfo& client : processesOfImage(install.tunnelClient)) {
                stopProcess(client.pid);
            }
        }
    }
};

class CheckAfterTokenChange : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (realClientPath().empty()) {
            GTEST_SKIP() << skipWithoutClient;
        }
    }
    void TearDown() override {
        if (!IsSkipped()) {
            edgeAcceptAnyToken();
        }
    }
    const launcherProfile& profile = profileNamed(GetParam());
};

} // namespace

TEST_P(CheckAfterTokenChange, TheOldClientsAreNamedAndEndedAtThePlayersWordOnly) {
    resetEdge("accept");
    edgeAcceptOnlyToken(fixtureClientId, fixtureClientSecret);
    tokenChangeInstall folder{profile};
    const gameInstall& install = folder.install;
    const auto& [firstHost, firstAddress] = profile.tunnels[0];
    commandLineWatch watch;

    // Beside the folder's clients: a copy of the client running from another folder, and, for
    // a second address, a listener of another program, which the launcher leaves alone.
    const std::string elsewhere = makeFixtureDir("check-elsewhere");
    struct folderRemover {
        std::string path;
        ~folderRemover() {
            for (const processInfo& client : processesOfImage(path + "\\cloudflared.exe")) {
                stopProcess(client.pid);
            }
            removeTree(path);
        }
    } remover{elsewhere};
    copyFile(realClientPath(), elsewhere + "\\cloudflared.exe");
    SetFileAttributesW(widen(elsewhere + "\\cloudflared.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
    const std::string elsewhereAddress = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    ASSERT_FALSE(startProcessAgainIfWineRefused(tunnelStart(elsewhere + "\\cloudflared.exe",
                                                            firstHost, elsewhereAddress, elsewhere,
                                                            fixtureClientId, fixtureClientSecret)));
    std::optional<uniqueSocket> otherProgram;
    if (profile.tunnels.size() > 1) {
        otherProgram.emplace(listenOn(portOf(profile.tunnels[1].second)));
    }
    const size_t launcherClients = otherProgram ? profile.tunnels.size() - 1 : 1;

    // Token A: the launcher's click starts its clients, through which the game connects.
    playUntilTheGameRuns(install);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(processesOfImage(install.tunnelClient).size(), launcherClients);
    EXPECT_TRUE(echoedThrough(firstAddress)) << "the game's bytes did not come back with token A";
    ASSERT_TRUE(waitUntil([&] { return portOpen(elsewhereAddress); }, 15000));
    const std::vector<processInfo> elsewhereClients =
        processesOfImage(elsewhere + "\\cloudflared.exe");
    ASSERT_EQ(elsewhereClients.size(), 1u);
    // The launcher's clients outlive it, as on a player's machine; the game's stand-in too.
    std::vector<unsigned long> launcherPids;
    for (const processInfo& client : processesOfImage(install.tunnelClient)) {
        launcherPids.push_back(client.pid);
    }

    // The operator changes the token: Access takes only B, and the new package's tunnel.env
    // holds it.
    edgeAcceptOnlyToken(newClientId, newClientSecret);
    writeFile(install.envFile, std::string("CF_ACCESS_CLIENT_ID=") + newClientId +
                                   "\nCF_ACCESS_CLIENT_SECRET=" + newClientSecret + "\n");

    checkRun run = runCheckIn(install.dir, install.root);
    ASSERT_EQ(run.lines.size(), expectedLineCount(profile)) << run.report;
    const std::string oldLine = lineAbout(run.lines, firstAddress);
    EXPECT_EQ(oldLine.rfind("[fail] " + firstAddress + ": ", 0), 0u) << run.report;
    for (const char* part :
         {"does not reach the game service while one started with this tunnel.env does",
          "so it carries an older token or network", "before tunnel.env was last changed at "}) {
        EXPECT_NE(oldLine.find(part), std::string::npos) << "no \"" << part << "\" in " << oldLine;
    }
    EXPECT_EQ(todoOf(oldLine), "end the old tunnel clients (the button below) and press \"Play "
                               "Game\" again.");
    EXPECT_EQ(run.lines.back(), "Result: fix this first: " + firstAddress + ": " + todoOf(oldLine))
        << run.report;
    for (const auto& tunnel : profile.tunnels) {
        EXPECT_EQ(lineAbout(run.lines, tunnel.first).rfind("[ok] " + tunnel.first + ": reached", 0),
                  0u)
            << run.report;
    }
    const checkWindow& window = run.check.window;
    ASSERT_TRUE(IsWindowEnabled(window.endOld)) << "the button is not enabled";

    // By keyboard: Tab from the report to the button, Space presses it; Enter answers the box
    // with its default, No, which ends nothing.
    // The window the player clicks on is active, its report with the keyboard.
    SetForegroundWindow(window.main);
    ASSERT_TRUE(waitUntil([&] { return focusOf(window.main) == window.report; }, 5000))
        << "the report does not have the focus";
    postKey(window.report, VK_TAB);
    ASSERT_TRUE(waitUntil([&] { return focusOf(window.main) == window.endOld; }, 5000))
        << "Tab did not reach the button";
    postKey(window.endOld, VK_SPACE);
    messageBox box = waitForMessageBox(run.check.process.pid, 10000);
    ASSERT_NE(box.window, nullptr) << "no question";
    EXPECT_EQ(box.owner, window.main);
    EXPECT_EQ(box.caption, profile.title + " - connection check");
    EXPECT_EQ(box.text.rfind(launcherClients == 1
                                 ? "End the tunnel client that still carries an old token?"
                                 : "End " + std::to_string(launcherClients) +
                                       " tunnel clients that still carry an old token?",
                             0),
              0u)
        << box.text;
    EXPECT_NE(box.text.find("Program: " + install.tunnelClient), std::string::npos) << box.text;
    expectNoTokenAtAll(box.text);
    postKey(box.window, VK_RETURN);
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(box.window); }, 5000));
    Sleep(1000);
    for (const unsigned long pid : launcherPids) {
        EXPECT_TRUE(processRunning(pid)) << "answered No, yet client " << pid << " ended";
    }
    EXPECT_EQ(windowText(window.report), run.report) << "answered No, yet the check ran again";

    // By mouse: the button, then Yes.
    std::string after;
    std::vector<std::string> afterLines;
    endOldClientsAtYes(run, expectedLineCount(profile) + launcherClients, launcherPids, after,
                       afterLines);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lineAbout(afterLines, firstAddress),
              "[ok] " + firstAddress + ": free; the launcher starts its tunnel client there.")
        << after;
    EXPECT_FALSE(IsWindowEnabled(window.endOld)) << "the button stays enabled";
    // Nothing else was ended: the other folder's client, the other program's listener.
    EXPECT_TRUE(processRunning(elsewhereClients.front().pid)) << "the other folder's client ended";
    EXPECT_TRUE(portOpen(elsewhereAddress));
    if (otherProgram) {
        EXPECT_TRUE(portOpen(profile.tunnels[1].second)) << "the other program's listener is gone";
    }

    // "Play Game" again: new clients with B, through which the game's connection is held.
    playUntilTheGameRuns(install);
    ASSERT_FALSE(HasFatalFailure());
    expectCarriedWith(firstAddress, newClientId);

    for (const std::string& line : watch.finish()) {
        expectNoTokenAtAll(line);
    }
    expectNoTokenAtAll(run.report);
    expectNoOwnClientLeft();
}

namespace {

// The "Program: " lines of the question, in order.
std::vector<std::string> programsIn(const std::string& question) {
    std::vector<std::string> programs;
    for (const std::string& line : reportLines(question)) {
        if (line.rfind("Program: ", 0) == 0) {
            programs.push_back(line.substr(9));
        }
    }
    return programs;
}

// A folder of the test's own with a program in it, removed with every process of that program.
struct programFolder {
    std::string dir;
    std::string program;
    programFolder(const std::string& name, const std::string& source, const std::string& file)
        : dir(makeFixtureDir(name)), program(dir + "\\" + file) {
        copyFile(source, program);
        SetFileAttributesW(widen(program).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    ~programFolder() {
        for (int pass = 0; pass < 2; ++pass) {
            for (const processInfo& process : processesOfImage(program)) {
                stopProcess(process.pid);
            }
        }
        removeTree(dir);
    }
};

} // namespace

// A second copy of the game, whose launcher ran before the token change, still serves the
// profile's addresses with the old token; the check runs in the current folder.
TEST_P(CheckAfterTokenChange, OldClientsOfAnotherFolderAreNamedAndEndedToo) {
    resetEdge("accept");
    edgeAcceptOnlyToken(fixtureClientId, fixtureClientSecret);
    tokenChangeInstall oldCopy{profile, "old copy"};
    tokenChangeInstall current{profile, "current"};
    commandLineWatch watch;

    // Token A: the old copy's launcher starts a client for every address.
    playUntilTheGameRuns(oldCopy.install);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<unsigned long> oldPids;
    for (const processInfo& client : processesOfImage(oldCopy.install.tunnelClient)) {
        oldPids.push_back(client.pid);
    }
    ASSERT_EQ(oldPids.size(), profile.tunnels.size());
    for (const auto& tunnel : profile.tunnels) {
        EXPECT_TRUE(echoedThrough(tunnel.second)) << "no bytes back with token A";
    }

    // The operator changes the token: Access takes only B, the current folder's tunnel.env
    // holds it.
    edgeAcceptOnlyToken(newClientId, newClientSecret);
    writeFile(current.install.envFile, std::string("CF_ACCESS_CLIENT_ID=") + newClientId +
                                           "\nCF_ACCESS_CLIENT_SECRET=" + newClientSecret + "\n");
    // Never offered: a program of another name whose command line names the first address,
    // and a client of a third folder that carries token B.
    const auto& [firstHost, firstAddress] = profile.tunnels[0];
    programFolder helper("check-helper", testBinDir() + "\\fake_tunnel.exe", "tunnelhelper.exe");
    writeFile(helper.dir + "\\cloudflared.mode", "never lifetime 120\n");
    ASSERT_FALSE(startProcessAgainIfWineRefused(
        tunnelStart(helper.program, firstHost, firstAddress, helper.dir, "-", "-")));
    programFolder reaching("check-new-token", realClientPath(), "cloudflared.exe");
    const std::string reachingAddress = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    ASSERT_FALSE(startProcessAgainIfWineRefused(tunnelStart(
        reaching.program, firstHost, reachingAddress, reaching.dir, newClientId, newClientSecret)));
    ASSERT_TRUE(waitUntil([&] { return portOpen(reachingAddress); }, 15000));
    ASSERT_TRUE(waitUntil([&] { return processesOfImage(helper.program).size() == 1; }, 15000));
    const unsigned long helperPid = processesOfImage(helper.program).front().pid;
    const unsigned long reachingPid = processesOfImage(reaching.program).front().pid;
    EXPECT_TRUE(echoedThrough(reachingAddress)) << "the third folder's client does not reach";

    checkRun run = runCheckIn(current.install.dir, current.install.root);
    ASSERT_EQ(run.lines.size(), expectedLineCount(profile)) << run.report;
    for (const auto& tunnel : profile.tunnels) {
        const std::string line = lineAbout(run.lines, tunnel.second);
        EXPECT_EQ(line.rfind("[fail] " + tunnel.second + ": ", 0), 0u) << run.report;
        for (const std::string& part :
             {"the tunnel client " + oldCopy.install.tunnelClient + " of another folder",
              std::string("does not reach the game service while one started with this "
                          "tunnel.env does"),
              std::string("it was started at ")}) {
            EXPECT_NE(line.find(part), std::string::npos) << "no \"" << part << "\" in " << line;
        }
        EXPECT_EQ(todoOf(line), "end the old tunnel clients (the button below) and press \"Play "
                                "Game\" again.");
        EXPECT_EQ(lineAbout(run.lines, tunnel.first).rfind("[ok] " + tunnel.first + ": reached", 0),
                  0u)
            << run.report;
    }
    EXPECT_EQ(run.lines.back(), "Result: fix this first: " + firstAddress + ": " +
                                    todoOf(lineAbout(run.lines, firstAddress)))
        << run.report;
    const checkWindow& window = run.check.window;
    ASSERT_TRUE(IsWindowEnabled(window.endOld)) << "the button is not enabled";

    // The question names the old copy's program once, the count of its clients; No ends
    // nothing.
    messageBox box = openQuestion(run);
    ASSERT_NE(box.window, nullptr) << "no question";
    EXPECT_EQ(box.text.rfind(oldPids.size() == 1
                                 ? "End the tunnel client that still carries an old token?"
                                 : "End " + std::to_string(oldPids.size()) +
                                       " tunnel clients that still carry an old token?",
                             0),
              0u)
        << box.text;
    const std::vector<std::string> named = programsIn(box.text);
    ASSERT_EQ(named.size(), 1u) << box.text;
    EXPECT_TRUE(sameProgramPath(named.front(), oldCopy.install.tunnelClient)) << box.text;
    expectNoTokenAtAll(box.text);
    ASSERT_TRUE(answerQuestion(box, IDNO));
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(box.window); }, 5000));
    Sleep(1000);
    for (const unsigned long pid : oldPids) {
        EXPECT_TRUE(processRunning(pid)) << "answered No, yet client " << pid << " ended";
    }

    // Yes ends every one of them, and nothing else.
    std::string after;
    std::vector<std::string> afterLines;
    endOldClientsAtYes(run, expectedLineCount(profile) + oldPids.size(), oldPids, after,
                       afterLines);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& tunnel : profile.tunnels) {
        EXPECT_EQ(lineAbout(afterLines, tunnel.second),
                  "[ok] " + tunnel.second + ": free; the launcher starts its tunnel client there.")
            << after;
    }
    EXPECT_TRUE(processRunning(helperPid)) << "the program of another name ended";
    EXPECT_TRUE(processRunning(reachingPid)) << "the client that reaches the service ended";
    EXPECT_FALSE(IsWindowEnabled(window.endOld)) << "the button stays enabled";

    // "Play Game" in the current folder: clients with B, through which the game's bytes come
    // back.
    playUntilTheGameRuns(current.install);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& tunnel : profile.tunnels) {
        expectCarriedWith(tunnel.second, newClientId);
    }

    for (const std::string& line : watch.finish()) {
        expectNoTokenAtAll(line);
    }
    expectNoOwnClientLeft();
}

INSTANTIATE_TEST_SUITE_P(Profiles, CheckAfterTokenChange, testing::Values("pw", "rf"), profileName);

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
    int checkStatus;     // what the edge answered the check's own question; 0 for none
    int clientStatus;    // what it answered the check's tunnel client; 0 for none asked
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
                ? "Checking the connection to " + profile.tunnels[0].first + " (up to 21 s)..."
                : "Checking the connections to " + profile.tunnels[0].first + " and " +
                      profile.tunnels[1].first + " side by side (up to 21 s)...";
        const auto shown = std::find(run.progress.begin(), run.progress.end(), expected);
        ASSERT_NE(shown, run.progress.end())
            << "no progress line \"" << expected
            << "\" among: " << testing::PrintToString(run.progress);
        // And the report is whole within the time that line states.
        EXPECT_LE(run.progressLeft[static_cast<size_t>(shown - run.progress.begin())], 21.0)
            << "seconds from \"" << expected << "\" to the result";
    }
    const std::vector<edgeRequest> requests = edgeRequests();
    if (c.mode == "untrusted") {
        // Who issued the certificate is named, read over a connection that carries no token.
        for (const auto& tunnel : profile.tunnels) {
            const std::string line = lineAbout(run.lines, tunnel.first);
            EXPECT_NE(line.find(" (the certificate shown was issued by \"Korvane untrusted CA\")"),
                      std::string::npos)
                << line;
        }
        EXPECT_TRUE(clientRequests(requests).empty());
        for (const edgeRequest& request : requests) {
            EXPECT_EQ(request.id, "");
            EXPECT_EQ(request.secret, "");
        }
    } else {
        for (const auto& [asked, status] : {std::pair{checkRequests(requests), c.checkStatus},
                                            std::pair{clientRequests(requests), c.clientStatus}}) {
            EXPECT_EQ(asked.size(), status != 0 ? profile.tunnels.size() : 0u);
            for (const edgeRequest& request : asked) {
                EXPECT_EQ(request.status, status);
            }
        }
    }
    expectNoOwnClientLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAgainstFailingEdge,
    testing::Combine(
        testing::Values("pw", "rf"),
        testing::Values(
            // Refused at the check's own question, so no client asks.
            edgeCase{"Refused", "refuse", true,
                     "refused by the service: it does not accept the access token in tunnel.env",
                     403, 0},
            edgeCase{"NoEdge", "absent", true, "no connection to the service", 0, 0},
            edgeCase{"NameDoesNotResolve", "accept", false, "the name @HOST@ does not resolve", 0,
                     0},
            // The certificate fails before the question is sent: the token never goes out.
            edgeCase{"UntrustedCertificate", "untrusted", true,
                     "the secure connection shows a certificate the tunnel client does not "
                     "trust, as when an antivirus program or a proxy inspects secure connections",
                     0, 0},
            edgeCase{"SilentEdge", "silent", true, "no answer from the service within 5 s", 0, 0},
            // The client closes the check's connection in an orderly way and logs why only at
            // debug level: the service took the connection, and the close is no answer.
            edgeCase{"ClosedAtOnce", "close", true,
                     "the service accepted the connection but closed it at once", 101, 101})),
    [](const testing::TestParamInfo<std::tuple<std::string, edgeCase>>& info) {
        return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });

namespace {

// What Cloudflare answers instead of the upgrade, and the hostname's line for it.
struct answerCase {
    const char* name;
    int status;
    std::vector<std::string> headers; // @FIRST@ stands for the profile's first hostname
    std::string body;
    std::string verdict; // after "[fail] <hostname>: ", up to the answer's facts; @HOST@ for it
    std::string facts;   // in the brackets after "Cloudflare answered ", up to the Ray ID
};

void PrintTo(const answerCase& c, std::ostream* out) {
    *out << c.name;
}

const char signInVerdict[] = "Cloudflare Access answers with its sign-in page instead of the "
                             "game's connection: the service's Access policy does not let this "
                             "token in";

class CheckAgainstEdgeAnswer : public testing::TestWithParam<std::tuple<std::string, answerCase>> {
  protected:
    void SetUp() override {
        if (realClientPath().empty()) {
            GTEST_SKIP() << skipWithoutClient;
        }
    }
    const launcherProfile& profile = profileNamed(std::get<0>(GetParam()));
    const answerCase& c = std::get<1>(GetParam());
};

} // namespace

// The answer is the verdict, with its Ray ID; the check's own client is never started (with a
// sign-in page it would open the player's browser), and the token goes only to the hostname.
TEST_P(CheckAgainstEdgeAnswer, EachHostnameNamesCloudflaresAnswerAndItsRayId) {
    resetEdge("accept");
    std::vector<std::string> headers;
    for (const std::string& header : c.headers) {
        // filledIn takes one placeholder at a time; a header names the hostname at most twice.
        headers.push_back(filledIn(filledIn(header, "@FIRST@", profile.tunnels[0].first), "@FIRST@",
                                   profile.tunnels[0].first));
    }
    edgeAnswerWith(c.status, headers, c.body);
    checkInstall install{profile, clientKind::realOne};
    const checkRun run = runCheck(install);
    ASSERT_EQ(run.lines.size(), expectedLineCount(profile)) << run.report;

    const std::vector<edgeRequest> requests = edgeRequests();
    EXPECT_TRUE(clientRequests(requests).empty()) << "a tunnel client asked as well";
    ASSERT_EQ(checkRequests(requests).size(), profile.tunnels.size());
    for (const auto& tunnel : profile.tunnels) {
        const auto request =
            std::find_if(requests.begin(), requests.end(),
                         [&](const edgeRequest& r) { return r.host == tunnel.first; });
        ASSERT_NE(request, requests.end()) << "Cloudflare was not asked for " << tunnel.first;
        EXPECT_EQ(request->id, fixtureClientId);
        EXPECT_EQ(request->secret, fixtureClientSecret);
        const std::string line = lineAbout(run.lines, tunnel.first);
        const std::string start =
            "[fail] " + tunnel.first + ": " + filledIn(c.verdict, "@HOST@", tunnel.first) +
            " (Cloudflare answered " + filledIn(c.facts, "@FIRST@", profile.tunnels[0].first) +
            ", Ray ID " + request->ray + "). What to do: ";
        EXPECT_EQ(line.substr(0, start.size()), start) << line;
        if (c.verdict.find("does not accept the access token") == std::string::npos) {
            EXPECT_EQ(line.find("does not accept the access token"), std::string::npos) << line;
        }
    }
    const std::string first = lineAbout(run.lines, profile.tunnels[0].first);
    EXPECT_EQ(run.lines.back(),
              "Result: fix this first: " + profile.tunnels[0].first + ": " + todoOf(first))
        << run.report;
    EXPECT_TRUE(ownClientLines(run.commandLines, profile).empty())
        << "the check started a tunnel client: " << ownClientLines(run.commandLines, profile)[0];
    expectNoOwnClientLeft();
    EXPECT_LE(run.seconds, 30.0) << "the whole report took " << run.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CheckAgainstEdgeAnswer,
    testing::Combine(
        testing::Values("pw", "rf"),
        testing::Values(
            answerCase{"Unauthorized",
                       401,
                       {},
                       "",
                       "refused by the service: it does not accept the access token in tunnel.env",
                       "HTTP 401"},
            answerCase{
                "SignInPage",
                302,
                {"Location=https://@FIRST@/cdn-cgi/access/login/@FIRST@?kid=4f2a&redirect_url=%2F"},
                "",
                signInVerdict,
                "HTTP 302 to /cdn-cgi/access/login/@FIRST@"},
            answerCase{"TunnelDown",
                       530,
                       {"Content-Type=text/plain"},
                       "error code: 1033",
                       "the service's tunnel is down: Cloudflare reaches no running connector for "
                       "@HOST@",
                       "HTTP 530, Cloudflare error 1033"},
            answerCase{"BadGateway",
                       502,
                       {},
                       "Bad gateway",
                       "the service's tunnel runs but cannot reach the game server",
                       "HTTP 502"},
            answerCase{"GatewayTimeout",
                       504,
                       {},
                       "",
                       "the service's tunnel runs but cannot reach the game server",
                       "HTTP 504"},
            answerCase{"Challenge",
                       403,
                       {"cf-mitigated=challenge", "Content-Type=text/html"},
                       "<html>Just a moment...</html>",
                       "Cloudflare's security check stops the tunnel client, which can never pass "
                       "such a challenge",
                       "HTTP 403"},
            answerCase{"TooManyRequests",
                       429,
                       {},
                       "",
                       "Cloudflare answered with something other than the game's connection",
                       "HTTP 429"})),
    [](const testing::TestParamInfo<std::tuple<std::string, answerCase>>& info) {
        return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });

// Run where the system refuses the profile's ports to programs (the bed's
// KORVANE_BED_PRIVILEGED_BELOW, as Windows refuses a port in a range Hyper-V, WSL or Docker
// reserved): the launcher's client could not serve them while the check's own clients, on other
// ports, reach every hostname. Each address is [fail] with the command that shows the ranges.
TEST(CheckReservedAddresses, AFreeAddressNoProgramMayListenOnIsNamedWithTheCommandThatShowsWhy) {
    if (realClientPath().empty()) {
        GTEST_SKIP() << skipWithoutClient;
    }
    resetEdge("accept");
    for (const char* name : {"pw", "rf"}) {
        SCOPED_TRACE(name);
        const launcherProfile& profile = profileNamed(name);
        checkInstall install{profile, clientKind::realOne};
        const checkRun run = runCheck(install);
        ASSERT_EQ(run.lines.size(), expectedLineCount(profile)) << run.report;
        for (const auto& [hostname, address] : profile.tunnels) {
            const std::string line = lineAbout(run.lines, address);
            const std::string start = "[fail] " + address +
                                      ": free, but Windows does not let a program listen on it, "
                                      "so the launcher's tunnel client cannot serve it";
            EXPECT_EQ(line.substr(0, start.size()), start) << line;
            EXPECT_NE(
                todoOf(line).find("\"netsh interface ipv4 show excludedportrange protocol=tcp\""),
                std::string::npos)
                << line;
            EXPECT_EQ(lineAbout(run.lines, hostname).rfind("[ok] " + hostname + ": reached", 0), 0u)
                << run.report;
        }
        EXPECT_EQ(run.lines.back().rfind("Result: fix this first: " + profile.tunnels[0].second, 0),
                  0u)
            << run.report;
        expectNoOwnClientLeft();
    }
}

namespace {

const wchar_t internetSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Windows' own proxy setting, as Internet Options writes it, for one test; taken away again.
struct windowsProxySetting {
    explicit windowsProxySetting(const wchar_t* server) {
        const DWORD on = 1;
        RegSetKeyValueW(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable", REG_DWORD, &on,
                        sizeof on);
        RegSetKeyValueW(HKEY_CURRENT_USER, internetSettings, L"ProxyServer", REG_SZ, server,
                        static_cast<DWORD>((wcslen(server) + 1) * sizeof(wchar_t)));
    }
    ~windowsProxySetting() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable");
        RegDeleteKeyValueW(HKEY_CURRENT_USER, internetSettings, L"ProxyServer");
    }
    windowsProxySetting(const windowsProxySetting&) = delete;
    windowsProxySetting& operator=(const windowsProxySetting&) = delete;
};

} // namespace

// With HTTPS_PROXY set, the check's question and its clients go through that proxy, as the
// launcher's clients do, and the report says so.
TEST(CheckThroughProxies, HttpsProxyCarriesTheQuestionAndTheClientsAndIsNamed) {
    if (realClientPath().empty()) {
        GTEST_SKIP() << skipWithoutClient;
    }
    resetEdge("accept");
    edgeProxy(true);
    const launcherProfile& profile = profileNamed("rf");
    checkInstall install{profile, clientKind::realOne};
    runningCheck check = startCheckProgram(install.dir + "\\KorvaneCheck.exe", install.root,
                                           {{"HTTPS_PROXY", "http://127.0.0.1:3128"}});
    ASSERT_NE(check.window.main, nullptr) << "no check window";
    const std::string report = waitForResult(check.window, reportLimitMs);
    edgeProxy(false);
    ASSERT_FALSE(report.empty()) << windowText(check.window.report);
    const std::vector<std::string> lines = reportLines(report);
    for (const auto& tunnel : profile.tunnels) {
        EXPECT_EQ(lineAbout(lines, tunnel.first).rfind("[ok] " + tunnel.first + ": reached", 0), 0u)
            << report;
        // The question and the client, each through the proxy.
        const std::vector<std::string> proxied = edgeProxied();
        EXPECT_EQ(std::count(proxied.begin(), proxied.end(), tunnel.first + ":443"), 2)
            << testing::PrintToString(proxied);
    }
    EXPECT_EQ(lineAbout(lines, "proxy"),
              "[ok] proxy: the tunnel clients go through the proxy HTTPS_PROXY names "
              "(127.0.0.1:3128).");
    expectNoToken(report);
    expectNoOwnClientLeft();
}

// Windows set to use a proxy, HTTPS_PROXY not set, and no connection: the report says that the
// client does not read Windows' setting, and how to give it the proxy.
TEST(CheckThroughProxies, WindowsProxyWithoutHttpsProxyIsNamedWhenNothingConnects) {
    if (realClientPath().empty()) {
        GTEST_SKIP() << skipWithoutClient;
    }
    resetEdge("absent");
    const windowsProxySetting setting(L"127.0.0.1:3129");
    const launcherProfile& profile = profileNamed("pw");
    checkInstall install{profile, clientKind::realOne};
    const checkRun run = runCheck(install);
    EXPECT_EQ(
        lineAbout(run.lines, profile.tunnels[0].first)
            .rfind("[fail] " + profile.tunnels[0].first + ": no connection to the service", 0),
        0u)
        << run.report;
    const std::string line = lineAbout(run.lines, "proxy");
    EXPECT_EQ(line.rfind("[warn] proxy: Windows is set to use the proxy 127.0.0.1:3129, which the "
                         "tunnel client does not read",
                         0),
              0u)
        << run.report;
    EXPECT_NE(line.find("\"setx HTTPS_PROXY http://127.0.0.1:3129\""), std::string::npos) << line;
    resetEdge("accept");
}
