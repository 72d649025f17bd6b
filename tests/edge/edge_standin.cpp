// Stands in for Cloudflare's edge in front of a game server, for tests that run the real tunnel
// client: a TLS listener that takes the client's websocket upgrade, records what it was asked
// for, and echoes the tunnelled bytes the way a game server would answer them. A control
// channel (one text command per line, one reply) switches how it behaves and reads its records.
//
//   edge_standin --edge 127.0.0.2:443 --control 127.0.0.1:4431 --cert server.crt
//                --key server.key --untrusted-cert other.crt --untrusted-key other.key
//                --hosts FILE --nsswitch FILE --resolv FILE [--mode accept]
//   edge_standin --ask 127.0.0.1:4431 COMMAND      sends one command, prints the reply
//   edge_standin --check-echo 127.0.0.2:443 HOST CA_FILE SIZE...   the bed's check of the echo
//
// Its own diagnostics go to stderr; the token's secret never does.
// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// close: the upgrade is taken, and the websocket closed at once (1011, as a service that
// cannot reach its origin does).
// answer: every request gets the answer that the "answer" command set, as Cloudflare gives when
// it does not upgrade (a sign-in redirect, a tunnel without a connector, a challenge...).
enum class edgeMode { accept, refuse, absent, untrusted, silent, close, answer };

// The answer mode is left out on purpose of this table: "mode answer" and "--mode answer" are
// rejected as unknown, because that mode needs an answer to give and is entered through the
// "answer" command, which supplies one.
const std::map<std::string, edgeMode> modeNames = {
    {"accept", edgeMode::accept},       {"refuse", edgeMode::refuse}, {"absent", edgeMode::absent},
    {"untrusted", edgeMode::untrusted}, {"silent", edgeMode::silent}, {"close", edgeMode::close},
};

// One record per HTTP request that was read in full. serveTls appends it before it writes the
// answer, so a test that has seen the answer finds the record already there. A header the client
// did not send is kept as an empty string.
struct edgeRequest {
    std::string host;
    std::string id;
    std::string secret;
    int status = 0;
    std::string agent; // User-Agent
    std::string ray;   // the CF-Ray the answer carried
};

// The answer of answer mode: its status, headers and body.
struct cannedAnswer {
    // The headers keep the order in which the command named them and are applied with set(), so
    // when a name is repeated the last value replaces the earlier ones.
    int status = 530;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Bytes carried by one websocket session, as the edge saw them.
struct sessionTraffic {
    std::string host;
    std::uint64_t in = 0; // from the client
    std::uint64_t out = 0;
    std::uint64_t messages = 0;
    std::uint64_t largest = 0;
    // Cleared by serveTls when the session ends. The record itself stays in edgeState's list, so
    // its counts can still be read afterwards.
    bool open = true;
};

// The state that the accept loops, connections and control commands share. One thread runs the
// io_context, so nothing here is locked: code between two co_awaits is not interrupted, but
// anything read before a co_await may have changed after it. main fills the struct by position, so
// a field added or moved here must be added or moved there too.
struct edgeState {
    asio::io_context& io;
    ssl::context& trusted;
    ssl::context& untrusted;
    tcp::endpoint edgeAt;
    std::string hostsFile;
    edgeMode mode = edgeMode::accept;
    cannedAnswer canned;
    std::uint64_t rays = 0;
    // The one token Access takes, as after a token change; any token when unset.
    std::optional<std::pair<std::string, std::string>> onlyToken;
    // Empty while the edge is absent. acceptEdge also reads the empty value as its signal to end.
    std::optional<tcp::acceptor> listener;
    std::vector<edgeRequest> requests;
    // Shared with the running serveTls coroutines, which go on updating the counts. "clear" does
    // not touch this list, so the totals run from the start of the process.
    std::vector<std::shared_ptr<sessionTraffic>> sessions;
    // Connections taken in silent mode, held open without a word until the mode changes.
    std::vector<tcp::socket> held;
    std::uint64_t connections = 0;
    // An HTTP proxy on 127.0.0.1:3128 once "proxy on": each CONNECT goes to the edge, whatever
    // host it names; the hosts asked for, in order.
    std::optional<tcp::acceptor> proxy;
    std::vector<std::string> proxied;
    // The bed's nsswitch.conf and resolv.conf, rewritten in place for "nameserver".
    std::string nsswitchFile;
    std::string resolvFile;
};

// std::endl flushes each line, so a script that follows the log sees it at once.
void logLine(const std::string& text) {
    std::cerr << "edge: " << text << std::endl;
}

tcp::endpoint parseEndpoint(const std::string& text) {
    // The last colon is the separator, so an IPv6 address keeps its own: "::1:443" gives "::1" and
    // 443. A bad address or a port that is no number throws as well, and the callers catch it.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        throw std::invalid_argument("not address:port: " + text);
    }
    return {asio::ip::make_address(text.substr(0, colon)),
            static_cast<unsigned short>(std::stoul(text.substr(colon + 1)))};
}

