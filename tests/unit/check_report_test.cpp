// The check's verdicts on what the real tunnel client logged (its lines as seen under Wine, and
// Go's wording on Windows), the closing line and the report's text. Built and run both under
// Wine and on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/report.h"
#include "common/utf.h"

namespace {

const char listener[] = "2026-12-31T13:29:38Z INF Start Websocket listener host=127.0.0.1:51000\n";
// At debug level the client dumps the upgrade request, token headers included: the check must
// never pass any of it on.
const char requestDump[] = "2026-12-31T13:29:41Z DBG Websocket request: GET / HTTP/1.1\n"
                           "Host: game.pw.korvane.example\n"
                           "Cf-Access-Client-Id: dump-id-77\n"
                           "Cf-Access-Client-Secret: dump-secret-88\n"
                           "User-Agent: cloudflared/2026.8.2\n\n\n";
const char carried[] = "2026-12-31T13:29:44Z DBG downstream->upstream copy: read tcp "
                       "127.0.0.1:40507->127.0.0.2:443: use of closed network connection\n";

std::string errLine(const std::string& error) {
    return "2026-12-31T13:25:11Z ERR failed to connect to origin error=\"" + error +
           "\" originURL=https://game.pw.korvane.example\n";
}

tunnelObservation connectedRun(std::string log) {
    tunnelObservation seen;
    seen.hostname = "game.pw.korvane.example";
    seen.listened = true;
    seen.connected = true;
    seen.holdSeconds = 5;
    seen.listenSeconds = 6;
    seen.output = listener + std::string(requestDump) + log;
    return seen;
}

} // namespace

