// The operator's checks' temporary file on Windows: in a folder made for it alone, whose own
// access list lets in only this user, SYSTEM and the Administrators, and gone with its owner.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <aclapi.h>

#include "common/fileread.h"
#include "common/wintext.h"
#include "servercheck/system.h"

namespace {

struct localFree {
    void operator()(void* memory) const { LocalFree(memory); }
};

std::string folderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('\\'));
}

std::string contentOf(const std::string& path) {
    std::string bytes;
    const std::string failure = readFileChunks(path, [&](std::string_view chunk) {
        bytes.append(chunk);
        return true;
    });
    return failure.empty() ? bytes : failure;
}

bool exists(const std::string& path) {
    return GetFileAttributesW(utf16Ptr(path).get()) != INVALID_FILE_ATTRIBUTES;
}

// The access list is the object's own, every entry for one of sids and none inherited. (Wine
// keeps no SE_DACL_PROTECTED bit to look at; the entries say what it would.)
void expectOwnList(const std::string& path, const std::vector<PSID>& sids) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(utf16Ptr(path).get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS))
        << path;
    const std::unique_ptr<void, localFree> owned(descriptor);
    ASSERT_NE(dacl, nullptr) << path << " has no access list: everyone may use it";
    EXPECT_GT(dacl->AceCount, 0u);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_FALSE(allowed->Header.AceFlags & INHERITED_ACE)
            << path << ": entry " << i << " comes from the folder above";
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        bool known = false;
        for (const PSID own : sids) {
            known = known || EqualSid(sid, own);
        }
        EXPECT_TRUE(known) << path << ": entry " << i << " lets someone else in";
    }
}

} // namespace

TEST(TemporaryFile, InAFolderOfItsOwnThatOnlyItsOwnersMayEnter) {
    HANDLE tokenHandle = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tokenHandle));
    DWORD size = 0;
    GetTokenInformation(tokenHandle, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    ASSERT_TRUE(GetTokenInformation(tokenHandle, TokenUser, user.data(), size, &size));
    CloseHandle(tokenHandle);
    BYTE system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system, administratorsSize = sizeof administrators;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators,
                                   &administratorsSize));
    const std::vector<PSID> owners = {reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, system,
                                      administrators};

    wchar_t tempBuffer[MAX_PATH + 1];
    const DWORD tempLength = GetTempPathW(MAX_PATH + 1, tempBuffer);
    ASSERT_GT(tempLength, 0u);
    std::string temp = utf8FromWide(tempBuffer, tempLength);
    temp.pop_back(); // its trailing backslash

    std::string path, otherPath;
    {
        ownTemporaryFile file, other;
        writeOwnTemporaryFile(file, ".yml", "ingress:\n  - service: http_status:404\n");
        writeOwnTemporaryFile(other, ".yml", "x");
        ASSERT_FALSE(file.path.empty()) << file.why;
        ASSERT_FALSE(other.path.empty()) << other.why;
        EXPECT_TRUE(file.why.empty()) << file.why;
        path = file.path;
        otherPath = other.path;

        EXPECT_EQ(folderOf(folderOf(path)), temp)
            << "not one folder below " << temp << ": " << path;
        EXPECT_NE(folderOf(path), folderOf(otherPath)) << "two files share a folder";
        EXPECT_EQ(contentOf(path), "ingress:\n  - service: http_status:404\n");
        expectOwnList(folderOf(path), owners);
        expectOwnList(path, owners);
        EXPECT_EQ(factsOfFile(path).othersMayRead, "");
    }
    EXPECT_FALSE(exists(path)) << "left behind: " << path;
    EXPECT_FALSE(exists(folderOf(path))) << "left behind: " << folderOf(path);
    EXPECT_FALSE(exists(folderOf(otherPath))) << "left behind: " << folderOf(otherPath);
}
