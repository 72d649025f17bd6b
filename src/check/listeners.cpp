#include "check/listeners.h"

#include <algorithm>

#include "common/decimal.h"
#include "common/path.h"
#include "launch/envname.h"

namespace {

const char endOldClientsTodo[] =
    "end the old tunnel clients (the button below) and press \"Play Game\" again";
const char otherProgramTodo[] = "if the game cannot reach its server, close that program (or "
                                "restart the computer) and start the game from the launcher";

std::string whoListens(const listenerFacts& facts) {
    const std::string started = facts.startedAt.empty() ? "" : " (started " + facts.startedAt + ")";
    switch (facts.kind) {
    case listenerKind::folderClient:
        if (facts.ownerKnown) {
            return "in use by a tunnel client of this folder" + started;
        }
        return "in use; the check cannot tell which program listens here, but a tunnel client of "
               "this folder runs for it" +
               started;
    case listenerKind::otherFolderClient:
        if (facts.ownerKnown) {
            return "in use by the tunnel client " + facts.program + " of another folder" + started;
        }
        return "in use; the check cannot tell which program listens here, but the tunnel client " +
               facts.program + " of another folder runs for it (its command line names " +
               facts.address + ")" + started;
    case listenerKind::otherProgram:
        return "in use by another program" +
               (facts.program.empty() ? std::string() : " (" + facts.program + ")");
    case listenerKind::unknown:
    case listenerKind::none:
        break;
    }
    return "in use; the check cannot tell which program listens here, and no tunnel client runs "
           "for it";
}

std::string throughText(const listenerFacts& facts) {
    switch (facts.through) {
    case throughResult::held:
        return "the game's connection through it was held for " + decimalText(facts.holdSeconds) +
               " s";
    case throughResult::closedAtOnce:
        return "the game's connection through it was closed at once";
    case throughResult::notAccepted:
        return "it did not accept the game's connection";
    }
    return {};
}

// Who the old client is, as the failure names it.
std::string oldClientText(const listenerFacts& facts) {
    if (facts.kind == listenerKind::otherFolderClient) {
        return facts.ownerKnown
                   ? "the tunnel client " + facts.program + " of another folder, running here,"
                   : "the check cannot tell which program listens here; the tunnel client " +
                         facts.program + " of another folder, running for it,";
    }
    return facts.ownerKnown ? std::string("the tunnel client already running here")
                            : std::string("the check cannot tell which program listens here; "
                                          "the tunnel client of this folder running for it");
}

addressJudgement clientVerdict(const listenerFacts& facts) {
    const std::string who = whoListens(facts);
    const std::string through = throughText(facts);
    switch (facts.own) {
    case ownClientResult::notReached:
        // The cause lies elsewhere: the hostname's own line names it.
        return {{checkStatus::warn,
                 facts.address,
                 who + "; " + through + "; the check's own tunnel client did not reach " +
                     facts.hostname + " either (see the line about it)",
                 {}},
                false};
    case ownClientResult::notChecked:
        return {{checkStatus::warn,
                 facts.address,
                 who + "; " + through +
                     "; the check could not try a tunnel client of its own to compare (see above)",
                 {}},
                false};
    case ownClientResult::reached:
        break;
    }
    if (facts.through == throughResult::held) {
        return {{checkStatus::ok,
                 facts.address,
                 who + "; " + through + ": it reaches the game service",
                 {}},
                false};
    }
    std::string verdict = oldClientText(facts);
    verdict += " does not reach the game service while one started with this tunnel.env does (" +
               through + "), so it carries an older token or network";
    if (facts.startedBeforeEnvChange) {
        verdict += "; it was started at " + facts.startedAt +
                   ", before tunnel.env was last changed at " + facts.envChangedAt;
    } else if (!facts.startedAt.empty()) {
        verdict += "; it was started at " + facts.startedAt;
    }
    return {{checkStatus::fail, facts.address, verdict, endOldClientsTodo}, true};
}

// value in decimal with at least digits digits.
std::string padded(unsigned value, size_t digits) {
    std::string text = decimalText(value);
    return std::string(digits > text.size() ? digits - text.size() : 0, '0') + text;
}

std::string_view withoutVerbatimPrefix(std::string_view path) {
    for (const std::string_view prefix : {"\\\\?\\", "\\??\\", "//?/"}) {
        if (path.substr(0, prefix.size()) == prefix) {
            return path.substr(prefix.size());
        }
    }
    return path;
}

} // namespace

