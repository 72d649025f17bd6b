// What the tunnel configuration check makes of the client's `ingress rule` answers, a metrics
// address, a metrics server's HTTP answer and a connector's /config and /ready.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "servercheck/config_answers.h"

namespace {

// An `ingress rule` answer as cloudflared prints it, CR LF or LF.
std::string ruleAnswer(const std::string& number, const std::string& hostname,
                       const std::string& path, const std::string& service,
                       const char* end = "\n") {
    std::string text =
        std::string("Using rules from C:\\config.yml") + end + "Matched rule #" + number + end;
    if (!hostname.empty()) {
        text += "\thostname: " + hostname + end;
    }
    if (!path.empty()) {
        text += "\tpath: " + path + end;
    }
    return text + "\tservice: " + service + end;
}

} // namespace

TEST(ConfigAnswers, EachHostnameMustMeetItsOwnRuleAndOrigin) {
    const std::string host = "login.kit.test";
    const std::string origin = "tcp://10.20.30.40:7000";
    const struct {
        std::string answer;
        std::string verdict;
    } cases[] = {
        {ruleAnswer("0", host, "", origin),
         "[ok] login.kit.test: rule #0 sends it to tcp://10.20.30.40:7000"},
        // Letter case counts for neither the hostname nor the URL's scheme and host.
        {ruleAnswer("2", "LOGIN.Kit.Test", "", "TCP://10.20.30.40:7000", "\r\n"),
         "[ok] login.kit.test: rule #2 sends it to TCP://10.20.30.40:7000"},
        {ruleAnswer("1", "", "", "http_status:404"),
         "[fail] login.kit.test: only the catch-all rule #1 matches it (http_status:404); add a "
         "rule with hostname login.kit.test and service tcp://10.20.30.40:7000 before it"},
        {ruleAnswer("3", "*", "", "http_status:503"),
         "[fail] login.kit.test: only the catch-all rule #3 matches it (http_status:503); add a "
         "rule with hostname login.kit.test and service tcp://10.20.30.40:7000 before it"},
        {ruleAnswer("0", "*.kit.test", "", "http://localhost:8080"),
         "[fail] login.kit.test: rule #0 (*.kit.test) matches it first and sends it over "
         "http:// (http://localhost:8080), not to the build's origin tcp://10.20.30.40:7000 over "
         "tcp://"},
        {ruleAnswer("0", "", "/", "tcp://10.20.30.40:7000"),
         "[ok] login.kit.test: rule #0 (any hostname, path /) matches it first and sends it to "
         "tcp://10.20.30.40:7000"},
        {ruleAnswer("1", host, "^/game", "tcp://10.20.30.40:7001"),
         "[fail] login.kit.test: rule #1 (path ^/game) sends it to tcp://10.20.30.40:7001, not "
         "to the build's origin tcp://10.20.30.40:7000"},
        {ruleAnswer("0", host, "", "hello_world"),
         "[fail] login.kit.test: rule #0 answers it with hello_world, not with the build's "
         "origin tcp://10.20.30.40:7000"},
        {"Using rules from x.yml\nValidation failed: no ingress rules\n\n",
         "[fail] login.kit.test: the client matched no rule: Validation failed: no ingress rules"},
        {"Matched rule #\n", "[fail] login.kit.test: the client matched no rule: Matched rule #"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostnameRuleVerdict("Login.Kit.Test", origin, c.answer), c.verdict) << c.answer;
    }
}

