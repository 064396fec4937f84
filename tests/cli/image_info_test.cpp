// velkorctl image-info run as a process, as scripts run it.
#include "velkor/image/sample_image.hpp"

#include "../core/test_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <vector>

using velkor::testing::ReadAll;
using velkor::testing::RunShell;
using velkor::testing::ScopedTempCwd;
using velkor::testing::ShellWord;
using velkor::testing::WriteAll;

namespace {

// What one finished run of velkorctl left behind; exitCode stays -1 until RunCtl stores the value
// it got from the shell.
struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs velkorctl through the shell with both streams redirected to fixed names in the current
// folder, then reads them back. Each call overwrites the previous run's files, so a test enters
// its ScopedTempCwd first and takes what it needs from the Result. Only the program's path is
// quoted: args reaches the shell as written, and a file name with a space in it would be split.
Result RunCtl(const std::string& args) {
    const std::string cmd = ShellWord(VELKORCTL_PATH) + " " + args + " >out.txt 2>err.txt";
    Result r;
    r.exitCode = RunShell(cmd);
    r.out = ReadAll("out.txt");
    r.err = ReadAll("err.txt");
    return r;
}

// Counts newline characters, so a last line without its newline is not counted.
std::size_t LineCount(const std::string& s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// Built from the iterator range, so zero bytes inside an image are kept and do not end the string.
std::string Bytes(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// A FIFO returns at once; an image larger than the flash is refused before it is read, also
// one past 4 GiB whose length cut to 32 bits would be a good image's.
TEST(ImageInfo, RefusesAFifoOrAFileLargerThanTheFlash) {
    // Declared before the FIFO guard and therefore destroyed after it, as locals go in reverse
    // order.
    ScopedTempCwd cwd;
#ifndef _WIN32
    velkor::testing::FifoGuard fifo("fifo.bin");
#endif
    const auto image = velkor::MakeSampleImage({1, 0x12, 0, 2, 0x16});
    // A real image comes first in the file, so a loader fooled by the shortened length would
    // accept it and exit 0 instead of 3.
    WriteAll("huge.bin", Bytes(image));
    std::filesystem::resize_file("huge.bin", (std::uint64_t{1} << 32) + image.size());  // sparse
    // One byte more than the flash: 0x100001 is 1048577, against the limit of 1048576.
    WriteAll("big.bin", std::string(0x100001, '\xFF'));
    WriteAll("flash.bin", Bytes(image) + std::string(0x100000 - image.size(), '\xFF'));
    const struct {
        const char* file;
        int exitCode;
        const char* why;
    } cases[] = {
#ifndef _WIN32
        {"fifo.bin", 3, "velkorctl: cannot load fifo.bin: it is not a regular file"},
#endif
        {"huge.bin", 3, "velkorctl: cannot load huge.bin: it is larger than 1048576 bytes"},
        {"big.bin", 3, "velkorctl: cannot load big.bin: it is larger than 1048576 bytes"},
        {"flash.bin", 0, ""},  // exactly the flash
    };
    for (const auto& c : cases) {
        const Result r = RunCtl(std::string("image-info ") + c.file);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.file << "\n" << r.err;
        // An empty why is found in any text, so the flash.bin row is decided by its exit code.
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
#ifndef _WIN32
    EXPECT_FALSE(fifo.Release()) << "image-info waited on the FIFO";
#endif
}

TEST(ImageInfo, EmbeddedJsonShowsTheSampleMap) {
    ScopedTempCwd cwd;
    const Result r = RunCtl("image-info --embedded --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto j = nlohmann::json::parse(r.out);
    // Each start is the region's pointer plus its offset: 0x2000 + 0 for region 0, and 0x2000 +
    // 0x10000 = 0x12000 for region 1.
    EXPECT_EQ(j["Region0Start"], 0x2000);
    EXPECT_EQ(j["Region1Start"], 0x12000);
    EXPECT_EQ(j["Region0Length"], 0xF514);
    EXPECT_EQ(j["Region1Length"], 0xF514);
    EXPECT_EQ(j["Region0Pointer"], 0x2000);
    EXPECT_EQ(j["Region0Offset"], 0);
    EXPECT_EQ(j["Region1Pointer"], 0x2000);
    EXPECT_EQ(j["Region1Offset"], 0x10000);
    EXPECT_EQ(j["Version"]["BaseMajor"], 1);
    // Version parts hold their decimal digits as hex digits, so minor 12 is the byte 0x12 and the
    // JSON number 18.
    EXPECT_EQ(j["Version"]["BaseMinor"], 0x12);
    EXPECT_EQ(j["Version"]["BaseSub"], 0);
    EXPECT_EQ(j["Version"]["ExtendedMajor"], 2);
    EXPECT_EQ(j["Version"]["ExtendedMinor"], 0x16);
    EXPECT_EQ(j["valid"], true);
    EXPECT_TRUE(j["problems"].empty());
}

TEST(ImageInfo, FilesAndExitCodes) {
    ScopedTempCwd cwd;
    const auto sample = velkor::MakeSampleImage({1, 0x11, 9, 0, 1});
    WriteAll("good.bin", Bytes(sample));
    // Region 1 runs from 0x12000 for 0xF514 bytes, to 0x21514; cutting at 0x21000 loses its last
    // 0x514 bytes.
    WriteAll("short.bin", Bytes(sample).substr(0, 0x21000));
    WriteAll("erased.bin", std::string(0x21514, '\xFF'));
    WriteAll("empty.bin", "");
    // Region 1 moved into region 0's last sector: no byte overlaps, but the sector-wise erase
    // of each region would take bytes of the other.
    std::vector<std::uint8_t> squeezed(0x21800, 0xFF);
    std::copy(sample.begin(), sample.begin() + 0x12000, squeezed.begin());
    // Region 0's data ends at 0x11514, below 0x11800, so this copy leaves it whole. Its erase,
    // however, runs to the sector end at 0x12000, 0x800 bytes into the moved region 1, which now
    // ends at 0x20D14.
    std::copy(sample.begin() + 0x12000, sample.begin() + 0x21514, squeezed.begin() + 0x11800);
    // The pointer is stored low byte first, 00 18 01 for 0x011800. The offset on the next line
    // must become 0 as well, or the old 0x10000 would be added to it.
    squeezed[0x1000] = 0x00, squeezed[0x1001] = 0x18, squeezed[0x1002] = 0x01;  // 0x11800
    squeezed[0x1FFC] = 0x00, squeezed[0x1FFD] = 0x00, squeezed[0x1FFE] = 0x00;  // + 0
    WriteAll("squeezed.bin", Bytes(squeezed));
    const struct {
        std::string args;
        int exitCode;
        const char* stdoutHas;
        const char* stderrHas;
    } cases[] = {
        {"image-info good.bin", 0, "Version        1.11.9_00.01", ""},
        {"image-info short.bin", 1, "refused", "image refused: region 1 [0x12000, 0x21514)"},
        {"image-info erased.bin --json", 1, "\"valid\": false", "image refused: region 0 header"},
        {"image-info squeezed.bin", 1,
         "  - region 1 starts at 0x11800, not on a 4 KiB sector boundary",
         "the erase of region 0 [0x2000, 0x12000) reaches into region 1"},
        {"image-info empty.bin", 3, "", "cannot load empty.bin"},
        {"image-info missing.bin", 3, "", "cannot load missing.bin"},
        {"image-info", 2, "", "FILE or --embedded"},
        {"image-info good.bin --embedded", 2, "", "excludes"},
        {"", 2, "", "subcommand"},
    };
    // Exit code 1 means the file was loaded but its image refused, so the report still appears on
    // stdout. Codes 2 (bad arguments) and 3 (file not loaded) have an empty stdoutHas, which
    // matches any output.
    for (const auto& c : cases) {
        const Result r = RunCtl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
        EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << c.args << "\n" << r.out;
        // A success must leave stderr empty, which a search for an empty string could not show. A
        // failure must give its reason in exactly one line, so a script can take stderr as the
        // message.
        if (c.exitCode == 0) {
            EXPECT_EQ(r.err, "") << c.args;
        } else {
            EXPECT_EQ(LineCount(r.err), 1u) << c.args << "\n" << r.err;
            EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << c.args << "\n" << r.err;
        }
    }
}

TEST(ImageInfo, HelpDocumentsExitCodes) {
    ScopedTempCwd cwd;
    const Result r = RunCtl("image-info --help");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Exit codes:"), std::string::npos) << r.out;
}

}  // namespace
