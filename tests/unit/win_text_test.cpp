// The crossing to the system's UTF-16 and the system's error texts.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>

#include "common/syserror.h"
#include "common/wintext.h"

using namespace std::string_literals;

TEST(Utf16Ptr, GivesNulTerminatedSystemText) {
    struct testCase {
        std::string utf8;
        std::wstring wide;
    };
    const std::vector<testCase> cases = {
        {"", L""},
        {"Play Game", L"Play Game"},
        {"Korvane - \xD0\xA1\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82",
         L"Korvane - \u0421\u043F\u043E\u0440\u0442"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
        {"bad\xFF", L"bad\uFFFD"},
        {"\xED\xA0\x80", L"\xD800"},
    };
    for (const testCase& c : cases) {
        const wideText got = utf16Ptr(c.utf8);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::wcslen(got.get()), c.wide.size());
        EXPECT_EQ(std::wstring(got.get()), c.wide);
    }
    EXPECT_EQ(utf16Ptr("cut\0short"s), nullptr);
    EXPECT_EQ(utf8FromWide(L"\u0421\xD83D\xDE00"), "\xD0\xA1\xF0\x9F\x98\x80");
}

TEST(SystemReason, IsTheSystemsTextOrTheErrorNumber) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED}) {
        const std::string reason = systemReason(code);
        EXPECT_FALSE(reason.empty());
        EXPECT_NE(reason.back(), '\n');
        EXPECT_NE(reason.back(), '\r');
        EXPECT_EQ(reason.find("winapi error"), std::string::npos) << reason;
    }
    EXPECT_NE(systemReason(ERROR_FILE_NOT_FOUND), systemReason(ERROR_ACCESS_DENIED));
    EXPECT_EQ(systemReason(0x20001234), "winapi error #536875572");
}
