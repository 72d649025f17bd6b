// Whether a launcher reads a usable service token from a tunnel.env, and if not, why, in words
// an operator can act on. The verdict comes from the launcher's own reader (envfile.h); the
// findings only explain it. Free of <windows.h>: the release tool runs it on the machine that
// makes the release, KorvaneCheck.exe on the player's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One reason, tied to the line it is about (1-based; 0 when it concerns the file as a whole).
// The text never holds a byte of the file's values.
struct envFinding {
    size_t line = 0;
    std::string text;
};

struct envVerdict {
    bool accepted = false; // a launcher reads a usable token
    size_t idLine = 0;     // where the values that count were set, when accepted
    size_t secretLine = 0;
    std::vector<envFinding> findings; // why it is not accepted; empty when it is
    // Of an accepted token: what no token Cloudflare makes holds (white space, '#', a quote, a
    // control character), so that the service refuses it although a launcher sends it...
    std::vector<envFinding> tokenFaults;
    // ...and values of another shape than Cloudflare's, which a test token may have.
    std::vector<envFinding> tokenNotes;
};

envVerdict checkEnvFile(std::string_view content);

// One finding as the checks show it: "line N: text", or, with the file's path,
// "PATH:N: text" ("PATH: text" for the file as a whole). Never a byte of the file's values.
std::string envFindingText(const envFinding& finding, std::string_view path = {});
// Several, joined with "; ".
std::string envFindingsText(const std::vector<envFinding>& findings, std::string_view path = {});