TEST(CheckReport, EachWayAConnectionEndsHasItsVerdict) {
    struct testCase {
        const char* name;
        tunnelObservation seen;
        checkStatus status;
        std::string verdictPart;
        std::string todoPart;
        hostnameOutcome outcome; // what both the player's and the operator's words come from
    };
    auto closed = [](tunnelObservation seen) {
        seen.closedByClient = true;
        return seen;
    };
    tunnelObservation earlyExit;
    earlyExit.hostname = "login.rf.korvane.example";
    earlyExit.exited = true;
    earlyExit.exitCode = 2;
    earlyExit.output =
        "\r\nfatal error: bcryptprimitives.dll not found\r\n\r\ngoroutine 1 [running]:\n";
    earlyExit.underWine = "Wine 8.0";
    tunnelObservation notListening = connectedRun("");
    notListening.listened = false;
    notListening.connected = false;
    notListening.output = "";
    tunnelObservation notConnected = connectedRun("");
    notConnected.connected = false;
    tunnelObservation answered = connectedRun("");
    answered.answered = true;
    tunnelObservation faultyToken = closed(connectedRun(errLine("websocket: bad handshake")));
    faultyToken.tokenFault = "line 2: a comment after the value is read as part of it";
    // Cloudflare's answer to the check's own question, where no client was started after it.
    auto cloudflareAnswered = [](const std::string& bytes) {
        tunnelObservation seen;
        seen.hostname = "game.pw.korvane.example";
        readEdgeAnswer(bytes, seen.edge);
        return seen;
    };
    tunnelObservation refusedFaultyToken =
        cloudflareAnswered("HTTP/1.1 403 Forbidden\r\nCF-Ray: r1-AMS\r\n\r\n");
    refusedFaultyToken.tokenFault = "line 2: it holds white space";
    tunnelObservation upgradedThenCarried = connectedRun(carried);
    readEdgeAnswer("HTTP/1.1 101 Switching Protocols\r\n\r\n", upgradedThenCarried.edge);
    tunnelObservation unansweredThenRefused =
        closed(connectedRun(errLine("websocket: bad handshake")));
    unansweredThenRefused.edge.failure = "no answer within 5 s";

    const testCase cases[] = {
        {"upgrade accepted and held", connectedRun(carried), checkStatus::ok,
         "reached the game service (the connection was accepted and held for 5 s)", "",
         hostnameOutcome::reached},
        {"bytes came back", answered, checkStatus::ok, "reached the game service", "",
         hostnameOutcome::reached},
        {"HTTP refusal", closed(connectedRun(errLine("websocket: bad handshake"))),
         checkStatus::fail,
         "refused by the service: it does not accept the access token in tunnel.env (the tunnel "
         "client says: websocket: bad handshake)",
         "download the current package", hostnameOutcome::refused},
        {"refusal of a token that no token of Cloudflare's can be", faultyToken, checkStatus::fail,
         "refused by the service: the token in tunnel.env is no token Cloudflare makes (line 2: "
         "a comment after the value is read as part of it)",
         "correct tunnel.env as its line above says", hostnameOutcome::refusedTokenNotCloudflares},
        {"Access login redirect",
         closed(connectedRun(
             errLine("failed to find Access application at https://game.pw.korvane.example"))),
         checkStatus::fail, "refused by the service", "tunnel.env", hostnameOutcome::refused},
        {"no name, Wine's words",
         closed(connectedRun(errLine("dial tcp: lookup game.pw.korvane.example: getaddrinfow: "
                                     "Nonauthoritative host not found."))),
         checkStatus::fail, "the name game.pw.korvane.example does not resolve",
         "check that this computer is online", hostnameOutcome::nameDoesNotResolve},
        {"no name, Windows' words",
         closed(connectedRun(errLine("dial tcp: lookup game.pw.korvane.example: no such host"))),
         checkStatus::fail, "does not resolve", "name server", hostnameOutcome::nameDoesNotResolve},
        {"no name, Go's resolver on Linux",
         closed(connectedRun(
             errLine("dial tcp: lookup game.pw.korvane.example on 10.0.0.1:53: no such host"))),
         checkStatus::fail, "does not resolve", "name server", hostnameOutcome::nameDoesNotResolve},
        // The name server cannot be asked: a lookup that fails there, not for want of the name.
        {"name server unreachable, Linux's words",
         closed(connectedRun(errLine("dial tcp: lookup game.pw.korvane.example on 127.0.0.53:53: "
                                     "dial udp 127.0.0.53:53: connect: network is unreachable"))),
         checkStatus::fail,
         "the name game.pw.korvane.example could not be looked up: this computer's name server "
         "(DNS) cannot be reached",
         "DNS server", hostnameOutcome::nameServerUnreachable},
        {"name server silent",
         closed(connectedRun(errLine("dial tcp: lookup game.pw.korvane.example on 10.0.0.1:53: "
                                     "read udp 10.0.0.7:40001->10.0.0.1:53: i/o timeout"))),
         checkStatus::fail, "name server (DNS) cannot be reached", "DNS server",
         hostnameOutcome::nameServerUnreachable},
        {"name server misbehaving",
         closed(connectedRun(errLine("dial tcp: lookup game.pw.korvane.example on 10.0.0.1:53: "
                                     "server misbehaving"))),
         checkStatus::fail, "name server (DNS) cannot be reached", "DNS server",
         hostnameOutcome::nameServerUnreachable},
        {"name server unreachable, Windows' words",
         closed(connectedRun(errLine(
             "dial tcp: lookup game.pw.korvane.example: getaddrinfow: This is usually a temporary "
             "error during hostname resolution and means that the local server did not receive "
             "a response from an authoritative server."))),
         checkStatus::fail, "name server (DNS) cannot be reached", "DNS server",
         hostnameOutcome::nameServerUnreachable},
        {"nothing on 443, Wine's words",
         closed(connectedRun(errLine("dial tcp 127.0.0.2:443: connectex: Connection refused."))),
         checkStatus::fail, "no connection to the service (network or firewall)", "firewall",
         hostnameOutcome::noConnection},
        {"nothing on 443, Windows' words",
         closed(connectedRun(
             errLine("dial tcp 104.18.0.1:443: connectex: No connection could be made because the "
                     "target machine actively refused it."))),
         checkStatus::fail, "no connection to the service", "port 443",
         hostnameOutcome::noConnection},
        {"dial timed out", closed(connectedRun(errLine("dial tcp 104.18.0.1:443: i/o timeout"))),
         checkStatus::fail, "no connection to the service", "firewall",
         hostnameOutcome::noConnection},
        {"untrusted certificate",
         closed(connectedRun(errLine("tls: failed to verify certificate: x509: certificate "
                                     "signed by unknown authority"))),
         checkStatus::fail,
         "a certificate the tunnel client does not trust, as when an antivirus program or a "
         "proxy inspects secure connections",
         "antivirus", hostnameOutcome::untrustedCertificate},
        {"anything else in the client's own words",
         closed(connectedRun(errLine("read: unexpected \\\"frame\\\" EOF"))), checkStatus::fail,
         "the tunnel client could not connect (the tunnel client says: read: unexpected "
         "\"frame\" EOF)",
         "send it to the operator", hostnameOutcome::clientCouldNotConnect},
        {"swallowed: held, never carried", connectedRun(""), checkStatus::fail,
         "no answer from the service within 5 s (the network or a firewall may be swallowing "
         "the connection)",
         "try another network", hostnameOutcome::noAnswer},
        {"carried, then closed at once", closed(connectedRun(carried)), checkStatus::fail,
         "the service accepted the connection but closed it at once", "game server may be down",
         hostnameOutcome::closedAfterAccept},
        {"closed without a word", closed(connectedRun("")), checkStatus::fail,
         "the tunnel client closed the connection without saying why", "operator",
         hostnameOutcome::closedUnexplained},
        {"client ended at once under Wine 8", earlyExit, checkStatus::fail,
         "the tunnel client ended at once with exit code 2: \"fatal error: "
         "bcryptprimitives.dll not found\"",
         "this Wine (Wine 8.0) lacks bcryptprimitives.dll, which this tunnel client needs; it "
         "comes with Wine 9.0 and later",
         hostnameOutcome::clientEndedAtOnce},
        {"no listener in time", notListening, checkStatus::fail,
         "did not open its local address within 6 s", "allow cloudflared.exe",
         hostnameOutcome::notListening},
        {"listener not reachable", notConnected, checkStatus::fail,
         "no connection could be made to the tunnel client's local address", "firewall",
         hostnameOutcome::localConnectionFailed},
        {"nothing on 443, Linux's words",
         closed(connectedRun(errLine("dial tcp 127.0.0.2:443: connect: connection refused"))),
         checkStatus::fail, "no connection to the service", "firewall",
         hostnameOutcome::noConnection},
        // What Cloudflare answered decides, with its Ray ID, where it was no upgrade.
        {"Access refused the token",
         cloudflareAnswered("HTTP/1.1 401 Unauthorized\r\nCF-Ray: r1-AMS\r\n\r\n"),
         checkStatus::fail,
         "refused by the service: it does not accept the access token in tunnel.env (Cloudflare "
         "answered HTTP 401, Ray ID r1-AMS)",
         "download the current package", hostnameOutcome::refused},
        {"Access refused a token no token of Cloudflare's can be", refusedFaultyToken,
         checkStatus::fail,
         "the token in tunnel.env is no token Cloudflare makes (line 2: it holds white space) "
         "(Cloudflare answered HTTP 403, Ray ID r1-AMS)",
         "correct tunnel.env", hostnameOutcome::refusedTokenNotCloudflares},
        {"Access's sign-in page",
         cloudflareAnswered("HTTP/1.1 302 Found\r\nLocation: https://game.pw.korvane.example/"
                            "cdn-cgi/access/login/game.pw.korvane.example?kid=1\r\nCF-Ray: "
                            "r2-AMS\r\n\r\n"),
         checkStatus::fail,
         "Cloudflare Access answers with its sign-in page instead of the game's connection: the "
         "service's Access policy does not let this token in (Cloudflare answered HTTP 302 to "
         "/cdn-cgi/access/login/game.pw.korvane.example, Ray ID r2-AMS)",
         "send it to the operator: the Access application's policy must be \"Service Auth\"",
         hostnameOutcome::signInPage},
        {"no connector of the tunnel runs",
         cloudflareAnswered("HTTP/1.1 530 \r\nCF-Ray: r3-AMS\r\n\r\nerror code: 1033"),
         checkStatus::fail,
         "the service's tunnel is down: Cloudflare reaches no running connector for "
         "game.pw.korvane.example (Cloudflare answered HTTP 530, Cloudflare error 1033, Ray ID "
         "r3-AMS)",
         "nothing on this computer is at fault; try again later", hostnameOutcome::tunnelDown},
        {"the origin out of reach", cloudflareAnswered("HTTP/1.1 504 Gateway Timeout\r\n\r\n"),
         checkStatus::fail,
         "the service's tunnel runs but cannot reach the game server (Cloudflare answered HTTP "
         "504, no Ray ID)",
         "the game server may be down", hostnameOutcome::originUnreachable},
        {"a security challenge",
         cloudflareAnswered("HTTP/1.1 403 Forbidden\r\ncf-mitigated: challenge\r\nCF-Ray: "
                            "r4-AMS\r\n\r\n"),
         checkStatus::fail,
         "Cloudflare's security check stops the tunnel client, which can never pass such a "
         "challenge (Cloudflare answered HTTP 403, Ray ID r4-AMS)",
         "Bot Fight Mode", hostnameOutcome::challenged},
        {"another answer", cloudflareAnswered("HTTP/1.1 429 Too Many\r\nCF-Ray: r5-AMS\r\n\r\n"),
         checkStatus::fail,
         "Cloudflare answered with something other than the game's connection (Cloudflare "
         "answered HTTP 429, Ray ID r5-AMS)",
         "send it to the operator", hostnameOutcome::otherAnswer},
        {"upgraded: the client's connection decides", upgradedThenCarried, checkStatus::ok,
         "reached the game service", "", hostnameOutcome::reached},
        {"no answer from Cloudflare: the client's words decide", unansweredThenRefused,
         checkStatus::fail, "(the tunnel client says: websocket: bad handshake)",
         "download the current package", hostnameOutcome::refused},
        // Wherever the client's log shows them, its words for a sign-in mean that page too.
        {"the client's browser words",
         closed(connectedRun("A browser window should have opened at the following URL:\n\n"
                             "https://game.pw.korvane.example/cdn-cgi/access/cli?token=x\n" +
                             errLine("websocket: bad handshake"))),
         checkStatus::fail, "sign-in page instead of the game's connection", "\"Service Auth\"",
         hostnameOutcome::signInPage},
        {"the client's other browser words",
         closed(connectedRun("Please open the following URL and log in with your Cloudflare "
                             "account:\n\nhttps://x/\n")),
         checkStatus::fail, "sign-in page", "operator", hostnameOutcome::signInPage},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.name);
        const hostnameJudgement judged = judgeHostname(c.seen);
        const checkLine& line = judged.line;
        EXPECT_EQ(judged.outcome, c.outcome);
        EXPECT_EQ(line.status == checkStatus::ok, c.outcome == hostnameOutcome::reached);
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.subject, c.seen.hostname);
        EXPECT_NE(line.verdict.find(c.verdictPart), std::string::npos) << line.verdict;
        if (c.status == checkStatus::ok) {
            EXPECT_EQ(line.todo, "");
        } else {
            EXPECT_NE(line.todo.find(c.todoPart), std::string::npos) << line.todo;
        }
        const std::string text = lineText(line);
        EXPECT_EQ(text.find("dump-id-77"), std::string::npos) << text;
        EXPECT_EQ(text.find("dump-secret-88"), std::string::npos) << text;
    }
}

