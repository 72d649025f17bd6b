// What the tunnel configuration check reads of YAML and JSON itself, with libyaml: the values the
// tunnel client cannot be asked about (a config file's tunnel: and credentials-file:, a
// credentials file's TunnelID) and the ingress a running connector reports. Block and flow
// style, quoting, anchors and JSON (which is YAML) all read alike. Free of <windows.h>.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// How a top-level key of a document stands.
enum class yamlFound {
    absent,     // no such key, or a null or empty value, which cloudflared reads as none
    value,      // one value (a scalar)
    notOneValue // a list or a mapping
};
struct topLevelValue {
    yamlFound found = yamlFound::absent;
    std::string text;
};

// The values of the top-level mapping of text's first document, by key. error is set when text
// is not YAML, or its top is not a mapping (an empty document is a mapping with no keys).
std::map<std::string, topLevelValue> topLevelValues(std::string_view text, std::string& error);

// One rule of a tunnel's ingress as the connector reports it; path empty for none.
struct ingressRule {
    std::string hostname;
    std::string path;
    std::string service;
};

// The ingress of a connector's /config answer ({"version":N,"config":{"ingress":[...],...}}), in
// its order. error is set when the answer is not of that form.
std::vector<ingressRule> connectorIngress(std::string_view json, std::string& error);

// A configuration file holding only rules as its ingress, in JSON, which cloudflared reads as
// YAML: the connector's rules put to the client's own ingress validate and ingress rule.
std::string ingressConfigText(const std::vector<ingressRule>& rules);

// A tunnel's credentials file as cloudflared reads it (Go's JSON into AccountTag, TunnelSecret,
// TunnelID; keys matched whatever their letter case): what it refuses or lacks, in words an
// operator acts on, or empty when it can run the tunnel; tunnelId is then set. Never a byte of
// the secret in the words.
std::string credentialsFault(std::string_view text, std::string& tunnelId);

// text as a double-quoted string that YAML (and JSON) reads back as the same text whatever it
// holds: what YAML does not print is escaped, line breaks among them, and a byte that is no UTF-8
// becomes U+FFFD. The one quoting rule of the files written for cloudflared.
std::string yamlQuoted(std::string_view text);

// Whether text is a tunnel UUID as cloudflared writes one (8-4-4-4-12 hex digits, either case).
bool isTunnelUuid(std::string_view text);
