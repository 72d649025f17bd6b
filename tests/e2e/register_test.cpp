// "Register Account" hands the service's web page to the system, which opens it with its
// https handler; here that handler is a recorder, so no browser starts.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <type_traits>

#include <windows.h>

#include "driver.h"
#include "install.h"
#include "support.h"

namespace {

const wchar_t userHttpsKey[] = L"Software\\Classes\\https";
const wchar_t userCommandKey[] = L"Software\\Classes\\https\\shell\\open\\command";
const wchar_t classesCommandKey[] = L"https\\shell\\open\\command";

struct keyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using uniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, keyCloser>;

std::optional<std::wstring> defaultValue(HKEY root, const wchar_t* keyPath) {
    wchar_t buffer[2048];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(root, keyPath, nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

bool setDefaultValue(HKEY root, const wchar_t* keyPath, const std::wstring& value) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const uniqueKey key(opened);
    return RegSetValueExW(
               key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Wine's own handler, for a machine handler a killed run left pointing at its recorder.
std::wstring stockWineHandler() {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return L"\"" + std::wstring(system, length) + L"\\winebrowser.exe\" \"%1\"";
}

// While it lives, "open" of an https address runs the recorder with the address as its one
// argument; afterwards the handlers are as they were.
struct httpsHandler {
    std::string recorder;
    std::wstring command;
    bool hadUserKey = false;
    std::optional<std::wstring> userPrevious;
    // Windows asks the user's classes first. Wine 8 reads HKEY_CLASSES_ROOT from the machine's
    // classes alone, so there the machine's handler is replaced too, and put back afterwards.
    bool replacedMachine = false;
    std::optional<std::wstring> machinePrevious;

    explicit httpsHandler(const std::string& folder)
        : recorder(folder + "\\url_recorder.exe"), command(L"\"" + widen(recorder) + L"\" \"%1\"") {
        copyFile(testBinDir() + "\\fake_game.exe", recorder);
        HKEY existing = nullptr;
        hadUserKey =
            RegOpenKeyExW(HKEY_CURRENT_USER, userHttpsKey, 0, KEY_READ, &existing) == ERROR_SUCCESS;
        if (hadUserKey) {
            const uniqueKey owned(existing);
            userPrevious = defaultValue(HKEY_CURRENT_USER, userCommandKey);
        }
        setDefaultValue(HKEY_CURRENT_USER, userCommandKey, command);
        const std::optional<std::wstring> seen = defaultValue(HKEY_CLASSES_ROOT, classesCommandKey);
        if (seen == command) {
            return;
        }
        machinePrevious = seen;
        if (machinePrevious &&
            machinePrevious->find(L"\\url_recorder.exe\"") != std::wstring::npos) {
            machinePrevious = stockWineHandler();
        }
        replacedMachine = setDefaultValue(HKEY_CLASSES_ROOT, classesCommandKey, command);
    }
    httpsHandler(const httpsHandler&) = delete;
    httpsHandler& operator=(const httpsHandler&) = delete;
    ~httpsHandler() {
        if (replacedMachine) {
            if (machinePrevious) {
                setDefaultValue(HKEY_CLASSES_ROOT, classesCommandKey, *machinePrevious);
            } else {
                RegDeleteKeyValueW(HKEY_CLASSES_ROOT, classesCommandKey, nullptr);
            }
        }
        if (!hadUserKey) {
            RegDeleteTreeW(HKEY_CURRENT_USER, userHttpsKey);
            RegDeleteKeyW(HKEY_CURRENT_USER, userHttpsKey);
        } else if (userPrevious) {
            setDefaultValue(HKEY_CURRENT_USER, userCommandKey, *userPrevious);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, userCommandKey, nullptr);
        }
    }
};

// Everything about the window a click could change.
std::vector<std::string> windowLook(const launcherWindow& window) {
    const RECT rect = outerRect(window.main);
    std::vector<std::string> look = {
        windowText(window.main),
        std::to_string(styleOf(window.main)),
        std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
            std::to_string(rect.right) + "," + std::to_string(rect.bottom),
        IsWindowEnabled(window.main) ? "enabled" : "disabled",
    };
    for (const controlInfo& child : childControls(window.main)) {
        look.push_back(child.className + "|" + child.text + "|" + std::to_string(child.id) + "|" +
                       std::to_string(child.style) + "|" +
                       (child.enabled ? "enabled" : "disabled"));
    }
    return look;
}

class RegisterAccount : public testing::TestWithParam<std::string> {
  protected:
    const launcherProfile& profile = profileNamed(GetParam());
    gameInstall install{profile};
    httpsHandler handler{install.root}; // beside the installation, which must stay as it was
    ownedProcess launcher = startProgram(install.launcher, install.root);
};

// The texts of the message boxes process pid shows, to tell why a click opened nothing.
std::string boxTexts(unsigned long pid) {
    std::string texts;
    for (const HWND box : topWindowsOf(pid, L"#32770")) {
        const HWND message = GetDlgItem(box, 0xFFFF);
        texts += " \"" + (message != nullptr ? windowText(message) : std::string()) + "\"";
    }
    return texts;
}

} // namespace

TEST_P(RegisterAccount, EachClickOpensTheSiteOnceAndChangesNothingInTheWindow) {
    const launcherWindow window = waitForLauncherWindow(launcher.pid, 15000);
    ASSERT_NE(window.main, nullptr) << "no launcher window";
    // Otherwise a click would open a real browser.
    ASSERT_EQ(defaultValue(HKEY_CLASSES_ROOT, classesCommandKey), handler.command);
    const std::vector<std::string> before = windowLook(window);

    for (size_t click = 1; click <= 2; ++click) {
        SCOPED_TRACE("click " + std::to_string(click));
        ASSERT_TRUE(pressButton(window.registerAccount));
        size_t opened = waitForRecords(handler.recorder, click, 30000).size();
        if (opened < click && showsWineRefusal(launcher.pid)) {
            // The shell shows the refusal in a box of its own, the launcher being left no
            // result to look at; that click is made once more.
            ASSERT_TRUE(dismissMessageBox(waitForMessageBox(launcher.pid, 5000), 5000));
            ASSERT_TRUE(pressButton(window.registerAccount));
            opened = waitForRecords(handler.recorder, click, 30000).size();
        }
        EXPECT_EQ(opened, click) << "boxes open:" << boxTexts(launcher.pid);
    }
    // Two clicks, two openings: none is held back or repeated.
    Sleep(500);
    const std::vector<startRecord> opened = readRecords(handler.recorder);
    ASSERT_EQ(opened.size(), 2u);
    for (const startRecord& record : opened) {
        EXPECT_EQ(record.args, std::vector<std::string>{profile.registerURL});
    }

    EXPECT_EQ(windowLook(window), before);
    EXPECT_EQ(windowText(window.status), "Ready to play.");
    EXPECT_EQ(topWindowsOf(launcher.pid), std::vector<HWND>{window.main});
    EXPECT_TRUE(readRecords(install.tunnelClient).empty());
    EXPECT_TRUE(readRecords(install.gameExe).empty());
}

INSTANTIATE_TEST_SUITE_P(Profiles, RegisterAccount, testing::Values("pw", "rf"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
