// KorvaneCheck.exe run as a player runs it, in installations it finds wanting, read off its
// window; none of these needs the edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <windows.h>

#include <psapi.h>

#include "check/report.h"
#include "check_support.h"
#include "common/syserror.h"
#include "common/wintext.h"
#include "launch/credentials.h"
#include "launch/probe.h"
#include "support.h"

namespace {

// The report is there within about 30 seconds; the limit leaves room for a loaded machine.
constexpr unsigned resultLimitMs = 45000;

std::string profileName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

bool isCheckLine(const std::string& line) {
    for (const char* tag : {"[ok] ", "[warn] ", "[fail] "}) {
        if (line.rfind(tag, 0) == 0) {
            return true;
        }
    }
    return false;
}

class CheckWindow : public testing::TestWithParam<std::string> {
  protected:
    const launcherProfile& profile = profileNamed(GetParam());
    checkInstall install{profile, clientKind::earlyExit};
    runningCheck check = startCheck(install);
};

std::optional<std::string> clipboardText() {
    std::optional<std::string> text;
    if (!OpenClipboard(nullptr)) {
        return text;
    }
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = narrow(wide, static_cast<int>(wcslen(wide)));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void putOnClipboard(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    wmemcpy(target, text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    CloseClipboard();
}

} // namespace

TEST_P(CheckWindow, OneReadOnlyReportAndACopyButtonInAFixedCentredWindow) {
    const checkWindow& window = check.window;
    ASSERT_NE(window.main, nullptr) << "no check window";
    EXPECT_EQ(windowText(window.main), profile.title + " - connection check");

    const std::vector<controlInfo> children = childControls(window.main);
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].window, window.report);
    const DWORD editStyle = children[0].style;
    for (const auto& [bit, name] : {std::pair{static_cast<DWORD>(ES_MULTILINE), "ES_MULTILINE"},
                                    std::pair{static_cast<DWORD>(ES_READONLY), "ES_READONLY"},
                                    std::pair{static_cast<DWORD>(WS_VSCROLL), "WS_VSCROLL"}}) {
        EXPECT_TRUE(editStyle & bit) << name << " missing";
    }
    // Along the bottom, left to right as Tab goes: the line that tells how a copy went (empty
    // before any), the button that ends old tunnel clients (disabled until a report finds
    // some), the copy button.
    EXPECT_EQ(children[1].window, window.copyStatus);
    EXPECT_EQ(children[1].text, "");
    EXPECT_EQ(children[2].window, window.endOld);
    EXPECT_EQ(children[2].text, "End old tunnel clients");
    EXPECT_FALSE(children[2].enabled);
    EXPECT_EQ(children[3].window, window.copy);
    EXPECT_EQ(children[3].text, "Copy report");
    EXPECT_TRUE(children[3].enabled);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(children[i].rect.top, children[i + 1].rect.top);
        EXPECT_LT(children[i].rect.right, children[i + 1].rect.left);
    }
    for (const size_t button : {2, 3}) {
        EXPECT_TRUE(children[button].style & WS_TABSTOP) << children[button].text;
    }

    const DWORD style = styleOf(window.main);
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    const RECT rect = outerRect(window.main);
    EXPECT_LE(std::abs((rect.left + rect.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2), 1);
    EXPECT_LE(std::abs((rect.top + rect.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2), 1);

    const std::string report = waitForResult(window, resultLimitMs);
    ASSERT_FALSE(report.empty()) << "no result line: " << windowText(window.report);
    // The heading names the game and the package, for the operator who reads a player's report.
    EXPECT_EQ(report.substr(0, report.find("\r\n")), reportHeading(profile)) << report;
    const std::vector<std::string> lines = reportLines(report);
    ASSERT_EQ(lines.size(), expectedLineCount(profile)) << report;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(isCheckLine(lines[i])) << lines[i];
    }
    // Each address of the profile has its line, in the profile's order, then each name.
    for (size_t i = 0; i < profile.tunnels.size(); ++i) {
        EXPECT_NE(lines[2 + i].find(" " + profile.tunnels[i].second + ": "), std::string::npos)
            << lines[2 + i];
        EXPECT_NE(lines[2 + profile.tunnels.size() + i].find(" " + profile.tunnels[i].first + ": "),
                  std::string::npos)
            << lines[2 + profile.tunnels.size() + i];
    }
    EXPECT_FALSE(IsWindowEnabled(window.endOld)) << "no old tunnel client was found";
    EXPECT_TRUE(IsWindow(window.main)) << "the window stays until the player closes it";
}

