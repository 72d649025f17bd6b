// What the operator's programs (the service check and the tunnel configuration check) need of
// each system beyond the connection steps' own calls: their arguments and environment, files
// described without being read, the tunnel client looked for where an operator puts it, a
// temporary file of its own, and an interrupted program that takes its clients with it. One
// declaration, one implementation per system (win/system.cpp, posix/system.cpp). Free of
// <windows.h>.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The program's arguments after its own name, as UTF-8; on Windows taken from the system's
// UTF-16 command line, argv being in the ANSI code page there.
std::vector<std::string> programArguments(int argc, char** argv);

// Readies the program: its output in UTF-8 with plain line ends, and from now on an interrupt
// (Ctrl+C, SIGINT, SIGTERM, SIGHUP, a closed console) ends every client it runs before it ends
// the program.
void startOperatorProgram();

// An environment variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> environmentValue(const std::string& name);

// A file as the system describes it, without reading it.
struct fileFacts {
    bool exists = false;
    bool regular = false;  // a plain file, not a folder or a device
    bool readable = false; // this process may open it for reading
    unsigned long long size = 0;
    // Who other than the owner and the system's administrators may read it ("group and other
    // users (mode 0644)"; "Users, Everyone"), empty for none.
    std::string othersMayRead;
};
fileFacts factsOfFile(const std::string& path);

// The folder of the running program file, without a trailing separator.
std::string ownProgramFolder();

// The tunnel client's file name on this system: cloudflared, or cloudflared.exe.
extern const char tunnelClientFileName[];

// The first folder of PATH holding name as a program file, joined with name; empty when none.
std::string programOnPath(const std::string& name);

// path made absolute against the current folder (the system's rules for what is absolute).
std::string absolutePath(const std::string& path);
// folder and name joined with the system's separator.
std::string joinedPath(const std::string& folder, const std::string& name);

// The home folder of the account the installed tunnel service runs as (root; LocalSystem on
// Windows), as cloudflared reads "~/" in its settings when the service runs it.
std::string serviceHomeFolder();

// A file of the program's own under the system's folder for temporary files, created anew (never
// one that was there) with text in it, readable by this user; removed when its owner goes. On
// Windows it is in a folder made for it alone, whose access list lets in only this user, SYSTEM
// and the Administrators.
struct ownTemporaryFile {
    std::string path; // empty when it could not be made; then why says why
    std::string why;
    std::string folder; // the folder made for it, where one was; removed with it
    ownTemporaryFile() = default;
    ownTemporaryFile(const ownTemporaryFile&) = delete;
    ownTemporaryFile& operator=(const ownTemporaryFile&) = delete;
    ~ownTemporaryFile();
};
void writeOwnTemporaryFile(ownTemporaryFile& file, const std::string& suffix,
                           const std::string& text);
