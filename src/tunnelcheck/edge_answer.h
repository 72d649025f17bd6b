// What Cloudflare itself answers a tunnel client's request for a hostname, asked by the checks
// before their own tunnel client makes a connection: the client logs the same "bad handshake"
// for every answer but the upgrade, while the status and headers tell a refused token from a
// sign-in page, a tunnel without a connector, an origin that cannot be reached and a security
// challenge. The request, the reading of the answer and the one table from answers to verdicts
// are here; each system makes the connection (win/edge.cpp over WinHTTP, posix/edge.cpp over
// OpenSSL). Free of <windows.h>.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How long asking Cloudflare may take, all of it: the name, the connection (through the proxy
// when one is set), TLS, the answer's head and the start of its body.
constexpr unsigned edgeAskLimitMs = 5000;
// How much of an answer's body is read: Cloudflare's error pages name their code early.
constexpr size_t edgeBodyLimit = 4096;
// The path of the sign-in page Access redirects a request without a usable token to.
constexpr std::string_view accessSignInPath = "/cdn-cgi/access/login";
// The request's User-Agent, so that the operator tells the check's request from a player's.
constexpr std::string_view edgeAskAgent = "korvane-check";

struct edgeAnswer {
    // A status line came back over a connection whose certificate was verified for the
    // hostname; otherwise nothing below is set and failure says why (never shown as a verdict:
    // the tunnel client's own try decides then).
    bool answered = false;
    std::string failure;
    unsigned status = 0;
    std::string rayId;        // CF-Ray, as Cloudflare's support looks a request up
    std::string mitigated;    // cf-mitigated ("challenge" when a security setting challenged)
    std::string locationPath; // the path of Location, without its query; never visited
    std::string errorCode;    // Cloudflare's error code named in the body ("1033"), or empty
    // When the certificate failed: who issued the one shown (an antivirus program's, a proxy's,
    // a network's block page), read over a second connection that carries no token.
    std::string certificateIssuer;
};

// What the answer means, by the one table of Cloudflare's answers.
enum class edgeVerdict {
    upgraded,          // 101: Access let the token in and the tunnel took the connection
    tokenRefused,      // 401 or 403 from Access
    signInPage,        // 302 to Access's sign-in page: the policy does not take the token
    tunnelDown,        // 530 (error 1033): no connector runs, or the route reaches none
    originUnreachable, // 502 or 504: a connector runs but cannot reach the game server
    challenged,        // cf-mitigated: challenge, which a tunnel client can never pass
    otherStatus,
};
edgeVerdict edgeVerdictOf(const edgeAnswer& answer);
// Whether the answer is the verdict itself: Cloudflare answered, and not with the upgrade, so
// no tunnel client is asked.
bool edgeAnswerDecides(const edgeAnswer& answer);
// The failure of a question that got no answer within edgeAskLimitMs.
std::string edgeAnswerLate();

// The answer's facts as a verdict quotes them: "HTTP 530, Cloudflare error 1033, Ray ID ...",
// with the sign-in path for a redirect; every part cleaned for display.
std::string edgeAnswerFacts(const edgeAnswer& answer);

// The request the tunnel client makes, as bytes for a connection of the check's own: GET / with
// the websocket upgrade and the token in CF-Access-Client-Id and CF-Access-Client-Secret.
// It holds the token: it goes on the wire and nowhere else.
std::string edgeRequestText(std::string_view hostname, std::string_view clientId,
                            std::string_view clientSecret);

// Reads an HTTP/1.1 answer's status line and headers, and what of the body follows them, into
// answer (answered stays false when bytes holds no whole status line and head).
void readEdgeAnswer(std::string_view bytes, edgeAnswer& answer);
// Whether bytes hold all of an answer the check reads: the head of an upgrade; otherwise the
// head and the body as far as its length (Content-Length, or a chunked body's last chunk) or
// edgeBodyLimit, whichever is less. A body of no stated length runs to the connection's end.
bool edgeAnswerComplete(const std::string& bytes);
// Fills in what the headers and body say, where a system's HTTP client gives them one by one.
void noteEdgeHeader(std::string_view name, std::string_view value, edgeAnswer& answer);
void noteEdgeBody(std::string_view body, edgeAnswer& answer);

// The proxy a tunnel client goes through for an https address: HTTPS_PROXY, else https_proxy,
// as Go reads them. Host and port of an "http://[user@]host:port" or "host:port" value; an
// empty host when the value is unset or is none of those (then no proxy is used either way:
// the client refuses such a value too). The port is 80 when not given, as Go's.
struct proxyAddress {
    std::string host;
    unsigned short port = 0;
    std::string problem; // a value set but not understood
};
proxyAddress proxyFrom(std::string_view value);