TEST_P(CheckWindow, CopyPutsTheWholeReportOnTheClipboard) {
    const checkWindow& window = check.window;
    ASSERT_NE(window.copy, nullptr) << "no check window";
    const std::string report = waitForResult(window, resultLimitMs);
    ASSERT_FALSE(report.empty()) << "no result line";
    putOnClipboard(L"something else");
    ASSERT_TRUE(pressButton(window.copy));
    const std::optional<std::string> copied = clipboardText();
    ASSERT_TRUE(copied.has_value()) << "no text on the clipboard";
    EXPECT_EQ(*copied, report);
    expectNoToken(*copied);
    EXPECT_EQ(windowText(window.copyStatus), "The whole report is on the clipboard.");
}

// Another program holding the clipboard open: the copy fails, says so, and leaves what was on
// the clipboard; once the clipboard is free again, a second press copies.
TEST_P(CheckWindow, CopyThatFailsSaysSoAndLeavesTheClipboardAsItWas) {
    const checkWindow& window = check.window;
    ASSERT_NE(window.copy, nullptr) << "no check window";
    const std::string report = waitForResult(window, resultLimitMs);
    ASSERT_FALSE(report.empty()) << "no result line";
    putOnClipboard(L"something else");
    ASSERT_TRUE(OpenClipboard(nullptr)) << "the test cannot hold the clipboard";
    const bool pressed = pressButton(window.copy);
    const std::string status = windowText(window.copyStatus);
    CloseClipboard();
    ASSERT_TRUE(pressed);
    const std::string start = "Not copied: another program has the clipboard open (",
                      end = "); the clipboard is as it was; try again in a moment.";
    EXPECT_TRUE(status.size() > start.size() + end.size() && status.rfind(start, 0) == 0 &&
                status.compare(status.size() - end.size(), end.size(), end) == 0)
        << status;
    EXPECT_EQ(clipboardText(), "something else");
    EXPECT_EQ(windowText(window.report), report) << "the report changed";

    ASSERT_TRUE(pressButton(window.copy));
    EXPECT_EQ(clipboardText(), report);
    EXPECT_EQ(windowText(window.copyStatus), "The whole report is on the clipboard.");
}

INSTANTIATE_TEST_SUITE_P(Profiles, CheckWindow, testing::Values("pw", "rf"), profileName);

