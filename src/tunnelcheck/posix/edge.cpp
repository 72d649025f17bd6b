// Asking Cloudflare on Linux: OpenSSL for TLS, with the certificate verified for the hostname
// against the CA bundle the tunnel client (a Go program) reads, and the one request and the
// reading of its answer of edge_answer.cpp. Through the proxy of HTTPS_PROXY, as the client goes.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "common/decimal.h"
#include "common/unique_fd.h"
#include "tunnelcheck/edge_answer.h"
#include "tunnelcheck/steps.h"

namespace {

using steadyClock = std::chrono::steady_clock;

// These three deleters let unique_ptr own the C objects, so each early return below releases them;
// unique_ptr skips the call for null. In askOnce and issuerShown the SSL is declared last and so
// is freed first, while its context and socket still exist. SSL_set_fd does not take the
// descriptor over: closing it stays with uniqueFd.
struct sslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct sslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
// freeaddrinfo releases the whole chain, so only the head that getaddrinfo returned may be owned
// this way.
struct addressesFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// An unset variable and an empty one both come back as "", which the callers treat as not set.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// stat follows symbolic links, so a link to a bundle counts as a file; a folder does not.
bool isFile(const std::string& path) {
    struct stat facts {};
    return stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

// Where Go looks for the system's CA certificates on Linux, in its order: SSL_CERT_FILE, else
// the first bundle of the known ones that is there; SSL_CERT_DIR's folders, else the known ones.
void trustAsTheClientDoes(SSL_CTX* context) {
    std::string bundle = variable("SSL_CERT_FILE");
    // The known places are tried only when SSL_CERT_FILE is unset or empty. A path it names is
    // used unchecked, and if that cannot be loaded no known bundle takes its place.
    if (bundle.empty()) {
        for (const char* known :
             {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
              "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem",
              "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"}) {
            if (isFile(known)) {
                bundle = known;
                break;
            }
        }
    }
    std::string folders = variable("SSL_CERT_DIR");
    if (folders.empty()) {
        folders = "/etc/ssl/certs:/etc/pki/tls/certs";
    }
    if (!bundle.empty()) {
        SSL_CTX_load_verify_locations(context, bundle.c_str(), nullptr);
    }
    // Splits at colons and skips empty pieces. For "a::b" at goes 0, 2, 3, 5: "a" is loaded, the
    // empty piece passed over, then find gives npos, which min turns into the size 4, so "b" is
    // loaded and 5 ends the loop.
    for (size_t at = 0; at <= folders.size();) {
        const size_t colon = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, colon - at);
        if (!folder.empty()) {
            SSL_CTX_load_verify_locations(context, nullptr, folder.c_str());
        }
        at = colon + 1;
    }
    // SSL_get_error also looks at this thread's error queue, so an entry left here could make a
    // later plain "want read" look like a fatal error.
    ERR_clear_error(); // a known place that is not there is no fault
}

// Waits until fd can be read (or written) or the deadline passes.
bool waitFor(int fd, bool writing, steadyClock::time_point deadline) {
    pollfd one{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    for (;;) {
        // The time left is worked out anew each round, so signals cannot stretch the wait. Past
        // the deadline it is 0 and poll only looks, which still returns true for an fd that is
        // ready.
        const int ready = poll(&one, 1, static_cast<int>(msLeftUntil(deadline)));
        // An error or hang-up on the fd counts as ready too; the caller's next call on the socket
        // brings it out.
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// A TCP connection to host:port made before the deadline, non-blocking from then on.
uniqueFd connectTo(const std::string& host, unsigned short port, steadyClock::time_point deadline,
                   std::string& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // getaddrinfo knows no deadline and can block beyond it; askEdge's own wait is what bounds the
    // caller then.
    const int lookup = getaddrinfo(host.c_str(), decimalText(port).c_str(), &hints, &found);
    const std::unique_ptr<addrinfo, addressesFree> addresses(found);
    if (lookup != 0) {
        failure = "lookup " + host + ": " + gai_strerror(lookup);
        return uniqueFd();
    }
    // Set ahead of the loop because its failing paths just go on to the next address; only a made
    // connection clears it.
    failure = "no connection to " + host;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        uniqueFd sock(socket(address->ai_family,
                             address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                             address->ai_protocol));
        if (sock.value < 0) {
            continue;
        }
        // On a non-blocking socket connect usually reports EINPROGRESS, and the socket turns
        // writable once the attempt is over. The addresses share one deadline; none gets a time of
        // its own.
        if (connect(sock.value, address->ai_addr, address->ai_addrlen) != 0 &&
            (errno != EINPROGRESS || !waitFor(sock.value, true, deadline))) {
            continue;
        }
        // Writable means finished, not connected: a refused attempt wakes poll as well, and
        // SO_ERROR tells the two apart.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(sock.value, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            failure.clear();
            return sock;
        }
    }
    return uniqueFd();
}

// Bytes written whole before the deadline, through ssl when it is given.
bool sendAll(int fd, SSL* ssl, const std::string& bytes, steadyClock::time_point deadline) {
    for (size_t sent = 0; sent < bytes.size();) {
        if (ssl != nullptr) {
            // After a "want" result OpenSSL expects the same write again. sent has not moved by
            // then, so the next round repeats it with the same bytes and length.
            const int wrote =
                SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (wrote > 0) {
                sent += static_cast<size_t>(wrote);
                continue;
            }
            // Must directly follow the SSL call it explains. TLS may need to read before it can
            // write, so the wait goes by the direction reported here, not by what this function is
            // doing.
            const int why = SSL_get_error(ssl, wrote);
            if ((why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) ||
                !waitFor(fd, why == SSL_ERROR_WANT_WRITE, deadline)) {
                return false;
            }
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the whole program.
        const ssize_t wrote = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<size_t>(wrote);
        } else if ((wrote < 0 && errno != EAGAIN && errno != EINTR) ||
                   !waitFor(fd, true, deadline)) {
            return false;
        }
    }
    return true;
}

// Reads into bytes until done(bytes), the peer's end, limit bytes or the deadline.
template <typename Done>
void receiveUntil(int fd, SSL* ssl, std::string& bytes, size_t limit,
                  steadyClock::time_point deadline, Done done) {
    char chunk[2048];
    // done is asked before the first read too and sees everything gathered so far. Why the loop
    // stopped is not reported, so callers must examine bytes themselves.
    while (!done(bytes) && bytes.size() < limit) {
        // Keeps bytes from ever passing limit: with 8000 held of 8192, at most 192 more are read.
        const size_t want = std::min(sizeof chunk, limit - bytes.size());
        if (ssl != nullptr) {
            // Reading comes before waiting because OpenSSL may already hold decrypted bytes, which
            // poll on the fd would not show.
            const int read = SSL_read(ssl, chunk, static_cast<int>(want));
            if (read > 0) {
                bytes.append(chunk, static_cast<size_t>(read));
                continue;
            }
            const int why = SSL_get_error(ssl, read);
            if ((why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) ||
                !waitFor(fd, why == SSL_ERROR_WANT_WRITE, deadline)) {
                return;
            }
            continue;
        }
        const ssize_t read = recv(fd, chunk, want, 0);
        if (read > 0) {
            bytes.append(chunk, static_cast<size_t>(read));
        } else if (read == 0 || (errno != EAGAIN && errno != EINTR) ||
                   !waitFor(fd, false, deadline)) {
            return;
        }
    }
}

bool headIsWhole(const std::string& bytes) {
    return bytes.find("\r\n\r\n") != std::string::npos;
}

// Through an HTTP proxy: CONNECT to the hostname's port 443, answered 200 before TLS starts.
bool tunnelThrough(int fd, const std::string& hostname, steadyClock::time_point deadline,
                   std::string& failure) {
    const std::string target = hostname + ":443";
    // The null ssl sends this as plain text: TLS starts only after the proxy has opened the way,
    // and then runs end to end with the hostname.
    if (!sendAll(fd, nullptr, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
                 deadline)) {
        failure = "the proxy took no request";
        return false;
    }
    std::string answer;
    // The proxy says nothing more until TLS starts, which the client begins.
    receiveUntil(fd, nullptr, answer, 8192, deadline,
                 [](const std::string& bytes) { return headIsWhole(bytes); });
    // In "HTTP/1.1 200 OK" the first nine characters are the version and its space, the next three
    // the status; a 407 fails here. The order matters: compare at position 9 throws on a shorter
    // string, and the test before it rules that out.
    if (!headIsWhole(answer) || answer.compare(0, 9, "HTTP/1.1 ") != 0 ||
        answer.compare(9, 3, "200") != 0) {
        failure = "the proxy did not open a connection to " + target;
        return false;
    }
    return true;
}

// The client's side of the TLS handshake on the non-blocking fd, within the deadline.
bool handshake(SSL* ssl, int fd, steadyClock::time_point deadline) {
    for (;;) {
        // Each call resumes the handshake where the last one stopped. A rejected certificate ends
        // it as a fatal error, with the reason kept in ssl for the caller and entries left in the
        // error queue for the caller to clear.
        const int done = SSL_connect(ssl);
        if (done == 1) {
            return true;
        }
        const int why = SSL_get_error(ssl, done);
        if ((why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) ||
            !waitFor(fd, why == SSL_ERROR_WANT_WRITE, deadline)) {
            return false;
        }
    }
}

// A connection to hostname's port 443, straight or through the proxy.
uniqueFd connectForTls(const std::string& hostname, const proxyAddress& proxy,
                       steadyClock::time_point deadline, std::string& failure) {
    // With a proxy only its own name is looked up here; the hostname goes to it as text in the
    // CONNECT request.
    uniqueFd sock = proxy.host.empty() ? connectTo(hostname, 443, deadline, failure)
                                       : connectTo(proxy.host, proxy.port, deadline, failure);
    if (sock.value >= 0 && !proxy.host.empty() &&
        !tunnelThrough(sock.value, hostname, deadline, failure)) {
        // Callers judge success by the descriptor alone, so a socket whose proxy refused must not
        // be handed back. failure keeps tunnelThrough's reason.
        sock.reset();
    }
    return sock;
}

// The issuer's common name (else its organisation) of the certificate hostname shows, read over
// a connection of its own that takes any certificate and sends nothing after the handshake.
std::string issuerShown(const std::string& hostname, const proxyAddress& proxy,
                        steadyClock::time_point deadline) {
    // Filled by connectForTls but not passed on: without an issuer the result is just empty, and
    // askOnce already holds the certificate's failure.
    std::string failure;
    const uniqueFd sock = connectForTls(hostname, proxy, deadline, failure);
    const std::unique_ptr<SSL_CTX, sslContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (sock.value < 0 || !context) {
        return {};
    }
    // With SSL_VERIFY_NONE the handshake completes despite a bad certificate, which is what makes
    // the certificate readable here.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    const std::unique_ptr<SSL, sslFree> ssl(SSL_new(context.get()));
    // The server name is sent as in askOnce, since a server may choose its certificate by it.
    if (!ssl || SSL_set_fd(ssl.get(), sock.value) != 1 ||
        SSL_set_tlsext_host_name(ssl.get(), hostname.c_str()) != 1) {
        return {};
    }
    if (!handshake(ssl.get(), sock.value, deadline)) {
        ERR_clear_error();
        return {};
    }
    std::string issuer;
    // get1 hands over a reference that X509_free below must return; issuerName points into the
    // certificate and is not freed by itself.
    if (X509* certificate = SSL_get1_peer_certificate(ssl.get())) {
        char name[256] = {};
        X509_NAME* issuerName = X509_get_issuer_name(certificate);
        // The call gives the text's length, or a negative number when there is no such entry, so a
        // missing or empty common name falls through to the organisation. Text longer than 255
        // bytes is cut to fit name.
        if (X509_NAME_get_text_by_NID(issuerName, NID_commonName, name, sizeof name) > 0 ||
            X509_NAME_get_text_by_NID(issuerName, NID_organizationName, name, sizeof name) > 0) {
            issuer = name;
        }
        X509_free(certificate);
    }
    ERR_clear_error();
    return issuer;
}

edgeAnswer askOnce(const std::string& hostname, const envResult& token) {
    edgeAnswer answer;
    // One deadline covers the proxy, connection, handshake, request, answer and the second
    // connection for the issuer; each step gets what the earlier ones left.
    const auto deadline = steadyClock::now() + std::chrono::milliseconds(edgeAskLimitMs);
    const proxyAddress proxy = proxyFrom(clientProxySetting());
    if (!proxy.problem.empty()) {
        answer.failure = proxy.problem;
        return answer;
    }
    const uniqueFd sock = connectForTls(hostname, proxy, deadline, answer.failure);
    if (sock.value < 0) {
        return answer;
    }

    const std::unique_ptr<SSL_CTX, sslContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        answer.failure = "OpenSSL cannot make a TLS context";
        return answer;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // SSL_VERIFY_PEER makes a failed check abort the handshake; by default a client would carry
    // on.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    trustAsTheClientDoes(context.get());
    const std::unique_ptr<SSL, sslFree> ssl(SSL_new(context.get()));
    // The two names do different work: the first tells the server which host is wanted,
    // SSL_set1_host makes verification demand a certificate for it. Without the latter a valid
    // certificate for another host would pass.
    if (!ssl || SSL_set_fd(ssl.get(), sock.value) != 1 ||
        SSL_set_tlsext_host_name(ssl.get(), hostname.c_str()) != 1 ||
        SSL_set1_host(ssl.get(), hostname.c_str()) != 1) {
        answer.failure = "OpenSSL cannot ready the connection";
        return answer;
    }
    // The handshake verifies the certificate for the hostname; a connection that fails it
    // never carries the token.
    if (!handshake(ssl.get(), sock.value, deadline)) {
        // Stays X509_V_OK when no certificate was judged, as when time ran out or the peer closed
        // early; that is reported as an incomplete handshake, and no issuer is looked up.
        const long verified = SSL_get_verify_result(ssl.get());
        answer.failure = verified != X509_V_OK ? std::string("certificate: ") +
                                                     X509_verify_cert_error_string(verified)
                                               : std::string("the TLS handshake did not complete");
        ERR_clear_error();
        if (verified != X509_V_OK) {
            answer.certificateIssuer = issuerShown(hostname, proxy, deadline);
        }
        return answer;
    }
    if (!sendAll(sock.value, ssl.get(),
                 edgeRequestText(hostname, token.clientId, token.clientSecret), deadline)) {
        answer.failure = "the request could not be sent";
        return answer;
    }
    std::string bytes;
    // A cap on what is held in memory, however much the peer sends.
    const size_t limit = 16384 + edgeBodyLimit;
    // May stop at the deadline or the peer's end, so readEdgeAnswer can be given a partial or
    // empty answer.
    receiveUntil(sock.value, ssl.get(), bytes, limit, deadline, edgeAnswerComplete);
    readEdgeAnswer(bytes, answer);
    ERR_clear_error();
    return answer;
}

} // namespace

// The upper-case name wins; set but empty, it gives way to the lower-case one.
std::string clientProxySetting() {
    const std::string upper = variable("HTTPS_PROXY");
    return upper.empty() ? variable("https_proxy") : upper;
}

edgeAnswer askEdge(const std::string& hostname, const envResult& token) {
    // Shared with the thread, which may outlive this call: after a late answer it still needs a
    // promise to set. For the same reason hostname and token are captured by copy.
    const auto promise = std::make_shared<std::promise<edgeAnswer>>();
    std::future<edgeAnswer> answer = promise->get_future();
    // Detached, as a future from std::async would wait for the thread in its destructor and undo
    // the time limit.
    std::thread([promise, hostname, token] {
        promise->set_value(askOnce(hostname, token));
    }).detach();
    // The thread's own deadline starts when it runs, so a failure it finds at the very end of its
    // time can lose to the late answer given here.
    if (answer.wait_for(std::chrono::milliseconds(edgeAskLimitMs)) != std::future_status::ready) {
        edgeAnswer none;
        none.failure = edgeAnswerLate();
        return none;
    }
    return answer.get();
}
