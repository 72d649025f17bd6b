// What the tunnel configuration check makes of the answers it gets: the tunnel client's
// `ingress rule` answer for a hostname, a metrics address given on the command line, an HTTP
// answer of a metrics server, and a connector's /config and /ready. Pure functions over the
// answers' text, apart from the program that asks; free of <windows.h>.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servercheck/config_yaml.h"

// The client's last line that holds more than blanks, its reason when it refuses something.
std::string lastNonEmptyLine(std::string_view text);

// The verdict line ("[ok] HOST: ..." or "[fail] HOST: ...") on the rule the client's answer to
// `ingress rule https://HOST/` names, for a hostname whose build origin is origin (tcp://...):
// the rule must be the hostname's own (not a catch-all, not another's wildcard or path rule
// above it) and send it to that origin over tcp://. Hostnames and a URL's scheme and host are
// compared whatever their letter case.
std::string hostnameRuleVerdict(const std::string& host, const std::string& origin,
                                const std::string& answer);

// A metrics server's address: HOST:PORT, HOST an IPv4 address (four octets 0-255 without leading
// zeros, which some readers take for octal) or localhost, PORT 1-65535; nullopt for anything
// else.
struct metricsAddress {
    std::string ipv4;
    unsigned short port = 0;
    std::string text() const;
};
std::optional<metricsAddress> parsedMetricsAddress(std::string_view text);

// An HTTP answer as read whole from a connection the server closed: "HTTP/1.x NNN ...", headers,
// an empty line, the body. complete is false for anything else, or past limit bytes.
struct httpAnswer {
    bool connected = false; // something took the connection
    bool complete = false;  // a whole HTTP answer came back
    int status = 0;
    std::string body;
};
httpAnswer parsedHttpAnswer(const std::string& received, size_t limit);

// What a metrics server's answer to /config says: a connector's rules, or why it is no
// connector's (empty notConnector for a connector).
struct metricsConfig {
    bool connector = false;
    std::vector<ingressRule> rules;
    std::string notConnector;
};
metricsConfig metricsConfigOf(const httpAnswer& config);

// The connector id its /ready answer names, or empty.
std::string connectorIdOf(const httpAnswer& ready);

// The verdict line on a connector's connection to Cloudflare, from its /ready answer.
std::string readyVerdict(const std::string& at, const httpAnswer& ready);
