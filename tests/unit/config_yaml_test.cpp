// What the tunnel configuration check reads of YAML and JSON itself: a config file's top-level
// values in every style YAML allows (a line-by-line reading took flow style for no tunnel at
// all), a connector's /config answer as cloudflared serves it, and the rules file written for
// the client, read back rule for rule. Built and run both under Wine and on the host.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "servercheck/config_yaml.h"

namespace {

const char uuid[] = "6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7f";

std::string tunnelOf(const std::string& text, yamlFound& found, std::string& error) {
    error.clear();
    const std::map<std::string, topLevelValue> values = topLevelValues(text, error);
    const auto tunnel = values.find("tunnel");
    found = tunnel == values.end() ? yamlFound::absent : tunnel->second.found;
    return tunnel == values.end() ? std::string() : tunnel->second.text;
}

} // namespace

TEST(ConfigYaml, TopLevelValuesInEveryStyle) {
    struct testCase {
        const char* name;
        std::string text;
        yamlFound found;
        std::string tunnel;
    };
    const std::string id = uuid;
    const std::vector<testCase> cases = {
        {"block, plain", "tunnel: " + id + "\ningress: []\n", yamlFound::value, id},
        {"block, double-quoted", "tunnel: \"" + id + "\"\n", yamlFound::value, id},
        {"block, single-quoted, comment after", "tunnel: '" + id + "' # ours\n", yamlFound::value,
         id},
        {"flow (JSON)", "{\"tunnel\": \"" + id + "\", \"ingress\": []}", yamlFound::value, id},
        {"flow over lines", "{tunnel:\n   " + id + ",\n ingress: [{service: x}]}\n",
         yamlFound::value, id},
        {"folded block scalar", "tunnel: >-\n  " + id + "\n", yamlFound::value, id},
        {"tagged", "tunnel: !!str " + id + "\n", yamlFound::value, id},
        {"alias of an anchor", "x: &id " + id + "\ntunnel: *id\n", yamlFound::value, id},
        {"CR LF line ends", "tunnel: " + id + "\r\ningress: []\r\n", yamlFound::value, id},
        {"a nested tunnel: is not the top's", "ingress:\n  - tunnel: " + id + "\n",
         yamlFound::absent, ""},
        {"no value", "tunnel:\ningress: []\n", yamlFound::absent, ""},
        {"null", "tunnel: null\n", yamlFound::absent, ""},
        {"tilde", "tunnel: ~\n", yamlFound::absent, ""},
        {"a quoted null is a value", "tunnel: \"null\"\n", yamlFound::value, "null"},
        {"a list", "tunnel: [a, b]\n", yamlFound::notOneValue, ""},
        {"a mapping", "tunnel:\n  id: x\n", yamlFound::notOneValue, ""},
        {"empty document", "", yamlFound::absent, ""},
        {"only a comment", "# nothing\n", yamlFound::absent, ""},
    };
    for (const testCase& c : cases) {
        yamlFound found{};
        std::string error;
        const std::string tunnel = tunnelOf(c.text, found, error);
        EXPECT_EQ(error, "") << c.name;
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(tunnel, c.tunnel) << c.name;
    }
}

TEST(ConfigYaml, WhatIsNoMappingOfSettingsIsAnError) {
    for (const std::string text : {"- a\n- b\n", "just words\n", "tunnel: [unclosed\n",
                                   "tunnel: \"unclosed\n", "a: b\n  c: d\n"}) {
        std::string error;
        topLevelValues(text, error);
        EXPECT_NE(error, "") << text;
    }
}

TEST(ConfigYaml, ConnectorIngressAsCloudflaredServesIt) {
    // /config of cloudflared 2026.8.2 for a config.yml with one hostname (originRequest cut short).
    const std::string answer =
        R"({"version":-1,"config":{"ingress":[{"hostname":"game.kit.test","path":null,)"
        R"("service":"tcp://localhost:1","Handlers":null,"originRequest":{"connectTimeout":30}},)"
        R"({"hostname":"","path":"^/api$","service":"http://localhost:8080","originRequest":{}},)"
        R"({"hostname":"","path":null,"service":"http_status:404","originRequest":{}}],)"
        R"("warp-routing":{},"originRequest":{"connectTimeout":30}}})";
    std::string error;
    const std::vector<ingressRule> rules = connectorIngress(answer, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].hostname, "game.kit.test");
    EXPECT_EQ(rules[0].path, "");
    EXPECT_EQ(rules[0].service, "tcp://localhost:1");
    EXPECT_EQ(rules[1].path, "^/api$");
    EXPECT_EQ(rules[2].hostname, "");
    EXPECT_EQ(rules[2].service, "http_status:404");

    for (const std::string other :
         {"", "ERR: no config", "{\"version\":1}", "{\"config\":{\"ingress\":{}}}",
          "{\"config\":{\"ingress\":[\"tcp://x:1\"]}}"}) {
        std::string why;
        EXPECT_TRUE(connectorIngress(other, why).empty()) << other;
        EXPECT_NE(why, "") << other;
    }
}

