// What the check says about one of the profile's local addresses: who listens there, and
// whether the game's connection through it reaches the service, judged beside the check's own
// tunnel client for the same hostname. Free of <windows.h>, so that the decision is tested on
// the host as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check/report.h"

enum class listenerKind {
    none,              // the address is free
    folderClient,      // a tunnel client started from this game folder's cloudflared.exe
    otherFolderClient, // a cloudflared.exe of another folder (an older copy of the game)
    otherProgram,      // the system names another program as the listener
    unknown,           // the system names no listener, and no tunnel client serves it
};

// How the check's own client, started with this tunnel.env, did for the address's hostname.
enum class ownClientResult { reached, notReached, notChecked };

// The game's one connection to what listens on the address.
enum class throughResult { held, closedAtOnce, notAccepted };

struct listenerFacts {
    std::string address;
    std::string hostname;
    listenerKind kind = listenerKind::none;
    // Whether the system named the listening process. Where it does not (Wine before 9), the
    // folder's clients are matched to the address as far as the check can tell.
    bool ownerKnown = false;
    std::string program; // the listener's program file, where known
    throughResult through = throughResult::held;
    ownClientResult own = ownClientResult::notChecked;
    unsigned holdSeconds = 0;
    // Local times as the report shows them, empty where not known.
    std::string startedAt;    // when the tunnel client started
    std::string envChangedAt; // when tunnel.env was last changed
    bool startedBeforeEnvChange = false;
    // For a free address: the system's reason when it would not let the check listen there (a
    // port in a range Hyper-V, WSL or Docker reserved), so that no tunnel client can serve it.
    std::string listenRefused;
};

struct addressJudgement {
    checkLine line;
    // A tunnel client, of this folder or another, that does not reach the service while one
    // started with this tunnel.env does: the check offers to end it.
    bool oldClient = false;
};

addressJudgement judgeAddress(const listenerFacts& facts);

// A running cloudflared.exe, of any folder, as the check found it.
struct runningClientFacts {
    unsigned long pid = 0;
    std::string program; // its program file
    bool ofThisFolder = false;
    std::string commandLine; // empty when it could not be read
};

// Whether a command line carries "--url ADDRESS" (or "--url=ADDRESS") for exactly address.
bool commandLineServes(std::string_view commandLine, std::string_view address);

// The clients that serve address: the owner alone where the system names one; else each whose
// command line names the address, and each of this folder whose command line cannot be read.
std::vector<size_t> clientsServing(const std::vector<runningClientFacts>& clients,
                                   std::string_view address, unsigned long owner);

// The texts of the window's button and of the question it asks first: how many clients, and
// each program file that will be ended, one line each.
constexpr std::string_view endOldClientsLabel = "End old tunnel clients";
std::string endOldClientsQuestion(const std::vector<std::string>& programs);

// Whether two paths name one program file as Windows names files: case-blind unit by unit, a
// "\\?\" or "\??\" prefix and "." / ".." elements aside.
bool sameProgramPath(std::string_view a, std::string_view b);

// A local time as the report shows it: "2026-12-31 14:05:09".
struct localTime {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
std::string localTimeText(const localTime& time);
