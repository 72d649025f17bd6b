// What the operator's programs ask beyond a connection check: a program's answer (the tunnel
// client's --version, its ingress commands) and a metrics server's (a connector's /config and
// /ready), over a program start each system provides (win/system.cpp, posix/system.cpp) and the
// connection steps' own process and socket calls. KorvaneCheck.exe carries none of it. Free of
// <windows.h>.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "servercheck/config_answers.h"
#include "tunnelcheck/steps.h"

// --- What each system provides -------------------------------------------------------------

// Starts program with args, its standard output and error on the pipe the check reads and its
// standard input empty, in this program's environment; null, with failure set, when it cannot be
// started. It is ended like a client.
ownedCheckClient startPlainProgram(const std::string& program, const std::vector<std::string>& args,
                                   std::string& failure);
// --- The questions, over those calls and the steps' socket calls ----------------------------

// Sends all of bytes, each part within a second; false when the connection failed first.
bool sendOnConnection(loopbackConnection& connection, const std::string& bytes);
// Appends to into what arrives within waitMs (at most a second; at most up to limit bytes in
// all, the rest read and dropped); closed once the peer has ended the connection or it failed.
void receiveOnConnection(loopbackConnection& connection, std::string& into, size_t limit,
                         unsigned waitMs, bool& closed);

// The first line program prints (standard output and error together) for args within limitMs,
// without its line end; empty when it printed none in time. The program is ended once the line
// is there or the time is up; failure is set when it cannot be started.
std::string firstOutputLine(const std::string& program, const std::vector<std::string>& args,
                            unsigned limitMs, std::string& failure);

// What a program printed for args (standard output and error together) and how it ended.
struct programAnswer {
    std::string failure; // why it could not be started; nothing else is set then
    bool ended = false;  // it ended by itself within the limit; otherwise it was ended
    unsigned long exitCode = 0;
    std::string output;
};
programAnswer askProgram(const std::string& program, const std::vector<std::string>& args,
                         unsigned limitMs);

// One HTTP GET of path on ipv4:port, the whole answer within limitMs.
httpAnswer httpGet(const std::string& ipv4, unsigned short port, const std::string& path,
                   unsigned limitMs);
