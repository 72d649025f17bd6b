// What Cloudflare's answers to the checks' own question mean: the reading of an answer's head
// and body, the one table from answers to verdicts, when an answer has come whole, the proxy of
// HTTPS_PROXY, and the request itself. Built and run both under Wine and on the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnelcheck/edge_answer.h"

namespace {

struct answerRow {
    const char* name;
    std::string bytes;
    unsigned status;
    std::string ray;
    std::string locationPath;
    std::string errorCode;
    edgeVerdict verdict;
};

const char ray[] = "8f2a1b3c4d5e6f70-AMS";

TEST(EdgeAnswer, EachAnswerIsReadAndJudgedByTheOneTable) {
    const std::vector<answerRow> rows = {
        {"upgrade", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 101, "", "",
         "", edgeVerdict::upgraded},
        {"refused token",
         "HTTP/1.1 403 Forbidden\r\nCF-RAY: " + std::string(ray) + "\r\n\r\nForbidden", 403, ray,
         "", "", edgeVerdict::tokenRefused},
        {"unauthorized", "HTTP/1.1 401 Unauthorized\r\ncf-ray:  " + std::string(ray) + " \r\n\r\n",
         401, ray, "", "", edgeVerdict::tokenRefused},
        // A challenge comes as a 403 too, and is no refusal of the token.
        {"challenge",
         "HTTP/1.1 403 Forbidden\r\ncf-mitigated: challenge\r\nCF-Ray: " + std::string(ray) +
             "\r\n\r\n<html>Just a moment...</html>",
         403, ray, "", "", edgeVerdict::challenged},
        {"sign-in page, absolute Location",
         "HTTP/1.1 302 Found\r\nLocation: https://game.example/cdn-cgi/access/login/"
         "game.example?kid=abc&redirect_url=%2F\r\n\r\n",
         302, "", "/cdn-cgi/access/login/game.example", "", edgeVerdict::signInPage},
        {"sign-in page, a path alone",
         "HTTP/1.1 302 Found\r\nLocation: /cdn-cgi/access/login/x#top\r\n\r\n", 302, "",
         "/cdn-cgi/access/login/x", "", edgeVerdict::signInPage},
        // Only a 302 to the sign-in path is Access's (as the client itself tells them).
        {"a redirect elsewhere", "HTTP/1.1 302 Found\r\nLocation: https://other.example/\r\n\r\n",
         302, "", "/", "", edgeVerdict::otherStatus},
        {"a 301 to the sign-in path",
         "HTTP/1.1 301 Moved\r\nLocation: /cdn-cgi/access/login/x\r\n\r\n", 301, "",
         "/cdn-cgi/access/login/x", "", edgeVerdict::otherStatus},
        {"tunnel down, plain text", "HTTP/1.1 530 \r\nContent-Length: 16\r\n\r\nerror code: 1033",
         530, "", "", "1033", edgeVerdict::tunnelDown},
        {"tunnel down, HTML",
         "HTTP/1.1 530 Origin Unreachable\r\n\r\n<span>Error</span> <h1>Error 1033</h1>", 530, "",
         "", "1033", edgeVerdict::tunnelDown},
        {"530 without a code", "HTTP/1.1 530 \r\n\r\n", 530, "", "", "", edgeVerdict::tunnelDown},
        // Another code of a 530 is not the tunnel's: it is shown with its number.
        {"530 of another error", "HTTP/1.1 530 \r\n\r\nerror code: 1016", 530, "", "", "1016",
         edgeVerdict::otherStatus},
        {"bad gateway", "HTTP/1.1 502 Bad Gateway\r\n\r\n", 502, "", "", "",
         edgeVerdict::originUnreachable},
        {"gateway timeout", "HTTP/1.0 504 Gateway Timeout\r\n\r\n", 504, "", "", "",
         edgeVerdict::originUnreachable},
        {"another status", "HTTP/1.1 429 Too Many Requests\r\n\r\n", 429, "", "", "",
         edgeVerdict::otherStatus},
        {"a status line without a reason", "HTTP/1.1 200\r\n\r\n", 200, "", "", "",
         edgeVerdict::otherStatus},
    };
    for (const answerRow& row : rows) {
        edgeAnswer answer;
        readEdgeAnswer(row.bytes, answer);
        EXPECT_TRUE(answer.answered) << row.name;
        EXPECT_EQ(answer.status, row.status) << row.name;
        EXPECT_EQ(answer.rayId, row.ray) << row.name;
        EXPECT_EQ(answer.locationPath, row.locationPath) << row.name;
        EXPECT_EQ(answer.errorCode, row.errorCode) << row.name;
        EXPECT_EQ(edgeVerdictOf(answer), row.verdict) << row.name;
    }
}

TEST(EdgeAnswer, WhatIsNoWholeAnswerIsNone) {
    for (const std::string& bytes :
         {std::string(), std::string("HTTP/1.1 403 Forbidden\r\nCF-Ray: x"),
          std::string("SSH-2.0-OpenSSH_9.2\r\n\r\n"), std::string("HTTP/1.1 4O3 x\r\n\r\n"),
          std::string("HTTP/1.1 99 x\r\n\r\n"), std::string("HTTP/1.12403 x\r\n\r\n")}) {
        edgeAnswer answer;
        readEdgeAnswer(bytes, answer);
        EXPECT_FALSE(answer.answered) << bytes;
        EXPECT_FALSE(answer.failure.empty()) << bytes;
    }
}

// An answer is outside input: what a verdict quotes of it is cut to what a reader needs.
TEST(EdgeAnswer, TheFactsShownHoldNothingButTheAnswersOwnMarks) {
    edgeAnswer answer;
    readEdgeAnswer("HTTP/1.1 302 Found\r\nCF-Ray: 8f2a-AMS\x1b[31m; rm -rf\r\nLocation: "
                   "/cdn-cgi/access/login/<script>\r\n\r\n",
                   answer);
    EXPECT_EQ(answer.rayId, "8f2a-AMS");
    EXPECT_EQ(answer.locationPath, "/cdn-cgi/access/login/");
    EXPECT_EQ(edgeAnswerFacts(answer), "HTTP 302 to /cdn-cgi/access/login/, Ray ID 8f2a-AMS");

    edgeAnswer long_;
    readEdgeAnswer("HTTP/1.1 530 x\r\nCF-Ray: " + std::string(100, 'a') +
                       "\r\n\r\nerror code: 1033",
                   long_);
    EXPECT_EQ(long_.rayId, std::string(40, 'a'));
    EXPECT_EQ(edgeAnswerFacts(long_),
              "HTTP 530, Cloudflare error 1033, Ray ID " + std::string(40, 'a'));

    edgeAnswer noRay;
    readEdgeAnswer("HTTP/1.1 502 x\r\n\r\n", noRay);
    EXPECT_EQ(edgeAnswerFacts(noRay), "HTTP 502, no Ray ID");
}

TEST(EdgeAnswer, AnAnswerIsWholeOnceItsBodyIsThereAsFarAsItIsRead) {
    const std::string big(edgeBodyLimit, 'x');
    const struct {
        const char* name;
        std::string bytes;
        bool whole;
    } rows[] = {
        {"an upgrade's head", "HTTP/1.1 101 Switching Protocols\r\n\r\n", true},
        {"a head not yet whole", "HTTP/1.1 101 Switching Protocols\r\n", false},
        {"its length there", "HTTP/1.1 403 x\r\nContent-Length: 9\r\n\r\nForbidden", true},
        {"its length not yet there", "HTTP/1.1 403 x\r\ncontent-length: 10\r\n\r\nForbidden", false},
        {"an empty body", "HTTP/1.1 502 x\r\nContent-Length: 0\r\n\r\n", true},
        {"a chunked body ended", "HTTP/1.1 530 x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", true},
        {"a chunked body going on", "HTTP/1.1 530 x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", false},
        {"no length: to the end", "HTTP/1.1 530 x\r\n\r\nerror code: 1033", false},
        {"past the limit", "HTTP/1.1 530 x\r\nContent-Length: 999999\r\n\r\n" + big, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(edgeAnswerComplete(row.bytes), row.whole) << row.name;
    }
}

TEST(EdgeAnswer, TheProxyIsReadAsTheClientReadsHttpsProxy) {
    const struct {
        const char* value;
        std::string host;
        unsigned short port;
        bool problem;
    } rows[] = {
        {"", "", 0, false},
        {"  ", "", 0, false},
        {"http://proxy.corp:3128", "proxy.corp", 3128, false},
        {"HTTP://proxy.corp:3128/", "proxy.corp", 3128, false},
        {"proxy.corp:8080", "proxy.corp", 8080, false},
        {"http://proxy.corp", "proxy.corp", 80, false},
        {"http://[::1]:3128", "::1", 3128, false},
        {"http://10.0.0.1:0", "", 0, true},
        {"http://proxy:65536", "", 0, true},
        {"http://proxy:port", "", 0, true},
        {"socks5://proxy:1080", "", 0, true},
        {"https://proxy:443", "", 0, true},
        {"http://user:pass@proxy:3128", "", 0, true},
    };
    for (const auto& row : rows) {
        const proxyAddress proxy = proxyFrom(row.value);
        EXPECT_EQ(proxy.host, row.host) << row.value;
        EXPECT_EQ(proxy.port, row.port) << row.value;
        EXPECT_EQ(!proxy.problem.empty(), row.problem) << row.value;
    }
}

// The tunnel client's request: the upgrade, the token in its two headers and nowhere else.
TEST(EdgeAnswer, TheRequestIsTheClientsWithTheTokenInItsTwoHeaders) {
    const std::string request = edgeRequestText("game.example", "id-1.access", "sec-2");
    EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\nHost: game.example\r\n", 0), 0u) << request;
    for (const char* header : {"\r\nConnection: Upgrade\r\n", "\r\nUpgrade: websocket\r\n",
                               "\r\nSec-WebSocket-Version: 13\r\n",
                               "\r\nCf-Access-Client-Id: id-1.access\r\n",
                               "\r\nCf-Access-Client-Secret: sec-2\r\n\r\n"}) {
        EXPECT_NE(request.find(header), std::string::npos) << header;
    }
    EXPECT_EQ(request.find("id-1.access"), request.rfind("id-1.access"));
    EXPECT_EQ(request.find("sec-2"), request.rfind("sec-2"));
    EXPECT_EQ(request.size() - 4, request.find("\r\n\r\n"));
}

} // namespace
