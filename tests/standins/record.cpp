#include "record.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>

namespace {

std::string toUtf8(const wchar_t* text, int length) {
    if (length == 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out.empty() ? "-" : out;
}

std::string line(const char* name, const std::wstring& value) {
    return std::string(name) + " " + hex(toUtf8(value.c_str(), static_cast<int>(value.size()))) +
           "\n";
}

std::wstring ownPath() {
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::wstring(buffer, length);
}

const char* handleKind(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return "none";
    }
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        return "char";
    case FILE_TYPE_DISK:
        return "disk";
    case FILE_TYPE_PIPE:
        return "pipe";
    default:
        return "unknown";
    }
}

// The handle values the test names in KORVANE_TEST_HANDLES (decimal, comma-separated), each
// with what it is here: "closed" when it is no handle of this process, else "open" and the
// file it refers to ("-" for an object that is no file). A handle inherited by mistake shows
// the test's file.
std::string namedHandles() {
    wchar_t list[1024];
    const DWORD length = GetEnvironmentVariableW(L"KORVANE_TEST_HANDLES", list, 1024);
    if (length == 0 || length >= 1024) {
        return {};
    }
    std::string text;
    for (const wchar_t* at = list; *at != L'\0';) {
        wchar_t* end = nullptr;
        const unsigned long long value = std::wcstoull(at, &end, 10);
        if (end == at) {
            break;
        }
        const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
        DWORD flags = 0;
        std::string state = "closed";
        if (GetHandleInformation(handle, &flags)) {
            wchar_t path[32768];
            const DWORD got = GetFinalPathNameByHandleW(handle, path, 32768, 0);
            state = "open " + hex(toUtf8(path, got < 32768 ? static_cast<int>(got) : 0));
        }
        text += "handle " + std::to_string(value) + " " + state + "\n";
        at = *end == L',' ? end + 1 : end;
    }
    return text;
}

} // namespace

std::wstring ownFolder() {
    const std::wstring path = ownPath();
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

void writeStartRecord(int argc, wchar_t** argv) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now); // first, so that timings see the start, not the writing
    std::string text = "pid " + std::to_string(GetCurrentProcessId()) + "\n";
    text += "qpc " + std::to_string(now.QuadPart) + "\n";
    text += line("exe", ownPath());
    wchar_t cwd[32768];
    const DWORD cwdLength = GetCurrentDirectoryW(32768, cwd);
    if (cwdLength == 0 || cwdLength >= 32768) {
        text += "cwderror " + std::to_string(GetLastError()) + "\n";
    } else {
        text += line("cwd", std::wstring(cwd, cwdLength));
    }
    text += line("cmdline", GetCommandLineW());
    for (int i = 1; i < argc; ++i) {
        text += line("arg", argv[i]);
    }
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        text += line("env", entry);
    }
    FreeEnvironmentStringsW(block);
    text += std::string("stdhandles ") + handleKind(STD_INPUT_HANDLE) + "," +
            handleKind(STD_OUTPUT_HANDLE) + "," + handleKind(STD_ERROR_HANDLE) + "\n";
    // A console program started without CREATE_NO_WINDOW gets a console, and with it a window.
    text += std::string("console ") + (GetConsoleWindow() != nullptr ? "window" : "none") + "\n";
    text += namedHandles();
    text += "end\n"; // the reader takes a record only once it sees this line

    writeMarker(L"record", text);
}

void writeMarker(const wchar_t* kind, const std::string& text) {
    const std::wstring target =
        ownPath() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." + kind;
    const std::wstring partial = target + L".partial";
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}
