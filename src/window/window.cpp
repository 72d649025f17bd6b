#include "window/window.h"

#include <windows.h>

#include <shellapi.h>

#include "common/centre.h"
#include "common/globals.h"
#include "common/winloop.h"
#include "common/wintext.h"
#include "launch/sequence.h"

const wchar_t windowClassName[] = L"KorvaneLauncherWnd";

namespace {

constexpr int windowWidth = 380;
constexpr int windowHeight = 195;
constexpr DWORD windowStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

HINSTANCE moduleInstance = nullptr;
HFONT guiFont = nullptr;

DWORD WINAPI launchWorker(void*) {
    launchGame();
    return 0;
}

} // namespace

LRESULT CALLBACK wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case idPlay:
            startDetachedThread(launchWorker);
            break;
        case idRegister:
            openURL(activeConfig.registerURL);
            break;
        default:
            break;
        }
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

HWND createControl(std::string_view className, std::string_view text, DWORD style, int x, int y,
                   int width, int height, int id) {
    const HWND control =
        CreateWindowExW(0, utf16Ptr(className).get(), utf16Ptr(text).get(),
                        style | WS_CHILD | WS_VISIBLE, x, y, width, height, mainWnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), moduleInstance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(guiFont), TRUE);
    return control;
}

void openURL(std::string_view address) {
    ShellExecuteW(nullptr, L"open", utf16Ptr(address).get(), nullptr, nullptr, SW_SHOW);
}

void createLauncherWindow() {
    moduleInstance = GetModuleHandleW(nullptr);
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    guiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = 0;
    windowClass.lpfnWndProc = wndProc;
    windowClass.hInstance = moduleInstance;
    windowClass.hCursor = arrow;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = windowClassName;
    RegisterClassExW(&windowClass);

    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    mainWnd = CreateWindowExW(0, windowClassName, utf16Ptr(activeConfig.title).get(), windowStyle,
                              centredOrigin(screenWidth, windowWidth),
                              centredOrigin(screenHeight, windowHeight), windowWidth, windowHeight,
                              nullptr, nullptr, moduleInstance, nullptr);

    createControl("STATIC", activeConfig.title, SS_CENTER, 20, 18, 325, 22, 0);
    statusLabel = createControl("STATIC", "Ready to play.", SS_CENTER, 20, 44, 325, 22, 0);
    playButton = createControl("BUTTON", "Play Game", BS_DEFPUSHBUTTON, 30, 86, 145, 42, idPlay);
    createControl("BUTTON", "Register Account", BS_PUSHBUTTON, 190, 86, 145, 42, idRegister);
}
