// Lexical path cleaning on arbitrary bytes: a clean path stays as it is when cleaned again,
// uses one separator, and keeps the kind of path it was given: relative, rooted or on a drive.
//
// Input: a path, or a base and an element for joinPath, split at the first NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "common/path.h"

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool onDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool isRelative(std::string_view path) {
    return !onDrive(path) && (path.empty() || !isSeparator(path[0]));
}

// After a volume of known form (none, or a drive): no empty, "." or ".." elements, except a
// lone "." for the current folder, a leading run of ".." in a path that is not rooted, and a
// leading "." that keeps a drive-like first element ("C:") from reading as a drive.
void checkElements(std::string_view rest) {
    if (rest == ".") {
        return;
    }
    if (rest.size() > 2 && rest[0] == '.' && rest[1] == '\\' && onDrive(rest.substr(2))) {
        rest.remove_prefix(2);
    }
    const bool rooted = !rest.empty() && rest[0] == '\\';
    if (rooted) {
        rest.remove_prefix(1);
        if (rest.empty()) {
            return; // the root itself
        }
    }
    bool leading = true;
    for (size_t pos = 0;;) {
        const size_t end = std::min(rest.find('\\', pos), rest.size());
        const std::string_view element = rest.substr(pos, end - pos);
        FUZZ_CHECK(!element.empty() && element != ".");
        leading = leading && element == "..";
        FUZZ_CHECK(element != ".." || (leading && !rooted));
        if (end == rest.size()) {
            break;
        }
        pos = end + 1;
    }
}

void checkClean(std::string_view given, const std::string& clean) {
    FUZZ_CHECK(!clean.empty());
    FUZZ_CHECK(clean.find('/') == std::string::npos);
    FUZZ_CHECK(cleanPath(clean) == clean);
    if (isRelative(given)) {
        FUZZ_CHECK(isRelative(clean));
    } else if (onDrive(given)) {
        FUZZ_CHECK(clean.compare(0, 2, given.substr(0, 2)) == 0);
    } else {
        FUZZ_CHECK(clean[0] == '\\');
    }
    // Only a path that starts "\\" can hold a share or device volume.
    if (onDrive(clean)) {
        checkElements(std::string_view(clean).substr(2));
    } else if (clean.size() < 2 || clean[0] != '\\' || clean[1] != '\\') {
        checkElements(clean);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string clean = cleanPath(input);
    checkClean(input, clean);

    std::string backslashed(input);
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    FUZZ_CHECK(cleanPath(backslashed) == clean);

    const std::string parent = parentDir(input);
    FUZZ_CHECK(cleanPath(parent) == parent);
    FUZZ_CHECK(!isRelative(input) || isRelative(parent));

    const size_t nul = input.find('\0');
    if (nul != std::string_view::npos) {
        const std::string_view base = input.substr(0, nul);
        const std::string_view element = input.substr(nul + 1);
        const std::string joined = joinPath(base, element);
        FUZZ_CHECK(cleanPath(joined) == joined);
        if (isRelative(base) && isRelative(element)) {
            FUZZ_CHECK(isRelative(joined));
        }
    }
    return 0;
}
