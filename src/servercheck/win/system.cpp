// servercheck/system.h on Windows.
#include "servercheck/system.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>

#include <winsock2.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "common/decimal.h"
#include "common/globals.h"
#include "common/handles.h"
#include "common/never_destroyed.h"
#include "common/path.h"
#include "common/syserror.h"
#include "common/wintext.h"
#include "launch/probe.h"
#include "launch/profiles.h"
#include "launch/startup.h"
#include "servercheck/asking.h"
#include "tunnelcheck/win/io.h"

namespace {

// The temporary file the program holds now and the folder of its own it is in, which an
// interrupt removes: the system's handling ends the program before its owner's destructor runs.
SRWLOCK temporaryLock = SRWLOCK_INIT;
// The system calls the console handler on a thread of its own, so both strings are read and
// changed only under temporaryLock.
neverDestroyed<std::wstring> heldTemporary;       // empty for none
neverDestroyed<std::wstring> heldTemporaryFolder; // empty for none

// The client is ended first, because a file it still has open may refuse deletion, and the file
// goes before its folder, because RemoveDirectoryW takes only an empty one. The lock is held over
// both so that holdTemporary cannot change the strings midway.
BOOL WINAPI endClientsOnInterrupt(DWORD) {
    endOwnClient();
    AcquireSRWLockExclusive(&temporaryLock);
    if (!heldTemporary.value().empty()) {
        DeleteFileW(heldTemporary.value().c_str());
    }
    if (!heldTemporaryFolder.value().empty()) {
        RemoveDirectoryW(heldTemporaryFolder.value().c_str());
    }
    ReleaseSRWLockExclusive(&temporaryLock);
    std::cout.flush();
    return FALSE; // and then the system's own handling, which ends the program
}

// Makes this pair what an interrupt removes; two empty strings mean nothing is held. The
// conversions run before the lock is taken and the old strings are freed after it is released, so
// the handler waits for no more than two swaps.
void holdTemporary(const std::string& folder, const std::string& path) {
    const auto wide = [](const std::string& text) {
        return text.empty() ? std::wstring() : std::wstring(utf16Ptr(text).get());
    };
    std::wstring file = wide(path), fileFolder = wide(folder);
    AcquireSRWLockExclusive(&temporaryLock);
    heldTemporary.value().swap(file);
    heldTemporaryFolder.value().swap(fileFolder);
    ReleaseSRWLockExclusive(&temporaryLock);
}

struct localFree {
    void operator()(void* memory) const { LocalFree(memory); }
};

// A security descriptor whose access list is its own (nothing inherited from the folder above)
// and lets only this process's user, SYSTEM and the Administrators in; null when the user's SID
// cannot be had.
std::unique_ptr<void, localFree> ownersOnlyDescriptor() {
    HANDLE tokenHandle = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tokenHandle)) {
        return nullptr;
    }
    const uniqueHandle token(tokenHandle);
    DWORD size = 0;
    // Asked with no buffer, this call is expected to fail and to leave the number of bytes needed
    // in size; a size still 0 means it gave none.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    wchar_t* sidText = nullptr;
    // The SID pointer in TOKEN_USER points into user's own bytes, so that buffer has to outlive
    // the conversion to text.
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sidText)) {
        return nullptr;
    }
    const std::unique_ptr<void, localFree> ownedSidText(sidText);
    // P: protected from inheritance; OICI: the folder's files take the same entries.
    const std::wstring sddl =
        L"D:P(A;OICI;FA;;;" + std::wstring(sidText) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return nullptr;
    }
    return std::unique_ptr<void, localFree>(descriptor);
}

// Who of Everyone, Authenticated Users and Users the file's access list lets read it, as the
// system names them; "Everyone" for a file with no access list at all.
std::string readersBeyondOwner(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(utf16Ptr(path).get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    const std::unique_ptr<void, localFree> owned(descriptor);
    // A null access list grants everyone full access. An empty one grants nobody anything: the
    // loops below find no entry and the answer is empty.
    if (dacl == nullptr) {
        return "Everyone (the file has no access list)";
    }
    const struct {
        WELL_KNOWN_SID_TYPE type;
        const char* name;
    } groups[] = {{WinWorldSid, "Everyone"},
                  {WinAuthenticatedUserSid, "Authenticated Users"},
                  {WinBuiltinUsersSid, "Users"}};
    // One of these bits is enough, so the test below asks for any overlap. A mask of
    // FILE_GENERIC_READ contains FILE_READ_DATA and counts; FILE_READ_ATTRIBUTES alone does not.
    constexpr ACCESS_MASK reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    std::string readers;
    for (const auto& group : groups) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        if (!CreateWellKnownSid(group.type, nullptr, sid, &size)) {
            continue;
        }
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            if (!GetAce(dacl, i, &entry)) {
                continue;
            }
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            // Only plain allow entries are looked at, whose layout the cast below relies on. An
            // inherit-only entry is meant for children and does not govern the object itself.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
                (header->AceFlags & INHERIT_ONLY_ACE)) {
                continue;
            }
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            if ((allowed->Mask & reading) != 0 && EqualSid(&allowed->SidStart, sid)) {
                // One matching entry names the group, and the break keeps a second from naming it
                // again. Entries for Users and then Everyone still give "Everyone, Users", the
                // order being that of groups.
                readers += (readers.empty() ? "" : ", ") + std::string(group.name);
                break;
            }
        }
    }
    return readers;
}

} // namespace

