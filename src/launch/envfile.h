// The tunnel.env format: key=value lines. Free of <windows.h>; the file itself is read by
// readEnv (credentials.h), which feeds the bytes through here.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct tunnelCredentials {
    std::string clientId;
    std::string clientSecret;
};

using envTable = std::map<std::string, std::string, std::less<>>;

// Bytes a line may hold before its LF, counted as stored.
constexpr size_t maxEnvLineBytes = 65535;

// Reading state across chunks: the table so far and the unfinished line.
struct envReader {
    envTable table;
    std::string pendingLine;
    bool stopped = false; // an over-long line ended the reading
};

// Feeds the next bytes of the file. Returns false once reading has stopped at an over-long
// line, after which nothing more is read.
bool feedEnv(envReader& reader, std::string_view chunk);

// The end of the file (or a read error): the unfinished last line still counts.
void finishEnv(envReader& reader);

// Whole-text form of feedEnv and finishEnv.
envTable parseEnv(std::string_view content);

// One line without its LF.
void parseEnvLine(envTable& table, std::string_view line);

// White space by the format's list, a decoded character.
bool isEnvSpace(char32_t c);

// Leading and trailing white space by the format's list, judged on decoded UTF-8.
std::string_view trimSpace(std::string_view text);

// Both values present and non-empty, or nothing.
std::optional<tunnelCredentials> credentialsFrom(const envTable& table);
