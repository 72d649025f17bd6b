// Runs KorvaneCheck.exe as a player does, in an installation of a fixture folder, and reads
// its report off its window.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "driver.h"
#include "install.h"
#include "support.h"

// Which tunnel client lies beside the check.
enum class clientKind {
    none,      // no cloudflared.exe
    realOne,   // Cloudflare's client named in KORVANE_TEST_CLOUDFLARED
    earlyExit, // a stand-in that prints a line and ends at once
    x86Image,  // a program file for 32-bit x86
    noisy,     // a stand-in that prints what KORVANE_NOISY_CLIENT names (noisy_client.cpp)
};

// The profile's KorvaneCheck.exe, relative to the test programs' folder.
const char* checkProgramOf(const launcherProfile& profile);

// The real client's Windows path from KORVANE_TEST_CLOUDFLARED (a path of this machine), or
// empty when the variable is unset.
std::string realClientPath();

// <root>\Korvane Games\<game> check\ holding KorvaneCheck.exe (the profile's build), the
// client, and a tunnel.env with the fixture's token; the check is started in root, so that it
// has to find its files by its own path.
struct checkInstall {
    std::string root;
    std::string dir;
    std::string check;
    std::string tunnelClient;
    std::string envFile;

    checkInstall(const launcherProfile& profile, clientKind client);
    checkInstall(const checkInstall&) = delete;
    checkInstall& operator=(const checkInstall&) = delete;
    // Checks that the folder holds what it held before the check ran, byte for byte, then
    // removes the fixture.
    ~checkInstall();

    std::vector<std::pair<std::string, std::string>> filesAtStart; // (name, bytes)
    void snapshot();
};

// The check's window: the report's edit control, the copy button and the line beside it, and
// the button that ends old tunnel clients.
struct checkWindow {
    HWND main = nullptr;
    HWND report = nullptr;
    HWND copy = nullptr;
    HWND copyStatus = nullptr;
    HWND endOld = nullptr;
};
extern const wchar_t checkWindowClass[];
checkWindow waitForCheckWindow(unsigned long pid, unsigned timeoutMs);

struct runningCheck {
    ownedProcess process;
    checkWindow window;
};
// Starts the installation's check in its root, with changed set in its environment, and waits
// up to 15 s for its window (main null when none showed).
runningCheck startCheck(const checkInstall& install, const environmentChanges& changed = {});
// The same for the check program at path, started in root.
runningCheck startCheckProgram(const std::string& path, const std::string& root,
                               const environmentChanges& changed = {});

// The report's text once its last line begins with "Result:" (empty if that never came within
// timeoutMs); every other last line it showed meanwhile is added to progress, and when it was
// first seen (QueryPerformanceCounter) to progressSeen.
std::string waitForResult(const checkWindow& window, unsigned timeoutMs,
                          std::vector<std::string>* progress = nullptr,
                          std::vector<long long>* progressSeen = nullptr);
// The report's lines below its heading (which names the game and the package, see
// reportHeading), or every line of a text that has none.
std::vector<std::string> reportLines(const std::string& text);
// The heading a report of this build's check starts with, for the profile.
std::string reportHeading(const launcherProfile& profile);
// How many lines a whole report has: tunnel.env, cloudflared.exe, each address, each name, the
// proxy where HTTPS_PROXY is set, and the result.
size_t expectedLineCount(const launcherProfile& profile);

// The report's line about subject ("[tag] subject: ..."), or empty.
std::string lineAbout(const std::vector<std::string>& lines, const std::string& subject);
// What a line says to do: the text after its ". What to do: ", or empty when it has none.
std::string todoOf(const std::string& line);
// text with its first placeholder (such as "@DIR@") replaced by value.
std::string filledIn(std::string text, const std::string& placeholder, const std::string& value);

// What the check says of a listener of this test program's own on port, another program to it:
// named with its program file where the system names the listening process (Windows, Wine 9
// and later), otherwise that it cannot tell who listens. Asked of the system's listener table
// by the test itself.
std::string ownListenerWords(unsigned short port);

// Every process whose command line could be read now and is not empty.
std::vector<processInfo> commandLines();
// Those of them whose command line holds part.
std::vector<processInfo> processesWith(const std::string& part);
