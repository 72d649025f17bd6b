#include "check/report.h"

#include "common/decimal.h"

namespace {

std::string_view statusTag(checkStatus status) {
    switch (status) {
    case checkStatus::ok:
        return "[ok]";
    case checkStatus::warn:
        return "[warn]";
    case checkStatus::fail:
        return "[fail]";
    }
    return "[fail]";
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The value of key="..." in a log line, with the logger's backslash escapes undone.
std::optional<std::string> quotedField(std::string_view line, std::string_view key) {
    const std::string opening = std::string(key) + "=\"";
    const size_t at = line.find(opening);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string value;
    for (size_t i = at + opening.size(); i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value.push_back(line[++i]);
        } else if (line[i] == '"') {
            return value;
        } else {
            value.push_back(line[i]);
        }
    }
    return value; // a line cut short still names its reason
}

template <typename Visit> void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (!visit(text.substr(0, end))) {
            return;
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::string secondsText(unsigned seconds) {
    return decimalText(seconds) + " s";
}

std::string saying(const std::string& words) {
    return " (the tunnel client says: " + words + ")";
}

checkLine failed(const tunnelObservation& seen, std::string verdict, std::string todo) {
    return {checkStatus::fail, seen.hostname, std::move(verdict), std::move(todo)};
}

const char sendReport[] = "copy this report and send it to the operator";

hostnameJudgement errorVerdict(const tunnelObservation& seen, const std::string& error) {
    if (holds(error, "bad handshake") || holds(error, "failed to find Access application")) {
        return {hostnameOutcome::refused,
                failed(seen,
                       "refused by the service: it does not accept the access token in tunnel.env" +
                           saying(error),
                       "the token has been replaced; download the current package from the game's "
                       "web site and put its tunnel.env in the game folder")};
    }
    if (holds(error, "lookup ") && (holds(error, "no such host") || holds(error, "not found") ||
                                    holds(error, "getaddrinfo"))) {
        return {hostnameOutcome::nameDoesNotResolve,
                failed(seen, "the name " + seen.hostname + " does not resolve" + saying(error),
                       "check that this computer is online (open any web site); if it is, a "
                       "security or parental-control program or the network's name server blocks "
                       "the name: allow it, or " +
                           std::string(sendReport))};
    }
    if (holds(error, "x509") || holds(error, "certificate")) {
        return {
            hostnameOutcome::untrustedCertificate,
            failed(seen,
                   "the secure connection shows a certificate the tunnel client does not trust, "
                   "as when an antivirus program or a proxy inspects secure connections" +
                       saying(error),
                   "turn off the scanning of secure (HTTPS/SSL) connections in your antivirus "
                   "program, or exclude cloudflared.exe from it, or use a network without "
                   "such a proxy")};
    }
    if (holds(error, "dial tcp") || holds(error, "i/o timeout") || holds(error, "connectex")) {
        return {
            hostnameOutcome::noConnection,
            failed(seen, "no connection to the service (network or firewall)" + saying(error),
                   "check the internet connection, and allow cloudflared.exe to connect out "
                   "(port 443) in your firewall; a work, school or public network may block it")};
    }
    return {hostnameOutcome::clientCouldNotConnect,
            failed(seen, "the tunnel client could not connect" + saying(error), sendReport)};
}

// A verdict may end in the system's own reason, which brings its full stop with it.
std::string sentence(std::string text) {
    if (text.empty() || text.back() != '.') {
        text += '.';
    }
    return text;
}

} // namespace

std::string lineText(const checkLine& line) {
    std::string text =
        sentence(std::string(statusTag(line.status)) + " " + line.subject + ": " + line.verdict);
    if (!line.todo.empty()) {
        text += " What to do: " + sentence(line.todo);
    }
    return text;
}

std::string resultLine(const std::vector<checkLine>& lines) {
    for (const checkLine& line : lines) {
        if (line.status == checkStatus::fail) {
            return sentence("Result: fix this first: " + line.subject + ": " + line.todo);
        }
    }
    for (const checkLine& line : lines) {
        if (line.status == checkStatus::warn) {
            return "Result: nothing to fix found; read the [warn] lines above.";
        }
    }
    return "Result: all good: tunnel.env, cloudflared.exe and the connection to the game service "
           "work.";
}

std::string reportText(const std::vector<checkLine>& lines, std::string_view progress) {
    std::string text;
    for (const checkLine& line : lines) {
        text += lineText(line) + "\r\n";
    }
    return text + (progress.empty() ? resultLine(lines) : std::string(progress));
}

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "(hidden)");
        }
    }
    return text;
}

