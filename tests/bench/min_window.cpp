// The least a windowed program does before it answers: one window of its own class, shown,
// and a message loop. Built like the launcher, it is the floor for the launcher's start-up.
#include <windows.h>

#ifdef KORVANE_BENCH_LAUNCHER_DLLS
#include <winsock2.h>

#include <shellapi.h>
#endif

namespace {

LRESULT CALLBACK minimalProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

int main() {
#ifdef KORVANE_BENCH_LAUNCHER_DLLS
    // Taking the addresses puts the DLLs in the import table, so they load as the launcher's
    // do, before main, without being called.
    static const void* volatile imported[] = {reinterpret_cast<const void*>(&WSAStartup),
                                              reinterpret_cast<const void*>(&ShellExecuteW),
                                              reinterpret_cast<const void*>(&GetStockObject)};
    (void)imported;
#endif
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = minimalProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = L"KorvaneBenchMinimalWnd";
    RegisterClassExW(&windowClass);
    // The launcher's size, place and frame, so that both ask the same of the display.
    const int width = 380;
    const int height = 195;
    const HWND window = CreateWindowExW(
        0, windowClass.lpszClassName, L"Minimal window", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
        (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
        width, height, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);

    MSG msg;
    while (static_cast<int>(GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
