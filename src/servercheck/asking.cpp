/*
 * Asks programs and HTTP servers a question and gathers the answer. A program is started, watched
 * until a condition or the time limit, then ended with endCheckClient, which gets the output
 * string as well, so the result is settled only after that call. An HTTP request is sent in parts,
 * and its answer is collected until the peer closes, then handed to parsedHttpAnswer.
 */
#include "servercheck/asking.h"

#include <algorithm>
#include <chrono>

#include "common/decimal.h"

namespace {

using steadyClock = std::chrono::steady_clock;

} // namespace

// A step may take only part of bytes, so sent advances by what it took and the rest goes in the
// next round. A step that moved nothing counts as a failure; otherwise the loop could spin.
bool sendOnConnection(loopbackConnection& connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (!connectionReady(connection, true, 1000)) {
            return false;
        }
        size_t done = 0;
        const socketStep step =
            sendSome(connection, bytes.data() + sent, bytes.size() - sent, done);
        if (step == socketStep::failed || (step == socketStep::moved && done == 0)) {
            return false;
        }
        sent += done;
    }
    return true;
}

void receiveOnConnection(loopbackConnection& connection, std::string& into, size_t limit,
                         unsigned waitMs, bool& closed) {
    if (!connectionReady(connection, false, std::min(waitMs, 1000u))) {
        return;
    }
    char buffer[16 * 1024];
    size_t got = 0;
    const socketStep step = receiveSome(connection, buffer, sizeof buffer, got);
    if (step == socketStep::moved && got > 0) {
        // With limit 10, 8 bytes held and 5 received, min(5, 10 - 8) appends 2. The inner min
        // keeps the subtraction from wrapping when into is already longer than limit.
        into.append(buffer, std::min(got, limit - std::min(limit, into.size())));
    } else if (step != socketStep::wouldBlock) {
        closed = true;
    }
}

std::string firstOutputLine(const std::string& program, const std::vector<std::string>& args,
                            unsigned limitMs, std::string& failure) {
    const ownedCheckClient run = startPlainProgram(program, args, failure);
    if (!run) {
        return {};
    }
    std::string output;
    // An exit also ends the watch, since a program may print its only line without a line end; the
    // whole output is then the line.
    watchUntil(*run, output, limitMs,
               [&] { return output.find('\n') != std::string::npos || clientHasExited(*run); });
    endCheckClient(*run, output);
    std::string line = output.substr(0, output.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

programAnswer askProgram(const std::string& program, const std::vector<std::string>& args,
                         unsigned limitMs) {
    programAnswer answer;
    const ownedCheckClient run = startPlainProgram(program, args, answer.failure);
    if (!run) {
        // A caller tells a failed start by failure alone, so it must not stay empty.
        if (answer.failure.empty()) {
            answer.failure = "it did not start";
        }
        return answer;
    }
    answer.ended = watchUntil(*run, answer.output, limitMs, [&] { return clientHasExited(*run); });
    // Without an exit of its own exitCode stays 0, so ended has to be checked before it.
    if (answer.ended) {
        answer.exitCode = clientExitCode(*run);
    }
    // What the program wrote just before it ended may still wait in the pipe.
    endCheckClient(*run, answer.output);
    return answer;
}

httpAnswer httpGet(const std::string& ipv4, unsigned short port, const std::string& path,
                   unsigned limitMs) {
    // A metrics server's answers are a few KiB; a longer one is no answer of its.
    constexpr size_t answerLimit = 1024 * 1024;
    httpAnswer answer;
    // Set before connecting, so the time the connection takes is part of the limit for the answer.
    const auto deadline = steadyClock::now() + std::chrono::milliseconds(limitMs);
    const ownedConnection connection = connectTcpOnce(ipv4, port, limitMs);
    if (!connection) {
        return answer;
    }
    answer.connected = true;
    // HTTP/1.0: the server ends the connection after its answer and sends no chunks.
    if (!sendOnConnection(*connection, "GET " + path + " HTTP/1.0\r\nHost: " + ipv4 + ":" +
                                           decimalText(port) + "\r\nConnection: close\r\n\r\n")) {
        return answer;
    }
    std::string received;
    bool closed = false;
    while (!closed && steadyClock::now() < deadline) {
        // One byte beyond answerLimit may be kept, which lets parsedHttpAnswer tell an oversized
        // answer from one of exactly answerLimit bytes.
        receiveOnConnection(*connection, received, answerLimit + 1, msLeftUntil(deadline), closed);
    }
    if (!closed) {
        return answer;
    }
    return parsedHttpAnswer(received, answerLimit);
}