// The client words a system error as Windows does, in the system's own language where Windows
// has no English messages (Wine translates none of the name-resolution ones): the system's
// words for the table's codes count as the English ones do, and only for their own codes.
TEST(CheckReport, TheSystemsOwnWordsForAnErrorGetItsVerdict) {
    const std::string tryAgainEs =
        "Éste es normalmente un error temporal durante la resolución de nombres de host y "
        "significa que el servidor local no recibió una respuesta de un servidor autorizado.";
    const std::string tryAgainPt =
        "Normalmente, este é um erro temporário durante a resolução do nome do host e significa "
        "que o servidor local não recebeu uma resposta de um servidor autorizado.";
    const std::string tryAgainId =
        "Ini biasanya merupakan kesalahan sementara selama resolusi nama host dan berarti server "
        "lokal tidak menerima respons dari server otoritatif.";
    const std::string tryAgainRu = "Обычно это временная ошибка, возникающая при разрешении "
                                   "имени узла и означающая, что локальный сервер не получил "
                                   "ответа от заслуживающего доверия сервера.";
    const std::string resetEs =
        "Se ha forzado la interrupción de una conexión existente por el host remoto.";
    const auto lookup = [](const std::string& words) {
        return "dial tcp: lookup game.pw.korvane.example: getaddrinfow: " + words;
    };
    const std::string reset = "read tcp 10.0.0.7:50123->104.18.0.1:443: wsarecv: " + resetEs;
    const struct {
        std::string error;
        hostnameOutcome without; // with no system words known
        hostnameOutcome with;    // with this system's words
    } rows[] = {
        // Without the words, a lookup's getaddrinfow error reads as a name that does not exist.
        {lookup(tryAgainEs), hostnameOutcome::nameDoesNotResolve,
         hostnameOutcome::nameServerUnreachable},
        {lookup(tryAgainPt), hostnameOutcome::nameDoesNotResolve,
         hostnameOutcome::nameServerUnreachable},
        {lookup(tryAgainId), hostnameOutcome::nameDoesNotResolve,
         hostnameOutcome::nameServerUnreachable},
        {lookup(tryAgainRu), hostnameOutcome::nameDoesNotResolve,
         hostnameOutcome::nameServerUnreachable},
        {reset, hostnameOutcome::clientCouldNotConnect, hostnameOutcome::connectionReset},
        // Go quotes the words without their full stop where more follows.
        {reset.substr(0, reset.size() - 1) + ": closed", hostnameOutcome::clientCouldNotConnect,
         hostnameOutcome::connectionReset},
        // A code's words count for its own row only: a reset's words in a lookup are no
        // name server's failure.
        {lookup(resetEs), hostnameOutcome::nameDoesNotResolve, hostnameOutcome::nameDoesNotResolve},
        // English words stay as they are, with or without the system's.
        {"read tcp 1.2.3.4:5->6.7.8.9:443: wsarecv: An existing connection was forcibly closed "
         "by the remote host.",
         hostnameOutcome::connectionReset, hostnameOutcome::connectionReset},
        {"read tcp 1.2.3.4:5->6.7.8.9:443: read: connection reset by peer",
         hostnameOutcome::connectionReset, hostnameOutcome::connectionReset},
        {"dial tcp: lookup game.pw.korvane.example: no such host",
         hostnameOutcome::nameDoesNotResolve, hostnameOutcome::nameDoesNotResolve},
    };
    const std::vector<unsigned long> codes = systemErrorCodesJudged();
    for (const unsigned long code : {10054ul, 11002ul}) {
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    }
    for (const auto& row : rows) {
        useSystemErrorWords({});
        EXPECT_EQ(outcomeOfClientError(row.error), row.without) << row.error;
        useSystemErrorWords({{11002, tryAgainEs},
                             {11002, tryAgainPt},
                             {11002, tryAgainId},
                             {11002, tryAgainRu},
                             {10054, resetEs},
                             // Too short to tell anything apart: never used.
                             {10060, "Error."}});
        EXPECT_EQ(outcomeOfClientError(row.error), row.with) << row.error;
    }
    useSystemErrorWords({{10060, "Error."}});
    EXPECT_EQ(outcomeOfClientError("read tcp: Error. again"),
              hostnameOutcome::clientCouldNotConnect);
    useSystemErrorWords({});
}

