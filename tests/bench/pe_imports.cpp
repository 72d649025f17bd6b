/*
 * Parses a 64-bit PE file held in a string and lists the DLLs its import and delay-load tables
 * name. readImports follows the headers in file order and collects the sections before it walks a
 * table, because fileOffset needs them to turn an RVA into a file offset. readTable then walks
 * both tables with the same loop and gets each name through nameAt. Offsets come from the file
 * itself, so reads are checked against its length, and the first failure ends the parse with a
 * message in error.
 */
#include "pe_imports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

struct section {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

// Little-endian reads that fail instead of reading past the end.
struct reader {
    const std::string& bytes;

    std::optional<uint32_t> u16(size_t offset) const {
        // Comparing the bytes left avoids offset + 2, which could wrap for a huge offset.
        if (offset > bytes.size() || bytes.size() - offset < 2) {
            return std::nullopt;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        return static_cast<uint32_t>(p[0] | (p[1] << 8));
    }
    std::optional<uint32_t> u32(size_t offset) const {
        if (offset > bytes.size() || bytes.size() - offset < 4) {
            return std::nullopt;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        // Each byte is widened before its shift: as an int, a top byte of 0x80 or more shifted by
        // 24 would not fit.
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
};

// With a section at RVA 0x1000 and raw data at 0x200, RVA 0x1080 gives 0x280. The first section
// that covers the RVA decides. The result may still lie past the end of the file, so callers check
// it.
std::optional<size_t> fileOffset(const std::vector<section>& sections, uint32_t rva) {
    for (const section& s : sections) {
        // Either size can be the larger: raw data is padded to the file alignment, while memory
        // may go on past it with zeros.
        const uint32_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
            const uint32_t inside = rva - s.virtualAddress;
            if (inside >= s.rawSize) {
                return std::nullopt; // zero-filled part, not in the file
            }
            return static_cast<size_t>(s.rawOffset) + inside;
        }
    }
    return std::nullopt;
}

std::optional<std::string> nameAt(const std::string& bytes, const std::vector<section>& sections,
                                  uint32_t rva) {
    const std::optional<size_t> offset = fileOffset(sections, rva);
    if (!offset || *offset >= bytes.size()) {
        return std::nullopt;
    }
    const size_t end = bytes.find('\0', *offset);
    if (end == std::string::npos || end == *offset || end - *offset > 255) {
        return std::nullopt;
    }
    return bytes.substr(*offset, end - *offset);
}

// Walks a table of fixed-size descriptors that ends in an all-zero one; nameField is where
// each holds the RVA of its DLL's name.
std::string readTable(const reader& in, const std::vector<section>& sections, uint32_t tableRva,
                      size_t descriptorSize, size_t nameField, std::vector<std::string>& out) {
    if (tableRva == 0) {
        return {};
    }
    const std::optional<size_t> table = fileOffset(sections, tableRva);
    if (!table) {
        return "import table outside the file's sections";
    }
    for (size_t i = 0;; ++i) {
        // Caps the walk at 4097 descriptors, however much nonzero data the file holds.
        if (i > 4096) {
            return "import table without an end";
        }
        const size_t at = *table + i * descriptorSize;
        // The whole descriptor must fit, which is also what makes dereferencing the u32 read below
        // valid: 12 + 4 is within 20, and 4 + 4 within 32.
        if (at > in.bytes.size() || in.bytes.size() - at < descriptorSize) {
            return "import table runs past the end of the file";
        }
        bool allZero = true;
        for (size_t b = 0; b < descriptorSize; ++b) {
            allZero = allZero && in.bytes[at + b] == '\0';
        }
        if (allZero) {
            return {};
        }
        const std::optional<std::string> name = nameAt(in.bytes, sections, *in.u32(at + nameField));
        if (!name) {
            return "import descriptor with an unreadable DLL name";
        }
        // Names stay in out even if a later descriptor fails, so a nonempty list does not mean
        // success.
        out.push_back(*name);
    }
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

} // namespace

peImports readImports(const std::string& fileBytes) {
    peImports out;
    const reader in{fileBytes};
    // A read past the end gives an empty optional, which equals no number, so a file that is too
    // short fails here too.
    if (in.u16(0) != 0x5A4Du) {
        out.error = "no MZ header";
        return out;
    }
    const std::optional<uint32_t> peOffset = in.u32(0x3C);
    if (!peOffset || in.u32(*peOffset) != 0x00004550u) {
        out.error = "no PE signature";
        return out;
    }
    const size_t coff = *peOffset + 4;
    const std::optional<uint32_t> sectionCount = in.u16(coff + 2);
    const std::optional<uint32_t> optionalSize = in.u16(coff + 16);
    const size_t optional = coff + 20;
    // The directory offsets used below, 108 and 112, hold for PE32+ only.
    if (!sectionCount || !optionalSize || in.u16(optional) != 0x20Bu) {
        out.error = "not a PE32+ (64-bit) program";
        return out;
    }
    const std::optional<uint32_t> directoryCount = in.u32(optional + 108);
    if (!directoryCount) {
        out.error = "optional header cut short";
        return out;
    }
    auto directoryRva = [&](uint32_t index) -> std::optional<uint32_t> {
        // A directory counts only if the header both declares it and has room for it: index 13
        // needs 112 + 14 * 8 = 224 bytes, which an optional header of 240 has. Zero means absent,
        // nullopt a file cut short.
        if (index >= *directoryCount || 112 + (index + 1) * 8 > *optionalSize) {
            return 0u; // absent directory
        }
        return in.u32(optional + 112 + index * 8);
    };

    std::vector<section> sections;
    const size_t sectionTable = optional + *optionalSize;
    for (uint32_t i = 0; i < *sectionCount; ++i) {
        const size_t at = sectionTable + i * 40;
        const auto virtualSize = in.u32(at + 8);
        const auto virtualAddress = in.u32(at + 12);
        const auto rawSize = in.u32(at + 16);
        const auto rawOffset = in.u32(at + 20);
        if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) {
            out.error = "section table cut short";
            return out;
        }
        // The struct starts with the address while the header stores the size first, so the order
        // here matters.
        sections.push_back({*virtualAddress, *virtualSize, *rawSize, *rawOffset});
    }

    const std::optional<uint32_t> importRva = directoryRva(1);
    const std::optional<uint32_t> delayRva = directoryRva(13);
    if (!importRva || !delayRva) {
        out.error = "data directories cut short";
        return out;
    }
    // IMAGE_IMPORT_DESCRIPTOR: 20 bytes, name RVA at 12. IMAGE_DELAYLOAD_DESCRIPTOR: 32, at 4.
    out.error = readTable(in, sections, *importRva, 20, 12, out.dlls);
    if (out.error.empty()) {
        out.error = readTable(in, sections, *delayRva, 32, 4, out.delayedDlls);
    }
    return out;
}

bool isSystemDll(const std::string& name) {
    static const char* const system[] = {
        "KERNEL32.DLL", "USER32.DLL",   "GDI32.DLL",   "SHELL32.DLL",  "WS2_32.DLL",
        "MSVCRT.DLL",   "ADVAPI32.DLL", "NTDLL.DLL",   "COMCTL32.DLL", "COMDLG32.DLL",
        "OLE32.DLL",    "OLEAUT32.DLL", "SHLWAPI.DLL", "VERSION.DLL",  "WINMM.DLL",
        "IPHLPAPI.DLL", "CRYPT32.DLL",  "BCRYPT.DLL",  "SECUR32.DLL",  "USERENV.DLL",
        "PSAPI.DLL",    "IMM32.DLL",    "UXTHEME.DLL", "DWMAPI.DLL",
    };
    // The list is in capitals, so an entry with a small letter would never match.
    const std::string wanted = upper(name);
    for (const char* known : system) {
        if (wanted == known) {
            return true;
        }
    }
    return false;
}
