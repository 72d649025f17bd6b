#include "launch/envcheck.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/utf.h"
#include "launch/envfile.h"

namespace {

constexpr std::string_view idKey = "CF_ACCESS_CLIENT_ID";
constexpr std::string_view secretKey = "CF_ACCESS_CLIENT_SECRET";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

struct envLine {
    size_t number;
    std::string_view text; // without its LF
};

// The lines as the launcher's reader takes them: split at LF, a last line without LF, and no
// line after the first one over the limit.
struct lineWalk {
    std::vector<envLine> read;
    std::vector<envLine> unread; // the over-long line and all after it
};

lineWalk walkLines(std::string_view content) {
    lineWalk walk;
    size_t number = 0;
    while (!content.empty()) {
        ++number;
        const size_t lineFeed = content.find('\n');
        const std::string_view text = content.substr(0, lineFeed);
        std::vector<envLine>& into =
            !walk.unread.empty() || text.size() > maxEnvLineBytes ? walk.unread : walk.read;
        into.push_back({number, text});
        content.remove_prefix(lineFeed == std::string_view::npos ? content.size() : lineFeed + 1);
    }
    return walk;
}

// The value a single line gives key, if it sets it, by the launcher's own line rule.
std::optional<std::string> valueOn(std::string_view line, std::string_view key) {
    envTable one;
    parseEnvLine(one, line);
    const auto found = one.find(key);
    if (found == one.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The key a single line defines, whatever it is.
std::optional<std::string> keyOn(std::string_view line) {
    envTable one;
    parseEnvLine(one, line);
    if (one.empty()) {
        return std::nullopt;
    }
    return one.begin()->first;
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Pieces of a line between CRs that are not its last byte.
bool holdsLoneCr(std::string_view line) {
    const size_t cr = line.find('\r');
    return cr != std::string_view::npos && cr + 1 < line.size();
}

bool pieceSets(std::string_view line, std::string_view key) {
    size_t begin = 0;
    for (;;) {
        const size_t cr = line.find('\r', begin);
        if (valueOn(line.substr(begin, cr - begin), key)) {
            return true;
        }
        if (cr == std::string_view::npos) {
            return false;
        }
        begin = cr + 1;
    }
}

struct keyState {
    size_t line = 0; // the last line that set it
    std::string value;
    size_t valuedLine = 0; // the last line that gave it a non-empty value
};

keyState stateOf(const lineWalk& walk, std::string_view key) {
    keyState state;
    for (const envLine& line : walk.read) {
        if (const std::optional<std::string> value = valueOn(line.text, key)) {
            state.line = line.number;
            state.value = *value;
            if (!value->empty()) {
                state.valuedLine = line.number;
            }
        }
    }
    return state;
}

// Why key has no value a launcher can use: every explanation that applies, the narrowest
// first; a plain "no line sets it" when none does.
void explainMissing(std::string_view content, const lineWalk& walk, std::string_view key,
                    const keyState& state, std::vector<envFinding>& findings) {
    const std::string name(key);
    if (state.line != 0) {
        std::string text = name + " is empty here (after white space and quotes are removed)";
        if (state.valuedLine != 0) {
            text += "; line " + std::to_string(state.valuedLine) +
                    " gives it a value, but the later line wins";
        }
        findings.push_back({state.line, text});
        return;
    }
    const size_t before = findings.size();
    if (content.substr(0, byteOrderMark.size()) == byteOrderMark && !walk.read.empty() &&
        walk.read.front().number == 1 &&
        pieceSets(walk.read.front().text.substr(byteOrderMark.size()), key)) {
        findings.push_back(
            {1, "the file starts with a UTF-8 byte-order mark (EF BB BF), which the launcher "
                "reads as part of the first key, so it does not see " +
                    name + " here; save the file as UTF-8 without a byte-order mark"});
    }
    for (const envLine& line : walk.read) {
        if (holdsLoneCr(line.text) && pieceSets(line.text, key)) {
            findings.push_back(
                {line.number, "this line holds several lines ended by CR alone (old Mac line "
                              "ends), which the launcher reads as one line, so " +
                                  name + " is not seen; save the file with LF or CRLF line ends"});
        }
        const std::optional<std::string> other = keyOn(line.text);
        if (other && *other != key && upper(*other).find(key) != std::string::npos &&
            !(line.number == 1 && findings.size() > before)) {
            findings.push_back({line.number, "the key here is not exactly " + name +
                                                 " (letter case, a word such as 'export' before "
                                                 "it, or other characters); the launcher takes "
                                                 "keys as they are written"});
        }
        if (!other && trimSpace(line.text).substr(0, key.size()) == key &&
            line.text.find('=') == std::string_view::npos) {
            findings.push_back({line.number, name + " has no '=' after it"});
        }
    }
    if (!walk.unread.empty()) {
        const envLine& longLine = walk.unread.front();
        for (const envLine& line : walk.unread) {
            if (line.number != longLine.number && pieceSets(line.text, key)) {
                findings.push_back(
                    {longLine.number, "this line is " + std::to_string(longLine.text.size()) +
                                          " bytes long; the launcher reads at most " +
                                          std::to_string(maxEnvLineBytes) +
                                          " bytes per line and stops reading here, so " + name +
                                          " on line " + std::to_string(line.number) +
                                          " is not seen"});
                break;
            }
        }
    }
    if (findings.size() == before) {
        findings.push_back({0, "no line sets " + name});
    }
}

// What in a value read as a token no token of Cloudflare's holds, or nothing. The launcher
// takes the value as it stands, so the words say what it took for part of the value.
std::optional<std::string> tokenFault(std::string_view value) {
    if (value.find('#') != std::string_view::npos) {
        return std::string("a comment after the value is read as part of it (tunnel.env takes no "
                           "comments after a value)");
    }
    for (size_t at = 0; at < value.size();) {
        const utf8Char c = decodeUtf8(value, at);
        at += c.length;
        if (c.valid && isEnvSpace(c.codePoint)) {
            return std::string("it holds white space, which the launcher reads as part of it");
        }
        if (c.valid && (c.codePoint < 0x20 || c.codePoint == 0x7F)) {
            return std::string("it holds a control character");
        }
        if (c.valid && (c.codePoint == '"' || c.codePoint == '\'')) {
            return std::string("it holds a quote, which the launcher reads as part of it (quotes "
                               "may only enclose the whole value)");
        }
    }
    return std::nullopt;
}

bool allOf(std::string_view text, size_t count, std::string_view alphabet) {
    return text.size() == count && text.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view hexDigits = "0123456789abcdefABCDEF";
constexpr std::string_view lettersAndDigits =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Cloudflare's service tokens: a Client ID of 32 hex digits and ".access"; a Client Secret of
// 64 hex digits (tokens made before 2026-08-26, still good) or, in the scannable form of newer
// ones, "cfast_", 40 letters and digits and an 8-character checksum. Cloudflare publishes no
// rule for the checksum, so only the form is judged.
bool cloudflareShaped(std::string_view key, std::string_view value) {
    constexpr std::string_view idEnd = ".access";
    if (key == idKey) {
        return value.size() > idEnd.size() && value.substr(value.size() - idEnd.size()) == idEnd &&
               allOf(value.substr(0, value.size() - idEnd.size()), 32, hexDigits);
    }
    constexpr std::string_view scannablePrefix = "cfast_";
    constexpr size_t scannableBody = 40 + 8;
    if (value.substr(0, scannablePrefix.size()) == scannablePrefix) {
        return allOf(value.substr(scannablePrefix.size()), scannableBody, lettersAndDigits);
    }
    return allOf(value, 64, hexDigits);
}

void judgeToken(const tunnelCredentials& token, envVerdict& verdict) {
    const std::pair<std::string_view, std::pair<const std::string*, size_t>> values[] = {
        {idKey, {&token.clientId, verdict.idLine}},
        {secretKey, {&token.clientSecret, verdict.secretLine}}};
    for (const auto& [key, value] : values) {
        const std::string name(key);
        if (const std::optional<std::string> fault = tokenFault(*value.first)) {
            verdict.tokenFaults.push_back(
                {value.second,
                 "the value of " + name + " is no token Cloudflare makes: " + *fault});
        } else if (!cloudflareShaped(key, *value.first)) {
            verdict.tokenNotes.push_back(
                {value.second,
                 "the value of " + name + " is not of the form Cloudflare gives " +
                     (key == idKey ? "a Client ID (32 hex digits and \".access\")"
                                   : "a Client Secret (\"cfast_\" and 48 letters and digits, "
                                     "or 64 hex digits)") +
                     "; right for a test token, otherwise check that it was copied whole"});
        }
    }
}

} // namespace

std::string envFindingText(const envFinding& finding, std::string_view path) {
    const std::string line = finding.line != 0 ? std::to_string(finding.line) : std::string();
    if (path.empty()) {
        return (line.empty() ? std::string() : "line " + line + ": ") + finding.text;
    }
    return std::string(path) + (line.empty() ? "" : ":" + line) + ": " + finding.text;
}

std::string envFindingsText(const std::vector<envFinding>& findings, std::string_view path) {
    std::string text;
    for (const envFinding& finding : findings) {
        text += (text.empty() ? "" : "; ") + envFindingText(finding, path);
    }
    return text;
}

envVerdict checkEnvFile(std::string_view content) {
    envVerdict verdict;
    // The verdict is the launcher's reader's alone; the line walk below only explains it.
    const std::optional<tunnelCredentials> credentials = credentialsFrom(parseEnv(content));
    const lineWalk walk = walkLines(content);
    const keyState id = stateOf(walk, idKey);
    const keyState secret = stateOf(walk, secretKey);

    for (const auto& [key, state] : {std::pair{idKey, &id}, std::pair{secretKey, &secret}}) {
        if (state->value.empty()) {
            explainMissing(content, walk, key, *state, verdict.findings);
        } else if (state->value.find('\0') != std::string::npos) {
            verdict.findings.push_back(
                {state->line, "the value of " + std::string(key) +
                                  " holds a NUL byte; the launcher reads it but cannot hand it "
                                  "to cloudflared.exe (\"Failed to start cloudflared.exe\")"});
        }
    }
    const bool usable = credentials && credentials->clientId.find('\0') == std::string::npos &&
                        credentials->clientSecret.find('\0') == std::string::npos;
    if (usable) {
        verdict.accepted = true;
        verdict.idLine = id.line;
        verdict.secretLine = secret.line;
        verdict.findings.clear();
        judgeToken(*credentials, verdict);
    } else if (verdict.findings.empty()) {
        verdict.findings.push_back({0, "the launcher reads no token from this file"});
    }
    std::stable_sort(verdict.findings.begin(), verdict.findings.end(),
                     [](const envFinding& a, const envFinding& b) {
                         return (a.line == 0 ? SIZE_MAX : a.line) <
                                (b.line == 0 ? SIZE_MAX : b.line);
                     });
    return verdict;
}