TEST(CheckReport, OnlyTheFirstErrorLineCounts) {
    const std::string log = std::string(listener) +
                            "2026-12-31T13:25:11Z INF error=\"not this\"\n" +
                            errLine("websocket: bad handshake") +
                            errLine("dial tcp 127.0.0.2:443: connectex: Connection refused.");
    EXPECT_EQ(clientErrorIn(log), "websocket: bad handshake");
    EXPECT_EQ(clientErrorIn(std::string(listener) + requestDump + carried), std::nullopt);
    // An ERR line without an error field is given from its message on; one cut short keeps
    // what it has.
    EXPECT_EQ(clientErrorIn("2026-12-31T13:25:11Z ERR listener failed\n"), "listener failed");
    EXPECT_EQ(clientErrorIn("t ERR x error=\"cut sho"), "cut sho");
    EXPECT_TRUE(listenerOpenIn(listener));
    EXPECT_FALSE(listenerOpenIn(requestDump));
    EXPECT_TRUE(carriedConnectionIn(std::string(requestDump) + carried));
    // "copy" in the request dump or at info level is no sign of a carried connection.
    EXPECT_FALSE(carriedConnectionIn(std::string(requestDump) + "Host: copy: x\n"));
    EXPECT_FALSE(carriedConnectionIn("2026-12-31T13:29:44Z INF copy: done\n"));
}

