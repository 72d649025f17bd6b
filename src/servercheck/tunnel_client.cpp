/*
 * Settles on one candidate for the tunnel client, makes its path absolute and runs it once with
 * --version to learn what it is. A candidate that fails there is not replaced by one from the next
 * place: the reason goes to standard error and the result is empty. A KORVANE_CLOUDFLARED that
 * holds a path is therefore final, while an empty one counts as unset.
 */
#include "servercheck/tunnel_client.h"

#include <iostream>
#include <optional>

#include "common/shown_text.h"
#include "servercheck/asking.h"
#include "servercheck/system.h"
#include "tunnelcheck/steps.h"

foundClient findTunnelClient(const std::string& programName) {
    const std::optional<std::string> setting = environmentValue("KORVANE_CLOUDFLARED");
    std::string client = setting.value_or("");
    if (client.empty()) {
        const std::string beside = joinedPath(ownProgramFolder(), tunnelClientFileName);
        client = factsOfFile(beside).regular ? beside : programOnPath(tunnelClientFileName);
    }
    if (client.empty()) {
        std::cerr << programName << ": no tunnel client: put " << tunnelClientFileName
                  << " beside this program or on PATH, or set KORVANE_CLOUDFLARED to its path\n";
        return {};
    }
    client = absolutePath(client);
    std::string failure;
    const std::string answer = firstOutputLine(client, {"--version"}, versionLimitMs, failure);
    if (!failure.empty()) {
        std::cerr << programName << ": " << client << " cannot be started: " << failure << "\n";
        return {};
    }
    // rfind from position 0 can match only at the very start, so the same words further along the
    // line do not count.
    if (answer.rfind("cloudflared version ", 0) != 0) {
        std::cerr << programName << ": " << client
                  << " is not Cloudflare's tunnel client (its --version says: "
                  << (answer.empty() ? "nothing" : shownOutput(answer)) << ")\n";
        return {};
    }
    return {client, answer};
}
