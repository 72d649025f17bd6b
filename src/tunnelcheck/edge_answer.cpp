/*
 * Builds the bytes of a websocket upgrade request and turns what comes back into an edgeAnswer,
 * which is then judged as one edgeVerdict. Raw bytes go through edgeAnswerComplete, which tells
 * whether enough has arrived, and then readEdgeAnswer, which splits head from body and hands the
 * pieces to noteEdgeHeader and noteEdgeBody. A caller that uses those two directly has to set
 * answered and status itself, since the verdict rests on them. Nothing is kept between calls: what
 * is learned lives in the caller's edgeAnswer. Reading a proxy setting stands apart from this
 * path.
 */
#include "tunnelcheck/edge_answer.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/decimal.h"
#include "common/utf.h"

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// What of a value a verdict may show: letters, digits and a few marks, at most limit of them;
// an answer is outside input, and a Ray ID or a path is all a reader needs of it.
// Hands each header line of an answer's head (after its status line, up to headEnd) to take as
// its name and untrimmed value, until take returns false; lines without a colon are passed over.
template <typename Take> void forEachHeader(std::string_view bytes, size_t headEnd, Take take) {
    // The caller must have found the blank line at headEnd first, so that both searches for a line
    // end succeed. The last header's line end is the one at headEnd itself, which moves at past
    // headEnd and ends the loop; a head with no headers never enters it.
    for (size_t at = bytes.find("\r\n") + 2; at < headEnd;) {
        const size_t end = bytes.find("\r\n", at);
        const std::string_view line = bytes.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            !take(line.substr(0, colon), line.substr(colon + 1))) {
            return;
        }
        at = end + 2;
    }
}

// Cuts at the first character that is not accepted instead of skipping it, so text from behind a
// stray mark is never joined on: with "-" as marks, "8f1-AMS <b>" gives "8f1-AMS". Bytes outside
// ASCII fail each range and end the value too.
std::string tame(std::string_view value, size_t limit, std::string_view marks) {
    std::string kept;
    for (const char c : value) {
        if (kept.size() == limit) {
            break;
        }
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && marks.find(c) == std::string_view::npos) {
            break;
        }
        kept += c;
    }
    return kept;
}

// The path of a Location value: an absolute address's part after its host, or a path as it
// stands; the query and fragment left off.
std::string pathOf(std::string_view location) {
    const size_t scheme = location.find("://");
    if (scheme != std::string_view::npos) {
        const size_t slash = location.find('/', scheme + 3);
        location = slash == std::string_view::npos ? std::string_view("/") : location.substr(slash);
    }
    location = location.substr(0, location.find_first_of("?#"));
    return tame(location, 200, "/-_.~%");
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

} // namespace

edgeVerdict edgeVerdictOf(const edgeAnswer& answer) {
    // The first row that matches decides: a challenge comes as a 403 too, and is no refusal of
    // the token.
    if (answer.status == 101) {
        return edgeVerdict::upgraded;
    }
    if (sameIgnoringAsciiCase(answer.mitigated, "challenge")) {
        return edgeVerdict::challenged;
    }
    if (answer.status == 401 || answer.status == 403) {
        return edgeVerdict::tokenRefused;
    }
    if (answer.status == 302 && startsWith(answer.locationPath, accessSignInPath)) {
        return edgeVerdict::signInPage;
    }
    // A 530 without a code still counts as a tunnel that is down, as the body may not have named
    // one; a 530 with some other code, such as 1016, falls through to otherStatus.
    if (answer.status == 530 && (answer.errorCode.empty() || answer.errorCode == "1033")) {
        return edgeVerdict::tunnelDown;
    }
    if (answer.status == 502 || answer.status == 504) {
        return edgeVerdict::originUnreachable;
    }
    return edgeVerdict::otherStatus;
}

// The answered test comes first because an unanswered edgeAnswer has status 0, which the table
// would turn into otherStatus and so into a verdict.
bool edgeAnswerDecides(const edgeAnswer& answer) {
    return answer.answered && edgeVerdictOf(answer) != edgeVerdict::upgraded;
}

