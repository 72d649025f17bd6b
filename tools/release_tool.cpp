// The release's checks and texts, run on the machine that makes the release, from the same
// platform-neutral code as the launcher:
//   release_tool check-env FILE          exit 0 when a launcher reads a usable token from FILE
//   release_tool check-program FILE      exit 0 when FILE is an x86-64 Windows program file
//   release_tool profile MODE FIELD      the title or registerURL of game MODE's profile
//   release_tool guide MODE VERSION SHA256 TEMPLATE OUT
//                                        the player's guide for the build of game MODE
//   release_tool server-kit MODE VERSION TEMPLATE CONFIG_CHECK SERVICE_CHECK DIR
//                                        the operator's kit in DIR for the build's server system:
//                                        config.yml, SERVER.txt (from TEMPLATE), settings.txt,
//                                        and copies of the programs CONFIG_CHECK and
//                                        SERVICE_CHECK as check-server-config and check-service
//                                        (with .exe for a Windows server)
//   release_tool server-rules MODE       one line per hostname: HOSTNAME ORIGIN LOCAL_ADDRESS
// What the checks print names files and lines, never a byte of a token.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "common/listing.h"
#include "common/path.h"
#include "launch/credentials.h"
#include "launch/envcheck.h"
#include "launch/profiles.h"
#include "launch/programfile.h"
#include "server_kit.h"

namespace {

// text with each line ended by CR LF, as Windows' editors show lines.
std::string withWindowsLineEnds(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// The whole file, or nothing once the operator has been told why it could not be read.
std::optional<std::string> readOrSayWhy(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cout << path << ": cannot be read: " << std::strerror(errno) << "\n";
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        std::cout << path << ": cannot be read: read error\n";
        return std::nullopt;
    }
    return content.str();
}

int checkEnv(const std::string& path) {
    // The launcher's own reading, where it stops included, as KorvaneCheck.exe reads the file.
    const envReading reading = readEnvExplained(path, envWordsAfterStop);
    if (!reading.openError.empty()) {
        std::cout << path << ": cannot be read: " << reading.openError << "\n";
        return 1;
    }
    const envVerdict verdict = checkEnvFile(reading.bytes);
    const auto say = [&](const envFinding& finding, const char* kind) {
        std::cout << envFindingText({finding.line, kind + finding.text}, path) << "\n";
    };
    if (!verdict.accepted || !reading.result.error.empty()) {
        for (const envFinding& finding : verdict.findings) {
            say(finding, "");
        }
        std::cout << path << ": refused: a launcher gets no usable token from this file\n";
        return 1;
    }
    if (!verdict.tokenFaults.empty()) {
        for (const envFinding& finding : verdict.tokenFaults) {
            say(finding, "");
        }
        std::cout << path << ": refused: a launcher sends this token, and the service refuses it\n";
        return 1;
    }
    for (const envFinding& finding : verdict.tokenNotes) {
        say(finding, "warning: ");
    }
    std::cout << path << ": ok: a launcher reads CF_ACCESS_CLIENT_ID from line " << verdict.idLine
              << " and CF_ACCESS_CLIENT_SECRET from line " << verdict.secretLine << "\n";
    return 0;
}

int checkProgram(const std::string& path) {
    const std::optional<std::string> content = readOrSayWhy(path);
    if (!content) {
        return 1;
    }
    if (const std::optional<std::string> problem = programProblem(*content)) {
        std::cout << path << ": " << *problem << "\n";
        return 1;
    }
    std::cout << path << ": ok: an x86-64 Windows program\n";
    return 0;
}

bool isSha256(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// TEXT with each @NAME@ replaced by its value; nothing once the operator has been told of a
// placeholder without one.
std::optional<std::string>
filledTemplate(const std::string& text,
               const std::vector<std::pair<std::string_view, std::string>>& values,
               const std::string& templatePath) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        if (text[pos] != '@') {
            out += text[pos];
            ++pos;
            continue;
        }
        const size_t close = text.find('@', pos + 1);
        const std::string_view name = std::string_view(text).substr(
            pos + 1, close == std::string::npos ? 0 : close - pos - 1);
        bool known = false;
        for (const auto& [key, value] : values) {
            if (key == name) {
                out += value;
                known = true;
            }
        }
        if (!known) {
            std::cout << templatePath << ": unknown placeholder at byte " << pos << "\n";
            return std::nullopt;
        }
        pos = close + 1;
    }
    return out;
}

