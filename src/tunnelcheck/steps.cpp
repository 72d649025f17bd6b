#include "tunnelcheck/steps.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/decimal.h"

namespace {

using steadyClock = std::chrono::steady_clock;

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

unsigned msLeftUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<unsigned>(left.count()) : 0;
}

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
    seen.edge = askEdge(hostname, token);
    if (edgeAnswerDecides(seen.edge)) {
        return seen;
    }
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

ownedConnection connectLoopbackOnce(unsigned short port, unsigned limitMs) {
    return connectTcpOnce("127.0.0.1", port, limitMs);
}

void lookAtConnection(loopbackConnection& connection, bool& answered, bool& closed) {
    if (!connectionReady(connection, false, 0)) {
        return;
    }
    char buffer[512];
    size_t got = 0;
    switch (receiveSome(connection, buffer, sizeof buffer, got)) {
    case socketStep::moved:
        answered = answered || got > 0;
        closed = closed || got == 0;
        break;
    case socketStep::failed:
        closed = true;
        break;
    case socketStep::wouldBlock:
        break;
    }
}

std::vector<unsigned short> freeLoopbackPorts(const gameConfig& profile, size_t count) {
    std::vector<ownedConnection> held;
    std::vector<unsigned short> ports;
    // Each port counts once, whatever the system hands out; a port that is a profile's address
    // is one a launcher may be about to use, and is passed over.
    for (int attempt = 0; attempt < 40 && ports.size() < count; ++attempt) {
        unsigned short port = 0;
        ownedConnection probe = boundLoopbackPort(port);
        if (!probe) {
            continue;
        }
        bool taken = std::find(ports.begin(), ports.end(), port) != ports.end();
        for (const auto& tunnel : profile.tunnels) {
            taken = taken || tunnel.second == "127.0.0.1:" + decimalText(port);
        }
        if (!taken) {
            ports.push_back(port);
        }
        held.push_back(std::move(probe));
    }
    return ports;
}