std::string firstLine(std::string_view output) {
    std::string found;
    forEachLine(output, [&](std::string_view line) {
        found = std::string(trimmed(line));
        return found.empty();
    });
    return found;
}

std::optional<std::string> clientErrorIn(std::string_view log) {
    std::optional<std::string> found;
    forEachLine(log, [&](std::string_view line) {
        const size_t level = line.find(" ERR ");
        if (level == std::string_view::npos) {
            return true;
        }
        found = quotedField(line, "error");
        if (!found) {
            found = std::string(trimmed(line.substr(level + 5)));
        }
        return false;
    });
    return found;
}

bool carriedConnectionIn(std::string_view log) {
    bool found = false;
    forEachLine(log, [&](std::string_view line) {
        found = holds(line, " DBG ") && holds(line, "copy: ");
        return !found;
    });
    return found;
}

bool listenerOpenIn(std::string_view log) {
    return holds(log, "Start Websocket listener");
}

std::string earlyExitTodo(std::string_view firstOutputLine, std::string_view underWine) {
    const bool noPrng = holds(firstOutputLine, "bcryptprimitives.dll");
    if (!underWine.empty()) {
        if (noPrng) {
            return "this Wine (" + std::string(underWine) +
                   ") lacks bcryptprimitives.dll, which this tunnel client needs; it comes with "
                   "Wine 9.0 and later: update Wine";
        }
        return "take cloudflared.exe from the package again; if it still ends at once, update "
               "Wine to 9.0 or later, or " +
               std::string(sendReport);
    }
    if (noPrng) {
        return "this tunnel client needs Windows 10 or later";
    }
    return "an antivirus program may be blocking it: look in its quarantine or log for "
           "cloudflared.exe, allow it, and take cloudflared.exe from the package again";
}

hostnameJudgement judgeHostname(const tunnelObservation& seen) {
    if (seen.exited && !seen.listened) {
        const std::string said = firstLine(seen.output);
        return {
            hostnameOutcome::clientEndedAtOnce,
            failed(seen,
                   "the tunnel client ended at once with exit code " + decimalText(seen.exitCode) +
                       (said.empty() ? std::string(" and printed nothing") : ": \"" + said + "\""),
                   earlyExitTodo(said, seen.underWine))};
    }
    if (const std::optional<std::string> error = clientErrorIn(seen.output)) {
        return errorVerdict(seen, *error);
    }
    if (!seen.listened) {
        return {hostnameOutcome::notListening,
                failed(seen,
                       "the tunnel client did not open its local address within " +
                           secondsText(seen.listenSeconds),
                       "an antivirus program or firewall may hold it back: allow cloudflared.exe, "
                       "or " +
                           std::string(sendReport))};
    }
    if (!seen.connected) {
        return {hostnameOutcome::localConnectionFailed,
                failed(seen, "no connection could be made to the tunnel client's local address",
                       "a firewall on this computer may block local connections: allow "
                       "cloudflared.exe and KorvaneCheck.exe")};
    }
    const bool carried = carriedConnectionIn(seen.output);
    if (seen.closedByClient) {
        if (carried) {
            return {hostnameOutcome::closedAfterAccept,
                    failed(seen, "the service accepted the connection but closed it at once",
                           "the game server may be down; try again later, or " +
                               std::string(sendReport))};
        }
        return {
            hostnameOutcome::closedUnexplained,
            failed(seen, "the tunnel client closed the connection without saying why", sendReport)};
    }
    if (carried || seen.answered) {
        return {hostnameOutcome::reached,
                {checkStatus::ok,
                 seen.hostname,
                 "reached the game service (the connection was accepted and held for " +
                     secondsText(seen.holdSeconds) + ")",
                 {}}};
    }
    return {hostnameOutcome::noAnswer,
            failed(seen,
                   "no answer from the service within " + secondsText(seen.holdSeconds) +
                       " (the network or a firewall may be swallowing the connection)",
                   "check the internet connection, and allow cloudflared.exe to connect out (port "
                   "443) in your firewall; try another network")};
}

checkLine hostnameVerdict(const tunnelObservation& seen) {
    return judgeHostname(seen).line;
}