namespace {

struct brokenCase {
    const char* name;
    clientKind client;
    std::optional<std::string> envFile; // nullopt: none
    std::string subject;                // what fails first
    // The start of that line; "@DIR@" stands for the installation's folder.
    std::string lineStart;
};

// The system's reason as a line shows it: with the one full stop that ends the verdict.
std::string reasonInLine(std::string reason) {
    while (!reason.empty() && reason.back() == '.') {
        reason.pop_back();
    }
    return reason + ".";
}

const std::string goodEnv = fixtureEnvText();

// The fixture's tunnel.env with each line ended by CR alone.
std::string envEndedByCrAlone() {
    std::string text = fixtureEnvText();
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

class BrokenInstallation : public testing::TestWithParam<brokenCase> {};

} // namespace

TEST_P(BrokenInstallation, FirstFailureNamedWithWhatToDoAndTheRestStillReported) {
    const brokenCase& c = GetParam();
    const launcherProfile& profile = profileNamed("pw");
    checkInstall install{profile, c.client};
    if (c.envFile) {
        writeFile(install.envFile, *c.envFile);
    } else {
        removeTree(install.envFile);
    }
    install.snapshot();
    const runningCheck check = startCheck(install);
    const checkWindow& window = check.window;
    ASSERT_NE(window.main, nullptr) << "no check window";
    std::vector<std::string> progress;
    const std::string report = waitForResult(window, resultLimitMs, &progress);
    ASSERT_FALSE(report.empty()) << "no result line: " << windowText(window.report);
    const std::vector<std::string> lines = reportLines(report);
    ASSERT_EQ(lines.size(), expectedLineCount(profile)) << report;

    const std::string line = lineAbout(lines, c.subject);
    const std::string start = filledIn(c.lineStart, "@DIR@", install.dir);
    EXPECT_EQ(line.substr(0, start.size()), start) << report;
    EXPECT_NE(line.find(". What to do: "), std::string::npos) << line;
    EXPECT_EQ(line.find(".."), std::string::npos) << "two full stops: " << line;
    EXPECT_EQ(lines.back(), "Result: fix this first: " + c.subject + ": " + todoOf(line)) << report;
    // Both files are always checked; the names need both and are named as not checked.
    EXPECT_FALSE(lineAbout(lines, "tunnel.env").empty()) << report;
    EXPECT_FALSE(lineAbout(lines, "cloudflared.exe").empty()) << report;
    EXPECT_FALSE(lineAbout(lines, profile.tunnels[0].second).empty()) << report;
    EXPECT_EQ(lineAbout(lines, profile.tunnels[0].first)
                  .rfind("[warn] " + profile.tunnels[0].first + ": not checked: it needs ", 0),
              0u)
        << report;
    expectNoToken(report);
    // Checks this quick may all be done before a progress line is seen.
    for (const std::string& shown : progress) {
        if (!isCheckLine(shown)) {
            EXPECT_EQ(shown.rfind("Checking ", 0), 0u) << shown;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenInstallation,
    testing::Values(
        brokenCase{"NoTunnelEnv", clientKind::earlyExit, std::nullopt, "tunnel.env",
                   "[fail] tunnel.env: cannot be read: open @DIR@\\tunnel.env: " +
                       reasonInLine(systemReason(ERROR_FILE_NOT_FOUND)) +
                       " What to do: put the tunnel.env "},
        brokenCase{"ByteOrderMark", clientKind::earlyExit, "\xEF\xBB\xBF" + goodEnv, "tunnel.env",
                   "[fail] tunnel.env: the launcher gets no usable token from it: line 1: the "
                   "file starts with a UTF-8 byte-order mark"},
        brokenCase{"LinesEndedByCrAlone", clientKind::earlyExit, envEndedByCrAlone(), "tunnel.env",
                   "[fail] tunnel.env: the launcher gets no usable token from it: line 1: this "
                   "line holds several lines ended by CR alone"},
        brokenCase{"NoClient", clientKind::none, goodEnv, "cloudflared.exe",
                   "[fail] cloudflared.exe: cannot be read: open @DIR@\\cloudflared.exe: " +
                       reasonInLine(systemReason(ERROR_FILE_NOT_FOUND)) +
                       " What to do: put the cloudflared.exe "},
        brokenCase{"ClientFor32BitX86", clientKind::x86Image, goodEnv, "cloudflared.exe",
                   "[fail] cloudflared.exe: a Windows program for 32-bit x86, not for x86-64. What "
                   "to do: put the cloudflared.exe from the game's package (the 64-bit Windows "
                   "tunnel client)"},
        brokenCase{"ClientEndsAtOnce", clientKind::earlyExit, goodEnv, "cloudflared.exe",
                   "[fail] cloudflared.exe: ends at once with exit code 3: \"stand-in: this tunnel "
                   "client ends at once\". What to do: take cloudflared.exe from the package "
                   "again; if it still ends at once, update Wine to 9.0 or later"}),
    [](const testing::TestParamInfo<brokenCase>& info) { return std::string(info.param.name); });

TEST(CheckAddresses, AnAddressInUseIsReportedAndLeftAlone) {
    const launcherProfile& profile = profileNamed("rf");
    const std::string held = profile.tunnels[0].second, free = profile.tunnels[1].second;
    ASSERT_FALSE(portInUse(portOf(held)) || portInUse(portOf(free)))
        << "a profile port is taken before the test";
    const uniqueSocket listener = listenOn(portOf(held));
    ASSERT_NE(listener.value, INVALID_SOCKET);
    checkInstall install{profile, clientKind::earlyExit};
    const runningCheck check = startCheck(install);
    ASSERT_NE(check.window.main, nullptr) << "no check window";
    const std::vector<std::string> lines = reportLines(waitForResult(check.window, resultLimitMs));
    // This test's own listener, named where the system names listeners, and gone through as
    // the game would.
    const std::string heldLine = lineAbout(lines, held);
    EXPECT_EQ(heldLine.rfind("[warn] " + held + ": " + ownListenerWords(portOf(held)) +
                                 "; the launcher starts no tunnel client there and the game "
                                 "connects to whatever listens; the game's connection through it "
                                 "was held for 5 s.",
                             0),
              0u)
        << heldLine;
    EXPECT_EQ(lineAbout(lines, free),
              "[ok] " + free + ": free; the launcher starts its tunnel client there.");
    EXPECT_TRUE(portOpen(held)) << "the listener was disturbed";
    EXPECT_FALSE(portOpen(free)) << "the check left something listening";
}

// The real client in a prefix without bcryptprimitives.dll, as on Debian 12's Wine 8.
TEST(CheckRealClientWithoutPrng, NamesTheWineVersionAndWhatToUpdate) {
    if (realClientPath().empty()) {
        GTEST_SKIP() << skipWithoutClient;
    }
    checkInstall install{profileNamed("pw"), clientKind::realOne};
    const runningCheck check = startCheck(install);
    ASSERT_NE(check.window.main, nullptr) << "no check window";
    const std::vector<std::string> lines = reportLines(waitForResult(check.window, resultLimitMs));
    const std::string line = lineAbout(lines, "cloudflared.exe");
    EXPECT_EQ(line.rfind("[fail] cloudflared.exe: ends at once with exit code 2: \"fatal error: "
                         "bcryptprimitives.dll not found\". What to do: this Wine (Wine ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("lacks bcryptprimitives.dll, which this tunnel client needs; it comes "
                        "with Wine 9.0 and later: update Wine."),
              std::string::npos)
        << line;
}

// The check judges tunnel.env by the launcher's own reading, where it stops included: on files
// whose keys lie beyond the first 4 MiB, its line and the launcher's readEnv on the same bytes
// agree, and each says why.
TEST(CheckTunnelEnv, VerdictIsTheLaunchersOnFilesBeyondFourMiB) {
    const size_t commentLines = 47186; // 100 bytes each: 4.5 MiB
    std::string comments;
    for (size_t i = 0; i < commentLines; ++i) {
        comments += "#" + std::string(98, 'c') + "\n";
    }
    const std::string longLine = "#" + std::string(69999, 'x') + "\n"; // over the line limit
    const std::string idLine = std::to_string(commentLines + 1);
    const std::string secretLine = std::to_string(commentLines + 2);
    struct testCase {
        const char* name;
        std::string content;
        bool token; // whether the launcher reads one
        std::string lineStart;
    };
    const testCase cases[] = {
        {"keys after 4.5 MiB of comments", comments + goodEnv, true,
         "[ok] tunnel.env: the launcher reads CF_ACCESS_CLIENT_ID from line " + idLine +
             " and CF_ACCESS_CLIENT_SECRET from line " + secretLine + "."},
        {"keys after 4.5 MiB, an over-long line after them", comments + goodEnv + longLine, true,
         "[ok] tunnel.env: the launcher reads CF_ACCESS_CLIENT_ID from line " + idLine},
        {"keys after 4.5 MiB and an over-long line", comments + longLine + goodEnv, false,
         "[fail] tunnel.env: the launcher gets no usable token from it: line " + idLine +
             ": this line is 70000 bytes long; the launcher reads at most 65535 bytes per line "
             "and stops reading here"},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.name);
        checkInstall install{profileNamed("pw"), clientKind::earlyExit};
        writeFile(install.envFile, c.content);
        install.snapshot();
        const envResult launcher = readEnv(install.envFile);
        EXPECT_EQ(launcher.error.empty(), c.token) << launcher.error;
        const runningCheck check = startCheck(install);
        ASSERT_NE(check.window.main, nullptr) << "no check window";
        const std::string report = waitForResult(check.window, resultLimitMs);
        ASSERT_FALSE(report.empty()) << "no result line: " << windowText(check.window.report);
        const std::string line = lineAbout(reportLines(report), "tunnel.env");
        EXPECT_EQ(line.substr(0, c.lineStart.size()), c.lineStart) << line;
        EXPECT_EQ(line.rfind("[ok] ", 0) == 0, launcher.error.empty())
            << "the check and the launcher differ: " << line << " / " << launcher.error;
        expectNoToken(report);
    }
}

// A comment after a value is read as part of it: the launcher sends such a token, which no token
// of Cloudflare's can be, and the check says so without showing it.
TEST(CheckTunnelEnv, AValueWithACommentAfterItFailsNamingTheLine) {
    const std::string id = std::string("CF_ACCESS_CLIENT_ID=") + fixtureClientId + "\n";
    const std::string secret = std::string("CF_ACCESS_CLIENT_SECRET=") + fixtureClientSecret;
    for (const std::string& line :
         {secret + "  # rotated 2027-01-01\n",
          "CF_ACCESS_CLIENT_SECRET=\"" + std::string(fixtureClientSecret) + "\" # rotated\n",
          secret + "\t#rotated\n"}) {
        SCOPED_TRACE(line);
        checkInstall install{profileNamed("pw"), clientKind::earlyExit};
        writeFile(install.envFile, id + line);
        install.snapshot();
        EXPECT_TRUE(readEnv(install.envFile).error.empty()) << "the launcher reads no token";
        const runningCheck check = startCheck(install);
        ASSERT_NE(check.window.main, nullptr) << "no check window";
        const std::string report = waitForResult(check.window, resultLimitMs);
        ASSERT_FALSE(report.empty()) << "no result line: " << windowText(check.window.report);
        const std::vector<std::string> lines = reportLines(report);
        EXPECT_EQ(lineAbout(lines, "tunnel.env")
                      .rfind("[fail] tunnel.env: the launcher reads a token from it that the "
                             "service cannot accept: line 2: the value of CF_ACCESS_CLIENT_SECRET "
                             "is no token Cloudflare makes: a comment after the value is read as "
                             "part of it",
                             0),
                  0u)
            << report;
        EXPECT_EQ(lines.back().rfind("Result: fix this first: tunnel.env: remove what follows the "
                                     "value on the line named",
                                     0),
                  0u)
            << report;
        expectNoToken(report);
        EXPECT_EQ(report.find("rotated"), std::string::npos) << report;
    }
}

namespace {

struct outputCase {
    const char* name;
    const char* mode;      // KORVANE_NOISY_CLIENT for the stand-in
    bool aboutHostname;    // the quote is in the first hostname's line, not cloudflared.exe's
    std::string lineStart; // up to the quote's end
};

const std::string mark = "\xEF\xBF\xBD"; // U+FFFD, for what the report cannot show as it is

// text as the report quotes it when a program prints it in UTF-16 (CR LF ending the line).
std::string utf16AsShown(const std::string& ascii) {
    std::string shown;
    for (const char c : ascii) {
        shown += c + mark;
    }
    return shown + mark + mark;
}

void PrintTo(const outputCase& c, std::ostream* out) {
    *out << c.name;
}

const char earlyExitStart[] = "[fail] cloudflared.exe: ends at once with exit code 3: \"";
const char hostnameExitStart[] =
    "[fail] game.pw.korvane.example: the tunnel client ended at once with exit code 3: \"";

// What the stand-in prints: the check hands its environment down to it.
environmentChanges printing(const std::string& mode) {
    return {{"KORVANE_NOISY_CLIENT", mode}};
}

class WhateverTheClientPrints : public testing::TestWithParam<outputCase> {};

// The most memory the check held, once its report was whole, with the stand-in printing as mode
// says; 0 when the report never came.
size_t peakMemoryOfCheck(const std::string& mode) {
    checkInstall install{profileNamed("pw"), clientKind::noisy};
    const runningCheck check = startCheck(install, printing(mode));
    if (check.window.main == nullptr || waitForResult(check.window, resultLimitMs).empty()) {
        return 0;
    }
    PROCESS_MEMORY_COUNTERS memory{};
    if (!K32GetProcessMemoryInfo(check.process.process.get(), &memory, sizeof memory)) {
        return 0;
    }
    return memory.PeakWorkingSetSize;
}

} // namespace

TEST_P(WhateverTheClientPrints, TheReportStaysWholeAndQuotesItCleanedAndCut) {
    const outputCase& c = GetParam();
    const launcherProfile& profile = profileNamed("pw");
    checkInstall install{profile, clientKind::noisy};
    const runningCheck check = startCheck(install, printing(c.mode));
    ASSERT_NE(check.window.main, nullptr) << "no check window";
    const std::string report = waitForResult(check.window, resultLimitMs);
    ASSERT_FALSE(report.empty()) << "no result line: " << windowText(check.window.report);
    const std::vector<std::string> lines = reportLines(report);
    ASSERT_EQ(lines.size(), expectedLineCount(profile)) << report;
    for (const std::string& line : lines) {
        for (const char byte : line) {
            EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << "a control byte in: " << line;
        }
    }

    const std::string subject = c.aboutHostname ? profile.tunnels[0].first : "cloudflared.exe";
    const std::string line = lineAbout(lines, subject);
    EXPECT_EQ(line.substr(0, c.lineStart.size()), c.lineStart) << line;
    const bool good = line.rfind("[ok] ", 0) == 0;
    const size_t quoteOpensAt = line.find(" \"");
    ASSERT_NE(quoteOpensAt, std::string::npos) << "no quote in: " << line;
    const size_t quoteAt = quoteOpensAt + 2,
                 quoteEndAt = line.rfind(good ? "\"." : "\". What to do: ");
    ASSERT_NE(quoteEndAt, std::string::npos) << line;
    EXPECT_LE(quoteEndAt - quoteAt, shownOutputLimit) << line;
    if (!good) {
        EXPECT_EQ(lines.back(), "Result: fix this first: " + subject + ": " + todoOf(line))
            << report;
    }
    if (c.aboutHostname) {
        EXPECT_EQ(lineAbout(lines, "cloudflared.exe"),
                  "[ok] cloudflared.exe: an x86-64 Windows program; it starts and reports "
                  "\"cloudflared version 2026.8.2 (stand-in)\".");
    }
    expectNoToken(report);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhateverTheClientPrints,
    testing::Values(
        outputCase{"Utf16", "utf16", false,
                   earlyExitStart + utf16AsShown("stand-in: this tunnel client speaks UTF-16") +
                       "\". What to do: take cloudflared.exe from the package again"},
        outputCase{"Nul", "nul", false,
                   earlyExitStart + std::string("stand-in:") + mark + " a NUL\". What to do: "},
        outputCase{"RandomBytes", "random", false, earlyExitStart},
        outputCase{"Megabytes", "megabytes", false,
                   earlyExitStart + std::string("stand-in: ") +
                       std::string(shownOutputLimit - 13, 'y') + "...\". What to do: "},
        outputCase{"JunkInTheVersionAnswer", "version", false,
                   "[ok] cloudflared.exe: an x86-64 Windows program; it starts and reports "
                   "\"cloudflared version 2026.8.2" +
                       mark + "[2J" + mark + std::string(shownOutputLimit - 40, 'v') + "...\"."},
        outputCase{"Utf16FromTheTunnelRun", "tunnel-utf16", true,
                   hostnameExitStart + utf16AsShown("stand-in: this tunnel client speaks UTF-16") +
                       "\". What to do: "},
        outputCase{"TokenSplitAcrossLines", "tunnel-token", true,
                   hostnameExitStart +
                       std::string("stand-in: id (hidden) secret (hidden)\". What to do: ")}),
    [](const testing::TestParamInfo<outputCase>& info) { return std::string(info.param.name); });

// The stand-in prints 16 MiB: a check that kept it all would hold at least that much more than
// one whose client printed a line.
TEST(CheckClientOutput, MegabytesOfOutputDoNotGrowTheCheck) {
    const size_t oneLine = peakMemoryOfCheck("nul");
    const size_t megabytes = peakMemoryOfCheck("megabytes");
    ASSERT_GT(oneLine, 0u) << "no report, or no memory figures, for a client printing a line";
    ASSERT_GT(megabytes, 0u) << "no report, or no memory figures, for a client printing 16 MiB";
    EXPECT_LT(megabytes, oneLine + (8u << 20))
        << "peak working set " << megabytes << " bytes against " << oneLine;
}

namespace {

// The system's words for code in its own language, as Windows gives them to a program when it
// has no English ones (noisy_client.cpp prints them so).
std::string ownLanguageWords(unsigned long code) {
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, 512, nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
        --length;
    }
    return utf8FromWide(text, length);
}

} // namespace

// Run with Wine in another language (KORVANE_RUN_LOCALE, see tests/check/CMakeLists.txt): the
// client's words for a system error are that Windows' own, and get the verdict their English
// words get.
TEST(CheckInTheSystemsLanguage, TheClientsWordsInThatLanguageGetTheirVerdict) {
    ASSERT_NE(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_ENGLISH)
        << "this test proves nothing in English: run it with KORVANE_RUN_LOCALE set";
    const struct {
        std::string mode;    // the stand-in's (noisy_client.cpp)
        unsigned long code;  // the Windows error its words are for
        std::string verdict; // the hostname's line after "[fail] HOST: ", up to the words
    } cases[] = {
        {"tunnel-wsarecv-10054", 10054,
         "the connection to the service was cut on the way, as a firewall, an antivirus program "
         "or the provider's filter does"},
        // A refused connection holds "dial tcp" in English words of Go's in any language.
        {"tunnel-wsarecv-10061", 10061, "no connection to the service (network or firewall)"},
    };
    const launcherProfile& profile = profileNamed("pw");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string words = ownLanguageWords(c.code);
        ASSERT_FALSE(words.empty());
        ASSERT_EQ(words.find("onnection"), std::string::npos)
            << "this Wine has no words for " << c.code << " in its language: " << words;
        checkInstall install{profile, clientKind::noisy};
        const runningCheck check = startCheck(install, {{"KORVANE_NOISY_CLIENT", c.mode}});
        ASSERT_NE(check.window.main, nullptr) << "no check window";
        const std::string report = waitForResult(check.window, resultLimitMs);
        ASSERT_FALSE(report.empty()) << "no result line: " << windowText(check.window.report);
        const std::string line = lineAbout(reportLines(report), profile.tunnels[0].first);
        const std::string start =
            "[fail] " + profile.tunnels[0].first + ": " + c.verdict + " (the tunnel client says: ";
        EXPECT_EQ(line.substr(0, start.size()), start) << line;
        EXPECT_NE(line.find(words), std::string::npos) << "not the system's words: " << line;
    }
}

