#include "driver.h"

#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include "launch/process.h"
#include "support.h"

namespace {

// Long enough for a busy machine, short enough that a hung launcher fails a test instead of
// hanging it.
constexpr UINT messageTimeoutMs = 5000;

bool sendWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                     DWORD_PTR* result = nullptr) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, messageTimeoutMs,
                               result != nullptr ? result : &ignored) != 0;
}

struct topSearch {
    unsigned long pid;
    const std::wstring* className;
    std::vector<HWND> found;
};

BOOL CALLBACK collectTopWindow(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<topSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.pid || !IsWindowVisible(window)) {
        return TRUE;
    }
    if (search.className->empty() ||
        CompareStringOrdinal(widen(classNameOf(window)).c_str(), -1, search.className->c_str(), -1,
                             TRUE) == CSTR_EQUAL) {
        search.found.push_back(window);
    }
    return TRUE;
}

// The loader calls under CreateProcessW, which take a path of any length; Wine's CreateProcessW
// itself finds no program whose path is MAX_PATH long or longer.
struct ntText {
    USHORT Length;
    USHORT MaximumLength;
    const wchar_t* Buffer;
};

ntText ntTextOf(const std::wstring& text) {
    const USHORT bytes = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    return ntText{bytes, static_cast<USHORT>(bytes + sizeof(wchar_t)), text.c_str()};
}

struct userProcessInformation {
    ULONG Length;
    HANDLE Process;
    HANDLE Thread;
    HANDLE processId; // CLIENT_ID
    HANDLE threadId;
    unsigned char imageInformation[256]; // SECTION_IMAGE_INFORMATION, with room to spare
};

using createParametersFn = LONG(NTAPI*)(void** parameters, const ntText* image,
                                        const ntText* dllPath, const ntText* currentDirectory,
                                        const ntText* commandLine, void* environment,
                                        const ntText* windowTitle, const ntText* desktop,
                                        const ntText* shellInfo, const ntText* runtimeData,
                                        ULONG flags);
using destroyParametersFn = LONG(NTAPI*)(void* parameters);
using createUserProcessFn = LONG(NTAPI*)(const ntText* ntPath, ULONG attributes, void* parameters,
                                         void* processSecurity, void* threadSecurity, HANDLE parent,
                                         BOOLEAN inheritHandles, HANDLE debugPort, HANDLE token,
                                         userProcessInformation* information);
using resumeThreadFn = LONG(NTAPI*)(HANDLE thread, ULONG* previousCount);

bool startThroughLoader(const std::wstring& exe, const std::wstring& commandLine,
                        const std::wstring& workDir, wchar_t* environment,
                        PROCESS_INFORMATION& info) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto createParameters = reinterpret_cast<createParametersFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCreateProcessParametersEx")));
    const auto destroyParameters = reinterpret_cast<destroyParametersFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDestroyProcessParameters")));
    const auto createUserProcess = reinterpret_cast<createUserProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCreateUserProcess")));
    const auto resumeThread = reinterpret_cast<resumeThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtResumeThread")));
    if (!createParameters || !destroyParameters || !createUserProcess || !resumeThread) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    const std::wstring ntPath = L"\\??\\" + exe;
    const std::wstring desktop = L"WinSta0\\Default";
    const ntText image = ntTextOf(exe), command = ntTextOf(commandLine), folder = ntTextOf(workDir),
                 desktopName = ntTextOf(desktop), ntImage = ntTextOf(ntPath);
    void* parameters = nullptr;
    constexpr ULONG normalized = 1; // RTL_USER_PROC_PARAMS_NORMALIZED
    if (createParameters(&parameters, &image, nullptr, &folder, &command, environment, &image,
                         &desktopName, nullptr, nullptr, normalized) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    userProcessInformation created{};
    created.Length = sizeof(created);
    constexpr ULONG caseInsensitive = 0x40; // OBJ_CASE_INSENSITIVE
    const LONG status = createUserProcess(&ntImage, caseInsensitive, parameters, nullptr, nullptr,
                                          nullptr, FALSE, nullptr, nullptr, &created);
    destroyParameters(parameters);
    if (status != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    resumeThread(created.Thread, nullptr); // the loader leaves the first thread suspended
    info.hProcess = created.Process;
    info.hThread = created.Thread;
    info.dwProcessId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(created.processId));
    return true;
}

} // namespace

