// Helpers the Windows tests share: fixture folders, the stand-ins' records, loopback
// listeners and stopping stray processes.
#pragma once

#include <string>
#include <vector>

#include "common/handles.h"

// A new empty folder under the system's temporary folder, unique to this call.
std::string makeFixtureDir(const std::string& name);
void makeDir(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);
void copyFile(const std::string& from, const std::string& to);
// Names of the files and folders directly in dir, sorted.
std::vector<std::string> listDir(const std::string& dir);
void removeTree(const std::string& path);

// Files the stand-ins write beside themselves (start records, listening markers, files being
// written) and the tunnel stand-in's mode file: none of them is the launcher's doing.
bool isStandInMark(const std::string& name);

// The folder of the running test program, where the stand-ins are built.
std::string testBinDir();

struct startRecord {
    unsigned long pid = 0;
    long long qpc = 0; // QueryPerformanceCounter when the program began
    std::string exe;
    std::string cwd;
    std::string cmdline;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string stdHandles;
};

// Records a stand-in copied to exePath has written so far, oldest first.
std::vector<startRecord> readRecords(const std::string& exePath);
// Waits up to timeoutMs for at least count records.
std::vector<startRecord> waitForRecords(const std::string& exePath, size_t count,
                                        unsigned timeoutMs);
// The value of name in a record's environment (case-insensitive name), or nullptr.
const std::string* recordEnv(const startRecord& record, const std::string& name);

// Stops the processes of the records (stand-in tunnels keep running otherwise).
void stopRecorded(const std::vector<startRecord>& records);

// A listener on 127.0.0.1:port that accepts nothing; connections complete in its backlog.
uniqueSocket listenOn(unsigned short port, int backlog = SOMAXCONN);
// A listener whose backlog is full, so that a further connect never completes.
struct fullListener {
    uniqueSocket listener{INVALID_SOCKET};
    std::vector<SOCKET> fillers;
    unsigned short port = 0;
    ~fullListener();
};
void makeFullListener(fullListener& out);
unsigned short freeLoopbackPort();
// The port of a local address host:port.
unsigned short portOf(const std::string& address);
// Whether something listens on 127.0.0.1:port already.
bool portInUse(unsigned short port);
