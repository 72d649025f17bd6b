/*
 * Turns answers already received into values and verdict lines, without any input or output of its
 * own. The client's text is split into lines and searched by prefix to judge a hostname's rule.
 * For a metrics server, parsedHttpAnswer comes first, and the functions for /config and /ready
 * work on its result, testing complete before they rely on status or body.
 */
#include "servercheck/config_answers.h"

#include <cstdint>
#include <map>

#include "common/decimal.h"
#include "common/utf.h"

namespace {

// Takes both kinds of line end. Empty lines are kept, but a final line end adds none: "a\r\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The value after "prefix" on the first line that begins with it (after blanks), or nullopt.
std::optional<std::string> valueAfter(std::string_view text, std::string_view prefix) {
    // The comparison minds letter case, and the value runs to the end of the line, blanks
    // included. A prefix with nothing after it gives an empty string, not nullopt.
    for (const std::string& line : linesOf(text)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) {
            return line.substr(start + prefix.size());
        }
    }
    return std::nullopt;
}

} // namespace

std::string lastNonEmptyLine(std::string_view text) {
    std::string last;
    for (const std::string& line : linesOf(text)) {
        if (line.find_first_not_of(" \t") != std::string::npos) {
            last = line;
        }
    }
    return last;
}

// Works through the cases from the least specific: no rule, the catch-all, then a rule whose
// service is compared with origin. The client's fields may be absent, and an absent hostname, path
// or service is treated as an empty one.
std::string hostnameRuleVerdict(const std::string& givenHost, const std::string& origin,
                                const std::string& answer) {
    const std::string host = asciiLowered(givenHost);
    const std::optional<std::string> number = valueAfter(answer, "Matched rule #");
    const std::string matched = valueAfter(answer, "hostname: ").value_or("");
    const std::string path = valueAfter(answer, "path: ").value_or("");
    const std::string service = valueAfter(answer, "service: ").value_or("");
    if (!number || number->empty()) {
        return "[fail] " + host + ": the client matched no rule: " + lastNonEmptyLine(answer);
    }
    // A rule without a hostname, or with "*", is a catch-all only if it has no path either; with a
    // path it is described further down.
    if (path.empty() && (matched.empty() || matched == "*")) {
        return "[fail] " + host + ": only the catch-all rule #" + *number + " matches it (" +
               service + "); add a rule with hostname " + host + " and service " + origin +
               " before it";
    }
    // The client matches a rule's hostname whatever its letter case.
    std::string by;
    // by is the subject of the verdict's sentence, so the forms for a rule that is not the
    // hostname's own end in "and": "rule #2 (*.example.com) matches it first and" continues with
    // "sends it to ...".
    if (matched.empty()) {
        by = "rule #" + *number + " (any hostname, path " + path + ") matches it first and";
    } else if (!sameIgnoringAsciiCase(matched, host)) {
        by = "rule #" + *number + " (" + matched + (path.empty() ? "" : ", path " + path) +
             ") matches it first and";
    } else if (!path.empty()) {
        by = "rule #" + *number + " (path " + path + ")";
    } else {
        by = "rule #" + *number;
    }
    // A service such as http_status:404 has no "://"; it skips both scheme branches and is
    // reported by the last return as an answer, not a destination.
    const size_t scheme = service.find("://");
    if (scheme != std::string::npos && sameIgnoringAsciiCase(service.substr(0, scheme), "tcp")) {
        // Scheme and host of a URL are case-blind.
        if (sameIgnoringAsciiCase(service, origin)) {
            return "[ok] " + host + ": " + by + " sends it to " + service;
        }
        return "[fail] " + host + ": " + by + " sends it to " + service +
               ", not to the build's origin " + origin;
    }
    if (scheme != std::string::npos) {
        return "[fail] " + host + ": " + by + " sends it over " + service.substr(0, scheme) +
               ":// (" + service + "), not to the build's origin " + origin + " over tcp://";
    }
    return "[fail] " + host + ": " + by + " answers it with " + service +
           ", not with the build's origin " + origin;
}

std::string metricsAddress::text() const {
    return ipv4 + ":" + decimalText(port);
}

