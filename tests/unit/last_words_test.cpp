// A program's last words: what it wrote just before it ended is still read once its end is
// seen, so that the end of an answer (an ingress rule's service line) is never lost. The program
// here has long ended, and its words wait in the pipe, when the question's owner first reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "servercheck/asking.h"
#include "tunnelcheck/steps.h"

#ifdef _WIN32
#include <windows.h>

#include "support.h"
#endif

namespace {

struct speaker {
    std::string program;
    std::vector<std::string> args;
    std::string words;
};

// A program that prints a line and ends at once: the noisy stand-in answering --version on
// Windows, the shell on the host.
speaker lastWordsProgram() {
#ifdef _WIN32
    SetEnvironmentVariableW(L"KORVANE_NOISY_CLIENT", L"tunnel-silent");
    return {testBinDir() + "\\noisy_client.exe",
            {"--version"},
            "cloudflared version 2026.8.2 (stand-in)\n"};
#else
    return {"/bin/sh",
            {"-c", "printf 'Matched rule #1\\n\\tservice: tcp://10.20.30.40:7000\\n'"},
            "Matched rule #1\n\tservice: tcp://10.20.30.40:7000\n"};
#endif
}

} // namespace

TEST(LastWords, ReadOnceTheProgramIsSeenToEnd) {
    const speaker said = lastWordsProgram();
    std::string failure;
    const ownedCheckClient run = startPlainProgram(said.program, said.args, failure);
    ASSERT_TRUE(run) << failure;
    // Its end seen without a look at its output: everything it said is still in the pipe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!clientHasExited(*run) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(clientHasExited(*run)) << "it never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string output;
    endCheckClient(*run, output);
    EXPECT_EQ(output, said.words);
}

TEST(LastWords, AQuestionGetsTheWholeAnswer) {
    const speaker said = lastWordsProgram();
    const programAnswer answer = askProgram(said.program, said.args, 60000);
    EXPECT_EQ(answer.failure, "");
    EXPECT_TRUE(answer.ended);
    EXPECT_EQ(answer.exitCode, 0u);
    EXPECT_EQ(answer.output, said.words);
}