std::string edgeAnswerLate() {
    return "no answer within " + secondsText(edgeAskLimitMs / 1000);
}

std::string edgeAnswerFacts(const edgeAnswer& answer) {
    std::string facts = "HTTP " + decimalText(answer.status);
    // The target is named for redirects only, as in "HTTP 302 to /cdn-cgi/access/login, no Ray
    // ID".
    if (answer.status >= 300 && answer.status < 400 && !answer.locationPath.empty()) {
        facts += " to " + answer.locationPath;
    }
    if (!answer.errorCode.empty()) {
        facts += ", Cloudflare error " + answer.errorCode;
    }
    facts += answer.rayId.empty() ? std::string(", no Ray ID") : ", Ray ID " + answer.rayId;
    return facts;
}

std::string edgeRequestText(std::string_view hostname, std::string_view clientId,
                            std::string_view clientSecret) {
    // A fixed key: the answer's accept value is not checked, as the connection ends with the
    // answer's head.
    std::string request = "GET / HTTP/1.1\r\nHost: ";
    request.append(hostname);
    request += "\r\nUser-Agent: ";
    request.append(edgeAskAgent);
    request += "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: a29ydmFuZS1lZGdlLWFzaw==\r\n"
               "Cf-Access-Client-Id: ";
    request.append(clientId);
    request += "\r\nCf-Access-Client-Secret: ";
    request.append(clientSecret);
    request += "\r\n\r\n";
    return request;
}

void noteEdgeHeader(std::string_view name, std::string_view value, edgeAnswer& answer) {
    // Trimming has to come before tame, which would stop at the space that usually follows the
    // colon and keep nothing. When a header comes twice, the later value replaces the earlier one.
    value = trimmed(value);
    if (sameIgnoringAsciiCase(name, "CF-Ray")) {
        answer.rayId = tame(value, 40, "-");
    } else if (sameIgnoringAsciiCase(name, "cf-mitigated")) {
        answer.mitigated = tame(value, 40, "-_");
    } else if (sameIgnoringAsciiCase(name, "Location")) {
        answer.locationPath = pathOf(value);
    }
}

void noteEdgeBody(std::string_view body, edgeAnswer& answer) {
    // Cloudflare's error pages say "error code: 1033" (plain text) or "Error 1033" (HTML).
    for (const std::string_view mark :
         {std::string_view("error code: "), std::string_view("Error ")}) {
        for (size_t at = body.find(mark); at != std::string_view::npos;
             at = body.find(mark, at + 1)) {
            // Asking for up to five characters and accepting exactly four digits refuses longer
            // runs: "1033<" gives "1033", while "10335" gives five characters and is passed over.
            // The search then goes on from the next place the mark occurs, and errorCode keeps its
            // value if no place fits.
            const std::string code = tame(body.substr(at + mark.size()), 5, "");
            if (code.size() == 4 && code.find_first_not_of("0123456789") == std::string::npos) {
                answer.errorCode = code;
                return;
            }
        }
    }
}

void readEdgeAnswer(std::string_view bytes, edgeAnswer& answer) {
    const size_t headEnd = bytes.find("\r\n\r\n");
    const size_t lineEnd = bytes.find("\r\n");
    if (headEnd == std::string_view::npos) {
        answer.failure = "the answer's head did not come whole";
        return;
    }
    // "HTTP/1.1 302 Found": the version, then three digits.
    const std::string_view statusLine = bytes.substr(0, lineEnd);
    // The length test must stay first, as it keeps the reads at 8 and 12 inside the line. In
    // "HTTP/1.1 302 Found" the spaces are at 8 and 12 and the digits at 9 to 11; a line that ends
    // right after the digits passes as well.
    const bool shaped = statusLine.size() >= 12 && startsWith(statusLine, "HTTP/1.") &&
                        statusLine[8] == ' ' && (statusLine.size() == 12 || statusLine[12] == ' ');
    // A misshapen line and digits that do not parse both become 0, so the one test below 100
    // catches them along with numbers too small to be a status.
    const std::uint32_t status =
        shaped ? parseDecimal(statusLine.substr(9, 3), 999).value_or(0) : 0;
    if (status < 100) {
        answer.failure = "the answer holds no HTTP status line";
        return;
    }
    answer.answered = true;
    answer.status = status;
    forEachHeader(bytes, headEnd, [&](std::string_view name, std::string_view value) {
        noteEdgeHeader(name, value, answer);
        return true;
    });
    // headEnd + 4 is at most the size of bytes, as the blank line was found there, so an answer
    // without a body gives an empty view.
    noteEdgeBody(bytes.substr(headEnd + 4, edgeBodyLimit), answer);
}