// Values go on one line of space-separated fields, so anything that could break that is
// written as %XX.
std::string escaped(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a signed char, 0x80 and above would be negative, escape the
    // range test and index hex out of bounds. A space (0x20) gives hex[2] and hex[0], so "a b"
    // becomes "a%20b"; '%' itself becomes "%25", which keeps the result unambiguous.
    for (const unsigned char c : value) {
        if (c <= 0x20 || c >= 0x7f || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Beast compares header names without regard to case. A missing header and an empty one both come
// back as an empty string.
std::string headerValue(const http::request<http::string_body>& request, const char* name) {
    const auto found = request.find(name);
    return found == request.end() ? std::string() : std::string(found->value());
}

// The bytes of each binary message go back unchanged, in order, as one message each.
awaitable<void> echo(websocket::stream<beast::ssl_stream<beast::tcp_stream>>& ws,
                     sessionTraffic& traffic) {
    // There is no normal way out of this loop: a close frame, a lost connection or a timeout makes
    // the read or the write throw, and serveTls catches that and ends the session.
    for (;;) {
        // A new buffer for each message, since async_read appends: a reused one would send the
        // earlier messages back again.
        beast::flat_buffer message;
        // Completes once a whole message has arrived, however many frames it came in. Beast's
        // default size limit applies, as none is set here; a message above it ends the session
        // with an error.
        const std::size_t size = co_await ws.async_read(message, use_awaitable);
        traffic.in += size;
        traffic.messages += 1;
        traffic.largest = std::max<std::uint64_t>(traffic.largest, size);
        // got_binary() describes the message just read, so a text message goes back as text and a
        // binary one as binary.
        ws.binary(ws.got_binary());
        // Counted after the write has completed, so a session that breaks off in the middle of an
        // echo shows more bytes in than out. Nothing is read while the write waits, which slows a
        // client that sends without reading.
        traffic.out += co_await ws.async_write(message.data(), use_awaitable);
    }
}

// A Ray ID of Cloudflare's form (16 hex digits and the data centre), one per request.
std::string rayFor(edgeState& edge) {
    char ray[32];
    // The counter is raised first, so the first ray is 1 times the constant,
    // "9e3779b97f4a7c15-KVN", and the second wraps modulo 2^64 to "3c6ef372fe94f82a-KVN". The
    // constant is odd, so no two counter values give the same digits. The text needs 20 characters
    // and the terminator, well within the buffer.
    std::snprintf(ray, sizeof ray, "%016llx-KVN",
                  static_cast<unsigned long long>(++edge.rays) * 0x9e3779b97f4a7c15ull);
    return ray;
}

// %XX in a control command's value stands for that byte.
std::string unescaped(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // Two characters must follow the '%': in "%41" the test is 2 < 3 and the result is "A",
        // while in "a%4" it is 3 < 3, so the '%' is kept as it stands. If no hex digit follows,
        // std::stoi throws, and serveControl turns that into an error reply.
        if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// One TLS connection from handshake to end. The mode is passed by value, so the connection keeps
// the one in force when it was accepted, even if a command changes it meanwhile. The canned answer
// and the accepted token, in contrast, are read from the shared state once the request has
// arrived.
awaitable<void> serveTls(edgeState& edge, tcp::socket socket, edgeMode mode, std::uint64_t number) {
    // The untrusted mode differs in the certificate alone. A client that goes on regardless is
    // served as in accept mode.
    ssl::context& context = mode == edgeMode::untrusted ? edge.untrusted : edge.trusted;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), context);
    // Stays null until the websocket is open, which is how the end of this function knows whether
    // there is a session to close.
    std::shared_ptr<sessionTraffic> traffic;
    try {
        // A client that stops halfway through the handshake does not hold its connection.
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
        co_await ws.next_layer().async_handshake(ssl::stream_base::server, use_awaitable);
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The request is read as plain HTTP, not by the websocket's own accept, so that its
        // headers can be recorded and it can be given an ordinary answer. When the upgrade is
        // taken, the parsed request is handed to async_accept.
        co_await http::async_read(ws.next_layer(), buffer, request, use_awaitable);
        edgeRequest seen{headerValue(request, "Host"),
                         headerValue(request, "Cf-Access-Client-Id"),
                         headerValue(request, "Cf-Access-Client-Secret"),
                         0,
                         headerValue(request, "User-Agent"),
                         rayFor(edge)};
        // Comes before the token and upgrade checks, so in this mode neither has any influence on
        // the answer.
        if (mode == edgeMode::answer) {
            seen.status = edge.canned.status;
            edge.requests.push_back(seen);
            http::response<http::string_body> response{static_cast<http::status>(seen.status),
                                                       request.version()};
            response.set("CF-Ray", seen.ray);
            for (const auto& [name, value] : edge.canned.headers) {
                response.set(name, value);
            }
            response.body() = edge.canned.body;
            response.keep_alive(false);
            // Sets Content-Length from the body, so it must come after the body is assigned.
            response.prepare_payload();
            co_await http::async_write(ws.next_layer(), response, use_awaitable);
            logLine("connection " + std::to_string(number) + ": answered " +
                    std::to_string(seen.status) + " for host " + escaped(seen.host));
            beast::error_code ignored;
            // The connection ends at the TCP level, without a TLS close. The client has
            // Content-Length to tell it that the body is complete.
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
        // Refuse mode turns away any token. Otherwise a token matters only once one has been set,
        // and then both parts must match: with "a"/"b" set, a request with "a"/"c" is refused.
        const bool tokenRefused =
            mode == edgeMode::refuse || (edge.onlyToken && (seen.id != edge.onlyToken->first ||
                                                            seen.secret != edge.onlyToken->second));
        // A refused token wins over a missing upgrade: a plain GET with a wrong token gets 403,
        // and 400 is left for a request whose token passes but which asks for no upgrade.
        if (tokenRefused || !websocket::is_upgrade(request)) {
            // What Access answers a token it does not accept.
            seen.status = tokenRefused ? 403 : 400;
            edge.requests.push_back(seen);
            http::response<http::string_body> response{static_cast<http::status>(seen.status),
                                                       request.version()};
            response.set(http::field::content_type, "text/plain");
            response.set("CF-Ray", seen.ray);
            response.body() = seen.status == 403 ? "Forbidden\n" : "Bad Request\n";
            response.keep_alive(false);
            response.prepare_payload();
            co_await http::async_write(ws.next_layer(), response, use_awaitable);
            logLine("connection " + std::to_string(number) + ": answered " +
                    std::to_string(seen.status) + " for host " + escaped(seen.host));
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
        // Recorded before async_accept answers the client, so the request is listed even if the
        // connection fails during the upgrade.
        seen.status = 101;
        edge.requests.push_back(seen);
        // The 30 second deadline has to go here, or it would cut off the running session. The
        // websocket's own timeouts, set next, take over from it.
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        co_await ws.async_accept(request, use_awaitable);
        // Made only after the upgrade has succeeded, so refused requests and failed upgrades do
        // not count as sessions.
        traffic = std::make_shared<sessionTraffic>();
        traffic->host = seen.host;
        edge.sessions.push_back(traffic);
        logLine("connection " + std::to_string(number) + ": websocket open for host " +
                escaped(seen.host));
        if (mode == edgeMode::close) {
            logLine("connection " + std::to_string(number) + ": closing the websocket at once");
            // Completes when the client has answered the close frame, or throws if it does not, so
            // the session counts as open until then.
            co_await ws.async_close(websocket::close_code::internal_error, use_awaitable);
        } else {
            co_await echo(ws, *traffic);
        }
    } catch (const boost::system::system_error& error) {
        // Three ways for the client to end a connection: a websocket close frame, the end of the
        // TLS stream, and a TCP end without a TLS close. They are logged as closed by the peer;
        // anything else is logged as an error.
        const bool closed = error.code() == websocket::error::closed ||
                            error.code() == asio::error::eof ||
                            error.code() == asio::ssl::error::stream_truncated;
        logLine("connection " + std::to_string(number) +
                (closed ? ": closed by the peer (" : ": ") + error.code().message() +
                (closed ? ")" : ""));
    } catch (const std::exception& error) {
        logLine("connection " + std::to_string(number) + ": " + error.what());
    }
    // Reached after a normal close and after an exception alike, so a session does not stay marked
    // open once its coroutine is done.
    if (traffic) {
        traffic->open = false;
        logLine("connection " + std::to_string(number) + ": session carried in=" +
                std::to_string(traffic->in) + " out=" + std::to_string(traffic->out));
    }
}

// Bytes from one socket to the other until either ends.
awaitable<void> relay(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    // The buffer is part of the coroutine's frame, so it lives across the co_awaits.
    std::array<char, 16384> buffer;
    try {
        for (;;) {
            const std::size_t got =
                co_await from->async_read_some(asio::buffer(buffer), use_awaitable);
            // async_read_some may deliver any number of bytes from 1 up to the buffer's size.
            // async_write sends all of them before the next read, so order is kept and a slow
            // receiver holds back the sender.
            co_await asio::async_write(*to, asio::buffer(buffer.data(), got), use_awaitable);
        }
    } catch (const std::exception&) {
    }
    beast::error_code ignored;
    // Only the sending direction is shut. When the client has finished sending, the edge sees the
    // end of the stream while its remaining bytes still flow back through the other relay.
    to->shutdown(tcp::socket::shutdown_send, ignored);
}

// One client of the proxy: "CONNECT HOST:443 HTTP/1.1", answered 200, then the edge's bytes.
awaitable<void> serveProxy(edgeState& edge, tcp::socket socket) {
    try {
        std::string head;
        co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n",
                                        use_awaitable);
        // Only the first two words of the request are used; the headers after them are read and
        // ignored.
        std::istringstream words(head);
        std::string method;
        std::string target;
        words >> method >> target;
        // Both relays need the socket and either may finish first, so it moves into shared
        // ownership and closes when the last of them lets go.
        const auto client = std::make_shared<tcp::socket>(std::move(socket));
        if (method != "CONNECT") {
            // The temporary string lives until the whole co_await expression has finished, so the
            // buffer stays valid for the length of the write. The same holds for the 200 answer
            // below.
            co_await asio::async_write(
                *client, asio::buffer(std::string("HTTP/1.1 405 Method Not Allowed\r\n\r\n")),
                use_awaitable);
            co_return;
        }
        // Noted before the connection to the edge is tried, so the target is listed even when the
        // edge is absent.
        edge.proxied.push_back(target);
        logLine("proxy: CONNECT " + escaped(target));
        const auto upstream = std::make_shared<tcp::socket>(edge.io);
        // If the edge refuses, this throws before any answer is written, and the client sees its
        // connection close without a 200.
        co_await upstream->async_connect(edge.edgeAt, use_awaitable);
        co_await asio::async_write(
            *client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")),
            use_awaitable);
        // Each direction runs as its own coroutine. They hold the sockets between them, so this
        // one can end right away.
        asio::co_spawn(edge.io, relay(client, upstream), asio::detached);
        asio::co_spawn(edge.io, relay(upstream, client), asio::detached);
    } catch (const std::exception& error) {
        logLine(std::string("proxy: ") + error.what());
    }
}

awaitable<void> acceptProxy(edgeState& edge) {
    for (;;) {
        // Tested on each round, because "proxy off" may have emptied the optional while this
        // coroutine was not running.
        if (!edge.proxy) {
            co_return;
        }
        tcp::socket socket(edge.io);
        beast::error_code error;
        co_await edge.proxy->async_accept(socket, asio::redirect_error(use_awaitable, error));
        if (error) {
            co_return;
        }
        asio::co_spawn(edge.io, serveProxy(edge, std::move(socket)), asio::detached);
    }
}

awaitable<void> acceptEdge(edgeState& edge) {
    for (;;) {
        if (!edge.listener) {
            co_return;
        }
        tcp::socket socket(edge.io);
        beast::error_code error;
        // redirect_error delivers a failure as a code instead of an exception, so one failed
        // accept is logged and the loop goes on.
        co_await edge.listener->async_accept(socket, asio::redirect_error(use_awaitable, error));
        // The abort is tested first because the listener may have been closed and opened again
        // before this coroutine resumes. edge.listener is then a new acceptor with a loop of its
        // own, and this old loop must end rather than join it.
        if (error == asio::error::operation_aborted || !edge.listener ||
            !edge.listener->is_open()) {
            co_return;
        }
        if (error) {
            logLine("accept: " + error.message());
            continue;
        }
        // Numbers start at 1 and include the connections held in silent mode, so a number in the
        // log names one accepted connection.
        const std::uint64_t number = ++edge.connections;
        socket.set_option(tcp::no_delay(true), error);
        if (edge.mode == edgeMode::silent) {
            logLine("connection " + std::to_string(number) + ": held without an answer");
            // Keeping the socket in the list is what keeps the connection open; a local one would
            // close at the end of this round.
            edge.held.push_back(std::move(socket));
        } else {
            asio::co_spawn(edge.io, serveTls(edge, std::move(socket), edge.mode, number),
                           asio::detached);
        }
    }
}

void openListener(edgeState& edge) {
    // Does nothing when already listening, so setMode can call it for each mode but absent without
    // disturbing the accept loop.
    if (edge.listener) {
        return;
    }
    edge.listener.emplace(edge.io);
    edge.listener->open(edge.edgeAt.protocol());
    // Must come before bind. It lets the same address be bound again after an absent phase while
    // old connections still linger in the system.
    edge.listener->set_option(tcp::acceptor::reuse_address(true));
    edge.listener->bind(edge.edgeAt);
    edge.listener->listen();
    asio::co_spawn(edge.io, acceptEdge(edge), asio::detached);
}

// Connections to an absent edge are refused by the system, as to a host with nothing on 443.
void closeListener(edgeState& edge) {
    if (edge.listener) {
        beast::error_code ignored;
        // Makes the pending accept in acceptEdge finish with operation_aborted, which ends that
        // loop. Sessions already open have sockets of their own and carry on.
        edge.listener->close(ignored);
        edge.listener.reset();
    }
}

// Affects connections accepted from now on; open sessions keep running as they began. The listener
// is already bound or closed when this returns, so a script that has its "ok" can rely on the new
// state.
void setMode(edgeState& edge, edgeMode mode) {
    // Silent mode set a second time leaves the held connections alone. Any other mode drops them,
    // so those clients see a close and can try again.
    if (mode != edgeMode::silent) {
        for (tcp::socket& socket : edge.held) {
            beast::error_code ignored;
            socket.close(ignored);
        }
        edge.held.clear();
    }
    edge.mode = mode;
    if (mode == edgeMode::absent) {
        closeListener(edge);
    } else {
        openListener(edge);
    }
}

// The hosts file is bind-mounted over /etc/hosts, so it is rewritten in place (same file, not
// a new one); the C library reads it afresh at each lookup.
void resolveName(edgeState& edge, const std::string& host, bool on) {
    // The lines to keep are all read before the file is opened for writing, because opening it
    // with trunc discards its contents.
    std::vector<std::string> lines;
    {
        std::ifstream in(edge.hostsFile);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string address;
            std::string name;
            fields >> address >> name;
            // Only the first name after the address is compared. A line for this host is dropped
            // whether the command is on or off, so a repeated "on" leaves a single line for it.
            // Comments and blank lines are kept.
            if (name != host) {
                lines.push_back(line);
            }
        }
    }
    if (on) {
        lines.push_back(edge.edgeAt.address().to_string() + " " + host);
    }
    std::ofstream out(edge.hostsFile, std::ios::trunc);
    for (const std::string& line : lines) {
        out << line << '\n';
    }
    out.flush();
    // Tested after the flush, so that a failed open, a failed write and a full disk all show here.
    // The exception reaches the control client as an error reply.
    if (!out) {
        throw std::runtime_error("cannot rewrite " + edge.hostsFile);
    }
}

// Truncates and refills the existing file. The one test at the end covers opening, writing and
// flushing, since a stream that has failed stays failed.
void rewriteInPlace(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
        throw std::runtime_error("cannot rewrite " + path);
    }
}

// "unreachable": a name the hosts file lacks is asked of a name server on 127.0.0.53, where
// nothing listens, so the lookup fails at the name server; "none": names come from the hosts
// file alone. Both files are bind-mounted over the system's, so they are rewritten in place.
void setNameServer(edgeState& edge, bool unreachable) {
    std::string nsswitch;
    {
        std::ifstream in(edge.nsswitchFile);
        for (std::string line; std::getline(in, line);) {
            // Replaces the whole "hosts:" line and keeps the others: "hosts: files mymachines dns"
            // becomes "hosts: files dns" or "hosts: files". If the file has no such line, none is
            // added.
            nsswitch += (line.rfind("hosts:", 0) == 0
                             ? std::string("hosts: files") + (unreachable ? " dns" : "")
                             : line) +
                        "\n";
        }
    }
    rewriteInPlace(edge.nsswitchFile, nsswitch);
    // The "none" case leaves resolv.conf empty.
    rewriteInPlace(edge.resolvFile,
                   unreachable ? "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n" : "");
}

// Carries out one command and returns its whole reply, newline included. It never suspends, so no
// connection sees a command half done. Exceptions are left to serveControl.
std::string handleCommand(edgeState& edge, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "mode") {
        std::string name;
        words >> name;
        const auto found = modeNames.find(name);
        if (found == modeNames.end()) {
            return "error unknown mode " + escaped(name) + "\n";
        }
        setMode(edge, found->second);
        logLine("mode " + name);
        return "ok\n";
    }
    if (command == "answer") {
        // answer STATUS [NAME=VALUE]... [body=TEXT]: answer mode from now on, with that answer.
        cannedAnswer canned;
        std::string status;
        words >> status;
        try {
            canned.status = std::stoi(status);
        } catch (const std::exception&) {
            return "error usage: answer STATUS [NAME=VALUE]... [body=TEXT]\n";
        }
        // Fields are split at white space, so a space inside a value has to be written as %20.
        for (std::string field; words >> field;) {
            const size_t equals = field.find('=');
            if (equals == std::string::npos) {
                return "error usage: answer STATUS [NAME=VALUE]... [body=TEXT]\n";
            }
            // The split is at the first '=', so a value may contain more of them:
            // "Location=/login?a=1" gives the name "Location" and the value "/login?a=1".
            const std::string name = field.substr(0, equals);
            const std::string value = unescaped(field.substr(equals + 1));
            if (name == "body") {
                canned.body = value;
            } else {
                canned.headers.emplace_back(name, value);
            }
        }
        // Stored only once the whole line has been understood; a bad field leaves the previous
        // answer and mode in force.
        edge.canned = canned;
        setMode(edge, edgeMode::answer);
        logLine("answer " + std::to_string(canned.status));
        return "ok\n";
    }
    if (command == "resolve") {
        std::string host;
        std::string state;
        words >> host >> state;
        if (host.empty() || (state != "on" && state != "off")) {
            return "error usage: resolve <host> on|off\n";
        }
        resolveName(edge, host, state == "on");
        logLine("resolve " + host + " " + state);
        return "ok\n";
    }
    if (command == "nameserver") {
        std::string state;
        words >> state;
        if (state != "unreachable" && state != "none") {
            return "error usage: nameserver unreachable|none\n";
        }
        setNameServer(edge, state == "unreachable");
        logLine("nameserver " + state);
        return "ok\n";
    }
    if (command == "token") {
        std::string id;
        std::string secret;
        words >> id >> secret;
        // "token any" counts as the wildcard only without a second word; "token any x" sets a
        // token whose id is "any". Both parts are taken as written, without %XX decoding.
        if (id == "any" && secret.empty()) {
            edge.onlyToken.reset();
        } else if (!id.empty() && !secret.empty()) {
            edge.onlyToken.emplace(id, secret);
        } else {
            return "error usage: token <id> <secret> | token any\n";
        }
        // Says only whether a token is set, so that neither its id nor its secret reaches the log.
        logLine(edge.onlyToken ? "token: one accepted from now on" : "token: any accepted");
        return "ok\n";
    }
    if (command == "requests") {
        std::string reply;
        // The secret is part of this reply, so that a test can compare it; it goes to the control
        // connection and not to the log.
        for (const edgeRequest& request : edge.requests) {
            reply += "request host=" + escaped(request.host) + " id=" + escaped(request.id) +
                     " secret=" + escaped(request.secret) +
                     " status=" + std::to_string(request.status) +
                     " agent=" + escaped(request.agent) + " ray=" + escaped(request.ray) + "\n";
        }
        return reply + "end\n";
    }
    if (command == "sessions") {
        std::size_t open = 0;
        for (const auto& session : edge.sessions) {
            open += session->open ? 1 : 0;
        }
        // A single line without a closing "end", which is why ask() does not treat this command as
        // a listing.
        return "sessions open=" + std::to_string(open) +
               " total=" + std::to_string(edge.sessions.size()) + "\n";
    }
    if (command == "traffic") {
        std::string reply;
        for (const auto& session : edge.sessions) {
            reply += "session host=" + escaped(session->host) +
                     " in=" + std::to_string(session->in) + " out=" + std::to_string(session->out) +
                     " messages=" + std::to_string(session->messages) +
                     " largest=" + std::to_string(session->largest) +
                     " open=" + (session->open ? "1" : "0") + "\n";
        }
        return reply + "end\n";
    }
    if (command == "proxy") {
        std::string state;
        words >> state;
        // "proxy on" while it is already on falls through to the "ok" below without a second bind,
        // and "off" while off does the same.
        if (state == "on" && !edge.proxy) {
            edge.proxy.emplace(edge.io);
            const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 3128);
            edge.proxy->open(at.protocol());
            edge.proxy->set_option(tcp::acceptor::reuse_address(true));
            edge.proxy->bind(at);
            edge.proxy->listen();
            asio::co_spawn(edge.io, acceptProxy(edge), asio::detached);
        } else if (state == "off" && edge.proxy) {
            beast::error_code ignored;
            // Stops new clients only; tunnels already relaying run until one of their ends closes.
            edge.proxy->close(ignored);
            edge.proxy.reset();
        } else if (state != "on" && state != "off") {
            return "error usage: proxy on|off\n";
        }
        logLine("proxy " + state);
        return "ok\n";
    }
    if (command == "proxied") {
        std::string reply;
        for (const std::string& target : edge.proxied) {
            reply += "proxied " + escaped(target) + "\n";
        }
        return reply + "end\n";
    }
    if (command == "clear") {
        // Empties the two lists of what was asked for. Sessions and the connection and ray
        // counters are kept.
        edge.proxied.clear();
        edge.requests.clear();
        return "ok\n";
    }
    return "error unknown command " + escaped(command) + "\n";
}

