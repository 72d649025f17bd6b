#include "check_support.h"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "build_settings.h"

// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what lets other files link to this one.
const wchar_t checkWindowClass[] = L"KorvaneCheckWnd";

// Any profile name other than "rf" gets the "pw" program.
const char* checkProgramOf(const launcherProfile& profile) {
    return profile.name == "rf" ? KORVANE_CHECK_RF : KORVANE_CHECK_PW;
}

namespace {

// A program file whose header names 32-bit x86: the stand-in's own, with its machine field
// changed, which is all that tells such a file apart.
std::string x86Image() {
    std::string bytes = readFile(testBinDir() + "\\early_exit_client.exe");
    // The header's offset is stored low byte first at 0x3c, so bytes 80 00 give 128. The casts
    // keep a byte of 0x80 or more from turning negative. Two bytes are read, which is enough for
    // an offset below 64 KiB.
    const size_t pe =
        static_cast<unsigned char>(bytes[0x3c]) | static_cast<unsigned char>(bytes[0x3d]) << 8;
    // The machine field follows the four signature bytes, and 0x014c is stored low byte first.
    bytes[pe + 4] = '\x4c';
    bytes[pe + 5] = '\x01';
    return bytes;
}

} // namespace

std::string realClientPath() {
    const std::string path = realClientUnixPath();
    return path.empty() ? std::string() : windowsPathOf(path);
}

checkInstall::checkInstall(const launcherProfile& profile, clientKind client) {
    root = makeFixtureDir("check-" + profile.name);
    dir = makeInstallDir(root, profile.name + " check");
    check = dir + "\\KorvaneCheck.exe";
    copyFile(testBinDir() + "\\" + checkProgramOf(profile), check);
    tunnelClient = dir + "\\cloudflared.exe";
    switch (client) {
    case clientKind::none:
        break;
    case clientKind::realOne:
        // A copy, never a link: a write through a link would reach the real client. The copy
        // takes the client's read-only mode along; made writable, it goes with the fixture.
        copyFile(realClientPath(), tunnelClient);
        if (!SetFileAttributesW(widen(tunnelClient).c_str(), FILE_ATTRIBUTE_NORMAL)) {
            throw std::runtime_error("cannot make " + tunnelClient + " writable");
        }
        break;
    case clientKind::earlyExit:
        copyFile(testBinDir() + "\\early_exit_client.exe", tunnelClient);
        break;
    case clientKind::noisy:
        copyFile(testBinDir() + "\\noisy_client.exe", tunnelClient);
        break;
    case clientKind::x86Image:
        writeFile(tunnelClient, x86Image());
        break;
    }
    envFile = dir + "\\tunnel.env";
    writeFile(envFile, fixtureEnvText());
    // Taken last, so that it covers each file laid down above. A test that changes a file
    // afterwards has to call snapshot() again, or the destructor counts that change against the
    // check.
    snapshot();
}

void checkInstall::snapshot() {
    filesAtStart.clear();
    for (const std::string& name : listDir(dir)) {
        // The real client is not read whole for each case; its size stands for it.
        const std::string path = dir + "\\" + name;
        filesAtStart.emplace_back(name, name == "cloudflared.exe" ? std::to_string(fileSize(path))
                                                                  : readFile(path));
    }
}

checkInstall::~checkInstall() {
    // snapshot() overwrites filesAtStart, so the earlier state is copied first; below,
    // filesAtStart means the folder as it is now.
    const auto before = filesAtStart;
    snapshot();
    EXPECT_EQ(filesAtStart.size(), before.size()) << "the folder's names changed";
    // Pairs are matched by position, so an added or missing name can make later pairs differ too.
    // The smaller count keeps the index inside both lists.
    for (size_t i = 0; i < std::min(before.size(), filesAtStart.size()); ++i) {
        EXPECT_EQ(filesAtStart[i].first, before[i].first);
        // Compared inside EXPECT_TRUE so that a failure prints the name and not the bytes of a
        // whole program.
        EXPECT_TRUE(filesAtStart[i].second == before[i].second)
            << filesAtStart[i].first << " changed";
    }
    // tunnel.env is left out because it holds the token by design. The name is searched along with
    // the content, which for cloudflared.exe is just its size.
    for (const auto& [name, bytes] : filesAtStart) {
        if (name != "tunnel.env") {
            expectNoToken(name + ": " + bytes);
        }
    }
    removeTree(root);
}

checkWindow waitForCheckWindow(unsigned long pid, unsigned timeoutMs) {
    checkWindow found;
    // The outcome of the wait is dropped: on a timeout the caller gets whatever was found, so main
    // may be set while a control is still null.
    waitUntil(
        [&] {
            const std::vector<HWND> windows = topWindowsOf(pid, checkWindowClass);
            if (windows.empty()) {
                return false;
            }
            found.main = windows.front();
            for (const controlInfo& child : childControls(found.main)) {
                const auto isClass = [&](const wchar_t* name) {
                    return CompareStringOrdinal(widen(child.className).c_str(), -1, name, -1,
                                                TRUE) == CSTR_EQUAL;
                };
                if (isClass(L"Edit")) {
                    found.report = child.window;
                } else if (isClass(L"Button") && child.text == "Copy report") {
                    found.copy = child.window;
                } else if (isClass(L"Button") && child.text == "End old tunnel clients") {
                    found.endOld = child.window;
                } else if (isClass(L"Static")) {
                    found.copyStatus = child.window;
                }
            }
            // All four controls are required, since the window can be found before its children
            // exist.
            return found.report != nullptr && found.copy != nullptr &&
                   found.copyStatus != nullptr && found.endOld != nullptr;
        },
        timeoutMs);
    return found;
}

