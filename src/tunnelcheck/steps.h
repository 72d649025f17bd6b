// How the check watches one connection through a tunnel client: its own client, started for a
// hostname with the token of tunnel.env, or a client (or any program) already listening on a
// local address. The steps and their limits are written once, here and in steps.cpp, for
// KorvaneCheck.exe and for the operator's checks; each system gives only the process, pipe and
// socket calls below (win/io.cpp, posix/io.cpp), as a room of its own under both programs.
// Free of <windows.h>.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/game_config.h"
#include "launch/credentials.h"
#include "tunnelcheck/edge_answer.h"
#include "tunnelcheck/observation.h"

// How long the tunnel client may take to answer --version, before any check runs with it: a
// program that never answers must not hold a check up.
constexpr unsigned versionLimitMs = 8000;
// Limits: the check's own tunnel client opening its local address; the connection to that
// address made; the connection through it held before it counts; the client's word, once the
// connection is closed, that it had carried it (or, when the client closed it, why).
constexpr unsigned listenLimitMs = 6000;
constexpr unsigned connectLimitMs = 3000;
constexpr unsigned holdMs = 5000;
constexpr unsigned carryWaitMs = 2000;
constexpr unsigned closingLineWaitMs = 1000;
// One probe of a local address while the client's log has not named its listener yet.
constexpr unsigned listenerProbeMs = 250;
// Between two looks at a client's output or a connection.
constexpr unsigned pollMs = 50;

// The most one connection check takes, as the check's progress line states it: after a
// connection, either the wait for the closing line or the wait for the carried line follows,
// never both.
constexpr unsigned connectionCheckLimitMs =
    edgeAskLimitMs + listenLimitMs + connectLimitMs + holdMs +
    (carryWaitMs > closingLineWaitMs ? carryWaitMs : closingLineWaitMs);

// The most clients a program runs at once: an interrupted program ends that many.
constexpr size_t maxCheckClients = 16;

// --- What each system provides -------------------------------------------------------------

// A tunnel client of the check's own, with its standard output and error read through a pipe.
struct checkClient;
// Ends the client by its own handle if it still runs, and frees what it held.
struct checkClientEnder {
    void operator()(checkClient* client) const;
};
using ownedCheckClient = std::unique_ptr<checkClient, checkClientEnder>;

// Starts client's "access tcp" for hostname on address, with extraArgs after the launcher's
// own arguments and the token in its environment only. Null, with failure set, when it cannot
// be started.
ownedCheckClient startCheckClient(const std::string& client, const std::string& hostname,
                                  const std::string& address, const envResult& token,
                                  const std::vector<std::string>& extraArgs, std::string& failure);
// Appends what waits in the client's output to log, without blocking; past keptOutputLimit
// the bytes are read and dropped.
void readClientOutput(checkClient& client, std::string& log);
// Whether the client has ended by itself, and then its exit code.
bool clientHasExited(checkClient& client);
unsigned long clientExitCode(checkClient& client);
// Ends the client by its own handle and appends its last output to log.
void endCheckClient(checkClient& client, std::string& log);

// A TCP connection of the check's (or a socket it holds bound).
struct loopbackConnection;
struct loopbackCloser {
    void operator()(loopbackConnection* connection) const;
};
using ownedConnection = std::unique_ptr<loopbackConnection, loopbackCloser>;

// A connection to the IPv4 address ipv4 (dotted) and port made within limitMs, or null.
ownedConnection connectTcpOnce(const std::string& ipv4, unsigned short port, unsigned limitMs);
// Whether the connection can be read (or written) within waitMs.
bool connectionReady(loopbackConnection& connection, bool forWriting, unsigned waitMs);
// What one send or receive of at most size bytes did: moved count bytes (count 0 and moved
// for a receive mean the peer ended the connection), found nothing to do now, or failed.
enum class socketStep { moved, wouldBlock, failed };
socketStep sendSome(loopbackConnection& connection, const char* data, size_t size, size_t& count);
socketStep receiveSome(loopbackConnection& connection, char* data, size_t size, size_t& count);
// A socket bound to a port of 127.0.0.1 the system chose, held until its owner goes; null when
// none could be had.
ownedConnection boundLoopbackPort(unsigned short& port);

// A connection to 127.0.0.1:port made within limitMs, or null.
ownedConnection connectLoopbackOnce(unsigned short port, unsigned limitMs);
// Whether the connection has news, without blocking: bytes (answered) or its end (closed).
void lookAtConnection(loopbackConnection& connection, bool& answered, bool& closed);

// Distinct free loopback ports, none of them the profile's: all are held until all are found.
// Fewer than count when no more were found.
std::vector<unsigned short> freeLoopbackPorts(const gameConfig& profile, size_t count);

// The proxy setting the tunnel client reads, as it reads it: HTTPS_PROXY, else https_proxy;
// empty when neither is set.
std::string clientProxySetting();

// Asks Cloudflare for https://hostname/ as the tunnel client would, the token in its two headers,
// within edgeAskLimitMs (edge_answer.h): WinHTTP on Windows, OpenSSL elsewhere. The limit holds
// whatever the system's calls do with their own (a TLS handshake that is never answered may
// outlast them): the question runs on a thread of its own, left to end by itself when its answer
// is late, which then counts for nothing.
edgeAnswer askEdge(const std::string& hostname, const envResult& token);

// --- The steps -----------------------------------------------------------------------------

// Waits pollMs, between two looks.
void pauseBetweenLooks();
// The milliseconds left until deadline; 0 once it has passed.
unsigned msLeftUntil(std::chrono::steady_clock::time_point deadline);

// Polls until done() holds or limitMs pass, reading the client's output into log meanwhile.
template <typename Done>
bool watchUntil(checkClient& client, std::string& log, unsigned limitMs, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        readClientOutput(client, log);
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pauseBetweenLooks();
    }
}

// A connection to 127.0.0.1:port, a refused attempt made again until limitMs have passed: a
// client logs its listener a moment before the listener takes connections, which a loaded
// machine stretches. A refused connection reaches no one, so a tunnel client dials the service
// once, for the one that is taken.
ownedConnection connectLoopback(unsigned short port, unsigned limitMs);

// Cloudflare asked first (askEdge); where it answers with anything but the upgrade, that answer
// is all, and no client is started: with a sign-in page the client would open the player's
// browser. Otherwise the check's own client for hostname on 127.0.0.1:port, at debug level,
// carrying one connection: started, its listener awaited, the connection made, held and read,
// the client's word on its end awaited, the client ended. Everything but the Wine version is
// filled in.
tunnelObservation watchOwnClientConnection(const std::string& client, const std::string& hostname,
                                           unsigned short port, const envResult& token);

// One connection to what already listens on 127.0.0.1:port, made and held as the game's would
// be, with the same limits as the one through the check's own client.
struct listenerConnection {
    bool accepted = false; // the connection was made
    bool answered = false; // bytes came back through it
    bool closed = false;   // the listener closed it within the hold time
};
listenerConnection connectionThroughListener(unsigned short port);