TEST(CheckReport, EarlyExitAdviceNamesTheKnownCauses) {
    struct testCase {
        const char* name;
        std::string said;
        std::string wine;
        std::string part;
    };
    const testCase cases[] = {
        {"Wine 8 without the DLL", "fatal error: bcryptprimitives.dll not found", "Wine 8.0",
         "Wine 9.0 and later"},
        {"other end under Wine", "exit status 1", "Wine 8.0", "update Wine to 9.0 or later"},
        {"Windows without the DLL", "fatal error: bcryptprimitives.dll not found", "",
         "Windows 10 or later"},
        {"Windows, anything else", "", "", "an antivirus program may be blocking it"},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(earlyExitTodo(c.said, c.wine).find(c.part), std::string::npos)
            << earlyExitTodo(c.said, c.wine);
    }
}

TEST(CheckReport, ResultLineNamesTheFirstFailure) {
    const checkLine ok{checkStatus::ok, "tunnel.env", "fine", ""};
    const checkLine warn{checkStatus::warn, "127.0.0.1:29000", "in use now", "close it"};
    const checkLine first{checkStatus::fail, "cloudflared.exe", "missing", "put it back"};
    const checkLine second{checkStatus::fail, "game.pw.korvane.example", "refused", "new token"};
    EXPECT_EQ(resultLine({ok, warn, first, second}),
              "Result: fix this first: cloudflared.exe: put it back.");
    EXPECT_EQ(resultLine({ok, warn}), "Result: nothing to fix found; read the [warn] lines above.");
    EXPECT_EQ(resultLine({ok}), "Result: all good: tunnel.env, cloudflared.exe and the "
                                "connection to the game service work.");

    EXPECT_EQ(lineText(ok), "[ok] tunnel.env: fine.");
    EXPECT_EQ(lineText(warn), "[warn] 127.0.0.1:29000: in use now. What to do: close it.");
    EXPECT_EQ(lineText(first), "[fail] cloudflared.exe: missing. What to do: put it back.");
    // The system's reasons end in a full stop of their own; no line ends in two.
    const checkLine reason{checkStatus::fail, "cloudflared.exe",
                           "cannot be read: open C:\\Games\\cloudflared.exe: File not found.",
                           "put it back."};
    EXPECT_EQ(lineText(reason), "[fail] cloudflared.exe: cannot be read: open "
                                "C:\\Games\\cloudflared.exe: File not found. What to do: put it "
                                "back.");
    EXPECT_EQ(resultLine({reason}), "Result: fix this first: cloudflared.exe: put it back.");

    // While checks run the last line is the progress line; once done, the result.
    EXPECT_EQ(reportText({ok}, "Checking cloudflared.exe..."),
              "[ok] tunnel.env: fine.\r\nChecking cloudflared.exe...");
    EXPECT_EQ(reportText({}, "Checking tunnel.env..."), "Checking tunnel.env...");
    EXPECT_EQ(reportText({ok, first}, ""),
              "[ok] tunnel.env: fine.\r\n[fail] cloudflared.exe: missing. What to do: put it "
              "back.\r\nResult: fix this first: cloudflared.exe: put it back.");
}

