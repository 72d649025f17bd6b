// Tries the check's own listener functions where the system names a listening socket's owner:
// in a fixture folder, the tunnel stand-in runs as the folder's cloudflared.exe, a copy of it
// as another folder's cloudflared.exe, and this program listens itself. Every fact is printed
// as seen. Exit 0 when all hold; 77 when all that can be tried holds but the system names no
// listener's owner (Wine before 9), so that the owner's path was not tried; 1 otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "check/listeners.h"
#include "check/old_clients.h"
#include "common/globals.h"
#include "common/path.h"
#include "common/wintext.h"
#include "support.h"

namespace {

constexpr int ownerNotReported = 77;
constexpr unsigned listenWaitMs = 15000;

int failures = 0;

void expect(bool held, const std::string& what, const std::string& seen) {
    std::printf("[%s] %s: %s\n", held ? "held" : "FAILED", what.c_str(), seen.c_str());
    std::fflush(stdout);
    failures += held ? 0 : 1;
}

std::string decimal(unsigned long value) {
    return std::to_string(value);
}

// Which Wine this runs under, as its ntdll says; empty on Windows.
std::string wineVersion() {
    using versionFn = const char*(CDECL*)();
    const auto version = reinterpret_cast<versionFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    return version == nullptr ? std::string() : std::string(version());
}

// What the system's listener table says of 127.0.0.1:port, so that an owner of 0 is told
// apart from a port the table leaves out.
std::string tableRowOf(unsigned short port) {
    const listenerRow row = listenerTableRow(port);
    if (row.tableError != NO_ERROR) {
        return "GetExtendedTcpTable failed with " + decimal(row.tableError);
    }
    if (row.listed) {
        return "listed, owner pid " + decimal(row.owner);
    }
    return "not listed (" + decimal(row.listeners) + " listeners in the table)";
}

struct startedStandIn {
    uniqueHandle process;
    unsigned long pid = 0;
    std::string program;
    std::string address;
};

bool hasRecord(const std::string& program, unsigned long pid) {
    for (const startRecord& record : readRecords(program)) {
        if (record.pid == pid) {
            return true;
        }
    }
    return false;
}

// Starts program as the launcher starts a tunnel client for address, and waits until it
// listens there or, when its mode file says it never listens, until it has started.
startedStandIn startStandIn(const std::string& program, const std::string& address, bool listens) {
    startedStandIn started;
    started.program = program;
    started.address = address;
    std::wstring line =
        L"\"" + widen(program) + L"\" access tcp --hostname probe.invalid --url " + widen(address);
    PROCESS_INFORMATION info{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!createProcessRetried([&] {
            return CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info) != FALSE;
        })) {
        expect(false, "start " + program, "CreateProcessW failed with " + decimal(GetLastError()));
        return started;
    }
    CloseHandle(info.hThread);
    started.process.reset(info.hProcess);
    started.pid = info.dwProcessId;
    const auto ready = [&] {
        return listens ? listeningQpc(program, started.pid) != 0 : hasRecord(program, started.pid);
    };
    const ULONGLONG deadline = GetTickCount64() + listenWaitMs;
    while (!ready() && GetTickCount64() < deadline &&
           WaitForSingleObject(info.hProcess, 100) == WAIT_TIMEOUT) {
    }
    expect(ready() && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT,
           listens ? "stand-in listens" : "stand-in runs without listening",
           program + " as process " + decimal(started.pid) + " for " + address);
    return started;
}

void stop(startedStandIn& standIn) {
    if (standIn.process) {
        TerminateProcess(standIn.process.get(), 1);
        WaitForSingleObject(standIn.process.get(), 5000);
    }
}

bool isFolderProgram(const std::string& image, const std::string& program) {
    return !image.empty() && (sameProgramPath(image, program) ||
                              sameProgramPath(image, joinPath(exeDir, "cloudflared.exe")));
}

std::string indexes(const std::vector<size_t>& picked,
                    const std::vector<runningClientFacts>& clients) {
    std::string text = "{";
    for (const size_t i : picked) {
        text += (text.size() > 1 ? ", pid " : "pid ") + decimal(clients[i].pid);
    }
    return text + "}";
}

