// readEnv on real files: the two error texts and what reaches the caller.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "common/syserror.h"
#include "launch/credentials.h"
#include "support.h"

namespace {

const std::string goodFile = "CF_ACCESS_CLIENT_ID=id-123\r\nCF_ACCESS_CLIENT_SECRET=\"s3cret\"\r\n";

} // namespace

TEST(ReadEnv, ReadsBothValuesFromTheFile) {
    const std::string dir =
        makeFixtureDir("readenv \xD0\xA1\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82 \xE6\xB8\xB8");
    writeFile(dir + "\\tunnel.env", goodFile);
    const envResult got = readEnv(dir + "\\tunnel.env");
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.clientId, "id-123");
    EXPECT_EQ(got.clientSecret, "s3cret");
}

TEST(ReadEnv, ErrorTextsNameThePathAndTheReason) {
    const std::string dir = makeFixtureDir("readenv-errors");
    const std::string path = dir + "\\tunnel.env";
    struct testCase {
        const char* name;
        const char* content; // nullptr: no file
        bool asFolder;
        std::string error;
    };
    const testCase cases[] = {
        {"missing file", nullptr, false,
         "open " + path + ": " + systemReason(ERROR_FILE_NOT_FOUND)},
        {"key missing", "CF_ACCESS_CLIENT_ID=id\n", false, "missing token in " + path},
        {"value empty", "CF_ACCESS_CLIENT_ID=id\nCF_ACCESS_CLIENT_SECRET=''\n", false,
         "missing token in " + path},
        {"empty file", "", false, "missing token in " + path},
    };
    for (const testCase& c : cases) {
        removeTree(path);
        if (c.content != nullptr) {
            writeFile(path, c.content);
        }
        const envResult got = readEnv(path);
        EXPECT_EQ(got.error, c.error) << c.name;
        EXPECT_EQ(got.clientId, "") << c.name;
        EXPECT_EQ(got.clientSecret, "") << c.name;
    }

    // A folder in the file's place cannot be opened for reading.
    removeTree(path);
    makeDir(path);
    const envResult folder = readEnv(path);
    EXPECT_EQ(folder.error.rfind("open " + path + ": ", 0), 0u) << folder.error;
    EXPECT_GT(folder.error.size(), ("open " + path + ": ").size());
}

TEST(ReadEnv, RelativePathIsNamedAsPassed) {
    const envResult got = readEnv("no-such-folder\\tunnel.env");
    EXPECT_EQ(got.error, "open no-such-folder\\tunnel.env: " + systemReason(ERROR_PATH_NOT_FOUND));
}

TEST(ReadEnv, HugeSingleLineEndsTheReadingAtTheLineLimit) {
    // Through a pipe that counts what the reader takes, not a clock: reading stops at the first
    // line longer than 64 KiB, so little more than that is taken of the 100 MB line.
    pipeFeed feed;
    startPipeFeed(feed, "korvane-readenv-" + std::to_string(GetCurrentProcessId()),
                  std::string(100 * 1024 * 1024, 'x') + "\n" + goodFile);
    const envResult got = readEnv(feed.path);
    const size_t taken = finishPipeFeed(feed);
    EXPECT_EQ(got.error, "missing token in " + feed.path);
    EXPECT_GE(taken, 64u * 1024) << "the reading stopped before the line limit";
    EXPECT_LT(taken, 1024u * 1024) << "read on past the line limit";

    // The same file with the keys first: all of it up to the long line counts.
    pipeFeed keysFirst;
    startPipeFeed(keysFirst, "korvane-readenv-first-" + std::to_string(GetCurrentProcessId()),
                  goodFile + std::string(100 * 1024 * 1024, 'x') + "\n");
    const envResult first = readEnv(keysFirst.path);
    EXPECT_LT(finishPipeFeed(keysFirst), 1024u * 1024);
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.clientId, "id-123");
    EXPECT_EQ(first.clientSecret, "s3cret");
}
