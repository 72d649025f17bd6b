// uxtheme.dll as a stranger could leave it beside a program in a download folder: a DLL that
// Windows does not count among its known DLLs, so a program whose DLL search starts in its own
// folder loads this one. It notes the loading program's path, one line in the file that
// KORVANE_PLANTED_DLL_MARK names, and then refuses to load, so that the program goes on without
// it as it would without any theme.
#include <windows.h>

namespace {

void noteLoadingProgram() {
    wchar_t markPath[MAX_PATH];
    const DWORD markLength =
        GetEnvironmentVariableW(L"KORVANE_PLANTED_DLL_MARK", markPath, MAX_PATH);
    if (markLength == 0 || markLength >= MAX_PATH) {
        return;
    }
    wchar_t program[MAX_PATH];
    const DWORD programLength = GetModuleFileNameW(nullptr, program, MAX_PATH);
    char line[4 * MAX_PATH + 2];
    int lineLength = WideCharToMultiByte(CP_UTF8, 0, program, static_cast<int>(programLength), line,
                                         4 * MAX_PATH, nullptr, nullptr);
    line[lineLength++] = '\r';
    line[lineLength++] = '\n';
    // Appended, so that a second load shows as a second line.
    const HANDLE mark = CreateFileW(markPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(mark, line, static_cast<DWORD>(lineLength), &written, nullptr);
        CloseHandle(mark);
    }
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        noteLoadingProgram();
        return FALSE;
    }
    return TRUE;
}