awaitable<void> serveControl(edgeState& edge, tcp::socket socket) {
    try {
        // Lives across rounds because async_read_until may take in more than one line; what
        // follows the newline is the start of the next command.
        std::string pending;
        for (;;) {
            const std::size_t length = co_await asio::async_read_until(
                socket, asio::dynamic_buffer(pending), '\n', use_awaitable);
            // length includes the newline. With "mode close\r\n" it is 12: substr takes 11
            // characters, 12 are erased, and the '\r' is then dropped, leaving "mode close".
            std::string line = pending.substr(0, length - 1);
            pending.erase(0, length);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::string reply;
            // The inner try keeps a failing command from ending the connection: the client gets an
            // error line and can send the next command.
            try {
                reply = handleCommand(edge, line);
            } catch (const std::exception& error) {
                // Escaped so that a message with a line break still makes a one-line reply; its
                // spaces therefore show as %20.
                reply = "error " + escaped(error.what()) + "\n";
            }
            co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
        }
    } catch (const boost::system::system_error& error) {
        // The end of the stream is how a control client normally leaves, so it is not logged.
        if (error.code() != asio::error::eof) {
            logLine("control: " + error.code().message());
        }
    }
}

awaitable<void> acceptControl(edgeState& edge, tcp::acceptor& control) {
    for (;;) {
        tcp::socket socket = co_await control.async_accept(use_awaitable);
        asio::co_spawn(edge.io, serveControl(edge, std::move(socket)), asio::detached);
    }
}