bool edgeAnswerComplete(const std::string& bytes) {
    const std::string_view text = bytes;
    const size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        return false;
    }
    // An upgrade has no body to wait for: after a 101 the connection carries websocket traffic, so
    // waiting for a length would only use up the time.
    if (text.compare(0, 7, "HTTP/1.") == 0 && text.size() >= 12 && text.substr(9, 3) == "101") {
        return true;
    }
    const size_t bodyAt = headEnd + 4;
    // Cannot wrap below zero, since the four bytes of the blank line are known to be in text.
    const size_t body = text.size() - bodyAt;
    if (body >= edgeBodyLimit) {
        return true;
    }
    // The first header that gives the body's length decides; with none, only the end does.
    bool complete = false;
    forEachHeader(text, headEnd, [&](std::string_view name, std::string_view value) {
        value = trimmed(value);
        if (sameIgnoringAsciiCase(name, "Content-Length")) {
            const std::optional<std::uint32_t> length = parseDecimal(value, 0xFFFFFFFFu);
            // A length that cannot be parsed counts as complete, so the reader does not wait for
            // an end it cannot work out. With a length of 20, 19 body bytes give false and 20 give
            // true; a length of 10000 is never reached here, because edgeBodyLimit has ended the
            // wait before.
            complete = !length || body >= *length;
            return false;
        }
        if (sameIgnoringAsciiCase(name, "Transfer-Encoding") &&
            sameIgnoringAsciiCase(value, "chunked")) {
            // The line end in front of the 0 is part of the search, so that a chunk size such as
            // 10 is not taken for the last chunk.
            complete = text.find("\r\n0\r\n\r\n", headEnd) != std::string_view::npos ||
                       text.compare(bodyAt, 5, "0\r\n\r\n") == 0;
            return false;
        }
        return true;
    });
    return complete;
}

// Three results are told apart: an unset or blank value leaves host and problem empty, a value
// that cannot be used sets problem alone, and a usable one sets host and port.
proxyAddress proxyFrom(std::string_view value) {
    proxyAddress proxy;
    value = trimmed(value);
    if (value.empty()) {
        return proxy;
    }
    std::string_view rest = value;
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        if (!sameIgnoringAsciiCase(rest.substr(0, scheme), "http")) {
            proxy.problem = "a proxy other than http:// (the check asks only through those)";
            return proxy;
        }
        rest.remove_prefix(scheme + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    if (rest.find('@') != std::string_view::npos) {
        proxy.problem = "a proxy with a user name (the check sends no proxy credentials)";
        return proxy;
    }
    std::string_view host = rest;
    std::optional<std::uint32_t> port = 80;
    // An IPv6 address holds colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:8080" gives host "::1" and port 8080, and "[::1]" keeps port 80. Without a closing
    // bracket the host comes out empty and is refused below; other text behind the bracket clears
    // the port, with the same result.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        host = rest.substr(1, close == std::string_view::npos ? 0 : close - 1);
        rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        if (!rest.empty()) {
            port = rest.front() == ':' ? parseDecimal(rest.substr(1), 65535) : std::nullopt;
        }
    } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = parseDecimal(rest.substr(colon + 1), 65535);
    }
    if (host.empty() || !port || *port == 0 ||
        host.find_first_of(" \t\r\n") != std::string_view::npos) {
        proxy.problem = "HTTPS_PROXY is not of the form http://HOST:PORT";
        return proxy;
    }
    proxy.host = std::string(host);
    // The cast loses nothing, as a port that was parsed had 65535 as its limit.
    proxy.port = static_cast<unsigned short>(*port);
    return proxy;
}