addressJudgement judgeAddress(const listenerFacts& facts) {
    switch (facts.kind) {
    case listenerKind::none:
        if (!facts.listenRefused.empty()) {
            return {{checkStatus::fail, facts.address,
                     "free, but Windows does not let a program listen on it, so the launcher's "
                     "tunnel client cannot serve it and the launcher says \"Tunnel timed out\" "
                     "(the system says: " +
                         shownOutput(facts.listenRefused) + ")",
                     "open a Command Prompt and run \"netsh interface ipv4 show excludedportrange "
                     "protocol=tcp\": a range that holds this port is reserved (Hyper-V, WSL or "
                     "Docker reserve such ranges); restarting Windows, or running \"net stop "
                     "winnat\" and then \"net start winnat\" as administrator, usually frees it; "
                     "otherwise copy this report and send it to the operator"},
                    false};
        }
        return {{checkStatus::ok,
                 facts.address,
                 "free; the launcher starts its tunnel client there",
                 {}},
                false};
    case listenerKind::folderClient:
    case listenerKind::otherFolderClient:
        return clientVerdict(facts);
    case listenerKind::otherProgram:
    case listenerKind::unknown:
        break;
    }
    return {{checkStatus::warn, facts.address,
             whoListens(facts) +
                 "; the launcher starts no tunnel client there and the game connects to whatever "
                 "listens; " +
                 throughText(facts),
             otherProgramTodo},
            false};
}

bool commandLineServes(std::string_view commandLine, std::string_view address) {
    for (const std::string_view option : {"--url ", "--url="}) {
        const std::string wanted = std::string(option) + std::string(address);
        for (size_t at = commandLine.find(wanted); at != std::string_view::npos;
             at = commandLine.find(wanted, at + 1)) {
            // The address ends where the argument does: 127.0.0.1:2780 is not 127.0.0.1:27800.
            const size_t end = at + wanted.size();
            const bool before = at == 0 || commandLine[at - 1] == ' ' || commandLine[at - 1] == '"';
            if (before && (end == commandLine.size() || commandLine[end] == ' ' ||
                           commandLine[end] == '"' || commandLine[end] == '\t')) {
                return true;
            }
        }
    }
    return false;
}

std::vector<size_t> clientsServing(const std::vector<runningClientFacts>& clients,
                                   std::string_view address, unsigned long owner) {
    std::vector<size_t> serving;
    for (size_t i = 0; i < clients.size(); ++i) {
        const runningClientFacts& client = clients[i];
        // A client of this folder whose command line cannot be read may serve any address; one
        // of another folder is counted only where its command line says so.
        const bool mayServe = commandLineServes(client.commandLine, address) ||
                              (client.ofThisFolder && client.commandLine.empty());
        if (owner != 0 ? client.pid == owner : mayServe) {
            serving.push_back(i);
        }
    }
    return serving;
}

std::string endOldClientsQuestion(const std::vector<std::string>& programs) {
    const size_t count = programs.size();
    const std::string clients =
        count == 1 ? std::string("the tunnel client") : decimalText(count) + " tunnel clients";
    std::string text = "End " + clients + " that still " + (count == 1 ? "carries" : "carry") +
                       " an old token?\r\n";
    std::vector<std::string> named;
    for (const std::string& program : programs) {
        const bool again = std::any_of(named.begin(), named.end(), [&](const std::string& seen) {
            return sameProgramPath(seen, program);
        });
        if (!again) {
            named.push_back(program);
            text += "\r\nProgram: " + program;
        }
    }
    return text + "\r\n\r\nThe game's connections through " + (count == 1 ? "it" : "them") +
           " end too. Nothing else is ended. Afterwards, press \"Play Game\" in the launcher to "
           "start new tunnel clients.";
}

bool sameProgramPath(std::string_view a, std::string_view b) {
    std::string_view plainA = withoutVerbatimPrefix(a), plainB = withoutVerbatimPrefix(b);
    // "\\?\UNC\server\share" is the share "\\server\share".
    std::string uncA, uncB;
    for (auto [plain, unc] : {std::pair{&plainA, &uncA}, std::pair{&plainB, &uncB}}) {
        if (plain->size() > 4 && sameEnvName(plain->substr(0, 4), "UNC\\")) {
            *unc = "\\\\" + std::string(plain->substr(4));
            *plain = *unc;
        }
    }
    return sameEnvName(cleanPath(plainA), cleanPath(plainB));
}

std::string localTimeText(const localTime& time) {
    return padded(time.year, 4) + "-" + padded(time.month, 2) + "-" + padded(time.day, 2) + " " +
           padded(time.hour, 2) + ":" + padded(time.minute, 2) + ":" + padded(time.second, 2);
}
