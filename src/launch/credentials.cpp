#include "launch/credentials.h"

#include "common/fileread.h"
#include "launch/envfile.h"

namespace {

envResult resultOf(envReader& reader, const std::string& path, const std::string& openFailure) {
    if (!openFailure.empty()) {
        return {{}, {}, openFailure};
    }
    finishEnv(reader);
    const std::optional<tunnelCredentials> credentials = credentialsFrom(reader.table);
    if (!credentials) {
        return {{}, {}, "missing token in " + path};
    }
    return {credentials->clientId, credentials->clientSecret, {}};
}

} // namespace

envResult readEnv(const std::string& path) {
    envReader reader;
    const std::string failure =
        readFileChunks(path, [&](std::string_view chunk) { return feedEnv(reader, chunk); });
    return resultOf(reader, path, failure);
}

envReading readEnvExplained(const std::string& path, size_t afterStop) {
    envReading out;
    envReader reader;
    size_t after = 0;
    out.openError = readFileChunks(path, [&](std::string_view chunk) {
        if (!reader.stopped) {
            // The same chunks reach the reader as in readEnv, so its verdict is readEnv's.
            out.bytes.append(chunk);
            feedEnv(reader, chunk);
            return !reader.stopped || afterStop > 0;
        }
        const std::string_view kept = chunk.substr(0, afterStop - after);
        out.bytes.append(kept);
        after += kept.size();
        return after < afterStop;
    });
    out.result = resultOf(reader, path, out.openError);
    return out;
}

fileStart readFileStart(const std::string& path, size_t maxBytes) {
    fileStart out;
    out.error = readFileChunks(path, [&](std::string_view chunk) {
        out.bytes.append(chunk.substr(0, maxBytes - out.bytes.size()));
        return out.bytes.size() < maxBytes;
    });
    return out;
}