// Leaves TLS 1.2 and later enabled. A file that cannot be read or parsed throws, and main then
// reports it as fatal before anything listens.
void loadCertificate(ssl::context& context, const std::string& cert, const std::string& key) {
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    context.use_certificate_chain_file(cert);
    context.use_private_key_file(key, ssl::context::pem);
}

// The control channel's client for scripts: the reply of a multi-line command ends in "end".
int ask(const std::string& control, const std::string& command) {
    try {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(parseEndpoint(control));
        asio::write(socket, asio::buffer(command + "\n"));
        // Must name the commands whose replies handleCommand closes with "end". One missing here
        // would have only its first line printed; a single-line command added here would wait for
        // more, as the server keeps the connection open.
        const bool listing = command == "requests" || command == "traffic" || command == "proxied";
        std::string pending;
        for (;;) {
            const std::size_t length =
                asio::read_until(socket, asio::dynamic_buffer(pending), '\n');
            const std::string line = pending.substr(0, length);
            pending.erase(0, length);
            std::cout << line;
            // An error reply is a single line even for a listing command, so it ends the reading
            // too.
            if (!listing || line == "end\n" || line.rfind("error", 0) == 0) {
                break;
            }
        }
        // The exit status tells only that a reply arrived. An "error ..." reply also gives 0, so a
        // script has to look at the text.
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "edge: " << control << ": " << error.what() << "\n";
        return 1;
    }
}