TEST(CheckReport, EveryValueHiddenWhateverTheOverlapOrTheLineBreaks) {
    struct testCase {
        const char* name;
        std::string text;
        std::vector<std::string> secrets; // as the check passes them: client id, then secret
        std::string hidden;
    };
    using namespace std::string_literals;
    const testCase cases[] = {
        {"each occurrence of each value",
         "a id-1 b sec-2 id-1",
         {"id-1", "sec-2", ""},
         "a (hidden) b (hidden) (hidden)"},
        {"side by side stay two", "xx", {"x"}, "(hidden)(hidden)"},
        {"the id begins the secret",
         "x abc-def y abc",
         {"abc", "abc-def"},
         "x (hidden) y (hidden)"},
        {"the secret begins the id",
         "id=abc-def secret=abc",
         {"abc-def", "abc"},
         "id=(hidden) secret=(hidden)"},
        {"the id inside the secret", "s=ab-cde-fg", {"cde", "ab-cde-fg"}, "s=(hidden)"},
        {"the secret inside the id",
         "i=zz-sec-zz s=sec",
         {"zz-sec-zz", "sec"},
         "i=(hidden) s=(hidden)"},
        {"the id's end is the secret's start", "abcdef", {"abcd", "cdef"}, "(hidden)"},
        {"overlapping occurrences of one value", "k ababab k", {"abab"}, "k (hidden) k"},
        {"split across two lines",
         "ends with sec\nret-tail and more\n",
         {"secret-tail"},
         "ends with (hidden) and more\n"},
        {"split by CRLF and an indented second line",
         "Secret: sec\r\n        ret-tail\r\n",
         {"secret-tail"},
         "Secret: (hidden)\r\n"},
        {"in UTF-16", "s\0e\0c\0-\0t\0a\0i\0l\0\n\0"s, {"sec-tail"}, "(hidden)\0\n\0"s},
        {"with a logger's escapes",
         "error=\"token ab\\\"cd\"",
         {"ab\"cd"},
         "error=\"token (hidden)\""},
        {"an output that ends partway through",
         "Cf-Access-Client-Secret: secr",
         {"secret"},
         "Cf-Access-Client-Secret: (hidden)"},
        {"ends partway, then a line break",
         "Cf-Access-Client-Secret: secr\r\n",
         {"secret"},
         "Cf-Access-Client-Secret: (hidden)\r\n"},
        {"three bytes of a value at the end are left",
         "client ends at once\n",
         {"e2e-client-3", "nce-more"},
         "client ends at once\n"},
        {"the start of a value elsewhere is no value", "a secre b", {"secret"}, "a secre b"},
        {"empty and blank values hide nothing", "a b\n", {"", " \n"}, "a b\n"},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withoutSecrets(c.text, c.secrets), c.hidden);
    }
}