// A check ended outright (from Task Manager, say) takes its tunnel clients with it: they run
// in a job of the check's that the system ends with its last handle. Its client carries the
// token in its environment, so none may outlive it.
TEST(CheckClientOutput, ACheckEndedOutrightLeavesNoClientRunning) {
    const launcherProfile& profile = profileNamed("pw");
    checkInstall install{profile, clientKind::noisy};
    const runningCheck check = startCheck(install, {{"KORVANE_NOISY_CLIENT", "tunnel-silent"}});
    ASSERT_NE(check.window.main, nullptr) << "no check window";
    std::vector<processInfo> clients;
    ASSERT_TRUE(waitUntil(
        [&] {
            clients = processesOfImage(install.tunnelClient);
            return std::any_of(clients.begin(), clients.end(), [](const processInfo& p) {
                return p.commandLine.find(" access tcp ") != std::string::npos;
            });
        },
        15000))
        << "the check never ran a client of its own";
    ASSERT_TRUE(TerminateProcess(check.process.process.get(), 9));
    WaitForSingleObject(check.process.process.get(), 5000);
    std::vector<processInfo> left;
    EXPECT_TRUE(waitUntil(
        [&] {
            left = processesOfImage(install.tunnelClient);
            return left.empty();
        },
        10000))
        << "its client still runs: " << (left.empty() ? std::string() : left.front().commandLine);
    for (const processInfo& client : left) {
        stopProcess(client.pid);
    }
}

// A client that opens its listener late and never logs it (a loaded machine, an antivirus
// program scanning it) is still waited for, up to the listener's own limit: the check connects
// and judges what comes through, rather than calling the client one that never listened.
TEST(CheckClientOutput, AClientThatListensLateIsWaitedFor) {
    const launcherProfile& profile = profileNamed("pw");
    checkInstall install{profile, clientKind::noisy};
    const runningCheck check = startCheck(install, {{"KORVANE_NOISY_CLIENT", "tunnel-late"}});
    ASSERT_NE(check.window.main, nullptr) << "no check window";
    const std::string report = waitForResult(check.window, resultLimitMs);
    ASSERT_FALSE(report.empty()) << "no result line: " << windowText(check.window.report);
    const std::string line = lineAbout(reportLines(report), profile.tunnels[0].first);
    EXPECT_EQ(
        line.rfind("[fail] " + profile.tunnels[0].first + ": no answer from the service within 5 s",
                   0),
        0u)
        << line;
}