bool picksExactly(const std::vector<size_t>& picked, const std::vector<runningClientFacts>& clients,
                  unsigned long pid) {
    return picked.size() == 1 && clients[picked[0]].pid == pid;
}

std::string ownProgram() {
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return utf8FromWide(buffer, length);
}

std::string loopback(unsigned short port) {
    return "127.0.0.1:" + decimal(port);
}

} // namespace

int main() {
    startWinsock();
    const std::string wine = wineVersion();
    std::printf("running under %s\n", wine.empty() ? "Windows" : ("Wine " + wine).c_str());

    const std::string root = makeFixtureDir("owner-probe");
    const std::string game = root + "\\game", other = root + "\\other";
    makeDir(game);
    makeDir(other);
    for (const std::string& dir : {game, other}) {
        copyFile(testBinDir() + "\\fake_tunnel.exe", dir + "\\cloudflared.exe");
        writeFile(dir + "\\cloudflared.mode", "listen lifetime 60\n");
    }
    exeDir = game;
    const std::string program = folderClientProgram();
    std::printf("the folder's client as the system names it: %s\n", program.c_str());

    const unsigned short ownPort = freeLoopbackPort();
    const uniqueSocket ownListener = listenOn(ownPort);
    const std::string ownAddress = loopback(ownPort);
    const unsigned long ownPid = GetCurrentProcessId();
    const std::string self = ownProgram();
    std::printf("the probe itself: process %lu, %s, listening on %s\n", ownPid, self.c_str(),
                ownAddress.c_str());
    std::vector<startedStandIn> standIns;
    standIns.push_back(
        startStandIn(game + "\\cloudflared.exe", loopback(freeLoopbackPort()), true));
    standIns.push_back(
        startStandIn(other + "\\cloudflared.exe", loopback(freeLoopbackPort()), true));
    // A client of the folder that hangs before it listens, started for the address the probe
    // holds: its command line names an address that another program listens on.
    writeFile(game + "\\cloudflared.mode", "never lifetime 60\n");
    standIns.push_back(startStandIn(game + "\\cloudflared.exe", ownAddress, false));
    const startedStandIn& folderOne = standIns[0];
    const startedStandIn& otherOne = standIns[1];
    const startedStandIn& silentOne = standIns[2];
    const auto stopAll = [&] {
        for (startedStandIn& standIn : standIns) {
            stop(standIn);
        }
    };
    if (failures != 0) {
        stopAll();
        std::printf("owner probe: could not set up (%d failed)\n", failures);
        return 1;
    }

    // What holds whether or not the system names owners.
    const std::vector<runningClientFacts> clients = factsOf(findTunnelClients(program));
    std::string found;
    for (const runningClientFacts& client : clients) {
        found += (found.empty() ? "pid " : ", pid ") + decimal(client.pid) + " (" +
                 (client.ofThisFolder ? "this folder's, " : "another folder's, ") +
                 (client.commandLine.empty() ? "command line unread" : client.commandLine) + ")";
    }
    // Tests running beside this one may run tunnel clients of folders of their own: of those
    // marked this folder's there must be the two alone, and the other copy is told by its pid.
    size_t ofFolder = 0, ofSilent = 0, ofOther = 0, ofSelf = 0, markedOurs = 0;
    for (const runningClientFacts& client : clients) {
        markedOurs += client.ofThisFolder ? 1 : 0;
        ofFolder += client.pid == folderOne.pid && client.ofThisFolder ? 1 : 0;
        ofSilent += client.pid == silentOne.pid && client.ofThisFolder ? 1 : 0;
        ofOther += client.pid == otherOne.pid && !client.ofThisFolder &&
                           sameProgramPath(client.program, otherOne.program)
                       ? 1
                       : 0;
        ofSelf += client.pid == ownPid ? 1 : 0;
    }
    expect(markedOurs == 2 && ofFolder == 1 && ofSilent == 1 && ofOther == 1 && ofSelf == 0,
           "findTunnelClients finds the folder's two clients and the other folder's copy, each "
           "marked as whose",
           "{" + found + "}");
    const std::string folderImage = programOf(folderOne.pid);
    expect(isFolderProgram(folderImage, program), "programOf(folder's client) is the folder's",
           folderImage);
    const std::string otherImage = programOf(otherOne.pid);
    expect(!otherImage.empty() && !isFolderProgram(otherImage, program) &&
               sameProgramPath(otherImage, otherOne.program),
           "programOf(other folder's copy) is that copy, not the folder's", otherImage);
    const std::string selfImage = programOf(ownPid);
    expect(sameProgramPath(selfImage, self) && !isFolderProgram(selfImage, program),
           "programOf(the probe) is the probe's exe", selfImage);
    const std::vector<size_t> byLine = clientsServing(clients, folderOne.address, 0);
    expect(picksExactly(byLine, clients, folderOne.pid),
           "clientsServing(owner unknown) picks the folder's client by its command line",
           indexes(byLine, clients));
    const std::vector<size_t> silentByLine = clientsServing(clients, ownAddress, 0);
    expect(picksExactly(silentByLine, clients, silentOne.pid),
           "clientsServing(owner unknown) on the probe's address goes by the command line alone",
           indexes(silentByLine, clients));
    const std::vector<size_t> otherByLine = clientsServing(clients, otherOne.address, 0);
    expect(picksExactly(otherByLine, clients, otherOne.pid),
           "clientsServing(owner unknown) picks the other folder's copy by its command line",
           indexes(otherByLine, clients));

    // The owner's path.
    const unsigned long folderOwner = listenerOwner(portOf(folderOne.address));
    const unsigned long otherOwner = listenerOwner(portOf(otherOne.address));
    const unsigned long selfOwner = listenerOwner(ownPort);
    std::printf("listener table: %s -> %s; %s -> %s; %s -> %s\n", folderOne.address.c_str(),
                tableRowOf(portOf(folderOne.address)).c_str(), otherOne.address.c_str(),
                tableRowOf(portOf(otherOne.address)).c_str(), ownAddress.c_str(),
                tableRowOf(ownPort).c_str());
    std::printf("listenerOwner: folder's client %lu (started %lu), other copy %lu (started %lu), "
                "probe %lu (itself %lu)\n",
                folderOwner, folderOne.pid, otherOwner, otherOne.pid, selfOwner, ownPid);
    const bool noOwners = folderOwner == 0 && otherOwner == 0 && selfOwner == 0;
    if (!noOwners) {
        expect(folderOwner == folderOne.pid, "listenerOwner names the folder's client",
               decimal(folderOwner));
        expect(otherOwner == otherOne.pid, "listenerOwner names the other folder's copy",
               decimal(otherOwner));
        expect(selfOwner == ownPid, "listenerOwner names the probe", decimal(selfOwner));
        const std::string ownerImage = programOf(folderOwner);
        expect(isFolderProgram(ownerImage, program), "programOf(owner) is the folder's client",
               ownerImage);
        const std::vector<size_t> byOwner = clientsServing(clients, folderOne.address, folderOwner);
        expect(picksExactly(byOwner, clients, folderOne.pid),
               "clientsServing(owner known) picks exactly the folder's client",
               indexes(byOwner, clients));
        // The silent client's command line names the probe's address; the owner says otherwise.
        const std::string selfOwnerImage = programOf(selfOwner);
        const std::vector<size_t> forSelf = clientsServing(clients, ownAddress, selfOwner);
        expect(sameProgramPath(selfOwnerImage, self) && !isFolderProgram(selfOwnerImage, program) &&
                   forSelf.empty(),
               "the probe's listener is named as the probe, no folder client serving it",
               selfOwnerImage + ", serving " + indexes(forSelf, clients));
        const std::vector<size_t> forOther = clientsServing(clients, otherOne.address, otherOwner);
        expect(picksExactly(forOther, clients, otherOne.pid),
               "clientsServing(owner known) picks exactly the other folder's copy for its address",
               indexes(forOther, clients));
    }
    stopAll();
    removeTree(root);

    if (failures != 0) {
        std::printf("owner probe: %d failed\n", failures);
        return 1;
    }
    if (noOwners) {
        std::printf("owner probe: owner not reported here (listenerOwner gave 0 for every "
                    "listener); the owner-unknown path held\n");
        return ownerNotReported;
    }
    std::printf("owner probe: all held, owners named by the system\n");
    return 0;
}
