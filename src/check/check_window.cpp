#include "check/check_window.h"

#include <cstring>

#include "check/checks.h"
#include "common/centre.h"
#include "common/globals.h"
#include "common/winloop.h"
#include "common/wintext.h"

const wchar_t checkClassName[] = L"KorvaneCheckWnd";

namespace {

constexpr int windowWidth = 640;
constexpr int windowHeight = 400;
constexpr DWORD windowStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The worker's new report text, a heap string the window procedure takes over.
constexpr UINT reportMessage = WM_APP + 1;

HWND checkWnd = nullptr;
HWND reportEdit = nullptr;

DWORD WINAPI checkWorker(void*) {
    runChecks();
    return 0;
}

// The whole report as CF_UNICODETEXT, taken from the edit control as the player sees it.
void copyReport(HWND owner) {
    const int length = GetWindowTextLengthW(reportEdit);
    const HGLOBAL memory =
        GlobalAlloc(GMEM_MOVEABLE, (static_cast<size_t>(length) + 1) * sizeof(wchar_t));
    if (memory == nullptr) {
        return;
    }
    auto* text = static_cast<wchar_t*>(GlobalLock(memory));
    GetWindowTextW(reportEdit, text, length + 1);
    text[length] = L'\0';
    GlobalUnlock(memory);
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        GlobalFree(memory); // the clipboard owns it only once it took it
    }
    CloseClipboard();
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

LRESULT CALLBACK checkWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case reportMessage: {
        const auto* text = reinterpret_cast<std::string*>(lParam);
        SetWindowTextW(reportEdit, utf16Ptr(*text).get());
        delete text;
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == idCopy) {
            copyReport(hwnd);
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

    checkWnd = CreateWindowExW(
        0, checkClassName, utf16Ptr(activeConfig.title + " - connection check").get(), windowStyle,
        centredOrigin(GetSystemMetrics(SM_CXSCREEN), windowWidth),
        centredOrigin(GetSystemMetrics(SM_CYSCREEN), windowHeight), windowWidth, windowHeight,
        nullptr, nullptr, instance, nullptr);
    RECT client{};
    GetClientRect(checkWnd, &client);
    constexpr int margin = 12, buttonWidth = 140, buttonHeight = 30;
    const int buttonTop = client.bottom - margin - buttonHeight;
    reportEdit = createChild(L"EDIT", "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL,
                             WS_EX_CLIENTEDGE, margin, margin, client.right - 2 * margin,
                             buttonTop - 2 * margin, idReport);
    createChild(L"BUTTON", "Copy report", BS_PUSHBUTTON, 0, client.right - margin - buttonWidth,
                buttonTop, buttonWidth, buttonHeight, idCopy);

    startDetachedThread(checkWorker);
    return checkWnd;
}

void showReport(const std::string& text) {
    auto* copy = new std::string(text);
    if (!PostMessageW(checkWnd, reportMessage, 0, reinterpret_cast<LPARAM>(copy))) {
        delete copy;
    }
}
