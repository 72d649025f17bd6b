/*
 * Tidies, joins and shortens Windows paths as text alone, without asking the file system what
 * exists. volumeLength first marks off the drive or share, so that no ".." can remove it, and only
 * the rest is split into elements. joinPath and parentDir merely assemble or cut a string and
 * leave the tidying to cleanPath, which gives all results the same form.
 */
#include "common/path.h"

#include <vector>

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

size_t nextSeparator(std::string_view path, size_t from) {
    while (from < path.size() && !isSeparator(path[from])) {
        ++from;
    }
    return from;
}

// Length of the volume at the start of path: "C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share", or 0 for none.
size_t volumeLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) {
        return 2;
    }
    // A third separator rules out a share, so such a path counts as merely rooted.
    if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) {
        return 0;
    }
    if ((path[2] == '?' || path[2] == '.') && path.size() >= 4 && isSeparator(path[3])) {
        const size_t deviceEnd = nextSeparator(path, 4);
        std::string_view device = path.substr(4, deviceEnd - 4);
        const bool isUnc = device.size() == 3 && (device[0] == 'U' || device[0] == 'u') &&
                           (device[1] == 'N' || device[1] == 'n') &&
                           (device[2] == 'C' || device[2] == 'c');
        if (!isUnc || deviceEnd >= path.size()) {
            return deviceEnd;
        }
        // In "\\?\UNC\server\share\x" deviceEnd is 7, serverEnd 14 and the volume's length 20.
        const size_t serverEnd = nextSeparator(path, deviceEnd + 1);
        return serverEnd >= path.size() ? serverEnd : nextSeparator(path, serverEnd + 1);
    }
    const size_t serverEnd = nextSeparator(path, 2);
    return serverEnd >= path.size() ? serverEnd : nextSeparator(path, serverEnd + 1);
}

} // namespace

std::string cleanPath(std::string_view path) {
    const size_t volumeEnd = volumeLength(path);
    std::string out(path.substr(0, volumeEnd));
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    std::string_view rest = path.substr(volumeEnd);
    const bool rooted = !rest.empty() && isSeparator(rest[0]);

    // The elements are views into path, which must outlive them.
    std::vector<std::string_view> elements;
    for (size_t pos = 0; pos < rest.size();) {
        const size_t end = nextSeparator(rest, pos);
        std::string_view element = rest.substr(pos, end - pos);
        pos = end + 1;
        if (element.empty() || element == ".") {
            continue;
        }
        if (element == "..") {
            // Unrooted, "a\..\..\b" becomes "..\b", as the second ".." has nothing left to remove.
            // Rooted, "\..\b" becomes "\b", since nothing lies above the root.
            if (!elements.empty() && elements.back() != "..") {
                elements.pop_back();
            } else if (!rooted) {
                elements.push_back(element);
            }
            continue;
        }
        elements.push_back(element);
    }

    if (rooted) {
        out.push_back('\\');
    } else if (volumeEnd == 0 && !elements.empty() && elements[0].size() >= 2 &&
               elements[0][1] == ':' && isLetter(elements[0][0])) {
        out.append(".\\"); // "C:" left at the front would read as a drive
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            out.push_back('\\');
        }
        out.append(elements[i]);
    }
    // Only a drive has a volume of length 2; a share or device prefix stays without the dot.
    if (elements.empty() && !rooted && (out.empty() || volumeEnd == 2)) {
        out.push_back('.'); // "" is the current folder, "C:" the current folder of drive C
    }
    return out;
}

std::string joinPath(std::string_view base, std::string_view element) {
    if (base.empty()) {
        return cleanPath(element); // a leading separator would make it rooted
    }
    std::string joined(base);
    // Joining "C:" and "x" thus gives "C:\x", not a path in the drive's current folder. A ".." in
    // element can still climb out of base.
    joined.push_back('\\');
    joined.append(element);
    return cleanPath(joined);
}

std::string parentDir(std::string_view path) {
    const size_t volumeEnd = volumeLength(path);
    size_t lastSeparator = path.size();
    for (size_t i = path.size(); i > volumeEnd; --i) {
        if (isSeparator(path[i - 1])) {
            lastSeparator = i - 1;
            break;
        }
    }
    // No separator after the volume: "a" gives "." and "C:a" gives "C:.".
    if (lastSeparator == path.size()) {
        return cleanPath(path.substr(0, volumeEnd));
    }
    // Keeping the separator preserves the root: "C:\a" is cut to "C:\", where "C:" alone would
    // become "C:.".
    return cleanPath(path.substr(0, lastSeparator + 1));
}
