#include "check/check_window.h"

#include <cstring>
#include <memory>

#include "check/checks.h"
#include "check/listeners.h"
#include "check/old_clients.h"
#include "common/centre.h"
#include "common/globals.h"
#include "common/path.h"
#include "common/syserror.h"
#include "common/winloop.h"
#include "common/wintext.h"
#include "tunnelcheck/win/io.h"

const wchar_t checkClassName[] = L"KorvaneCheckWnd";

namespace {

constexpr int windowWidth = 640;
constexpr int windowHeight = 400;
constexpr DWORD windowStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The worker's new report text, a heap string the window procedure takes over.
constexpr UINT reportMessage = WM_APP + 1;
// How many old tunnel clients the last report found, in wParam.
constexpr UINT oldClientsMessage = WM_APP + 2;

HWND checkWnd = nullptr;
HWND reportEdit = nullptr;
HWND copyStatus = nullptr; // how the last copy went
HWND endOldButton = nullptr;
HWND focusedControl = nullptr; // the one to have the keyboard when the window is active again

// The window's caption, which its boxes carry too.
std::string windowTitle() {
    return activeConfig.title + " - connection check";
}

DWORD WINAPI checkWorker(void*) {
    runChecks();
    return 0;
}

DWORD WINAPI endOldClientsWorker(void*) {
    runChecks(endOldClients());
    return 0;
}

// Asks first, in a box of the window's own; ends nothing unless the player says yes.
void askToEndOldClients(HWND owner) {
    const std::vector<std::string> programs = oldClientPrograms();
    if (programs.empty()) {
        return;
    }
    const std::string question = endOldClientsQuestion(programs);
    const int answer = MessageBoxW(owner, utf16Ptr(question).get(), utf16Ptr(windowTitle()).get(),
                                   MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer == IDYES) {
        EnableWindow(endOldButton, FALSE);
        SetWindowTextW(copyStatus, L"");
        startDetachedThread(endOldClientsWorker);
    }
}

struct globalFreer {
    void operator()(void* memory) const { GlobalFree(memory); }
};
// Memory for the clipboard, freed unless the clipboard took it.
using globalMemory = std::unique_ptr<void, globalFreer>;

struct clipboardCloser {
    ~clipboardCloser() { CloseClipboard(); }
};

std::string notCopied(const std::string& what, DWORD code, const char* clipboardNow) {
    std::string reason = systemReason(code);
    while (!reason.empty() && reason.back() == '.') {
        reason.pop_back();
    }
    return "Not copied: " + what + " (" + reason + "); the clipboard " + clipboardNow + ".";
}

// The whole report as CF_UNICODETEXT, taken from the edit control as the player sees it; says
// how it went, in words for the window's status line.
std::string copyReport(HWND owner) {
    const int length = GetWindowTextLengthW(reportEdit);
    globalMemory memory(
        GlobalAlloc(GMEM_MOVEABLE, (static_cast<size_t>(length) + 1) * sizeof(wchar_t)));
    if (!memory) {
        const DWORD code = GetLastError();
        return notCopied("no memory for the report", code, "is as it was");
    }
    auto* text = static_cast<wchar_t*>(GlobalLock(memory.get()));
    if (text == nullptr) {
        const DWORD code = GetLastError();
        return notCopied("no memory for the report", code, "is as it was");
    }
    text[GetWindowTextW(reportEdit, text, length + 1)] = L'\0';
    GlobalUnlock(memory.get());
    if (!OpenClipboard(owner)) {
        const DWORD code = GetLastError();
        return notCopied("another program has the clipboard open", code,
                         "is as it was; try again in a moment");
    }
    const clipboardCloser closer;
    if (!EmptyClipboard()) {
        const DWORD code = GetLastError();
        return notCopied("the clipboard cannot be cleared", code, "is as it was");
    }
    if (SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) {
        const DWORD code = GetLastError();
        return notCopied("the clipboard did not take the report", code, "is now empty");
    }
    // The clipboard owns the memory once it took it.
    static_cast<void>(memory.release());
    return "The whole report is on the clipboard.";
}

HWND createChild(const wchar_t* className, std::string_view text, DWORD style, DWORD exStyle, int x,
                 int y, int width, int height, int id) {
    const HWND control = CreateWindowExW(
        exStyle, className, utf16Ptr(text).get(), style | WS_CHILD | WS_VISIBLE, x, y, width,
        height, checkWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
    return control;
}

// The edit control's own procedure, which the report's passes everything on to.
WNDPROC editProc = nullptr;

// A multi-line edit control keeps Tab and Enter for itself; the report is read-only, so they
// go to the window instead, and the keyboard can leave the report for the buttons.
LRESULT CALLBACK reportProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallWindowProcW(editProc, hwnd, message, wParam, lParam);
    if (message == WM_GETDLGCODE) {
        return result & ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    }
    return result;
}

LRESULT CALLBACK checkWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case reportMessage: {
        const auto* text = reinterpret_cast<std::string*>(lParam);
        // reportText holds no NUL whatever the client printed, so this is never the null that
        // would empty the window.
        SetWindowTextW(reportEdit, utf16Ptr(*text).get());
        delete text;
        return 0;
    }
    case WM_ACTIVATE:
        // As a dialog does: the control that had the keyboard gets it back on return.
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus != nullptr && IsChild(hwnd, focus)) {
                focusedControl = focus;
            }
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SETFOCUS:
        if (reportEdit != nullptr) { // none yet while the window is being made
            SetFocus(focusedControl != nullptr && IsWindowEnabled(focusedControl) ? focusedControl
                                                                                  : reportEdit);
        }
        return 0;
    case oldClientsMessage:
        EnableWindow(endOldButton, wParam != 0 ? TRUE : FALSE);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == idCopy) {
            SetWindowTextW(copyStatus, utf16Ptr(copyReport(hwnd)).get());
        } else if (LOWORD(wParam) == idEndOldClients) {
            askToEndOldClients(hwnd);
        }
        return 0;
    case WM_DESTROY:
        endOwnClient();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