const wchar_t launcherClassName[] = L"KorvaneLauncherWnd";
const int playId = 101;
const int registerId = 102;

ownedProcess::~ownedProcess() {
    stopProgram(*this);
}

ownedProcess startProgram(const std::string& exePath, const std::string& workDir,
                          const environmentChanges& changed) {
    std::wstring commandLine = L"\"" + widen(exePath) + L"\"";
    // This process's environment with changed set in it, as the launcher forms a child's; none
    // to inherit it unchanged.
    std::u16string environment =
        changed.empty() ? std::u16string() : environmentBlock(startEnvironment(changed));
    if (!changed.empty() && environment.empty()) {
        throw std::runtime_error("cannot start " + exePath + ": a NUL in its environment");
    }
    wchar_t* const environmentOrInherited =
        environment.empty() ? nullptr : reinterpret_cast<wchar_t*>(environment.data());
    const DWORD environmentKind = environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const std::wstring exe = widen(exePath);
    const std::wstring folder = widen(workDir);
    if (!createProcessRetried([&] {
            if (exe.size() >= MAX_PATH) {
                return startThroughLoader(exe, commandLine, folder, environmentOrInherited, info);
            }
            // Without a console, as a program started from the desktop has none: Wine would
            // otherwise hand down this test's console, and with it the console that a program
            // the launcher starts would share instead of opening a window of its own.
            return CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                  DETACHED_PROCESS | environmentKind, environmentOrInherited,
                                  folder.c_str(), &startup, &info) != FALSE;
        })) {
        throw std::runtime_error("cannot start " + exePath + ": error " +
                                 std::to_string(GetLastError()));
    }
    CloseHandle(info.hThread);
    ownedProcess program;
    program.process.reset(info.hProcess);
    program.pid = info.dwProcessId;
    return program;
}

bool waitForExit(const ownedProcess& program, unsigned waitMs) {
    return program.process && WaitForSingleObject(program.process.get(), waitMs) == WAIT_OBJECT_0;
}

unsigned long exitCodeOf(const ownedProcess& program) {
    DWORD code = 0;
    if (!program.process || !GetExitCodeProcess(program.process.get(), &code)) {
        return 0xFFFFFFFFul;
    }
    return code;
}

void stopProgram(ownedProcess& program) {
    if (!program.process) {
        return;
    }
    if (!waitForExit(program, 0)) {
        TerminateProcess(program.process.get(), 1);
        waitForExit(program, 5000);
    }
    program.process.reset();
}