bool writeOrSayWhy(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    file.close();
    if (!file) {
        std::cout << path << ": cannot be written: " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

int writeGuide(const std::string& mode, const std::string& version, const std::string& sha256,
               const std::string& templatePath, const std::string& outPath) {
    if (!isSha256(sha256)) {
        std::cout << "guide: '" << sha256 << "' is not a SHA-256 in lower-case hex\n";
        return 1;
    }
    const std::optional<std::string> text = readOrSayWhy(templatePath);
    if (!text) {
        return 1;
    }
    const gameConfig profile = profileFor(mode);
    std::vector<std::string> addresses;
    for (const auto& tunnel : profile.tunnels) {
        addresses.push_back(tunnel.second);
    }
    const std::string heading = profile.title + " - launcher " + version;
    const std::vector<std::pair<std::string_view, std::string>> values = {
        {"TITLE", profile.title},
        {"VERSION", version},
        {"RULE", std::string(heading.size(), '=')},
        {"REGISTER_URL", profile.registerURL},
        {"GAME_FILE", joinPath(profile.launchDir, profile.launchExe)},
        {"GAME_EXE", profile.launchExe},
        {"ADDRESSES", listedText(addresses)},
        {"LAUNCHER_SHA256", sha256},
    };
    const std::optional<std::string> filled = filledTemplate(*text, values, templatePath);
    if (!filled) {
        return 1;
    }
    // Windows line ends, so every editor a player has shows the lines.
    return writeOrSayWhy(outPath, withWindowsLineEnds(*filled)) ? 0 : 1;
}

// A rule without its origin would send a hostname nowhere; the build's settings pair every
// hostname of a profile with one.
bool rulesComplete(const std::vector<serverRule>& rules) {
    for (const serverRule& rule : rules) {
        if (rule.origin.empty()) {
            std::cout << "server kit: no origin for " << rule.hostname << "\n";
            return false;
        }
    }
    return !rules.empty();
}

// A program of the kit: its mode set here, whatever the umask, so that every kit is alike.
bool writeProgramOrSayWhy(const std::string& path, const std::string& content) {
    if (!writeOrSayWhy(path, content)) {
        return false;
    }
    if (chmod(path.c_str(), 0755) != 0) {
        std::cout << path << ": cannot be made executable: " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

int writeServerKit(const std::string& mode, const std::string& version,
                   const std::string& templatePath, const std::string& configCheck,
                   const std::string& serviceCheck, const std::string& dir) {
    if (!rulesComplete(serverRules(mode))) {
        return 1;
    }
    const std::optional<std::string> text = readOrSayWhy(templatePath);
    if (!text) {
        return 1;
    }
    const std::optional<std::string> guide =
        filledTemplate(*text, serverGuideValues(mode, version), templatePath);
    if (!guide) {
        return 1;
    }
    const std::optional<std::string> configCheckProgram = readOrSayWhy(configCheck);
    const std::optional<std::string> serviceCheckProgram = readOrSayWhy(serviceCheck);
    if (!configCheckProgram || !serviceCheckProgram) {
        return 1;
    }
    // A Windows server's editors all show Windows line ends; a Linux server's files keep Unix ones.
    const bool windows = serverSystemIsWindows();
    const auto forServer = [&](const std::string& text) {
        return windows ? withWindowsLineEnds(text) : text;
    };
    const std::string suffix = windows ? ".exe" : "";
    return writeOrSayWhy(dir + "/config.yml", forServer(tunnelConfig(mode))) &&
                   writeOrSayWhy(dir + "/SERVER.txt", forServer(*guide)) &&
                   writeOrSayWhy(dir + "/settings.txt", forServer(kitSettings(version))) &&
                   writeProgramOrSayWhy(dir + "/check-server-config" + suffix,
                                        *configCheckProgram) &&
                   writeProgramOrSayWhy(dir + "/check-service" + suffix, *serviceCheckProgram)
               ? 0
               : 1;
}

int printServerRules(const std::string& mode) {
    const std::vector<serverRule> rules = serverRules(mode);
    if (!rulesComplete(rules)) {
        return 1;
    }
    for (const serverRule& rule : rules) {
        std::cout << rule.hostname << " " << rule.origin << " " << rule.localAddress << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "check-env" && argc == 3) {
        return checkEnv(argv[2]);
    }
    if (command == "check-program" && argc == 3) {
        return checkProgram(argv[2]);
    }
    if (command == "profile" && argc == 4) {
        const gameConfig profile = profileFor(argv[2]);
        const std::string field = argv[3];
        if (field == "title" || field == "registerURL") {
            std::cout << (field == "title" ? profile.title : profile.registerURL) << "\n";
            return 0;
        }
    }
    if (command == "guide" && argc == 7) {
        return writeGuide(argv[2], argv[3], argv[4], argv[5], argv[6]);
    }
    if (command == "server-kit" && argc == 8) {
        return writeServerKit(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
    }
    if (command == "server-rules" && argc == 3) {
        return printServerRules(argv[2]);
    }
    std::cerr << "usage: release_tool check-env FILE\n"
                 "       release_tool check-program FILE\n"
                 "       release_tool profile MODE title|registerURL\n"
                 "       release_tool guide MODE VERSION SHA256 TEMPLATE OUT\n"
                 "       release_tool server-kit MODE VERSION TEMPLATE CONFIG_CHECK SERVICE_CHECK "
                 "DIR\n"
                 "       release_tool server-rules MODE\n";
    return 2;
}