HWND createCheckWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = checkWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = checkClassName;
    RegisterClassExW(&windowClass);

    checkWnd = CreateWindowExW(0, checkClassName, utf16Ptr(windowTitle()).get(), windowStyle,
                               centredOrigin(GetSystemMetrics(SM_CXSCREEN), windowWidth),
                               centredOrigin(GetSystemMetrics(SM_CYSCREEN), windowHeight),
                               windowWidth, windowHeight, nullptr, nullptr, instance, nullptr);
    RECT client{};
    GetClientRect(checkWnd, &client);
    constexpr int margin = 12, buttonWidth = 140, endButtonWidth = 160, buttonHeight = 30;
    const int buttonTop = client.bottom - margin - buttonHeight;
    const int copyLeft = client.right - margin - buttonWidth;
    const int endLeft = copyLeft - margin - endButtonWidth;
    reportEdit = createChild(L"EDIT", "",
                             ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
                             WS_EX_CLIENTEDGE, margin, margin, client.right - 2 * margin,
                             buttonTop - 2 * margin, idReport);
    editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(reportEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(reportProc)));
    copyStatus = createChild(L"STATIC", "", SS_LEFT | SS_CENTERIMAGE, 0, margin, buttonTop,
                             endLeft - 2 * margin, buttonHeight, idCopyStatus);
    // Created in the order Tab goes through them, left to right. Enabled only once a report
    // has found old tunnel clients.
    endOldButton =
        createChild(L"BUTTON", endOldClientsLabel, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0,
                    endLeft, buttonTop, endButtonWidth, buttonHeight, idEndOldClients);
    createChild(L"BUTTON", "Copy report", BS_PUSHBUTTON | WS_TABSTOP, 0, copyLeft, buttonTop,
                buttonWidth, buttonHeight, idCopy);

    SetFocus(reportEdit);
    startDetachedThread(checkWorker);
    return checkWnd;
}

void offerEndingOldClients(size_t count) {
    PostMessageW(checkWnd, oldClientsMessage, count, 0);
}

void showReport(const std::string& text) {
    auto* copy = new std::string(text);
    if (!PostMessageW(checkWnd, reportMessage, 0, reinterpret_cast<LPARAM>(copy))) {
        delete copy;
    }
}
