// A connector's metrics server as far as the configuration check asks it, for what a connector
// run offline cannot show (connected to Cloudflare, or an answer that is no connector's):
//   metrics_standin ADDRESS PORT CONFIG_FILE READY_STATUS [CONFIG_STATUS]
// answers GET /config with CONFIG_FILE's bytes (HTTP status CONFIG_STATUS, default 200) and
// GET /ready with READY_STATUS and a body like cloudflared's; anything else 404. HTTP/1.0-style:
// one answer per connection, then the connection is closed. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void answer(int connection, int status, const std::string& body) {
    const std::string reason = status == 200   ? "OK"
                               : status == 503 ? "Service Unavailable"
                                               : "Other";
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < text.size();) {
        const ssize_t done = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (done <= 0) {
            return;
        }
        sent += static_cast<size_t>(done);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(
            stderr,
            "usage: metrics_standin ADDRESS PORT CONFIG_FILE READY_STATUS [CONFIG_STATUS]\n");
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    std::ostringstream config;
    config << file.rdbuf();
    const int readyStatus = std::atoi(argv[4]);
    const int configStatus = argc == 6 ? std::atoi(argv[5]) : 200;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[2])));
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1 || listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::perror("metrics_standin");
        return 1;
    }
    for (;;) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(got));
        }
        if (request.rfind("GET /config ", 0) == 0) {
            answer(connection, configStatus, config.str());
        } else if (request.rfind("GET /ready ", 0) == 0) {
            answer(connection, readyStatus,
                   "{\"status\":" + std::to_string(readyStatus) + ",\"readyConnections\":" +
                       (readyStatus == 200 ? "4" : "0") + ",\"connectorId\":\"stand-in\"}");
        } else {
            answer(connection, 404, "404 page not found\n");
        }
        close(connection);
    }
}
