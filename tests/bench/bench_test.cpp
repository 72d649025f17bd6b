// The benchmark's own arithmetic and file reading, which its figures rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pe_imports.h"
#include "stats.h"
#include "support.h"

namespace {

// Writes the low 16 bits of value, low byte first, over bytes already there; at + 1 must lie
// inside the string, as indexing does not grow it.
void put16(std::string& bytes, size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& bytes, size_t at, unsigned value) {
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

// Overwrites as many bytes as text has and adds no terminator: the zeros that syntheticProgram
// fills its buffer with end each name.
void putText(std::string& bytes, size_t at, const std::string& text) {
    bytes.replace(at, text.size(), text);
}

// A 64-bit program file with one section at RVA 0x1000 (file offset 0x200) holding two
// imports and one delay-load import.
std::string syntheticProgram() {
    std::string bytes(0x400, '\0');
    putText(bytes, 0, "MZ");
    put32(bytes, 0x3C, 0x40);
    // The explicit length keeps the two zero bytes, at which a conversion from the bare literal
    // would stop.
    putText(bytes, 0x40, std::string("PE\0\0", 4));
    put16(bytes, 0x44, 0x8664);       // machine
    put16(bytes, 0x46, 1);            // sections
    put16(bytes, 0x54, 240);          // optional header size
    put16(bytes, 0x58, 0x20B);        // PE32+
    put32(bytes, 0x58 + 108, 16);     // data directories
    put32(bytes, 0x58 + 120, 0x1000); // imports
    put32(bytes, 0x58 + 216, 0x1100); // delay-load imports
    const size_t section = 0x58 + 240;
    putText(bytes, section, ".idata");
    put32(bytes, section + 8, 0x200);
    put32(bytes, section + 12, 0x1000);
    put32(bytes, section + 16, 0x200);
    put32(bytes, section + 20, 0x200);
    // Import descriptors are 20 bytes apart, at 0x200 and 0x214, with the name's RVA at +12. RVA
    // 0x1080 is file offset 0x1080 - 0x1000 + 0x200 = 0x280. The third descriptor, at 0x228, stays
    // zero and ends the table.
    put32(bytes, 0x200 + 12, 0x1080);
    put32(bytes, 0x214 + 12, 0x1090);
    putText(bytes, 0x280, "KERNEL32.dll");
    putText(bytes, 0x290, "evil.dll");
    // RVA 0x1100 is file offset 0x300. The delay-load descriptor is 32 bytes with its name's RVA
    // at +4; the zeros from 0x320 to 0x33F are the terminator.
    put32(bytes, 0x300, 1);
    put32(bytes, 0x304, 0x10A0);
    putText(bytes, 0x2A0, "late.dll");
    return bytes;
}

} // namespace

TEST(Quantile, InterpolatesBetweenOrderStatistics) {
    const std::vector<double> samples = {4, 1, 3, 2}; // unsorted on purpose
    // Four samples put q = 0.5 at position 1.5, halfway between the sorted 2 and 3; q = 0.25 falls
    // at 0.75, giving 1 + 0.75 = 1.75.
    EXPECT_DOUBLE_EQ(quantile(samples, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(quantile(samples, 0.25), 1.75);
    EXPECT_DOUBLE_EQ(quantile(samples, 0.75), 3.25);
    EXPECT_DOUBLE_EQ(quantile(samples, 0), 1);
    EXPECT_DOUBLE_EQ(quantile(samples, 1), 4);
}

TEST(Quantile, SummaryOfOddAndSingleSamples) {
    // With five samples the quartiles and the median fall on positions 1, 2 and 3, so no
    // interpolation takes part.
    const summary odd = summarize({10, 50, 20, 40, 30});
    EXPECT_EQ(odd.count, 5u);
    EXPECT_DOUBLE_EQ(odd.median, 30);
    EXPECT_DOUBLE_EQ(odd.p25, 20);
    EXPECT_DOUBLE_EQ(odd.p75, 40);
    EXPECT_DOUBLE_EQ(odd.min, 10);
    EXPECT_DOUBLE_EQ(odd.max, 50);

    const summary one = summarize({7.5});
    EXPECT_DOUBLE_EQ(one.median, 7.5);
    EXPECT_DOUBLE_EQ(one.p25, 7.5);
    EXPECT_DOUBLE_EQ(one.max, 7.5);

    EXPECT_EQ(summarize({}).count, 0u);
}

TEST(PeImports, ReadsBothTablesInOrder) {
    const peImports read = readImports(syntheticProgram());
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.dlls, (std::vector<std::string>{"KERNEL32.dll", "evil.dll"}));
    EXPECT_EQ(read.delayedDlls, (std::vector<std::string>{"late.dll"}));
}

TEST(PeImports, EveryTruncationIsAnErrorNotAReadPastTheEnd) {
    const std::string whole = syntheticProgram();
    // Up to the end of the delay-load table's terminator every byte is needed.
    for (size_t length = 0; length < 0x340; ++length) {
        // At 0x33F, for example, the terminator at 0x320 has 31 of its 32 bytes, so readTable
        // reports an error instead of taking it for the end.
        const peImports read = readImports(whole.substr(0, length));
        EXPECT_NE(read.error, "") << "cut at " << length;
    }
}

TEST(PeImports, RejectsBrokenHeadersAndTables) {
    std::string notPe = syntheticProgram();
    putText(notPe, 0x40, "XX");
    EXPECT_NE(readImports(notPe).error, "");

    std::string thirtyTwoBit = syntheticProgram();
    put16(thirtyTwoBit, 0x58, 0x10B);
    EXPECT_NE(readImports(thirtyTwoBit).error, "");

    std::string nameOutside = syntheticProgram();
    // The section spans RVAs 0x1000 to 0x11FF, so 0x9000 maps to no byte of the file.
    put32(nameOutside, 0x214 + 12, 0x9000);
    EXPECT_NE(readImports(nameOutside).error, "");

    std::string tableOutside = syntheticProgram();
    put32(tableOutside, 0x58 + 120, 0x5000);
    EXPECT_NE(readImports(tableOutside).error, "");

    std::string noImports = syntheticProgram();
    // An RVA of zero means the table is absent, which is valid and leaves both the error and the
    // list empty.
    put32(noImports, 0x58 + 120, 0);
    put32(noImports, 0x58 + 216, 0);
    const peImports none = readImports(noImports);
    EXPECT_EQ(none.error, "");
    EXPECT_TRUE(none.dlls.empty());
}

TEST(PeImports, SystemDllsByNameWithoutCase) {
    EXPECT_TRUE(isSystemDll("KERNEL32.dll"));
    EXPECT_TRUE(isSystemDll("ws2_32.DLL"));
    EXPECT_FALSE(isSystemDll("libstdc++-6.dll"));
    EXPECT_FALSE(isSystemDll("libwinpthread-1.dll"));
    EXPECT_FALSE(isSystemDll("kernel32"));
}

TEST(PeImports, BuiltProgramsNameTheirSystemDlls) {
    const peImports game = readImports(readFile(testBinDir() + "\\fake_game.exe"));
    EXPECT_EQ(game.error, "");
    // This search is case-sensitive, unlike isSystemDll: the name must be spelled as the table has
    // it.
    EXPECT_NE(std::find(game.dlls.begin(), game.dlls.end(), "KERNEL32.dll"), game.dlls.end());

    // The launcher draws a window and probes sockets: both DLLs must show in its table.
    const peImports launcher = readImports(readFile(testBinDir() + "\\" + KORVANE_BENCH_SHIPPED));
    EXPECT_EQ(launcher.error, "");
    EXPECT_NE(std::find(launcher.dlls.begin(), launcher.dlls.end(), "USER32.dll"),
              launcher.dlls.end());
    EXPECT_NE(std::find(launcher.dlls.begin(), launcher.dlls.end(), "WS2_32.dll"),
              launcher.dlls.end());
}
