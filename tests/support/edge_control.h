// The edge stand-in's control channel, for Windows tests run in the real tunnel client's test
// bed (tests/edge/in-test-network.sh), which names it in KORVANE_EDGE_CONTROL (host:port).
// Each call is one command on a connection of its own; the stand-in keeps its state between
// them (mode, names resolved, what it was asked for) for the whole bed run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/handles.h"

// Sends one command line and returns the stand-in's reply without its last line end (a
// listing's lines joined by '\n', its closing "end" left off). Throws std::runtime_error, with
// the command and the reason, when KORVANE_EDGE_CONTROL is unset, the stand-in does not answer
// within a few seconds, or it answers "error ...".
std::string edgeCommand(const std::string& line);

// One websocket upgrade request the edge was sent, its values as sent (escapes decoded), and
// the HTTP status it answered: 101 (accepted) or 403 (refused).
struct edgeRequest {
    std::string host;
    std::string id;     // Cf-Access-Client-Id
    std::string secret; // Cf-Access-Client-Secret
    int status = 0;
    std::string agent; // User-Agent: the checks' own request names itself
    std::string ray;   // the CF-Ray the edge answered with
};
// Every request since the start or the last edgeClearRequests, oldest first.
std::vector<edgeRequest> edgeRequests();
void edgeClearRequests();
// The requests the checks made themselves (User-Agent korvane-check), and the others: the
// tunnel clients'.
std::vector<edgeRequest> checkRequests(const std::vector<edgeRequest>& requests);
std::vector<edgeRequest> clientRequests(const std::vector<edgeRequest>& requests);
// Answer mode: every request gets STATUS with the headers given ("Name=value", %XX for a byte
// that cannot stand in a word) and the body, and a Ray ID of its own.
void edgeAnswerWith(int status, const std::vector<std::string>& headers, const std::string& body);
// An HTTP proxy on 127.0.0.1:3128 that sends every CONNECT to the edge, and the targets it was
// asked for since the last edgeClearRequests.
void edgeProxy(bool on);
std::vector<std::string> edgeProxied();

// accept (the default), refuse (403 to every upgrade), absent (nothing listens on 443),
// untrusted (a certificate from a CA outside the bundle), silent (connections taken, never
// answered), close (each upgrade taken, its websocket closed at once with 1011).
void edgeSetMode(const std::string& mode);
// From now on Access takes only this token (refused with 403 like any other otherwise), as
// after a token change; edgeAcceptAnyToken undoes it.
void edgeAcceptOnlyToken(const std::string& id, const std::string& secret);
void edgeAcceptAnyToken();
// Whether host resolves (to the stand-in) from now on.
void edgeResolve(const std::string& host, bool on);

struct edgeSessionCounts {
    int open = 0;  // websocket sessions open now
    int total = 0; // ever opened
};
edgeSessionCounts edgeSessions();

// The bytes one websocket session carried, as the edge counted them.
struct edgeSession {
    std::string host;
    std::uint64_t in = 0; // received from the client (and echoed)
    std::uint64_t out = 0;
    std::uint64_t messages = 0;
    std::uint64_t largest = 0; // the largest message received
    bool open = false;
};
// Every session since the stand-in started, oldest first.
std::vector<edgeSession> edgeTraffic();

// A blocking TCP connection to host:port (a numeric host), made within timeoutMs by the
// launcher's own connectWithin; an empty socket (INVALID_SOCKET) if it was refused or did not
// complete.
uniqueSocket connectTcp(const std::string& address, unsigned timeoutMs);
