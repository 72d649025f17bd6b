// The host's twin of the Windows reading: open and read, with the C library's reason.
#include "common/fileread.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"

std::string readFileChunks(const std::string& path,
                           const std::function<bool(std::string_view)>& take) {
    if (path.find('\0') != std::string::npos) {
        return "open " + path + ": " + std::strerror(EINVAL);
    }
    const uniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.value < 0) {
        const int code = errno;
        return "open " + path + ": " + std::strerror(code);
    }
    // Windows refuses to open a folder as a file; so does this twin, rather than read nothing.
    struct stat status {};
    if (fstat(file.value, &status) == 0 && S_ISDIR(status.st_mode)) {
        return "open " + path + ": " + std::strerror(EISDIR);
    }
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        const ssize_t got = read(file.value, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || !take(std::string_view(chunk.data(), static_cast<size_t>(got)))) {
            break;
        }
    }
    return {};
}
