#include "launch/envblock.h"

#include "launch/envname.h"

namespace {

void putEntry(std::vector<std::string>& entries, std::string entry) {
    const std::string_view name = envEntryName(entry);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (sameEnvName(envEntryName(*it), name)) {
            entries.erase(it);
            break; // entries hold each name once
        }
    }
    entries.push_back(std::move(entry));
}

} // namespace

std::string_view envEntryName(std::string_view entry) {
    const size_t equals = entry.find('=', 1);
    return entry.substr(0, equals);
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& inherited,
                                          std::string_view systemRoot, const envVars& extra) {
    std::vector<std::string> entries;
    entries.reserve(inherited.size() + extra.size() + 1);
    for (const std::string& entry : inherited) {
        if (entry.find('=', 1) == std::string::npos) {
            continue; // not name=value: nothing a program could look up
        }
        putEntry(entries, entry);
    }
    bool hasSystemRoot = false;
    for (const std::string& entry : entries) {
        hasSystemRoot = hasSystemRoot || sameEnvName(envEntryName(entry), "SYSTEMROOT");
    }
    if (!hasSystemRoot && !systemRoot.empty()) {
        entries.push_back("SYSTEMROOT=" + std::string(systemRoot));
    }
    for (const auto& [name, value] : extra) {
        putEntry(entries, name + "=" + value);
    }
    return entries;
}
