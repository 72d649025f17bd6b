#include "tunnelcheck/steps.h"

#include <chrono>
#include <thread>

#include "common/decimal.h"

namespace {

using steadyClock = std::chrono::steady_clock;

unsigned msLeftUntil(steadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now());
    return left.count() > 0 ? static_cast<unsigned>(left.count()) : 0;
}

// Holds the connection for holdMs at most, looking for bytes or its end between pauses; the
// hold ends early once stop() holds. stop() is called before every look, so it may read a
// client's output.
template <typename Stop>
void holdConnection(loopbackConnection& connection, bool& answered, bool& closed, Stop stop) {
    const auto deadline = steadyClock::now() + std::chrono::milliseconds(holdMs);
    for (;;) {
        const bool stopped = stop();
        lookAtConnection(connection, answered, closed);
        if (stopped || answered || closed || steadyClock::now() >= deadline) {
            return;
        }
        pauseBetweenLooks();
    }
}

} // namespace

void pauseBetweenLooks() {
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
}

ownedConnection connectLoopback(unsigned short port, unsigned limitMs) {
    const auto deadline = steadyClock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        ownedConnection connection = connectLoopbackOnce(port, msLeftUntil(deadline));
        if (connection || steadyClock::now() >= deadline) {
            return connection;
        }
        pauseBetweenLooks();
    }
}

tunnelObservation watchOwnClientConnection(const std::string& client, const std::string& hostname,
                                           unsigned short port, const envResult& token) {
    tunnelObservation seen;
    seen.hostname = hostname;
    seen.holdSeconds = holdMs / 1000;
    seen.listenSeconds = listenLimitMs / 1000;
    seen.secrets = {token.clientId, token.clientSecret};
    const std::string address = "127.0.0.1:" + decimalText(port);
    // At the default level a connection the service took and one it never answered look the
    // same; at debug level the client logs the end of every connection it carried.
    const ownedCheckClient run = startCheckClient(client, hostname, address, token,
                                                  {"--loglevel", "debug"}, seen.startFailure);
    if (!run) {
        if (seen.startFailure.empty()) {
            seen.startFailure = "it did not start";
        }
        return seen;
    }
    std::string& log = seen.output;
    const auto exited = [&] { return clientHasExited(*run); };

    // Told by its log line: every connection to the listener, a probe's too, makes the client
    // dial the service. A probe only once the line never came.
    seen.listened =
        (watchUntil(*run, log, listenLimitMs, [&] { return listenerOpenIn(log) || exited(); }) ||
         connectLoopbackOnce(port, listenerProbeMs) != nullptr) &&
        !exited();
    if (seen.listened) {
        ownedConnection connection = connectLoopback(port, connectLimitMs);
        seen.connected = connection != nullptr;
        if (seen.connected) {
            holdConnection(*connection, seen.answered, seen.closedByClient, [&] {
                readClientOutput(*run, log);
                return exited() || clientErrorIn(log).has_value();
            });
            if (seen.closedByClient) {
                // The client logs why just before it closes; give the line a moment.
                watchUntil(*run, log, closingLineWaitMs,
                           [&] { return clientErrorIn(log).has_value(); });
            } else if (!seen.answered && !clientErrorIn(log)) {
                connection.reset(); // the client logs the end of a connection it carried
                watchUntil(*run, log, carryWaitMs, [&] { return carriedConnectionIn(log); });
            }
        }
    }
    seen.exited = exited();
    if (seen.exited) {
        seen.exitCode = clientExitCode(*run);
    }
    endCheckClient(*run, log);
    return seen;
}

listenerConnection connectionThroughListener(unsigned short port) {
    listenerConnection seen;
    const ownedConnection connection = connectLoopback(port, connectLimitMs);
    seen.accepted = connection != nullptr;
    if (seen.accepted) {
        holdConnection(*connection, seen.answered, seen.closed, [] { return false; });
    }
    return seen;
}

std::string firstOutputLine(const std::string& program, const std::vector<std::string>& args,
                            unsigned limitMs, std::string& failure) {
    const ownedCheckClient run = startPlainProgram(program, args, failure);
    if (!run) {
        return {};
    }
    std::string output;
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
        if (answer.failure.empty()) {
            answer.failure = "it did not start";
        }
        return answer;
    }
    answer.ended = watchUntil(*run, answer.output, limitMs, [&] { return clientHasExited(*run); });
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
        receiveOnConnection(*connection, received, answerLimit + 1, msLeftUntil(deadline), closed);
    }
    if (!closed || received.size() > answerLimit) {
        return answer;
    }
    // "HTTP/1.x NNN reason", headers, an empty line, the body.
    const size_t headersEnd = received.find("\r\n\r\n");
    if (headersEnd == std::string::npos || received.compare(0, 5, "HTTP/") != 0) {
        return answer;
    }
    const size_t space = received.find(' ');
    if (space == std::string::npos || space + 4 > headersEnd) {
        return answer;
    }
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (received[i] < '0' || received[i] > '9') {
            return answer;
        }
        status = status * 10 + (received[i] - '0');
    }
    answer.complete = true;
    answer.status = status;
    answer.body = received.substr(headersEnd + 4);
    return answer;
}