TEST(ConfigAnswers, MetricsAddressIsIpv4OrLocalhostAndAPort) {
    const struct {
        const char* text;
        std::optional<std::string> address;
    } cases[] = {
        {"127.0.0.1:20241", "127.0.0.1:20241"},
        {"localhost:20245", "127.0.0.1:20245"},
        {"10.0.0.255:1", "10.0.0.255:1"},
        {"0.0.0.0:65535", "0.0.0.0:65535"},
        {"127.0.0.01:20241", std::nullopt}, // read as octal by some
        {"256.0.0.1:20241", std::nullopt},
        {"1.2.3:4", std::nullopt},
        {"1.2.3.4.5:6", std::nullopt},
        {"1.2.3.4:0", std::nullopt},
        {"1.2.3.4:65536", std::nullopt},
        {"1.2.3.4:", std::nullopt},
        {"1.2.3.4: 80", std::nullopt},
        {"[::1]:20241", std::nullopt},
        {"metrics.local:20241", std::nullopt},
        {"20241", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<metricsAddress> parsed = parsedMetricsAddress(c.text);
        EXPECT_EQ(parsed ? std::optional<std::string>(parsed->text()) : std::nullopt, c.address)
            << c.text;
    }
}

TEST(ConfigAnswers, HttpAnswerIsWholeOrNothing) {
    const struct {
        std::string received;
        bool complete;
        int status;
        std::string body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":1}", true, 200,
         "{\"a\":1}"},
        {"HTTP/1.0 503 Service Unavailable\r\n\r\n", true, 503, ""},
        {"HTTP/1.1 404\r\n\r\nx", true, 404, "x"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false, 0, ""}, // no end of the headers
        {"SSH-2.0-OpenSSH_9.2\r\n\r\n", false, 0, ""},
        {"HTTP/1.1 2x0 OK\r\n\r\n", false, 0, ""},
        {"HTTP/1.1 20\r\n\r\n", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        const httpAnswer answer = parsedHttpAnswer(c.received, 1024);
        EXPECT_TRUE(answer.connected);
        EXPECT_EQ(answer.complete, c.complete) << c.received;
        EXPECT_EQ(answer.status, c.status) << c.received;
        EXPECT_EQ(answer.body, c.body) << c.received;
    }
    EXPECT_FALSE(
        parsedHttpAnswer("HTTP/1.1 200 OK\r\n\r\n" + std::string(1024, 'x'), 1024).complete)
        << "past the limit";
}

TEST(ConfigAnswers, OnlyAConnectorsConfigCountsAsOne) {
    const std::string rules =
        "{\"version\":3,\"config\":{\"ingress\":[{\"hostname\":\"login.kit.test\",\"service\":"
        "\"tcp://10.20.30.40:7000\"},{\"service\":\"http_status:404\"}]}}";
    const metricsConfig connector = metricsConfigOf({true, true, 200, rules});
    EXPECT_TRUE(connector.connector);
    EXPECT_EQ(connector.notConnector, "");
    ASSERT_EQ(connector.rules.size(), 2u);
    EXPECT_EQ(connector.rules[0].hostname, "login.kit.test");
    EXPECT_EQ(connector.rules[1].service, "http_status:404");

    const struct {
        httpAnswer answer;
        const char* why;
    } others[] = {
        {{true, false, 0, ""}, "takes connections but gives no whole HTTP answer to /config"},
        {{true, true, 404, "404 page not found"}, "answers /config with HTTP status 404"},
        {{true, true, 200, "<html>router</html>"},
         "answers /config with what is no connector's configuration"},
        {{true, true, 200, "{\"version\":1}"},
         "answers /config with what is no connector's configuration"},
    };
    for (const auto& other : others) {
        const metricsConfig found = metricsConfigOf(other.answer);
        EXPECT_FALSE(found.connector) << other.answer.body;
        EXPECT_EQ(found.notConnector.rfind(other.why, 0), 0u) << found.notConnector;
        EXPECT_TRUE(found.rules.empty());
    }
}

TEST(ConfigAnswers, ReadyAnswerNamesTheConnectorAndItsConnection) {
    const std::string id = "0f3a1b2c-3d4e-4f5a-8b6c-7d8e9f0a1b2c";
    const httpAnswer ready = {
        true, true, 200, "{\"status\":200,\"readyConnections\":4,\"connectorId\":\"" + id + "\"}"};
    EXPECT_EQ(connectorIdOf(ready), id);
    EXPECT_EQ(readyVerdict("127.0.0.1:20241", ready),
              "[ok] connection: the connector at 127.0.0.1:20241 is connected to Cloudflare");

    const httpAnswer down = {true, true, 503, "{\"status\":503,\"readyConnections\":0}"};
    EXPECT_EQ(connectorIdOf(down), "");
    EXPECT_EQ(readyVerdict("127.0.0.1:20242", down)
                  .rfind("[fail] connection: the connector at 127.0.0.1:20242 is not connected to "
                         "Cloudflare",
                         0),
              0u);
    EXPECT_EQ(connectorIdOf({true, true, 200, "{\"connectorId\":\"not-a-uuid\"}"}), "");
    EXPECT_EQ(readyVerdict("127.0.0.1:20243", {true, true, 404, ""}),
              "[fail] connection: the connector at 127.0.0.1:20243 answers /ready with HTTP status "
              "404, not as a connector does");
    EXPECT_EQ(readyVerdict("127.0.0.1:20244", {true, false, 0, ""}),
              "[fail] connection: the connector at 127.0.0.1:20244 answers /ready with no answer, "
              "not as a connector does");
}