runningCheck startCheckProgram(const std::string& path, const std::string& root,
                               const environmentChanges& changed) {
    runningCheck check;
    check.process = startProgram(path, root, changed);
    check.window = waitForCheckWindow(check.process.pid, 15000);
    return check;
}

runningCheck startCheck(const checkInstall& install, const environmentChanges& changed) {
    return startCheckProgram(install.check, install.root, changed);
}

// The version macro has to be a string literal, as it is joined to the one before it. reportLines
// recognises a heading by the same words, so the two must change together.
std::string reportHeading(const launcherProfile& profile) {
    return profile.title + " - connection check, package " KORVANE_PACKAGE_VERSION;
}

std::vector<std::string> reportLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    const size_t headingEnd = text.find("\r\n");
    if (headingEnd != std::string::npos &&
        text.substr(0, headingEnd).find(" - connection check, package ") != std::string::npos) {
        begin = headingEnd + 2;
    }
    for (;;) {
        const size_t end = text.find("\r\n", begin);
        // Without a further line end the count is huge and substr stops at the end of the text.
        // There is thus at least one line, even for an empty text, and "a\r\n" gives "a" and "".
        lines.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) {
            return lines;
        }
        begin = end + 2;
    }
}

size_t expectedLineCount(const launcherProfile& profile) {
    // With HTTPS_PROXY set (outside the test bed the suite points it at loopback, and the check
    // inherits it), a line says that the tunnel clients go through it.
    const bool proxied = GetEnvironmentVariableW(L"HTTPS_PROXY", nullptr, 0) > 0;
    // Two files, an address and a name for each tunnel, the proxy line and the result: two tunnels
    // without a proxy make 2 + 4 + 0 + 1 = 7.
    return 2 + 2 * profile.tunnels.size() + (proxied ? 1 : 0) + 1;
}

std::string waitForResult(const checkWindow& window, unsigned timeoutMs,
                          std::vector<std::string>* progress,
                          std::vector<long long>* progressSeen) {
    std::string text;
    const bool done = waitUntil(
        [&] {
            text = windowText(window.report);
            const std::string last = reportLines(text).back();
            if (last.rfind("Result:", 0) == 0) {
                return true;
            }
            // A last line is recorded when it differs from the one recorded before it, so repeated
            // looks add nothing. Times are added in step with lines, so equal indexes belong
            // together; without progress no times are kept.
            if (progress != nullptr && !last.empty() &&
                (progress->empty() || progress->back() != last)) {
                progress->push_back(last);
                if (progressSeen != nullptr) {
                    progressSeen->push_back(qpcNow());
                }
            }
            return false;
        },
        timeoutMs, 20);
    return done ? text : std::string();
}

std::string lineAbout(const std::vector<std::string>& lines, const std::string& subject) {
    for (const std::string& line : lines) {
        const size_t tagEnd = line.find("] ");
        // For "[ok] tunnel.env: ..." tagEnd is 3 and the comparison starts at 5. It takes in the
        // ": " after the subject, so a longer subject with the same beginning does not match.
        if (line.rfind("[", 0) == 0 && tagEnd != std::string::npos &&
            line.compare(tagEnd + 2, subject.size() + 2, subject + ": ") == 0) {
            return line;
        }
    }
    return {};
}

std::string todoOf(const std::string& line) {
    const std::string marker = ". What to do: ";
    const size_t at = line.find(marker);
    return at == std::string::npos ? std::string() : line.substr(at + marker.size());
}

std::string filledIn(std::string text, const std::string& placeholder, const std::string& value) {
    const size_t at = text.find(placeholder);
    return at == std::string::npos ? text : text.replace(at, placeholder.size(), value);
}

std::string ownListenerWords(unsigned short port) {
    const unsigned long owner = listenerTableRow(port).owner;
    // An owner other than this process must be 0, the table naming nobody; any other owner fails
    // the test, though the wording is still returned.
    if (owner != GetCurrentProcessId()) {
        EXPECT_EQ(owner, 0u) << "the listener on " << port << " is named as another process";
        return "in use; the check cannot tell which program listens here, and no tunnel client "
               "runs for it";
    }
    wchar_t path[32768];
    // Goes in as the buffer's size in characters and comes back as the path's length without the
    // terminating null.
    DWORD length = static_cast<DWORD>(std::size(path));
    QueryFullProcessImageNameW(GetCurrentProcess(), 0, path, &length);
    return "in use by another program (" + narrow(path, static_cast<int>(length)) + ")";
}

std::vector<processInfo> commandLines() {
    std::vector<processInfo> lines;
    // Taken by non-const reference so that entries can be moved out of the temporary list.
    for (processInfo& process : runningProcesses()) {
        if (process.commandLineRead && !process.commandLine.empty()) {
            lines.push_back(std::move(process));
        }
    }
    return lines;
}

std::vector<processInfo> processesWith(const std::string& part) {
    std::vector<processInfo> found;
    for (processInfo& process : commandLines()) {
        // A plain, case-sensitive substring search; an empty part matches every entry.
        if (process.commandLine.find(part) != std::string::npos) {
            found.push_back(std::move(process));
        }
    }
    return found;
}
