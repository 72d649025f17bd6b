// What a connection check through a tunnel client observed, and the readings of the client's
// log that the steps wait on and the verdicts judge by. Free of <windows.h>.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnelcheck/edge_answer.h"

// How much of a program's output the check keeps for its verdicts: the lines they read come
// early (a real client's whole debug log of one check is a few KiB), and a program that prints
// without end must not grow the check's memory.
constexpr size_t keptOutputLimit = 256 * 1024;

// The first line of a program's output that holds more than white space, trimmed; empty for
// none.
std::string firstLine(std::string_view output);

// The tunnel client's log lines that count. It logs the reason a connection through it failed
// as `... ERR failed to connect to origin error="REASON" originURL=...`; at debug level it also
// logs a line naming "copy" whenever a connection it carried to the service ends, which only
// happens once the service accepted the connection.
std::optional<std::string> clientErrorIn(std::string_view log);
bool carriedConnectionIn(std::string_view log);
bool listenerOpenIn(std::string_view log);
// The words the client prints when Access answers with its sign-in page: it then opens the
// player's browser there and waits for a person.
bool signInWordsIn(std::string_view log);

// What one connection through a check's own tunnel client came to.
struct tunnelObservation {
    std::string hostname;
    // What Cloudflare answered the check's own request, made before the client's; when it
    // answered with anything but the upgrade, the client was not started.
    edgeAnswer edge;
    std::string startFailure;    // why the client could not be started; empty once it ran
    bool listened = false;       // the client opened its local address in time
    bool exited = false;         // the client ended by itself
    unsigned long exitCode = 0;  // when exited
    std::string output;          // its output up to keptOutputLimit, for the verdicts; never shown
    bool connected = false;      // the check's connection to it was made
    bool closedByClient = false; // the client closed that connection
    bool answered = false;       // bytes came back through it
    unsigned holdSeconds = 0;    // how long the connection was held
    unsigned listenSeconds = 0;  // the limit for the listener
    std::string underWine;       // the Wine version, empty on Windows
    // Why tunnel.env's token cannot be one Cloudflare makes ("line 2: ..."); empty when it can.
    std::string tokenFault;
    // The token's values, hidden from output before any line of it is used.
    std::vector<std::string> secrets;
};
