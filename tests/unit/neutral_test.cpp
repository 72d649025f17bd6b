// The platform-neutral rules: text conversion, paths, command lines, environments, the
// credentials format, the profiles and the window's place. Built and run both under Wine and on
// the host.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/centre.h"
#include "common/decimal.h"
#include "common/path.h"
#include "common/utf.h"
#include "launch/cmdline.h"
#include "launch/credentials.h"
#include "launch/envblock.h"
#include "launch/envfile.h"
#include "launch/envname.h"
#include "launch/profiles.h"

using namespace std::string_literals;

// Fixed inputs are run through small conversion and parsing functions and the results compared
// with tables of exact values. The tests share no changing state and can run in any order. Most
// work on strings and numbers in memory; the last one writes real files and holds two ways of
// reading them against each other. The path functions come back in the profile test, and the
// parser of the credentials tests is fed both whole and in pieces.
TEST(Utf, ToUtf16FollowsTheConversionRules) {
    struct testCase {
        std::string utf8;
        std::u16string utf16;
    };
    // A byte that starts no valid sequence becomes one U+FFFD and decoding goes on at the very
    // next byte. So E2 82 followed by A gives two replacements and keeps the A. Surrogates are the
    // exception to strict UTF-8: ED A0 80 decodes to D800 and is kept, so that odd Windows names
    // survive a round trip.
    const std::vector<testCase> cases = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xFF", u"\uFFFD"},
        {"\x80", u"\uFFFD"},
        {"\xC3", u"\uFFFD"},
        {"\xE2\x82"
         "A",
         u"\uFFFD\uFFFD"
         "A"},                                             // each byte of a cut sequence
        {"\xC0\x80", u"\uFFFD\uFFFD"},                     // overlong NUL is not a NUL
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},           // overlong '/'
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\xED\xA0\x80", u"\xD800"},                       // a surrogate in three bytes passes
        {"\xED\xBF\xBF"
         "x",
         u"\xDFFF"
         "x"},
        {"a\xF0\x9F\x98", u"a\uFFFD\uFFFD\uFFFD"},
    };
    for (const testCase& c : cases) {
        const std::optional<std::u16string> got = toUtf16(c.utf8);
        // Stops the test here when there is no value, since the next line dereferences it.
        // PrintToString shows the raw bytes as escapes, which keeps invalid UTF-8 readable in the
        // failure message.
        ASSERT_TRUE(got.has_value()) << testing::PrintToString(c.utf8);
        EXPECT_EQ(*got, c.utf16) << testing::PrintToString(c.utf8);
    }
}

// Windows calls take text that ends at the first NUL, so a string holding one would be cut short
// without notice; the conversion refuses it instead. The s suffix matters: without it the literals
// themselves would end at the NUL and the test would see "a" and an empty string.
TEST(Utf, TextHoldingANulHasNoUtf16Form) {
    EXPECT_FALSE(toUtf16("a\0b"s).has_value());
    EXPECT_FALSE(toUtf16("\0"s).has_value());
}

