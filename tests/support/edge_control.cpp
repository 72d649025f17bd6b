#include "edge_control.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "launch/probe.h"
#include "support.h"

namespace {

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The value of key=value among a line's space-separated fields; empty when it is not there.
std::string field(const std::string& line, const std::string& key) {
    std::istringstream fields(line);
    for (std::string word; fields >> word;) {
        if (word.compare(0, key.size() + 1, key + "=") == 0) {
            return unescaped(word.substr(key.size() + 1));
        }
    }
    return {};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

void expectOk(const std::string& command) {
    const std::string reply = edgeCommand(command);
    if (reply != "ok") {
        throw std::runtime_error("edge stand-in: \"" + command + "\" answered \"" + reply + "\"");
    }
}

} // namespace

uniqueSocket connectTcp(const std::string& address, unsigned timeoutMs) {
    uniqueSocket connection = connectWithin(address, timeoutMs);
    if (connection.value != INVALID_SOCKET) {
        u_long blocking = 0; // its readers wait with SO_RCVTIMEO
        ioctlsocket(connection.value, FIONBIO, &blocking);
    }
    return connection;
}

std::string edgeCommand(const std::string& line) {
    const char* control = std::getenv("KORVANE_EDGE_CONTROL");
    if (control == nullptr || *control == '\0') {
        throw std::runtime_error("KORVANE_EDGE_CONTROL is not set: \"" + line +
                                 "\" needs the edge stand-in, which runs only in the test bed "
                                 "(tests/edge/in-test-network.sh)");
    }
    const std::string where = std::string("edge stand-in at ") + control + ": \"" + line + "\": ";
    const uniqueSocket connection = connectTcp(control, 5000);
    if (connection.value == INVALID_SOCKET) {
        throw std::runtime_error(where + "no connection");
    }
    // A loaded machine may be slow; a stand-in that has stopped answering is not.
    const DWORD timeoutMs = 15000;
    setsockopt(connection.value, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
               sizeof(timeoutMs));
    const std::string request = line + "\n";
    if (send(connection.value, request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size())) {
        throw std::runtime_error(where + "cannot send");
    }
    // The stand-in answers each command once and then waits, so a reply is whole when it ends
    // in its last line: the only line, or a listing's "end" (an error is one line).
    const bool listing = line == "requests" || line == "traffic" || line == "proxied";
    const auto whole = [&](const std::string& text) {
        if (text.empty() || text.back() != '\n') {
            return false;
        }
        if (!listing || text.compare(0, 6, "error ") == 0 || text == "end\n") {
            return true;
        }
        return text.size() > 5 && text.compare(text.size() - 5, 5, "\nend\n") == 0;
    };
    std::string reply;
    while (!whole(reply)) {
        char buffer[4096];
        const int got = recv(connection.value, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            throw std::runtime_error(
                where + (got == 0
                             ? "closed without a whole reply"
                             : "no answer (recv error " + std::to_string(WSAGetLastError()) + ")"));
        }
        reply.append(buffer, static_cast<size_t>(got));
    }
    if (listing && reply.compare(0, 6, "error ") != 0) {
        reply.erase(reply.size() - 4); // "end\n"
    }
    if (!reply.empty() && reply.back() == '\n') {
        reply.pop_back();
    }
    if (reply.compare(0, 6, "error ") == 0) {
        throw std::runtime_error(where + reply);
    }
    return reply;
}

std::vector<edgeRequest> edgeRequests() {
    std::vector<edgeRequest> out;
    for (const std::string& line : lines(edgeCommand("requests"))) {
        if (line.compare(0, 8, "request ") != 0) {
            throw std::runtime_error("edge stand-in: unexpected line in requests: " + line);
        }
        const std::string status = field(line, "status");
        out.push_back({field(line, "host"), field(line, "id"), field(line, "secret"),
                       status.empty() ? 0 : std::stoi(status), field(line, "agent"),
                       field(line, "ray")});
    }
    return out;
}

namespace {

std::vector<edgeRequest> requestsWhere(const std::vector<edgeRequest>& requests, bool checks) {
    std::vector<edgeRequest> out;
    for (const edgeRequest& request : requests) {
        if ((request.agent == "korvane-check") == checks) {
            out.push_back(request);
        }
    }
    return out;
}

// A value as one word of a control command.
std::string commandWord(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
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

} // namespace

std::vector<edgeRequest> checkRequests(const std::vector<edgeRequest>& requests) {
    return requestsWhere(requests, true);
}

std::vector<edgeRequest> clientRequests(const std::vector<edgeRequest>& requests) {
    return requestsWhere(requests, false);
}

void edgeAnswerWith(int status, const std::vector<std::string>& headers, const std::string& body) {
    std::string command = "answer " + std::to_string(status);
    for (const std::string& header : headers) {
        const size_t equals = header.find('=');
        command += " " + header.substr(0, equals + 1) + commandWord(header.substr(equals + 1));
    }
    if (!body.empty()) {
        command += " body=" + commandWord(body);
    }
    expectOk(command);
}

void edgeClearRequests() {
    expectOk("clear");
}

void edgeSetMode(const std::string& mode) {
    expectOk("mode " + mode);
}

void edgeAcceptOnlyToken(const std::string& id, const std::string& secret) {
    expectOk("token " + id + " " + secret);
}

void edgeAcceptAnyToken() {
    expectOk("token any");
}

void edgeResolve(const std::string& host, bool on) {
    expectOk("resolve " + host + (on ? " on" : " off"));
}

edgeSessionCounts edgeSessions() {
    const std::string reply = edgeCommand("sessions");
    if (reply.compare(0, 9, "sessions ") != 0) {
        throw std::runtime_error("edge stand-in: unexpected reply to sessions: " + reply);
    }
    return {std::stoi(field(reply, "open")), std::stoi(field(reply, "total"))};
}

std::vector<edgeSession> edgeTraffic() {
    std::vector<edgeSession> out;
    for (const std::string& line : lines(edgeCommand("traffic"))) {
        if (line.compare(0, 8, "session ") != 0) {
            throw std::runtime_error("edge stand-in: unexpected line in traffic: " + line);
        }
        out.push_back({field(line, "host"), std::stoull(field(line, "in")),
                       std::stoull(field(line, "out")), std::stoull(field(line, "messages")),
                       std::stoull(field(line, "largest")), field(line, "open") == "1"});
    }
    return out;
}

void edgeProxy(bool on) {
    expectOk(on ? "proxy on" : "proxy off");
}

std::vector<std::string> edgeProxied() {
    std::vector<std::string> out;
    for (const std::string& line : lines(edgeCommand("proxied"))) {
        if (line.compare(0, 8, "proxied ") == 0) {
            out.push_back(unescaped(line.substr(8)));
        }
    }
    return out;
}