std::optional<metricsAddress> parsedMetricsAddress(std::string_view text) {
    // The last colon separates the port; a further colon stays in the host and fails the octet
    // check.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    // Replaced before the check, so localhost passes through the same octet loop and the result
    // holds a numeric address.
    const std::string host =
        text.substr(0, colon) == "localhost" ? "127.0.0.1" : std::string(text.substr(0, colon));
    const std::optional<std::uint32_t> port = parseDecimal(text.substr(colon + 1), 65535);
    if (!port || *port == 0) {
        return std::nullopt;
    }
    std::string_view rest = host;
    for (int octet = 0; octet < 4; ++octet) {
        const size_t dot = rest.find('.');
        const std::string_view digits = rest.substr(0, dot);
        // A dot must follow the first three octets and not the fourth: "1.2.3" fails at its third
        // octet, "1.2.3.4.5" at its fourth. A lone "0" is accepted, "01" is not.
        if ((dot == std::string_view::npos) != (octet == 3) || !parseDecimal(digits, 255) ||
            (digits.size() > 1 && digits.front() == '0')) {
            return std::nullopt;
        }
        rest.remove_prefix(dot == std::string_view::npos ? rest.size() : dot + 1);
    }
    return metricsAddress{host, static_cast<unsigned short>(*port)};
}

// connected is set on every way out, because received came over a connection; complete is set only
// after all checks, so a caller never sees a status from a half-read answer.
httpAnswer parsedHttpAnswer(const std::string& received, size_t limit) {
    httpAnswer answer;
    answer.connected = true;
    if (received.size() > limit) {
        return answer;
    }
    const size_t headersEnd = received.find("\r\n\r\n");
    if (headersEnd == std::string::npos || received.compare(0, 5, "HTTP/") != 0) {
        return answer;
    }
    const size_t space = received.find(' ');
    // The three status digits must lie before the empty line. In "HTTP/1.0 200\r\n\r\n" the space
    // is at 8 and the headers end at 12, so 8 + 4 just fits and the loop reads 9 to 11.
    if (space == std::string::npos || space + 4 > headersEnd) {
        return answer;
    }
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (received[i] < '0' || received[i] > '9') {
            return answer;
        }
        status = status * 10 + (received[i] - '0');
    }
    answer.complete = true;
    answer.status = status;
    // The body is everything after the empty line; its length is not compared with a header, as
    // the closed connection marks its end.
    answer.body = received.substr(headersEnd + 4);
    return answer;
}

metricsConfig metricsConfigOf(const httpAnswer& config) {
    metricsConfig found;
    if (!config.complete) {
        found.notConnector = "takes connections but gives no whole HTTP answer to /config";
        return found;
    }
    if (config.status != 200) {
        found.notConnector =
            "answers /config with HTTP status " + decimalText(static_cast<unsigned>(config.status));
        return found;
    }
    std::string error;
    found.rules = connectorIngress(config.body, error);
    // error, not an empty list, tells a failure: a connector with an empty ingress list still
    // counts as one.
    if (!error.empty()) {
        found.rules.clear();
        found.notConnector = "answers /config with what is no connector's configuration: " + error;
        return found;
    }
    found.connector = true;
    return found;
}

// The HTTP status is not looked at, so the id is also found in a complete 503 answer. JSON goes
// through the YAML reader here, and an id that is not shaped like a UUID gives an empty string.
std::string connectorIdOf(const httpAnswer& ready) {
    std::string error;
    const std::map<std::string, topLevelValue> values =
        ready.complete ? topLevelValues(ready.body, error) : std::map<std::string, topLevelValue>{};
    const auto id = values.find("connectorId");
    return error.empty() && id != values.end() && isTunnelUuid(id->second.text) ? id->second.text
                                                                                : std::string();
}

std::string readyVerdict(const std::string& at, const httpAnswer& ready) {
    if (ready.complete && ready.status == 200) {
        return "[ok] connection: the connector at " + at + " is connected to Cloudflare";
    }
    if (ready.complete && ready.status == 503) {
        return "[fail] connection: the connector at " + at +
               " is not connected to Cloudflare: look at its log for why (SERVER.txt), at this "
               "machine's outgoing firewall (TCP and UDP 7844 to Cloudflare) and at the tunnel's "
               "token or credentials file";
    }
    // Reached by any other status and by an incomplete answer, whose status means nothing and is
    // therefore not printed.
    return "[fail] connection: the connector at " + at + " answers /ready " +
           (ready.complete ? "with HTTP status " + decimalText(static_cast<unsigned>(ready.status))
                           : std::string("with no answer")) +
           ", not as a connector does";
}