// Each text must come back unit for unit, including halves of a surrogate pair standing alone or
// in the wrong order. A conversion that replaced them would turn one file name into another.
TEST(Utf, FromUtf16RoundTripsEvenUnpairedSurrogates) {
    const std::vector<std::u16string> cases = {
        u"",
        u"plain",
        u"\u00E9\u20AC",
        u"\xD83D\xDE00",
        u"\xD800",
        u"a\xDC00"
        "b",
        u"\xDE00\xD83D", // reversed pair: two unpaired surrogates
    };
    for (const std::u16string& text : cases) {
        // Compares an optional with a plain string, so a missing value counts as unequal and needs
        // no check of its own.
        EXPECT_EQ(toUtf16(fromUtf16(text)), text);
    }
    // The round trip alone would pass with any encoding that both directions agree on, so the
    // bytes are pinned too: a lone surrogate takes three bytes, while the pair D83D DE00 is joined
    // to U+1F600 and takes four.
    EXPECT_EQ(fromUtf16(u"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(fromUtf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

TEST(Path, JoinAndCleanFollowWindowsRules) {
    struct testCase {
        std::string base, element, joined;
    };
    const std::vector<testCase> cases = {
        {"C:\\Games\\RF", ".", "C:\\Games\\RF"},
        {"C:\\Games\\PW", "element", "C:\\Games\\PW\\element"},
        {"C:\\", "tunnel.env", "C:\\tunnel.env"},
        {"C:\\", ".", "C:\\"},
        {".", "cloudflared.exe", "cloudflared.exe"},
        {"element", "elementclient.exe", "element\\elementclient.exe"},
        {".", ".", "."},
        {"C:\\Games\\\\RF\\", "..\\x", "C:\\Games\\x"},
        {"C:/Games//RF/", "a/./b", "C:\\Games\\RF\\a\\b"},
        {"C:\\", "..\\..\\x", "C:\\x"}, // nothing above a root
        {"a", "..\\..\\b", "..\\b"},    // a relative path keeps what it cannot remove
        {"\\\\server\\share\\Games", "element", "\\\\server\\share\\Games\\element"},
        {"\\\\server\\share", "x", "\\\\server\\share\\x"},
        {"\\\\server\\share\\", "..", "\\\\server\\share\\"},
        {"//server/share/x", "./y", "\\\\server\\share\\x\\y"},
        {"\\\\?\\C:\\Games\\..", "RF", "\\\\?\\C:\\RF"},
        {"\\\\?\\UNC\\server\\share", "..\\x", "\\\\?\\UNC\\server\\share\\x"},
        {"", "a\\b", "a\\b"},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(joinPath(c.base, c.element), c.joined) << c.base << " + " << c.element;
    }
}

TEST(Path, CleaningKeepsARelativePathRelative) {
    // Once the elements before it are gone, an element that looks like a drive must not
    // become the volume of the result.
    struct testCase {
        std::string path, clean;
    };
    const std::vector<testCase> cases = {
        {"./C:", ".\\C:"},    {"a\\..\\C:\\Windows", ".\\C:\\Windows"},
        {".\\c:x", ".\\c:x"}, {"a/../Z:", ".\\Z:"},
        {"C:x", "C:x"}, // a real drive-relative path keeps its drive
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
        EXPECT_EQ(cleanPath(c.clean), c.clean) << c.path;
    }
    // The same rule has to hold through the functions that clean on the way, not just in cleanPath
    // itself.
    EXPECT_EQ(joinPath("a", "..\\C:\\x"), ".\\C:\\x");
    EXPECT_EQ(parentDir("./C:\\x"), ".\\C:");
}

// The path is cleaned before its last element goes, so RF\..\PW\launcher.exe gives PW. A root
// keeps its final backslash, as C: without one means the current folder on that drive. A bare file
// name gives ".", never an empty string.
TEST(Path, ParentDirRemovesTheLastElement) {
    struct testCase {
        std::string path, parent;
    };
    const std::vector<testCase> cases = {
        {"C:\\Games\\RF\\launcher.exe", "C:\\Games\\RF"},
        {"C:\\launcher.exe", "C:\\"},
        {"C:\\Games\\.\\RF\\..\\PW\\launcher.exe", "C:\\Games\\PW"},
        {"\\\\server\\share\\launcher.exe", "\\\\server\\share\\"},
        {"\\\\server\\share\\Games\\launcher.exe", "\\\\server\\share\\Games"},
        {"\\\\?\\C:\\Games\\launcher.exe", "\\\\?\\C:\\Games"},
        {"launcher.exe", "."},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(parentDir(c.path), c.parent) << c.path;
    }
    // An empty program path falls back to the current folder. Joined with a file name, "."
    // disappears again, as the join test shows.
    EXPECT_EQ(exeDirFrom(""), ".");
    EXPECT_EQ(exeDirFrom("D:\\Спорт 游戏\\launcher.exe"), "D:\\Спорт 游戏");
}

// An item is wrapped in quotes when it is empty or holds a space or tab; a line break alone does
// not cause it. Backslashes are literal unless a quote follows them, so n of them before a quote
// in the text become 2n + 1, and n at the end of a wrapped item become 2n. Without that doubling,
// a final backslash would escape the closing quote and swallow the next argument.
TEST(CommandLine, QuotesEachItemByTheStandardRules) {
    struct testCase {
        std::string arg, quoted;
    };
    const std::vector<testCase> cases = {
        {"", "\"\""},
        {"access", "access"},
        {"127.0.0.1:29000", "127.0.0.1:29000"},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\\b", "a\\b"},
        {"a\\", "a\\"},           // unwrapped: trailing backslashes stay single
        {"a b\\", "\"a b\\\\\""}, // wrapped: doubled before the closing quote
        {"a\"b", "a\\\"b"},
        {"\"", "\\\""},
        {"a\\\"b", "a\\\\\\\"b"},       // one backslash before a quote: 3
        {"a\\\\\"b", "a\\\\\\\\\\\"b"}, // two backslashes before a quote: 5
        {"a \"b\" c", "\"a \\\"b\\\" c\""},
        {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
        {"line\nbreak", "line\nbreak"},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(quoteArg(c.arg), c.quoted) << c.arg;
    }
    // The program path is quoted by the same rules and the items are joined by single spaces. The
    // empty argument must survive as a pair of quotes, or the child would receive one argument
    // fewer.
    EXPECT_EQ(commandLine("C:\\Games Dir\\cloudflared.exe", {"access", "tcp", ""}),
              "\"C:\\Games Dir\\cloudflared.exe\" access tcp \"\"");
    EXPECT_EQ(commandLine("C:\\x.exe", {}), "C:\\x.exe");
}

// The inherited entries come first, then the extra variables. Of entries with the same name the
// last one stays, at its own place: Path=a, SystemRoot, PATH=b gives SystemRoot, PATH=b. An
// inherited token variable is removed in whatever case it is written, so a stale value cannot sit
// beside the new one.
TEST(EnvironmentBlock, InheritedEntriesDedupedAndTokenVariablesWin) {
    struct testCase {
        const char* name;
        std::vector<std::string> inherited;
        envVars extra;
        std::vector<std::string> expected;
    };
    const std::vector<testCase> cases = {
        {"case-insensitive duplicate keeps its last value",
         {"Path=a", "SystemRoot=C:\\windows", "PATH=b"},
         {},
         {"SystemRoot=C:\\windows", "PATH=b"}},
        {"SYSTEMROOT added when missing", {"A=1"}, {}, {"A=1", "SYSTEMROOT=C:\\windows"}},
        {"per-drive entries keep their leading '='",
         {"=C:=C:\\Games", "=D:=D:\\", "SYSTEMROOT=x", "=C:=C:\\Other"},
         {},
         {"=D:=D:\\", "SYSTEMROOT=x", "=C:=C:\\Other"}},
        {"entries without '=' are dropped",
         {"NOEQUALS", "=", "=X", "SYSTEMROOT=x", "A=b=c"},
         {},
         {"SYSTEMROOT=x", "A=b=c"}},
        {"token variables after the inherited ones, replacing any of their name",
         {"tunnel_service_token_id=old", "SYSTEMROOT=x", "TUNNEL_SERVICE_TOKEN_SECRET=old"},
         {{"TUNNEL_SERVICE_TOKEN_ID", "id"}, {"TUNNEL_SERVICE_TOKEN_SECRET", "se=cret"}},
         {"SYSTEMROOT=x", "TUNNEL_SERVICE_TOKEN_ID=id", "TUNNEL_SERVICE_TOKEN_SECRET=se=cret"}},
        {"empty inherited environment", {}, {}, {"SYSTEMROOT=C:\\windows"}},
        {"duplicate in another case beyond ASCII keeps its last value",
         {"\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C=a", "SYSTEMROOT=x",
          "\xD0\x9F\xD0\xA3\xD0\xA2\xD0\xAC=b"},
         {},
         {"SYSTEMROOT=x", "\xD0\x9F\xD0\xA3\xD0\xA2\xD0\xAC=b"}},
        {"names the system tells apart both stay",
         {"stra\xC3\x9F"
          "e=1",
          "STRASSE=2", "SYSTEMROOT=x"},
         {},
         {"stra\xC3\x9F"
          "e=1",
          "STRASSE=2", "SYSTEMROOT=x"}},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(childEnvironment(c.inherited, "C:\\windows", c.extra), c.expected) << c.name;
    }
    // The search for the separator starts after the first character, since Windows keeps each
    // drive's current folder under a name such as =C:. That also explains why "=" and "=X" are
    // dropped above: they have no second "=" to end a name. Further "=" signs belong to the value.
    EXPECT_EQ(envEntryName("=C:=C:\\x"), "=C:");
    EXPECT_EQ(envEntryName("Path=x=y"), "Path");
}

// Deciding whether two names are one variable must match Windows, or a duplicate would slip
// through or two distinct variables would be merged. General Unicode case folding is too generous:
// it would join the sharp s with SS and the Kelvin sign with k.
TEST(EnvironmentBlock, NamesCompareAsTheSystemComparesThem) {
    struct testCase {
        const char* a;
        const char* b;
        bool same;
    };
    // UTF-16 code unit by code unit, each upper-cased by the system's table.
    const testCase cases[] = {
        {"Path", "PATH", true},
        {"Path", "Path2", false},
        {"", "", true},
        // Latin-1, Y with diaeresis among them, whose capital lies outside Latin-1.
        {"\xC3\xA4rger_\xC3\xA9_\xC3\xBF", "\xC3\x84RGER_\xC3\x89_\xC5\xB8", true},
        // Cyrillic, io among them, whose capital lies in another row than the other letters'.
        {"\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C_\xD1\x91", "\xD0\x9F\xD0\xA3\xD0\xA2\xD0\xAC_\xD0\x81",
         true},
        // Greek with tonos: omicron with tonos and its capital lie 0x40 apart.
        {"\xCE\xB4\xCF\x81\xCF\x8C\xCE\xBC\xCE\xBF\xCE\xB9",
         "\xCE\x94\xCE\xA1\xCE\x8C\xCE\x9C\xCE\x9F\xCE\x99", true},
        // Fullwidth Latin and Georgian: beyond the small alphabets too.
        {"\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x94\xEF\xBD\x88",
         "\xEF\xBC\xB0\xEF\xBC\xA1\xEF\xBC\xB4\xEF\xBC\xA8", true},
        // Sharp s has no one-letter capital: no case folding into two letters.
        {"stra\xC3\x9F"
         "e",
         "STRASSE", false},
        // An accent is no case.
        {"caf\xC3\xA9", "CAFE", false},
        // Kelvin sign: its lower case is k, but k upper-cases to K, not to it.
        {"\xE2\x84\xAA", "k", false},
        {"\xE2\x84\xAA", "K", false},
        // Dotless i upper-cases to I only one way: the system's table leaves it out.
        {"\xC4\xB1", "I", false},
        // Deseret: a pair of surrogates, which have no case.
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},
    };
    for (const testCase& c : cases) {
        // Both orders are tried, because a comparison that changed the case of just one side could
        // accept a pair one way and refuse it the other.
        EXPECT_EQ(sameEnvName(c.a, c.b), c.same) << "'" << c.a << "' and '" << c.b << "'";
        EXPECT_EQ(sameEnvName(c.b, c.a), c.same) << "'" << c.b << "' and '" << c.a << "'";
    }
}

// An inherited SystemRoot wins even when its value is empty: what counts is that the name is
// there, not what it holds. The entry is added only when the name is missing and there is a folder
// to put in it.
TEST(EnvironmentBlock, SystemRootKeptAsInheritedOrAddedButNeverEmpty) {
    struct testCase {
        const char* name;
        std::vector<std::string> inherited;
        // The folder offered for the entry; empty stands for not known.
        std::string systemRoot;
        std::vector<std::string> expected;
    };
    const std::vector<testCase> cases = {
        {"missing: the Windows folder added",
         {"A=1"},
         "C:\\windows",
         {"A=1", "SYSTEMROOT=C:\\windows"}},
        {"missing and no folder to add: nothing added", {"A=1"}, "", {"A=1"}},
        {"inherited: kept as it is",
         {"SystemRoot=D:\\WinNT\\", "A=1"},
         "C:\\windows",
         {"SystemRoot=D:\\WinNT\\", "A=1"}},
        {"inherited empty: kept as it is",
         {"SYSTEMROOT=", "A=1"},
         "C:\\windows",
         {"SYSTEMROOT=", "A=1"}},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(childEnvironment(c.inherited, c.systemRoot, {}), c.expected) << c.name;
    }
}

namespace {

// The key names as the file must spell them, used by the credentials tests to build their
// contents.
const std::string id = "CF_ACCESS_CLIENT_ID";
const std::string secret = "CF_ACCESS_CLIENT_SECRET";

// Parses a whole file and picks out the two values. The result is empty when either key is absent
// or its value is empty once trimmed.
std::optional<tunnelCredentials> credentialsOf(const std::string& content) {
    return credentialsFrom(parseEnv(content));
}

} // namespace

// The format is line by line: cut at the first "=", trim white space from both parts, then strip
// quotes from both ends of the value. Lines that start with "#" are skipped. Most rows differ only
// in the client id.
TEST(EnvFile, EntriesFollowTheFormatRules) {
    struct testCase {
        const char* name;
        std::string content;
        std::optional<std::string> clientId; // nullopt: the credentials count as missing
    };
    // A valid secret, so that in the rows using it the client id alone decides whether credentials
    // are found.
    const std::string s = secret + "=s\n";
    // Quotes are stripped as characters, not as matching pairs: a value made up of quotes ends up
    // empty and counts as missing, while in "abc" # note just the opening one goes, because the
    // text ends in a letter. With bare CRs the whole content is one line, so the second key
    // becomes part of the first value and no secret is found. White space is judged by character:
    // C2 A0 is trimmed, a lone A0 byte stays.
    const std::vector<testCase> cases = {
        {"plain", id + "=abc\n" + s, "abc"},
        {"spaces around '=' and double quotes", id + " = \"abc\"\n" + s, "abc"},
        {"single quote open, double quote close", id + "='abc\"\n" + s, "abc"},
        {"repeated quotes at both ends all go", id + "=\"\"abc\"\"\n" + s, "abc"},
        {"quotes only", id + "=\"'\"\n" + s, std::nullopt},
        {"quote in the middle stays", id + "=ab\"cd\n" + s, "ab\"cd"},
        {"no trailing comments", id + "=abc #note\n" + s, "abc #note"},
        {"quoted then comment keeps the closing quote", id + "=\"abc\" # note\n" + s,
         "abc\" # note"},
        {"spaces inside quotes stay", id + "=\"  a b  \"\n" + s, "  a b  "},
        {"a single quoted space is present", id + "=\" \"\n" + s, " "},
        {"further '=' and '#' stay", id + "=a=b#c\n" + s, "a=b#c"},
        {"indented comment", "   # " + id + "=x\n" + s, std::nullopt},
        {"line starting with '='", "=" + id + "=x\n" + s, std::nullopt},
        {"line without '='", id + "\n" + s, std::nullopt},
        {"export prefix is part of the key", "export " + id + "=x\n" + s, std::nullopt},
        {"keys are case-sensitive", "cf_access_client_id=x\n" + s, std::nullopt},
        {"later line wins", id + "=a\n" + id + "=b\n" + s, "b"},
        {"later empty value wins", id + "=a\n" + id + "=\n" + s, std::nullopt},
        {"CRLF", id + "=abc\r\n" + secret + "=s\r\n", "abc"},
        {"no final line end", s + id + "=abc", "abc"},
        {"CR alone does not end a line", id + "=a\r" + secret + "=s\r", std::nullopt},
        {"byte-order mark joins the first key", "\xEF\xBB\xBF" + id + "=a\n" + s, std::nullopt},
        {"byte-order mark, key again later", "\xEF\xBB\xBF" + id + "=a\n" + id + "=b\n" + s, "b"},
        {"Unicode white space trimmed",
         "\xC2\xA0" + id +
             "\xE3\x80\x80=\xE2\x80\x83"
             "abc\xC2\x85\n" +
             s,
         "abc"},
        {"tab, vertical tab and form feed trimmed", "\t\v" + id + "=\fabc\t\n" + s, "abc"},
        {"U+FEFF is not white space",
         id +
             "=\xEF\xBB\xBF"
             "abc\n" +
             s,
         "\xEF\xBB\xBF"
         "abc"},
        {"an invalid byte is not white space", id + "=abc\xA0\n" + s, "abc\xA0"},
        {"empty file", "", std::nullopt},
        {"comments only", "# one\n  # two\n", std::nullopt},
    };
    for (const testCase& c : cases) {
        const std::optional<tunnelCredentials> got = credentialsOf(c.content);
        // These rows expect no credentials, and there is no value to compare after that.
        if (!c.clientId) {
            EXPECT_FALSE(got.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->clientId, *c.clientId) << c.name;
        EXPECT_EQ(got->clientSecret, "s") << c.name;
    }
}

// A line may hold at most 65,535 bytes before its LF. The first longer one ends the reading: what
// came before it stays valid and what follows is lost. Hence the place of the secret in each row
// decides the outcome.
TEST(EnvFile, LineLimitStopsReadingAtTheFirstLongerLine) {
    // The size covers the key and "=" too: 65,535 means 20 bytes of key and sign and 65,515 of x.
    // A size below 20 would wrap round in the unsigned subtraction.
    const auto lineOf = [](size_t bytes, const std::string& ending) {
        // "CF_ACCESS_CLIENT_ID=" followed by 'x' up to the given size, before the ending
        return id + "=" + std::string(bytes - id.size() - 1, 'x') + ending;
    };
    const std::string secretLine = secret + "=s\n";
    struct testCase {
        const char* name;
        std::string content;
        bool present;
    };
    // A CR counts towards the limit although it is trimmed from the value later: 65,534 bytes and
    // a CR make 65,535 and pass, one more does not. The end of the file gives no extra room
    // either.
    const std::vector<testCase> cases = {
        {"65,535 bytes before LF count", lineOf(65535, "\n") + secretLine, true},
        {"65,536 bytes before LF stop the reading", lineOf(65536, "\n") + secretLine, false},
        {"CRLF: 65,534 before CR count", lineOf(65534, "\r\n") + secretLine, true},
        {"CRLF: 65,535 before CR stop", lineOf(65535, "\r\n") + secretLine, false},
        {"last line of 65,535 without LF counts", secretLine + lineOf(65535, ""), true},
        {"last line of 65,536 without LF is not seen", secretLine + lineOf(65536, ""), false},
        {"70,000-byte comment before the keys",
         "#" + std::string(70000, 'c') + "\n" + id + "=a\n" + secretLine, false},
        {"70,000-byte line after the keys", id + "=a\n" + secretLine + std::string(70000, 'c'),
         true},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(credentialsOf(c.content).has_value(), c.present) << c.name;
    }
}

// A file arrives in chunks, so a cut may fall inside a key, a quote or between CR and LF. The
// content has one of each, a repeated key and no final line end, and is split at every position.
TEST(EnvFile, ChunkBoundariesDoNotChangeTheResult) {
    const std::string content = "# comment\r\n" + id + " = \"id-1\"\r\n\n" + secret +
                                "='se cret'\nOTHER=1\n" + id + "=id-2";
    const envTable whole = parseEnv(content);
    // Checks the reference itself first; the loop would otherwise compare two equally wrong
    // tables. The value id-2 comes from the unfinished last line.
    ASSERT_EQ(whole.at(id), "id-2");
    // The upper bound is included, so the first and the last pass each feed one empty chunk, which
    // must change nothing.
    for (size_t split = 0; split <= content.size(); ++split) {
        envReader reader;
        feedEnv(reader, std::string_view(content).substr(0, split));
        feedEnv(reader, std::string_view(content).substr(split));
        // Takes in a last line that no line end has closed. Without this call id would keep the
        // earlier value id-1.
        finishEnv(reader);
        EXPECT_EQ(reader.table, whole) << "split at " << split;
    }
    // An over-long line cut across chunks still stops the reading.
    const std::string longLine = id + "=a\n" + std::string(40000, 'x');
    // The two pieces of the long line hold 40,000 and 30,000 bytes. Each is under the limit, so
    // only a count carried over from chunk to chunk can notice the 70,000.
    envReader reader;
    EXPECT_TRUE(feedEnv(reader, longLine));
    // False tells the caller that reading has stopped. The secret in the same chunk lies past that
    // point and must not be taken.
    EXPECT_FALSE(feedEnv(reader, std::string(30000, 'x') + "\n" + secret + "=s\n"));
    // Finishing after a stop must not turn the rest of the long line into an entry; what was read
    // before it stays.
    finishEnv(reader);
    EXPECT_EQ(reader.table.count(secret), 0u);
    EXPECT_EQ(reader.table.at(id), "a");
}

// The comparison is exact: another case, a trailing space or an extra letter all fall through to
// the Perfect World profile, which is also the default for an empty mode.
TEST(Profiles, OnlyExactlyRfSelectsTheRfProfile) {
    struct testCase {
        std::string mode;
        std::string title;
    };
    const std::vector<testCase> cases = {
        {"rf", "Korvane - RF Online 2.2.3.2"},    {"RF", "Korvane - Perfect World 1.5.5"},
        {"rf ", "Korvane - Perfect World 1.5.5"}, {"", "Korvane - Perfect World 1.5.5"},
        {"pw", "Korvane - Perfect World 1.5.5"},  {"rff", "Korvane - Perfect World 1.5.5"},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(profileFor(c.mode).title, c.title) << "'" << c.mode << "'";
    }
}

TEST(Profiles, ProfilesHoldTheirGamesSettings) {
    const gameConfig rf = rfProfile();
    // Checked as an assertion because the lines below index the list.
    ASSERT_EQ(rf.tunnels.size(), 2u);
    EXPECT_EQ(rf.tunnels[0].second, "127.0.0.1:27800");
    EXPECT_EQ(rf.tunnels[1].second, "127.0.0.1:27801");
    // Two local ports must not lead to the same hostname, or one of the game's services would be
    // out of reach.
    EXPECT_NE(rf.tunnels[0].first, rf.tunnels[1].first);
    EXPECT_EQ(rf.launchExe, "rflauncher.exe");
    EXPECT_TRUE(rf.launchArgs.empty());
    // The folder and program are checked joined, as a full path, so the profile must work together
    // with joinPath. With "." as the base, further down, the result has no leading dot element.
    EXPECT_EQ(joinPath(joinPath("C:\\Games\\RF", rf.launchDir), rf.launchExe),
              "C:\\Games\\RF\\rflauncher.exe");

    const gameConfig pw = pwProfile();
    ASSERT_EQ(pw.tunnels.size(), 1u);
    EXPECT_EQ(pw.tunnels[0].second, "127.0.0.1:29000");
    EXPECT_EQ(pw.launchArgs, (std::vector<std::string>{"startbypatcher", "console:1"}));
    EXPECT_EQ(joinPath(joinPath("C:\\Games\\PW", pw.launchDir), pw.launchExe),
              "C:\\Games\\PW\\element\\elementclient.exe");
    EXPECT_EQ(joinPath(joinPath(".", pw.launchDir), pw.launchExe), "element\\elementclient.exe");

    for (const gameConfig& profile : {rf, pw}) {
        const std::string& url = profile.registerURL;
        EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
        EXPECT_EQ(url.find('/', 8), url.size() - 1) << url << " is not a site root";
    }
    EXPECT_NE(rf.registerURL, pw.registerURL);
}

// The text form covers the full unsigned 64-bit range. Parsing accepts digits alone, without sign
// or spaces, and the limit itself is still allowed: 65535 passes and 65536 does not. Leading zeros
// are harmless. The twenty nines exceed even 64 bits and must be refused, not wrapped round to
// some small number.
TEST(Decimal, FormatsAndParsesPlainDecimals) {
    EXPECT_EQ(decimalText(0), "0");
    EXPECT_EQ(decimalText(536875572), "536875572");
    EXPECT_EQ(decimalText(18446744073709551615ull), "18446744073709551615");
    struct testCase {
        std::string text;
        std::optional<std::uint32_t> value;
    };
    const std::vector<testCase> cases = {
        {"0", 0u},
        {"29000", 29000u},
        {"65535", 65535u},
        {"065535", 65535u},
        {"65536", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1x", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(parseDecimal(c.text, 65535), c.value) << "'" << c.text << "'";
    }
}

// The origin is (screen - window) / 2 rounded down, also below zero, where C++ division would
// round towards zero. A room of -195 gives -98, not -97. The smallest int minus 195 does not fit
// in an int, so the difference has to be formed in a wider way.
TEST(WindowPosition, CentredOriginIsHalfTheRoomRoundedDown) {
    struct testCase {
        int screen;
        int window;
        int origin;
    };
    const testCase cases[] = {
        {1920, 380, 770}, // even room
        {1080, 195, 442}, // odd room: 442.5
        {380, 380, 0},    // no room
        {381, 380, 0},    // 0.5
        {379, 380, -1},   // -0.5, where division toward zero gives 0
        {0, 380, -190},   // screen size unknown (0): even room
        {0, 195, -98},    // odd: -97.5
        {100, 195, -48},  // -47.5
        {-1, 0, -1},      // -0.5
        {std::numeric_limits<int>::min(), 195, -1073741922}, // -1073741921.5, no overflow
        {std::numeric_limits<int>::max(), 0, 1073741823},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(centredOrigin(c.screen, c.window), c.origin)
            << "screen " << c.screen << ", window " << c.window;
    }
}

namespace {

// A file in the working folder, written in binary, removed again at the end of the scope.
struct scratchFile {
    std::string path;
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before a test opens the file. Binary mode keeps each LF a single byte on Windows; the byte
    // counts compared below depend on that.
    scratchFile(std::string name, const std::string& content) : path(std::move(name)) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    // Runs however the scope is left, including by a failed assertion, so the next row starts
    // without the old file.
    ~scratchFile() { std::remove(path.c_str()); }
    // A copy would remove the file while the first object still stands for it.
    scratchFile(const scratchFile&) = delete;
    scratchFile& operator=(const scratchFile&) = delete;
};

} // namespace

// readEnv's reading through the system's file calls, the same on Windows and on the host: the
// check's reading gives readEnv's verdict and the bytes the reader took, and past a stop only
// as many more as asked for.
TEST(EnvReading, TheCheckReadsWhatTheLauncherReads) {
    const std::string keys = "CF_ACCESS_CLIENT_ID=id-1\nCF_ACCESS_CLIENT_SECRET=secret-1\n";
    // Comment lines of more than 5 MiB in all, so the keys behind them are found only if reading
    // goes on over many chunks.
    std::string manyLines;
    while (manyLines.size() < 5 * 1024 * 1024) {
        manyLines += "# a comment line of the kind a file may hold many of\n";
    }
    const std::string longLine = std::string(70000, 'x') + "\n";
    struct testCase {
        const char* name;
        std::string content;
        bool token;
        // Zero marks the rows that stop early; their size depends on chunk borders and is checked
        // as a range.
        size_t bytesKept; // of the content, with 100 bytes asked for past a stop
    };
    const testCase cases[] = {
        {"keys after 5 MiB", manyLines + keys, true, manyLines.size() + keys.size()},
        {"keys after an over-long line", keys.substr(0, 25) + longLine + keys + manyLines, false,
         0},
        {"keys, then an over-long line", keys + longLine + manyLines, true, 0},
        {"no line end at all", keys.substr(0, keys.size() - 1), true, keys.size() - 1},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.name);
        const scratchFile file("korvane-env-reading.env", c.content);
        const envResult launcher = readEnv(file.path);
        const envReading check = readEnvExplained(file.path, 100);
        EXPECT_EQ(check.openError, "");
        EXPECT_EQ(launcher.error.empty(), c.token) << launcher.error;
        EXPECT_EQ(check.result.error, launcher.error);
        EXPECT_EQ(check.result.clientId, launcher.clientId);
        EXPECT_EQ(check.result.clientSecret, launcher.clientSecret);
        // Holds in each row, stopped or not: the bytes kept must be an unbroken run from the start
        // of the file.
        EXPECT_EQ(c.content.compare(0, check.bytes.size(), check.bytes), 0)
            << "the bytes kept are not the file's start";
        if (c.bytesKept != 0) {
            EXPECT_EQ(check.bytes.size(), c.bytesKept);
        } else {
            // Read in 64 KiB chunks up to the stop, then 100 bytes more.
            const size_t stop = c.content.find(longLine);
            // A line cannot be known to be too long before more than the limit has been read from
            // it, which gives the lower bound. The upper one allows for the rest of that line, one
            // chunk and the 100 bytes asked for.
            EXPECT_GT(check.bytes.size(), stop + maxEnvLineBytes);
            EXPECT_LE(check.bytes.size(), stop + longLine.size() + 64 * 1024 + 100);
        }
    }
    const envReading missing = readEnvExplained("korvane-no-such.env", 100);
    EXPECT_EQ(missing.openError.rfind("open korvane-no-such.env: ", 0), 0u) << missing.openError;
    // The system's own reason follows the prefix and differs between platforms, so it is only
    // required to be there.
    EXPECT_GT(missing.openError.size(), std::string("open korvane-no-such.env: ").size());
    EXPECT_EQ(missing.result.error, missing.openError);
    // Both ways of reading must report a missing file in the same words.
    EXPECT_EQ(readEnv("korvane-no-such.env").error, missing.openError);
    // A folder is no file to either system: it cannot be opened for reading.
    const envReading folder = readEnvExplained(".", 100);
    EXPECT_EQ(folder.openError.rfind("open .: ", 0), 0u) << folder.openError;
    EXPECT_GT(folder.openError.size(), std::string("open .: ").size());
}
