// An edge that never answers, for a tunnel client run as a connector without Cloudflare:
//   silent_edge ADDRESS PORT
// takes every TCP connection on ADDRESS:PORT and holds it without a word, and takes every UDP
// datagram there and drops it. A connector given --edge ADDRESS:PORT then waits on its
// connections to the edge (its metrics server answering, /ready saying 503) instead of
// retrying at once in a tight loop, as it does when nothing listens there. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: silent_edge ADDRESS PORT\n");
        return 2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) {
        std::fprintf(stderr, "silent_edge: %s is no IPv4 address\n", argv[1]);
        return 2;
    }
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const int yes = 1;
    setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (tcp < 0 || udp < 0 ||
        bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(tcp, 64) != 0 ||
        bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("silent_edge");
        return 1;
    }
    std::printf("silent_edge: on %s:%s\n", argv[1], argv[2]);
    std::fflush(stdout);
    std::vector<int> held;
    for (;;) {
        pollfd waiting[2] = {{tcp, POLLIN, 0}, {udp, POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0) {
            continue;
        }
        if (waiting[0].revents & POLLIN) {
            const int taken = accept(tcp, nullptr, nullptr);
            if (taken >= 0) {
                held.push_back(taken); // held open, never read from or written to
            }
        }
        if (waiting[1].revents & POLLIN) {
            char datagram[65536];
            [[maybe_unused]] const ssize_t dropped = recv(udp, datagram, sizeof datagram, 0);
        }
    }
}