// The bed's own check of the stand-in, as a websocket client of another make would use it: TLS
// verified against caFile for host, the upgrade with a token, then one binary message of each
// size, each to come back unchanged.
int checkEcho(const std::string& edgeAt, const std::string& host, const std::string& caFile,
              const std::vector<std::size_t>& sizes) {
    try {
        asio::io_context io;
        ssl::context context(ssl::context::tls_client);
        context.load_verify_file(caFile);
        context.set_verify_mode(ssl::verify_peer);
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(io, context);
        // The name has to be set before the TLS handshake, which carries it. This is a plain
        // OpenSSL call that reports failure by returning 0, hence the throw.
        if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), host.c_str())) {
            throw std::runtime_error("cannot set the server name");
        }
        // verify_peer checks the chain up to caFile; this adds the check that the certificate is
        // made out to host. If either fails, the handshake below throws and the check returns 1.
        ws.next_layer().set_verify_callback(ssl::host_name_verification(host));
        beast::get_lowest_layer(ws).connect(parseEndpoint(edgeAt));
        ws.next_layer().handshake(ssl::stream_base::client);
        // Called on the upgrade request as it is built, so it must be set before ws.handshake. The
        // space and the '%' exercise the escaping: the "requests" listing shows them as
        // "check%20id" and "check%25secret".
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set("Cf-Access-Client-Id", "check id");
            request.set("Cf-Access-Client-Secret", "check%secret");
        }));
        ws.handshake(host, "/");
        ws.binary(true);
        // A fixed start makes each run send the same bytes, the first being 0xDC. The state runs
        // on from one message to the next, so an echo of an earlier message would not match.
        std::uint32_t state = 12345;
        for (const std::size_t size : sizes) {
            std::string message(size, '\0');
            for (char& c : message) {
                state = state * 1103515245u + 12345u;
                // The low bits of such a generator repeat after a few steps, so the byte is taken
                // from bit 16 upwards. The multiplication wraps modulo 2^32, which is well defined
                // for unsigned values.
                c = static_cast<char>(state >> 16);
            }
            ws.write(asio::buffer(message));
            beast::flat_buffer back;
            ws.read(back);
            // The type must match as well as the bytes. A size of 0 sends an empty message, which
            // must come back empty.
            if (!ws.got_binary() || beast::buffers_to_string(back.data()) != message) {
                std::cout << "echo " << size << " differs\n";
                return 1;
            }
            std::cout << "echo " << size << " ok\n";
        }
        ws.close(websocket::close_code::normal);
        return 0;
    } catch (const std::exception& error) {
        std::cout << "echo check: " << error.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // The command is one argument, so a script must quote it when it has several words, as in
    // "mode close".
    if (argc == 4 && std::string(argv[1]) == "--ask") {
        return ask(argv[2], argv[3]);
    }
    if (argc >= 6 && std::string(argv[1]) == "--check-echo") {
        std::vector<std::size_t> sizes;
        for (int i = 5; i < argc; ++i) {
            sizes.push_back(std::stoul(argv[i]));
        }
        return checkEcho(argv[2], argv[3], argv[4], sizes);
    }
    std::map<std::string, std::string> options;
    // Options come in name and value pairs. A last name without a value is ignored, and of a
    // repeated option the last value counts.
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    for (const char* required : {"--edge", "--control", "--cert", "--key", "--untrusted-cert",
                                 "--untrusted-key", "--hosts", "--nsswitch", "--resolv"}) {
        // operator[] creates a missing entry as an empty string, so an option that is absent and
        // one given as empty are refused alike.
        if (options[required].empty()) {
            std::cerr << "edge: missing " << required << "\n";
            return 2;
        }
    }
    try {
        asio::io_context io;
        ssl::context trusted(ssl::context::tls_server);
        ssl::context untrusted(ssl::context::tls_server);
        loadCertificate(trusted, options["--cert"], options["--key"]);
        loadCertificate(untrusted, options["--untrusted-cert"], options["--untrusted-key"]);
        // The values follow the order of edgeState's fields. The io_context and both TLS contexts
        // are held by reference, so they are declared before it and outlive it.
        edgeState edge{io,
                       trusted,
                       untrusted,
                       parseEndpoint(options["--edge"]),
                       options["--hosts"],
                       edgeMode::accept,
                       {},
                       0,
                       std::nullopt,
                       std::nullopt,
                       {},
                       {},
                       {},
                       0,
                       std::nullopt,
                       {},
                       options["--nsswitch"],
                       options["--resolv"]};
        const std::string mode = options["--mode"].empty() ? "accept" : options["--mode"];
        if (modeNames.count(mode) == 0) {
            std::cerr << "edge: unknown mode " << mode << "\n";
            return 2;
        }
        // Opens the listener unless the mode is absent. This happens before the control port is
        // bound, so once a script can connect to control, the edge is already in its starting
        // mode.
        setMode(edge, modeNames.at(mode));

        tcp::acceptor control(io, parseEndpoint(options["--control"]));
        asio::co_spawn(io, acceptControl(edge, control), asio::detached);
        asio::signal_set stop(io, SIGTERM, SIGINT);
        // Stopping the io_context makes run() return, and the process ends with status 0. Open
        // sessions are dropped where they stand, without a websocket close.
        stop.async_wait([&](const beast::error_code&, int) { io.stop(); });
        logLine("edge on " + options["--edge"] + ", control on " + options["--control"] +
                ", mode " + mode);
        // Does not run out of work by itself while acceptControl keeps an accept pending, even
        // when the edge is absent and no client is connected.
        io.run();
        logLine("stopped");
        return 0;
    } catch (const std::exception& error) {
        logLine(std::string("fatal: ") + error.what());
        return 1;
    }
}