bool processRunning(unsigned long pid) {
    const uniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

launcherWindow waitForLauncherWindow(unsigned long pid, unsigned timeoutMs) {
    launcherWindow found;
    waitUntil(
        [&] {
            const std::vector<HWND> windows = topWindowsOf(pid, launcherClassName);
            if (windows.empty()) {
                return false;
            }
            // The controls are created right after the window; wait for the last of them.
            const HWND registerAccount = GetDlgItem(windows.front(), registerId);
            if (registerAccount == nullptr) {
                return false;
            }
            found.main = windows.front();
            found.registerAccount = registerAccount;
            return true;
        },
        timeoutMs);
    if (found.main == nullptr) {
        return found;
    }
    found.play = GetDlgItem(found.main, playId);
    std::vector<HWND> statics;
    for (const controlInfo& child : childControls(found.main)) {
        if (CompareStringOrdinal(widen(child.className).c_str(), -1, L"Static", -1, TRUE) ==
            CSTR_EQUAL) {
            statics.push_back(child.window);
        }
    }
    found.title = statics.size() > 0 ? statics[0] : nullptr;
    found.status = statics.size() > 1 ? statics[1] : nullptr;
    return found;
}

runningLauncher startLauncher(const std::string& exePath, const std::string& workDir) {
    runningLauncher started;
    started.process = startProgram(exePath, workDir);
    started.window = waitForLauncherWindow(started.process.pid, 15000);
    return started;
}

std::vector<HWND> topWindowsOf(unsigned long pid, const std::wstring& className) {
    topSearch search{pid, &className, {}};
    EnumWindows(collectTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string windowText(HWND window) {
    DWORD_PTR length = 0;
    if (!sendWithTimeout(window, WM_GETTEXTLENGTH, 0, 0, &length)) {
        return {};
    }
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!sendWithTimeout(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                         &copied)) {
        return {};
    }
    return narrow(buffer.data(), static_cast<int>(copied));
}

std::string classNameOf(HWND window) {
    wchar_t name[256];
    const int length = GetClassNameW(window, name, 256);
    return narrow(name, length);
}

DWORD styleOf(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
}

RECT outerRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

std::vector<controlInfo> childControls(HWND parent) {
    std::vector<controlInfo> children;
    // Siblings are kept in creation order as long as none is brought to the top.
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        controlInfo info;
        info.window = child;
        info.className = classNameOf(child);
        info.text = windowText(child);
        info.id = GetDlgCtrlID(child);
        info.style = styleOf(child);
        info.enabled = IsWindowEnabled(child) != FALSE;
        info.rect = outerRect(child);
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&info.rect), 2);
        children.push_back(info);
    }
    return children;
}

bool pressButton(HWND button) {
    return sendWithTimeout(button, BM_CLICK, 0, 0);
}

bool postCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(window, WM_COMMAND, wParam, lParam) != FALSE;
}

bool postClose(HWND window) {
    return PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
}

messageBox waitForMessageBox(unsigned long pid, unsigned timeoutMs) {
    messageBox box;
    // A box shows before its initialisation has put in its caption and message, so it is read
    // once both are there.
    waitUntil(
        [&] {
            const std::vector<HWND> boxes = topWindowsOf(pid, L"#32770");
            if (boxes.empty()) {
                return false;
            }
            box.window = boxes.front();
            box.owner = GetWindow(box.window, GW_OWNER);
            box.caption = windowText(box.window);
            // A message box shows its message in the static of id 0xFFFF.
            const HWND message = GetDlgItem(box.window, 0xFFFF);
            box.text = message != nullptr ? windowText(message) : std::string();
            return !box.caption.empty() && !box.text.empty();
        },
        timeoutMs);
    return box;
}

bool dismissMessageBox(const messageBox& box, unsigned timeoutMs) {
    HWND ok = nullptr;
    waitUntil([&] { return (ok = GetDlgItem(box.window, IDOK)) != nullptr; }, timeoutMs);
    if (ok == nullptr || !pressButton(ok)) {
        return false;
    }
    return waitUntil([&] { return !IsWindow(box.window); }, timeoutMs);
}

bool showsWineRefusal(unsigned long pid) {
    for (const HWND box : topWindowsOf(pid, L"#32770")) {
        const HWND message = GetDlgItem(box, 0xFFFF);
        if (message != nullptr && refusedByWine(windowText(message))) {
            return true;
        }
    }
    return false;
}

void allowOneWineRefusal(const std::function<void(bool& refused)>& body) {
    bool refused = false;
    body(refused);
    if (refused) {
        refused = false;
        body(refused);
        EXPECT_FALSE(refused) << "Wine refused to start a program in both runs of the case";
    }
}

bool waitUntil(const std::function<bool()>& test, unsigned timeoutMs, unsigned pollMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (test()) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(pollMs);
    }
}
