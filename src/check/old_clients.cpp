#include "check/old_clients.h"

#include <algorithm>

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include "common/decimal.h"
#include "common/globals.h"
#include "common/never_destroyed.h"
#include "common/path.h"
#include "common/syserror.h"
#include "common/wintext.h"
#include "launch/envname.h"
#include "tunnelcheck/win/io.h"

namespace {

const char clientFileName[] = "cloudflared.exe";

// How long an ended client may take to go before the check says so.
constexpr DWORD endWaitMs = 5000;

unsigned long long ticksOf(const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::string imageOf(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) {
        return {};
    }
    return utf8FromWide(path.data(), length);
}

unsigned long long startOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return ticksOf(created);
}

// The paths under which the folder's client may show as a process's program file: as joined,
// and as the system names the file.
bool isFolderProgram(const std::string& image, const std::string& program) {
    return !image.empty() && (sameProgramPath(image, program) ||
                              sameProgramPath(image, joinPath(exeDir, clientFileName)));
}

// A process's command line, read from its own memory: Wine names no listener's owner, and the
// launcher's command line for a client names the address it serves. Empty when unreadable.
std::string commandLineOf(unsigned long pid) {
    using queryFn = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<queryFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    const uniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (query == nullptr || !process) {
        return {};
    }
    PROCESS_BASIC_INFORMATION basic{};
    if (query(process.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        basic.PebBaseAddress == nullptr) {
        return {};
    }
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!ReadProcessMemory(process.get(), basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process.get(), peb.ProcessParameters, &parameters, sizeof parameters,
                           nullptr)) {
        return {};
    }
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (text.empty() || !ReadProcessMemory(process.get(), parameters.CommandLine.Buffer,
                                           text.data(), parameters.CommandLine.Length, nullptr)) {
        return {};
    }
    return utf8FromWide(text.data(), text.size());
}

SRWLOCK oldClientLock = SRWLOCK_INIT;
// Handed from the worker that made the report to the window thread; never destroyed, as the
// process may end while a worker uses it.
neverDestroyed<std::vector<runningClient>> oldClientsHeld;
std::vector<runningClient>& oldClients = oldClientsHeld.value();

struct oldClientGuard {
    oldClientGuard() { AcquireSRWLockExclusive(&oldClientLock); }
    ~oldClientGuard() { ReleaseSRWLockExclusive(&oldClientLock); }
    oldClientGuard(const oldClientGuard&) = delete;
    oldClientGuard& operator=(const oldClientGuard&) = delete;
};

checkLine endOne(const runningClient& client) {
    const unsigned long pid = client.facts.pid;
    const std::string subject = "old tunnel client (process " + decimalText(pid) + ")";
    const std::string byHand = "end cloudflared.exe (process " + decimalText(pid) +
                               ") in Task Manager's Details tab, or restart the computer";
    if (WaitForSingleObject(client.process.get(), 0) == WAIT_OBJECT_0) {
        return {checkStatus::ok, subject, "had ended already", {}};
    }
    // The handle holds the process found, whatever became of its id since; this is what it
    // still runs.
    if (!sameProgramPath(imageOf(client.process.get()), client.facts.program) ||
        startOf(client.process.get()) != client.startedAt) {
        return {checkStatus::warn,
                subject,
                "left alone: the process no longer is the tunnel client the report found",
                {}};
    }
    if (client.openError != 0) {
        return {checkStatus::fail, subject, "cannot be ended: " + systemReason(client.openError),
                byHand};
    }
    if (!TerminateProcess(client.process.get(), 1)) {
        const DWORD code = GetLastError();
        return {checkStatus::fail, subject, "cannot be ended: " + systemReason(code), byHand};
    }
    if (WaitForSingleObject(client.process.get(), endWaitMs) != WAIT_OBJECT_0) {
        return {checkStatus::fail, subject,
                "was told to end but still runs after " + secondsText(endWaitMs / 1000), byHand};
    }
    return {checkStatus::ok, subject, "ended", {}};
}

} // namespace