TEST(CheckReport, ShownOutputIsPrintableTextCutToItsLimit) {
    using namespace std::string_literals;
    const std::string mark = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string output;
        std::string shown;
    } cases[] = {
        {"plain text as it is", "cloudflared version 2026.8.2 (built 2026-08-02)",
         "cloudflared version 2026.8.2 (built 2026-08-02)"},
        {"other scripts as they are",
         "d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
         "d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"a NUL", "before\0after"s, "before" + mark + "after"},
        {"UTF-16", "o\0k\0"s, "o" + mark + "k" + mark},
        {"line breaks and tabs", "a\r\nb\tc", "a" + mark + mark + "b" + mark + "c"},
        {"a terminal's escape", "\x1B[2Jred", mark + "[2Jred"},
        {"DEL and C1 controls",
         "a\x7F"
         "b\xC2\x85",
         "a" + mark + "b" + mark},
        {"bytes that are not UTF-8",
         "\xFF\xFE"
         "a\xC0\xAF"
         "b\xE6\x97",
         mark + mark + "a" + mark + mark + "b" + mark + mark},
        {"a surrogate written in three bytes",
         "a\xED\xA0\x80"
         "b",
         "a" + mark + "b"},
        {"text turned around",
         "abc\xE2\x80\xAE"
         "fed",
         "abc" + mark + "fed"},
        {"invisible characters",
         "a\xE2\x80\x8B"
         "b\xEF\xBB\xBF"
         "c\xEF\xBF\xBF",
         "a" + mark + "b" + mark + "c" + mark},
        {"exactly at the limit", std::string(shownOutputLimit, 'x'),
         std::string(shownOutputLimit, 'x')},
        {"one byte over", std::string(shownOutputLimit + 1, 'x'),
         std::string(shownOutputLimit - 3, 'x') + "..."},
        {"a cut never splits a character", std::string(shownOutputLimit, 'x') + "\xC3\xA9",
         std::string(shownOutputLimit - 3, 'x') + "..."},
        {"marks count towards the limit", std::string(200, '\0'),
         [&] {
             std::string shown;
             for (size_t i = 0; i < (shownOutputLimit - 3) / 3; ++i) {
                 shown += mark;
             }
             return shown + "...";
         }()},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownOutput(c.output), c.shown);
        EXPECT_LE(shownOutput(c.output).size(), shownOutputLimit);
    }
    // A character of two bytes just before the limit is kept whole or not at all.
    const std::string accents = std::string(shownOutputLimit - 5, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    EXPECT_EQ(shownOutput(accents), std::string(shownOutputLimit - 5, 'x') + "\xC3\xA9...");
}

TEST(CheckReport, WhatTheClientPrintsIsQuotedCleanedOfTheTokenAndCut) {
    using namespace std::string_literals;
    const std::string mark = "\xEF\xBF\xBD";
    auto endedAtOnce = [](std::string output, std::vector<std::string> secrets = {}) {
        tunnelObservation seen;
        seen.hostname = "game.pw.korvane.example";
        seen.exited = true;
        seen.exitCode = 3;
        seen.output = std::move(output);
        seen.secrets = std::move(secrets);
        return seen;
    };
    auto refusedWith = [](const std::string& error, std::vector<std::string> secrets = {}) {
        tunnelObservation seen = connectedRun(errLine(error));
        seen.closedByClient = true;
        seen.secrets = std::move(secrets);
        return seen;
    };
    const std::string longLine = std::string(keptOutputLimit, 'y') + "\n";
    const struct {
        const char* name;
        tunnelObservation seen;
        std::string verdict; // the whole verdict
    } cases[] = {
        {"a first line in UTF-16", endedAtOnce("n\0o\0\r\0\n\0"s),
         "the tunnel client ended at once with exit code 3: \"n" + mark + "o" + mark + mark + mark +
             "\""},
        {"a NUL and an escape in the first line", endedAtOnce("a\0b\x1B[0m\nsecond\n"s),
         "the tunnel client ended at once with exit code 3: \"a" + mark + "b" + mark + "[0m\""},
        {"megabytes on one line", endedAtOnce(longLine + longLine),
         "the tunnel client ended at once with exit code 3: \"" +
             std::string(shownOutputLimit - 3, 'y') + "...\""},
        {"the token split across the first two lines",
         endedAtOnce("stand-in: token e2e-sec\nret-8 tail\n", {"e2e-client-3", "e2e-secret-8"}),
         "the tunnel client ended at once with exit code 3: \"stand-in: token (hidden) tail\""},
        {"the token where the quote is cut",
         endedAtOnce(std::string(shownOutputLimit - 5, 'z') + "e2e-secret-8\n",
                     {"e2e-client-3", "e2e-secret-8"}),
         "the tunnel client ended at once with exit code 3: \"" +
             std::string(shownOutputLimit - 5, 'z') + "(h...\""},
        {"control bytes in the error field", refusedWith("bad\x1B[2Jthing\x07"),
         "the tunnel client could not connect (the tunnel client says: bad" + mark + "[2Jthing" +
             mark + ")"},
        {"a huge error field", refusedWith(std::string(100000, 'e')),
         "the tunnel client could not connect (the tunnel client says: " +
             std::string(shownOutputLimit - 3, 'e') + "...)"},
        {"the token's overlapping values in the error field",
         refusedWith("websocket: bad handshake for abc-def", {"abc", "abc-def"}),
         "refused by the service: it does not accept the access token in tunnel.env (the tunnel "
         "client says: websocket: bad handshake for (hidden))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeHostname(c.seen).line.verdict, c.verdict);
    }
}

TEST(CheckReport, TheReportStaysWholeWhateverItsLinesHold) {
    using namespace std::string_literals;
    const std::vector<checkLine> lines = {
        {checkStatus::ok, "tunnel.env", "fine", ""},
        {checkStatus::fail, "cloudflared.exe", "says \"a\0b\r\nc\rd\ne\"\xFF"s, "put\0it back"s},
    };
    for (const std::string& progress : {""s, "Checking\0 x..."s}) {
        SCOPED_TRACE(progress.empty() ? "done" : "while checking");
        const std::string text = reportText(lines, progress);
        EXPECT_TRUE(toUtf16(text).has_value()) << "the window could not show it";
        size_t breaks = 0;
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            EXPECT_EQ(text[at - 1], '\r');
            ++breaks;
        }
        EXPECT_EQ(breaks, lines.size()) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), static_cast<long>(lines.size()));
        const std::string last = text.substr(text.rfind('\n') + 1);
        EXPECT_EQ(last.rfind(progress.empty() ? "Result: fix this first: cloudflared.exe: put"
                                              : "Checking",
                             0),
                  0u)
            << last;
    }
}

