#include "launch/process.h"

#include <memory>
#include <vector>

#include <windows.h>

#include "common/handles.h"
#include "common/syserror.h"
#include "common/utf.h"
#include "common/wintext.h"
#include "launch/cmdline.h"

namespace {

std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) {
        return entries;
    }
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const size_t length = wcslen(entry);
        entries.push_back(utf8FromWide(entry, length));
        entry += length + 1;
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

// The value SYSTEMROOT gets when the launcher's own environment lacks it: the system's Windows
// folder, asked of the system itself, since the environment has no value to give. Empty only if
// the system gives none.
std::string systemWindowsFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const UINT length =
            GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0 || length > 32768) {
            return {};
        }
        if (length < buffer.size()) {
            return utf8FromWide(buffer.data(), length);
        }
        buffer.resize(length); // the size needed, its NUL included
    }
}

struct attributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        DeleteProcThreadAttributeList(list);
        HeapFree(GetProcessHeap(), 0, list);
    }
};
using uniqueAttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, attributeListDeleter>;

// An attribute list that limits inheritance to the handles given. On failure, error holds the
// code of the call that failed, taken before the clean-up calls can change it.
uniqueAttributeList inheritOnly(HANDLE* handles, size_t count, DWORD& error) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    if (list == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        error = GetLastError();
        HeapFree(GetProcessHeap(), 0, list);
        return nullptr;
    }
    uniqueAttributeList owned(list);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
        error = GetLastError();
        return nullptr;
    }
    return owned;
}

startFailure forkExecFailure(const std::string& executable, DWORD code) {
    return {code, "fork/exec " + executable + ": " + systemReason(code)};
}

} // namespace

std::u16string environmentBlock(const std::vector<std::string>& entries) {
    std::u16string block;
    for (const std::string& entry : entries) {
        const std::optional<std::u16string> wide = toUtf16(entry);
        if (!wide) {
            return {};
        }
        block.append(*wide);
        block.push_back(u'\0');
    }
    block.push_back(u'\0');
    if (entries.empty()) {
        block.push_back(u'\0');
    }
    return block;
}

std::vector<std::string> startEnvironment(const envVars& extra) {
    return childEnvironment(inheritedEnvironment(), systemWindowsFolder(), extra);
}

namespace {

// One try at the process creation of both starts: standard input on NUL, output and error on
// output or else NUL, and only those handles inherited.
std::optional<startFailure> createChildOnce(const processStart& start, HANDLE output,
                                            PROCESS_INFORMATION& created) {
    if (start.checkWorkDir) {
        const DWORD attributes = GetFileAttributesW(utf16Ptr(start.workDir).get());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = GetLastError();
            return startFailure{code, "chdir " + start.workDir + ": " + systemReason(code)};
        }
    }

    const std::u16string environment = environmentBlock(startEnvironment(start.extraEnv));
    const wideText executable = utf16Ptr(start.executable);
    const wideText workDir = utf16Ptr(start.workDir);
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    wideText commandBuffer = utf16Ptr(commandLine(start.executable, start.args));
    if (environment.empty() || !executable || !workDir || !commandBuffer) {
        return forkExecFailure(start.executable, ERROR_INVALID_PARAMETER); // a NUL inside
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const uniqueHandle nul = ownFile(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                 OPEN_EXISTING, 0, nullptr));
    if (!nul) {
        const DWORD code = GetLastError();
        return forkExecFailure(start.executable, code);
    }
    HANDLE nulHandle = nul.get();
    HANDLE inherited[2] = {nulHandle, output};
    DWORD attributeError = 0;
    const uniqueAttributeList attributes =
        inheritOnly(inherited, output != nullptr ? 2 : 1, attributeError);
    if (!attributes) {
        return forkExecFailure(start.executable, attributeError);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nulHandle;
    startup.StartupInfo.hStdOutput = output != nullptr ? output : nulHandle;
    startup.StartupInfo.hStdError = output != nullptr ? output : nulHandle;
    startup.lpAttributeList = attributes.get();

    const DWORD flags = start.creationFlags | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT |
                        (start.job != nullptr ? CREATE_SUSPENDED : 0);
    if (!CreateProcessW(executable.get(), commandBuffer.get(), nullptr, nullptr, TRUE, flags,
                        const_cast<char16_t*>(environment.c_str()), workDir.get(),
                        &startup.StartupInfo, &created)) {
        const DWORD code = GetLastError();
        return forkExecFailure(start.executable, code);
    }
    return std::nullopt;
}

// The one process creation of both starts, made once more where Wine refused it.
std::optional<std::string> createChild(const processStart& start, HANDLE output,
                                       PROCESS_INFORMATION& created) {
    return startOnceMoreIfRefused([&] { return createChildOnce(start, output, created); });
}

} // namespace

std::optional<std::string> startProcess(const processStart& start) {
    PROCESS_INFORMATION created{};
    if (auto failure = createChild(start, nullptr, created)) {
        return failure;
    }
    // Started programs are neither waited for nor stopped.
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return std::nullopt;
}

std::optional<std::string> startWatchedProcess(const processStart& start, HANDLE output,
                                               keptProcess& kept) {
    PROCESS_INFORMATION created{};
    if (auto failure = createChild(start, output, created)) {
        return failure;
    }
    if (start.job != nullptr) {
        // In the job before it runs: a program that could not be put there would outlive its
        // starter, so it does not run at all.
        if (!AssignProcessToJobObject(start.job, created.hProcess)) {
            const DWORD code = GetLastError();
            TerminateProcess(created.hProcess, 1);
            CloseHandle(created.hThread);
            CloseHandle(created.hProcess);
            return "job " + start.executable + ": " + systemReason(code);
        }
        ResumeThread(created.hThread);
    }
    CloseHandle(created.hThread);
    kept.process.reset(created.hProcess);
    kept.pid = created.dwProcessId;
    return std::nullopt;
}