std::vector<std::string> programArguments(int, char**) {
    int count = 0;
    // CommandLineToArgvW returns the pointers and their strings in one block, so a single
    // LocalFree releases them all. When it fails, words is null and the list stays empty.
    const std::unique_ptr<LPWSTR, localFree> words(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    for (int i = 1; words && i < count; ++i) {
        arguments.push_back(utf8FromWide(words.get()[i]));
    }
    return arguments;
}

void startOperatorProgram() {
    // The clients' working folder is the program's own, as a launcher's are.
    exeDir = exeDirFrom(programPath());
    // The same bytes as on Linux: UTF-8, lines ended by LF alone.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCtrlHandler(endClientsOnInterrupt, TRUE);
    // Every line out at once, so that an interrupted program has said all it found.
    std::cout << std::unitbuf;
}

std::optional<std::string> environmentValue(const std::string& name) {
    const wideText wideName = utf16Ptr(name);
    if (!wideName) {
        return std::nullopt;
    }
    std::vector<wchar_t> value(256);
    for (;;) {
        // A length of 0 stands for an empty value as well as for a failure, so the last error is
        // cleared first and can then tell an unset variable from an empty one.
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(wideName.get(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        // On success the length leaves out the terminating null; when the buffer is too small it
        // is the size needed, null included. A value of 300 characters first gives 301, the buffer
        // grows to that, and the next call gives 300, which fits.
        if (length < value.size()) {
            return utf8FromWide(value.data(), length);
        }
        value.resize(length);
    }
}

fileFacts factsOfFile(const std::string& path) {
    fileFacts facts;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(utf16Ptr(path).get(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        // Only these codes count as no such file. Any other refusal, access denied for one, leaves
        // exists true with regular and readable false.
        facts.exists = code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
                       code != ERROR_INVALID_NAME;
        return facts;
    }
    facts.exists = true;
    facts.regular =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    facts.size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (facts.regular) {
        // The open itself answers whether this process may read the file; nothing is read. All
        // three sharing flags are given so that another program's open for writing does not by
        // itself make this one fail.
        const uniqueHandle opened =
            ownFile(CreateFileW(utf16Ptr(path).get(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        facts.readable = opened != nullptr;
        facts.othersMayRead = readersBeyondOwner(path);
    }
    return facts;
}

std::string ownProgramFolder() {
    return exeDirFrom(programPath());
}

const char tunnelClientFileName[] = "cloudflared.exe";

std::string programOnPath(const std::string& name) {
    const std::string path = environmentValue("PATH").value_or("");
    std::string_view rest = path;
    for (;;) {
        const size_t semicolon = rest.find(';');
        std::string folder(rest.substr(0, semicolon));
        // A PATH folder may stand in quotes.
        folder.erase(std::remove(folder.begin(), folder.end(), '"'), folder.end());
        // An empty entry, as between two semicolons in a row, is passed over; the Linux search
        // takes one as the current folder.
        if (!folder.empty()) {
            const std::string candidate = joinedPath(folder, name);
            const DWORD attributes = GetFileAttributesW(utf16Ptr(candidate).get());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return absolutePath(candidate);
            }
        }
        if (semicolon == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(semicolon + 1);
    }
}

// Works on the path's text, so the file need not exist. A path that cannot be converted or
// resolved comes back as it was given.
std::string absolutePath(const std::string& path) {
    const wideText widePath = utf16Ptr(path);
    if (!widePath) {
        return path;
    }
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetFullPathNameW(widePath.get(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return path;
        }
        if (length < full.size()) {
            return utf8FromWide(full.data(), length);
        }
        full.resize(length);
    }
}

std::string joinedPath(const std::string& folder, const std::string& name) {
    return joinPath(folder, name);
}

std::string serviceHomeFolder() {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // When the buffer is too small the call returns the size needed, so a length of MAX_PATH or
    // more is as much a failure as 0, and the fixed folder is used. C:\Windows\System32 gives
    // C:\Windows\System32\config\systemprofile.
    const std::string folder =
        length > 0 && length < MAX_PATH ? utf8FromWide(system, length) : "C:\\Windows\\System32";
    return joinPath(folder, "config\\systemprofile");
}

ownTemporaryFile::~ownTemporaryFile() {
    // path and folder are tested apart because a file that could not be made leaves folder set and
    // path empty. The handler's hold is dropped before the deletion, and the folder goes last
    // since it must be empty by then.
    if (!path.empty()) {
        holdTemporary({}, {});
        DeleteFileW(utf16Ptr(path).get());
    }
    if (!folder.empty()) {
        RemoveDirectoryW(utf16Ptr(folder).get());
    }
}

void writeOwnTemporaryFile(ownTemporaryFile& file, const std::string& suffix,
                           const std::string& text) {
    wchar_t tempBuffer[MAX_PATH + 1];
    const DWORD tempLength = GetTempPathW(MAX_PATH + 1, tempBuffer);
    if (tempLength == 0 || tempLength > MAX_PATH) {
        const DWORD code = GetLastError();
        file.why = "no folder for temporary files: " + systemReason(code);
        return;
    }
    const std::string temp = utf8FromWide(tempBuffer, tempLength);
    const std::unique_ptr<void, localFree> descriptor = ownersOnlyDescriptor();
    if (!descriptor) {
        const DWORD code = GetLastError();
        file.why = "no access list for a temporary folder: " + systemReason(code);
        return;
    }
    // Run as SYSTEM the folder for temporary files is the shared C:\Windows\Temp: the file goes
    // into a folder made anew with an access list of its own, whatever that folder lets others do.
    SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
    // Counts over every call in the process, so two names made within the same millisecond still
    // differ. Process 1234 at tick 98765432 with made at 0 tries korvane-1234-765432-0, and a
    // retry takes the next number.
    static std::atomic<unsigned> made{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string folder = joinedPath(
            temp, "korvane-" + decimalText(GetCurrentProcessId()) + "-" +
                      decimalText(GetTickCount64() % 1000000) + "-" + decimalText(made++));
        // Never a folder that was there, which another user could have made: a name taken is
        // passed over.
        if (!CreateDirectoryW(utf16Ptr(folder).get(), &security)) {
            const DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS) {
                continue;
            }
            file.why = "cannot make a temporary folder in " + temp + ": " + systemReason(code);
            return;
        }
        // Recorded at once, so that the destructor removes the folder even when the file in it
        // cannot be made.
        file.folder = folder;
        const std::string name = joinedPath(folder, "rules" + suffix);
        // A sharing mode of 0 keeps other opens out while the text is written; the handle closes
        // on return, and only then can a client read the file. CREATE_NEW refuses a name that
        // already exists.
        const uniqueHandle created =
            ownFile(CreateFileW(utf16Ptr(name).get(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!created) {
            const DWORD code = GetLastError();
            file.why = "cannot make a temporary file in " + folder + ": " + systemReason(code);
            return;
        }
        // Both this and the handler's hold come before the write, so a file left half written is
        // still removed.
        file.path = name;
        holdTemporary(folder, name);
        DWORD written = 0;
        // A write that fails or falls short sets why while path stays set, so an empty path is not
        // the only sign of failure.
        if (!WriteFile(created.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) ||
            written != text.size()) {
            const DWORD code = GetLastError();
            file.why = "cannot write " + name + ": " + systemReason(code);
        }
        return;
    }
    file.why = "cannot make a temporary folder in " + temp + ": every name tried was taken";
}

ownedCheckClient startPlainProgram(const std::string& program, const std::vector<std::string>& args,
                                   std::string& failure) {
    processStart start;
    start.executable = program;
    start.args = args;
    // The new process works in the operator's current folder and not in exeDir, so relative paths
    // in args keep the meaning they had when typed.
    std::vector<wchar_t> here(MAX_PATH);
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
        if (length < here.size()) {
            start.workDir = utf8FromWide(here.data(), length);
            break;
        }
        here.resize(length + 1);
    }
    ownedCheckClient started;
    // failure is written only on a refusal; otherwise it keeps what the caller passed in.
    if (auto refused = startOwnProgram(start, started)) {
        failure = *refused;
    }
    return started;
}