TEST(ConfigYaml, RulesFileReadsBackRuleForRule) {
    // Values as a connector may report them: quotes, backslashes, control and non-printable
    // characters, a character beyond the BMP. The file must hand the client the same rules.
    const std::vector<ingressRule> rules = {
        {"login.kit.test", "", "tcp://10.20.30.40:7000"},
        {"*.kit.test", "^/a\"b\\\\c$", "http://localhost:8080"},
        {"tab\there", "",
         "new\nline \x7f del \xc2\x85 nel \xe2\x80\xa8 ls \xc2\x9f c1 \xef\xbf\xbe"},
        {"", "", "http_status:404 \xf0\x9f\x8e\xae"},
    };
    const std::string text = ingressConfigText(rules);
    std::string error;
    const std::vector<ingressRule> back = connectorIngress("{\"config\": " + text + "}", error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(back.size(), rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(back[i].hostname, rules[i].hostname) << i;
        EXPECT_EQ(back[i].path, rules[i].path) << i;
        EXPECT_EQ(back[i].service, rules[i].service) << i;
    }
    // A byte that is no UTF-8 cannot stand in YAML: it is read back as U+FFFD.
    const std::vector<ingressRule> broken =
        connectorIngress("{\"config\": " + ingressConfigText({{"a\xff", "", "s"}}) + "}", error);
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].hostname, "a\xef\xbf\xbd");
}

// The kit's config.yml quotes each value by the same rule: YAML reads back what was written.
TEST(ConfigYaml, QuotedValuesReadBackAsWritten) {
    const std::vector<std::string> values = {
        "C:\\Windows\\System32\\config\\systemprofile\\.cloudflared\\x.json",
        "D:\\Tunnels\\\"quoted\" name.json",
        "/etc/cloudflared/6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7f.json",
        "tcp://localhost:27800",
        "#not a comment: nor a key",
        "tab\there, new\nline, del \x7f, nel \xc2\x85, ls \xe2\x80\xa8",
        "",
    };
    for (const std::string& value : values) {
        std::string error;
        const auto read = topLevelValues("key: " + yamlQuoted(value) + "\n", error);
        EXPECT_EQ(error, "") << yamlQuoted(value);
        ASSERT_EQ(read.count("key"), 1u) << yamlQuoted(value);
        EXPECT_EQ(read.at("key").text, value) << yamlQuoted(value);
    }
}

// A tunnel's credentials file as cloudflared reads it: what it refuses (a byte-order mark,
// UTF-16, no JSON object, a secret that is not base64) or lacks, never a byte of the secret.
TEST(ConfigYaml, ACredentialsFileIsJudgedAsCloudflaredReadsIt) {
    const std::string uuid = "6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7f";
    const std::string good =
        R"({"AccountTag":"0123abcd","TunnelSecret":"c2VjcmV0LW9m","TunnelID":")" + uuid + R"("})";
    std::string utf16 = "\xFF\xFE";
    for (const char c : good) {
        utf16 += c;
        utf16 += '\0';
    }
    const struct {
        const char* name;
        std::string text;
        std::string faultStart; // empty: no fault
    } rows[] = {
        {"as cloudflared wrote it", good, ""},
        {"pretty-printed",
         "{\n  \"AccountTag\": \"0123abcd\",\n  \"TunnelSecret\": \"c2VjcmV0LW9m\",\n  "
         "\"TunnelID\": \"" +
             uuid + "\"\n}\n",
         ""},
        {"keys in another case",
         R"({"accounttag":"a","TUNNELSECRET":"c2VjcmV0LW9m","tunnelId":")" + uuid + R"("})", ""},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + good,
         "it starts with a UTF-8 byte-order mark"},
        {"UTF-16", utf16, "it is in UTF-16"},
        {"UTF-16 without its mark", utf16.substr(2), "it is in UTF-16"},
        {"YAML rather than JSON",
         "AccountTag: a\nTunnelSecret: c2VjcmV0LW9m\nTunnelID: " + uuid + "\n",
         "it is not a JSON object"},
        {"not even YAML", "{\"AccountTag\": ", "it is not a JSON object"},
        {"only the id", R"({"TunnelID":")" + uuid + R"("})", "it lacks AccountTag, TunnelSecret,"},
        {"an empty secret", R"({"AccountTag":"a","TunnelSecret":"","TunnelID":")" + uuid + R"("})",
         "it lacks TunnelSecret,"},
        {"a secret that is a mapping",
         R"({"AccountTag":"a","TunnelSecret":{"x":1},"TunnelID":")" + uuid + R"("})",
         "it lacks TunnelSecret,"},
        {"a secret that is not base64",
         R"({"AccountTag":"a","TunnelSecret":"secret-of!","TunnelID":")" + uuid + R"("})",
         "its TunnelSecret is not base64"},
        {"base64 without its padding",
         R"({"AccountTag":"a","TunnelSecret":"c2VjcmV0LW9mZg","TunnelID":")" + uuid + R"("})",
         "its TunnelSecret is not base64"},
        {"an id that is no UUID",
         R"({"AccountTag":"a","TunnelSecret":"c2VjcmV0LW9m","TunnelID":"6f1d2c3b"})",
         "its TunnelID is not a tunnel UUID"},
    };
    for (const auto& row : rows) {
        std::string id;
        const std::string fault = credentialsFault(row.text, id);
        if (row.faultStart.empty()) {
            EXPECT_EQ(fault, "") << row.name;
            EXPECT_EQ(id, uuid) << row.name;
        } else {
            EXPECT_EQ(fault.substr(0, row.faultStart.size()), row.faultStart)
                << row.name << ": " << fault;
            EXPECT_EQ(fault.find("c2VjcmV0"), std::string::npos) << row.name;
            EXPECT_EQ(fault.find("secret-of"), std::string::npos) << row.name;
        }
    }
    for (const auto& [text, uuidShaped] : {std::pair{uuid, true},
                                           {"6F1D2C3B-0A9E-4E55-8C1F-2A3B4C5D6E7F", true},
                                           {"6f1d2c3b0a9e4e558c1f2a3b4c5d6e7f", false},
                                           {"6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7", false},
                                           {"6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7g", false},
                                           {"korvane-game", false}}) {
        EXPECT_EQ(isTunnelUuid(text), uuidShaped) << text;
    }
}
