#include "installation.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/globals.h"
#include "common/path.h"
#include "common/wintext.h"
#include "observer.h"

const char installClientId[] = "client-id-7";
const char installClientSecret[] = "top-secret-9";

std::string installEnvText() {
    return std::string("CF_ACCESS_CLIENT_ID=") + installClientId +
           "\nCF_ACCESS_CLIENT_SECRET=" + installClientSecret + "\n";
}

std::vector<std::string> installFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& name : listDir(dir)) {
        if (!isStandInMark(name)) {
            names.push_back(name);
        }
    }
    return names;
}

namespace {

const char probeFileName[] = "inheritable-probe.txt";

bool runRefusedByWine(const observedRun& run) {
    return std::any_of(run.events.begin(), run.events.end(), refusedByWine);
}

// Stops the stand-ins whose records are not in before and removes their files.
void undoStarts(const std::string& exePath, const std::vector<std::string>& before) {
    for (const std::string& path : recordPaths(exePath)) {
        if (std::find(before.begin(), before.end(), path) != before.end()) {
            continue;
        }
        const std::string base = path.substr(0, path.size() - 7);
        const size_t pidAt = base.find_last_of('.') + 1;
        startRecord started;
        started.pid = std::stoul(base.substr(pidAt));
        stopRecorded({started});
        DeleteFileW(utf16Ptr(path).get());
        DeleteFileW(utf16Ptr(base + ".listening").get());
    }
}

} // namespace

HANDLE inheritableProbe() {
    static const HANDLE probe = [] {
        const std::string path = makeFixtureDir("probe") + "\\" + probeFileName;
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const HANDLE handle =
            CreateFileW(utf16Ptr(path).get(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                        CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot make " + path);
        }
        SetEnvironmentVariableW(L"KORVANE_TEST_HANDLES",
                                utf16Ptr(namedHandlesVariable({handle})).get());
        return handle;
    }();
    return probe;
}

void expectProbeNotInherited(const startRecord& record) {
    ASSERT_EQ(record.handles.size(), 1u) << "the stand-in did not look at the probe handle";
    const namedHandle& probe = record.handles[0];
    EXPECT_EQ(probe.value, reinterpret_cast<uintptr_t>(inheritableProbe()));
    EXPECT_FALSE(probe.open && probe.path.find(probeFileName) != std::string::npos)
        << record.exe << " inherited the launcher's handle to " << probe.path;
}

observedRun launchIn(const installation& install) {
    const std::vector<std::string> tunnelsBefore = recordPaths(install.tunnelClient);
    const std::vector<std::string> gamesBefore = recordPaths(install.gameExe);
    observedRun run = observeLaunch();
    if (!runRefusedByWine(run)) {
        return run;
    }
    undoStarts(install.tunnelClient, tunnelsBefore);
    undoStarts(install.gameExe, gamesBefore);
    return observeLaunch();
}

installation::installation(const gameConfig& profile, const std::string& folderName,
                           const std::string& envText) {
    inheritableProbe();
    dir = makeFixtureDir(folderName);
    exeDir = dir;
    activeConfig = profile;
    tunnelClient = dir + "\\cloudflared.exe";
    copyFile(testBinDir() + "\\fake_tunnel.exe", tunnelClient);
    writeFile(dir + "\\tunnel.env", envText);
    gameDir = joinPath(dir, profile.launchDir);
    makeDir(gameDir);
    gameExe = joinPath(gameDir, profile.launchExe);
    copyFile(testBinDir() + "\\fake_game.exe", gameExe);
    filesBefore = installFiles(dir);
    gameFilesBefore = installFiles(gameDir);
}

installation::~installation() {
    stopRecorded(readRecords(tunnelClient));
    heldPorts.clear();
    removeTree(dir);
}

void installation::holdPort(const std::string& address) {
    heldPorts.push_back(listenOn(portOf(address)));
}

void installation::holdAllPorts() {
    for (const auto& tunnel : activeConfig.tunnels) {
        holdPort(tunnel.second);
    }
}

void installation::tunnelMode(const std::string& mode) const {
    writeFile(dir + "\\cloudflared.mode", mode);
}
