#include "launch/programfile.h"

#include <cstddef>

namespace {

unsigned readLe(std::string_view bytes, size_t at, size_t width) {
    unsigned value = 0;
    for (size_t i = width; i-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

std::string machineName(unsigned machine) {
    switch (machine) {
    case 0x014c:
        return "32-bit x86";
    case 0xaa64:
        return "ARM64";
    case 0x01c4:
        return "32-bit ARM";
    default: {
        constexpr char digits[] = "0123456789abcdef";
        std::string hex = "machine 0x";
        for (int shift = 12; shift >= 0; shift -= 4) {
            hex.push_back(digits[(machine >> shift) & 0xF]);
        }
        return hex;
    }
    }
}

} // namespace

std::optional<std::string> programProblem(std::string_view bytes) {
    if (bytes.size() < 0x40 || bytes.substr(0, 2) != "MZ") {
        return "not a Windows program file (it does not start with \"MZ\")";
    }
    const size_t pe = readLe(bytes, 0x3c, 4);
    constexpr size_t coffSize = 20;
    if (pe > bytes.size() || bytes.size() - pe < 4 + coffSize + 2 ||
        bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
        return "not a Windows program file (no PE header)";
    }
    const unsigned machine = readLe(bytes, pe + 4, 2);
    if (machine != 0x8664) {
        return "a Windows program for " + machineName(machine) + ", not for x86-64";
    }
    const unsigned characteristics = readLe(bytes, pe + 4 + 18, 2);
    if ((characteristics & 0x2000) != 0) {
        return "a DLL, not a program";
    }
    if ((characteristics & 0x0002) == 0 || readLe(bytes, pe + 4 + coffSize, 2) != 0x20b) {
        return "not a 64-bit Windows program image";
    }
    return std::nullopt;
}
