#include "observer.h"

#include <windows.h>

#include "common/globals.h"
#include "common/wintext.h"
#include "launch/sequence.h"
#include "support.h"

namespace {

observedRun* current = nullptr;
WNDPROC staticProc = nullptr;
WNDPROC buttonProc = nullptr;

std::string windowText(HWND window) {
    wchar_t buffer[4096];
    const int length = GetWindowTextW(window, buffer, 4096);
    return utf8FromWide(buffer, static_cast<size_t>(length));
}

void addEvent(observedRun& run, const std::string& event) {
    run.events.push_back(event);
    run.eventQpc.push_back(qpcNow());
}

LRESULT CALLBACK recordingStatic(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT && current != nullptr && lParam != 0) {
        addEvent(*current, "status:" + utf8FromWide(reinterpret_cast<wchar_t*>(lParam)));
    }
    return CallWindowProcW(staticProc, hwnd, message, wParam, lParam);
}

LRESULT CALLBACK recordingButton(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ENABLE && current != nullptr) {
        addEvent(*current, wParam ? "enabled:1" : "enabled:0");
    }
    return CallWindowProcW(buttonProc, hwnd, message, wParam, lParam);
}

BOOL CALLBACK findDialog(HWND window, LPARAM found) {
    wchar_t className[64];
    GetClassNameW(window, className, 64);
    if (wcscmp(className, L"#32770") == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void handleBox(DWORD workerId, observedRun& run) {
    HWND box = nullptr;
    EnumThreadWindows(workerId, findDialog, reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) {
        return;
    }
    addEvent(run, "box:" + windowText(GetDlgItem(box, 0xFFFF)));
    run.boxCaptions.push_back(windowText(box));
    run.boxesOwnedByMain = run.boxesOwnedByMain && GetWindow(box, GW_OWNER) == mainWnd;
    run.buttonDisabledWhileBox = run.buttonDisabledWhileBox && !IsWindowEnabled(playButton);
    SendMessageW(box, WM_COMMAND, IDOK, 0);
    // Wait for the box to go, so it is not read twice.
    while (IsWindow(box)) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

DWORD WINAPI launchWorker(void*) {
    launchGame();
    return 0;
}

} // namespace

void createObservedWindow() {
    if (mainWnd != nullptr) {
        return;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KorvaneTestHost";
    RegisterClassExW(&windowClass);
    mainWnd = CreateWindowExW(0, L"KorvaneTestHost", L"test host", WS_OVERLAPPEDWINDOW, 0, 0, 380,
                              195, nullptr, nullptr, windowClass.hInstance, nullptr);
    statusLabel = CreateWindowExW(0, L"STATIC", L"Ready to play.", WS_CHILD | WS_VISIBLE, 20, 44,
                                  325, 22, mainWnd, nullptr, windowClass.hInstance, nullptr);
    playButton =
        CreateWindowExW(0, L"BUTTON", L"Play Game", WS_CHILD | WS_VISIBLE, 30, 86, 145, 42, mainWnd,
                        reinterpret_cast<HMENU>(101), windowClass.hInstance, nullptr);
    staticProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(statusLabel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordingStatic)));
    buttonProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(playButton, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordingButton)));
}

observedRun observeLaunch(unsigned timeoutMs) {
    createObservedWindow();
    observedRun run;
    current = &run;
    const ULONGLONG start = GetTickCount64();
    DWORD workerId = 0;
    const HANDLE worker = CreateThread(nullptr, 0, launchWorker, nullptr, 0, &workerId);
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &worker, FALSE, 20, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            run.finished = true;
            break;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        handleBox(workerId, run);
        if (GetTickCount64() - start > timeoutMs) {
            TerminateThread(worker, 1);
            break;
        }
    }
    // Messages the worker sent last are dispatched before its end is seen.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
    }
    run.elapsedMs = static_cast<unsigned long>(GetTickCount64() - start);
    CloseHandle(worker);
    current = nullptr;
    return run;
}

long long eventTime(const observedRun& run, const std::string& event) {
    for (size_t i = 0; i < run.events.size(); ++i) {
        if (run.events[i] == event) {
            return run.eventQpc[i];
        }
    }
    return 0;
}
