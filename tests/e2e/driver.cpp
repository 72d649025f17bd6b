#include "driver.h"

#include <stdexcept>

namespace {

// Long enough for a busy machine, short enough that a hung launcher fails a test instead of
// hanging it.
constexpr UINT messageTimeoutMs = 5000;

} // namespace

std::string narrow(const wchar_t* text, int length) {
    if (length <= 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

namespace {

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

} // namespace

const wchar_t launcherClassName[] = L"KorvaneLauncherWnd";
const int playId = 101;
const int registerId = 102;

ownedProcess::~ownedProcess() {
    stopProgram(*this);
}

ownedProcess startProgram(const std::string& exePath, const std::string& workDir) {
    std::wstring commandLine = L"\"" + widen(exePath) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(widen(exePath).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, widen(workDir).c_str(), &startup, &info)) {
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