TEST(CheckReport, FirstLines) {
    EXPECT_EQ(firstLine("\r\n  \n\t cloudflared version 2026.8.2 \r\nmore"),
              "cloudflared version 2026.8.2");
    EXPECT_EQ(firstLine(" \n\r\n"), "");
}

// The tunnel client reads HTTPS_PROXY alone: named when set; Windows' own proxy only where the
// client went straight out and got no connection.
TEST(CheckReport, TheProxyLineSaysWhichWayTheClientsGo) {
    const struct {
        const char* name;
        proxyFacts facts;
        std::string line; // empty: no line
    } rows[] = {
        {"none", {}, ""},
        {"HTTPS_PROXY",
         {"http://proxy.corp:3128", "", false, true},
         "[ok] proxy: the tunnel clients go through the proxy HTTPS_PROXY names "
         "(proxy.corp:3128)."},
        {"HTTPS_PROXY beside Windows' own",
         {"proxy.corp:8080", "other:1", true, true},
         "[ok] proxy: the tunnel clients go through the proxy HTTPS_PROXY names "
         "(proxy.corp:8080)."},
        {"HTTPS_PROXY the check does not take",
         {"socks5://proxy:1080", "", false, false},
         "[warn] proxy: HTTPS_PROXY is set, but a proxy other than http:// (the check asks only "
         "through those); the tunnel client goes through it as Go reads it."},
        {"Windows' proxy, everything reached", {"", "proxy.corp:3128", false, false}, ""},
        {"Windows' proxy, no connection",
         {"", "proxy.corp:3128", false, true},
         "[warn] proxy: Windows is set to use the proxy proxy.corp:3128, which the tunnel client "
         "does not read: it goes straight out, and got no connection. What to do: where this "
         "network lets programs out only through that proxy, give it to the tunnel client: run "
         "\"setx HTTPS_PROXY http://proxy.corp:3128\" in a Command Prompt, then start the "
         "launcher again (its tunnel clients take the setting from it)."},
        {"Windows' configuration script, no connection",
         {"", "", true, true},
         "[warn] proxy: Windows is set to use a proxy configuration script, which the tunnel "
         "client does not read: it goes straight out, and got no connection. What to do: where "
         "this network lets programs out only through that proxy, give it to the tunnel client: "
         "ask the network's administrator for the proxy's address, run \"setx HTTPS_PROXY "
         "http://ADDRESS:PORT\" with it in a Command Prompt, then start the launcher again."},
    };
    for (const auto& row : rows) {
        const std::optional<checkLine> line = proxyLine(row.facts);
        EXPECT_EQ(line ? lineText(*line) : std::string(), row.line) << row.name;
    }
}