std::string folderClientProgram() {
    const std::string joined = joinPath(exeDir, "cloudflared.exe");
    const uniqueHandle file =
        ownFile(CreateFileW(utf16Ptr(joined).get(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return joined;
    }
    std::wstring path(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= path.size()) {
        return joined;
    }
    return utf8FromWide(path.data(), length);
}

std::vector<runningClient> findTunnelClients(const std::string& folderProgram) {
    std::vector<runningClient> found;
    const uniqueHandle snapshot = ownFile(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return found;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        const std::string name = utf8FromWide(entry.szExeFile, wcslen(entry.szExeFile));
        if (!sameEnvName(name, clientFileName) || isOwnClient(entry.th32ProcessID)) {
            continue;
        }
        runningClient client;
        client.facts.pid = entry.th32ProcessID;
        client.process.reset(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                        client.facts.pid));
        if (!client.process) {
            client.openError = GetLastError();
            // Still told apart by its program file, so that the report can name it.
            client.process.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                             client.facts.pid));
        }
        // One that has ended listens nowhere, though the list may still hold it a moment; one
        // whose program file cannot be named cannot be told apart later either.
        if (!client.process || WaitForSingleObject(client.process.get(), 0) == WAIT_OBJECT_0) {
            continue;
        }
        client.facts.program = imageOf(client.process.get());
        if (client.facts.program.empty()) {
            continue;
        }
        client.facts.ofThisFolder = isFolderProgram(client.facts.program, folderProgram);
        client.startedAt = startOf(client.process.get());
        client.facts.commandLine = commandLineOf(client.facts.pid);
        found.push_back(std::move(client));
    }
    return found;
}

std::vector<runningClientFacts> factsOf(const std::vector<runningClient>& clients) {
    std::vector<runningClientFacts> facts;
    for (const runningClient& client : clients) {
        facts.push_back(client.facts);
    }
    return facts;
}

unsigned long listenerOwner(unsigned short port) {
    using tableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
    // Bound once, from system32, and kept for the process's life.
    static const tableFn table = [] {
        const HMODULE library =
            LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return library == nullptr ? nullptr
                                  : reinterpret_cast<tableFn>(reinterpret_cast<void*>(
                                        GetProcAddress(library, "GetExtendedTcpTable")));
    }();
    if (table == nullptr) {
        return 0;
    }
    std::vector<unsigned char> rows(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(rows.size());
        const DWORD result =
            table(rows.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            rows.resize(size + 4096);
            continue;
        }
        if (result != NO_ERROR) {
            return 0;
        }
        const auto* listing = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(rows.data());
        for (DWORD i = 0; i < listing->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = listing->table[i];
            const bool local =
                row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY);
            if (local && ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
                row.dwOwningPid != 0) {
                return row.dwOwningPid;
            }
        }
        return 0;
    }
    return 0;
}

std::string programOf(unsigned long pid) {
    const uniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    return process ? imageOf(process.get()) : std::string();
}

unsigned long long lastChangeOf(const std::string& path) {
    const uniqueHandle file =
        ownFile(CreateFileW(utf16Ptr(path).get(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    FILE_BASIC_INFO basic{};
    if (!file || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        return 0;
    }
    // An unpacker may set the written time back to the package's; the record's change time
    // is when the file got here.
    return static_cast<unsigned long long>(
        std::max(basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart));
}

std::string localTimeOf(unsigned long long fileTime) {
    FILETIME time{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    SYSTEMTIME utc{}, local{};
    if (fileTime == 0 || !FileTimeToSystemTime(&time, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return {};
    }
    return localTimeText(
        {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond});
}

void keepOldClients(std::vector<runningClient> clients) {
    const oldClientGuard guard;
    oldClients.swap(clients);
}

std::vector<std::string> oldClientPrograms() {
    const oldClientGuard guard;
    std::vector<std::string> programs;
    for (const runningClient& client : oldClients) {
        programs.push_back(client.facts.program);
    }
    return programs;
}

std::vector<checkLine> endOldClients() {
    std::vector<runningClient> ending;
    {
        const oldClientGuard guard;
        ending.swap(oldClients);
    }
    std::vector<checkLine> lines;
    for (const runningClient& client : ending) {
        lines.push_back(endOne(client));
    }
    return lines;
}
