#include "common/syserror.h"

#include <windows.h>

#include "common/decimal.h"
#include "common/wintext.h"

namespace {

std::string formatSystemMessage(DWORD code, DWORD language) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    std::string text = utf8FromWide(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string systemReason(unsigned long code) {
    std::string text = formatSystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.empty()) {
        text = formatSystemMessage(code, 0);
    }
    if (text.empty()) {
        text = "winapi error #" + decimalText(code);
    }
    return text;
}

std::vector<std::string> systemTextsOf(unsigned long code) {
    std::vector<std::string> texts;
    for (const DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
                                 static_cast<DWORD>(0)}) {
        std::string text = formatSystemMessage(code, language);
        if (!text.empty() && (texts.empty() || texts.front() != text)) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}
