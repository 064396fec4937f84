/*
 * Checks how BinData fills its buffer from a module's embedded resources and from plain files, and
 * how ParseResourceTable walks a section of entries. The BinData failure tests first load a known
 * resource, so that a failed load has an old array to keep, then compare pointer, size and bytes.
 * Pattern gives the text that the embedded resources and the written files must hold. Entry builds
 * table sections in memory, so damaged tables need no module file. Tests that write files declare
 * a ScopedTempCwd first and then use relative names.
 */
#include "velkor/build_config.hpp"
#include "velkor/image/bin_data.hpp"
#include "velkor/image/firmware_map.hpp"
#include "velkor/image/resource_stream.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <locale>

namespace fs = std::filesystem;
using namespace velkor;
using velkor::testing::ScopedTempCwd;
using velkor::testing::WriteAll;

namespace {

// Resources this test program carries (tests/core/CMakeLists.txt).
constexpr std::uint16_t kRes64 = 1, kRes65 = 2, kRes128 = 3, kResEmpty = 4, kResOtherType = 5;

// The letters A to Z over and over: byte 64 is 'M', since 64 % 26 is 12. No byte is ever 0xFF, so
// data cannot be mistaken for padding.
std::string Pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

TEST(BinDataResource, RoundsUpToMultiplesOf64WithFfPadding) {
    const struct {
        std::uint16_t id;
        std::size_t length;
        std::uint32_t expected;
    } cases[] = {{kRes64, 64, 64}, {kRes65, 65, 128}, {kRes128, 128, 128}};
    for (const auto& c : cases) {
        BinData bin;
        ASSERT_EQ(bin.LoadFromResource(CurrentModuleFileName(), c.id), c.expected) << c.id;
        ASSERT_EQ(bin.Size(), c.expected);
        const std::string want = Pattern(c.length);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bin.Data()), c.length), want);
        // For the 65-byte resource this covers bytes 65 to 127, 63 bytes of padding; for lengths
        // of 64 and 128 the loop has nothing to do.
        for (std::size_t i = c.length; i < c.expected; ++i)
            EXPECT_EQ(bin.Data()[i], 0xFF) << c.id << " at " << i;
    }
}

TEST(BinDataResource, EmbeddedFirmwareIsTheSample) {
    BinData bin;
    ASSERT_EQ(bin.LoadFromResource(CurrentModuleFileName(), kEmbeddedImageId), 136512u);
    // 136512 is 2133 times 64, so the last 44 bytes are padding behind a body of 136468 bytes.
    for (std::uint32_t i = 136468; i < 136512; ++i)
        EXPECT_EQ(bin.Data()[i], 0xFF);
    Tps65982FirmwareMap map;
    EXPECT_TRUE(map.Parse(bin.Data(), bin.Size()).empty());
    EXPECT_EQ(map.Region1Start, 0x12000u);
    EXPECT_EQ(map.Version, (FirmwareVersion{1, 0x12, 0, 2, 0x16}));
}

TEST(BinDataResource, MissingResourceGivesZeroAndKeepsTheOldArray) {
    ScopedTempCwd cwd;
    WriteAll("not-a-module.txt", "plain text, not a program file");
    const struct {
        const char* name;
        std::string module;
        std::uint16_t id;
        bool sizeUntouched;  // no module at all: the buffer is not touched
    } cases[] = {
        {"absent id", CurrentModuleFileName(), 999, false},
        {"empty resource", CurrentModuleFileName(), kResEmpty, false},
        {"not RCDATA", CurrentModuleFileName(), kResOtherType, false},
#ifdef _WIN32
        {"program without that resource", "C:\\windows\\system32\\kernel32.dll", kRes64, false},
#else
        {"ELF without resources", "/bin/sh", kRes64, false},
#endif
        {"text file", (cwd.path() / "not-a-module.txt").string(), kRes64, true},
        {"missing path", (cwd.path() / "nowhere").string(), kRes64, true},
    };
    for (const auto& c : cases) {
        BinData bin;
        ASSERT_EQ(bin.LoadFromResource(CurrentModuleFileName(), kRes65), 128u);
        // The same pointer afterwards shows that the failed load neither freed nor replaced the
        // array.
        const std::uint8_t* before = bin.Data();
        EXPECT_EQ(bin.LoadFromResource(c.module, c.id), 0u) << c.name;
        // A size of 0 does not mean that the array is gone: the bytes of the earlier load are
        // still read below.
        EXPECT_EQ(bin.Size(), c.sizeUntouched ? 128u : 0u) << c.name;
        EXPECT_EQ(bin.Data(), before) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bin.Data()), 65), Pattern(65));
    }
}

// A file keeps its exact length, 65 and not 128 as for a resource. A failed file load always sets
// the size to 0, even for a missing path, where a resource load leaves it alone.
TEST(BinDataFile, ExactSizeAndFailures) {
    ScopedTempCwd cwd;
    WriteAll("65.bin", Pattern(65));
    WriteAll("empty.bin", "");
    fs::create_directory("folder");
    const struct {
        const char* file;
        std::uint32_t expected;
        bool keepsOldArray;
    } cases[] = {
        {"65.bin", 65, false}, {"empty.bin", 0, true}, {"missing.bin", 0, true},
        {"", 0, true},         {"folder", 0, true},
    };
    for (const auto& c : cases) {
        BinData bin;
        ASSERT_EQ(bin.LoadFromResource(CurrentModuleFileName(), kRes64), 64u);
        const std::uint8_t* before = bin.Data();
#ifdef _WIN32
        // MinGW's runtime knows only "C" by name: a locale named otherwise ("*").
        std::locale::global(std::locale(std::locale::classic(), new std::numpunct<char>));
#else
        // Set again in every round, because the load before it has left the global locale at "C".
        // Without this the name check below would pass whatever the load did.
        std::locale::global(std::locale("C.UTF-8"));
#endif
        EXPECT_EQ(bin.LoadFromFile(c.file), c.expected) << c.file;
        EXPECT_EQ(bin.Size(), c.expected) << c.file;
        EXPECT_EQ(std::locale().name(), "C") << c.file;
        if (c.keepsOldArray) {
            EXPECT_EQ(bin.Data(), before) << c.file;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bin.Data()), 64), Pattern(64));
        } else {
            // Only 65.bin comes here, hence the fixed length.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bin.Data()), 65), Pattern(65));
        }
    }
}

#ifndef _WIN32  // POSIX file kinds and limits
// An upgrade puts a new program file in place (a new file renamed over the old name) while the
// old program runs: the running program still loads its own resources, from the file it was
// started from.
TEST(BinDataResource, TheRunningProgramsOwnFileIsRead) {
    ScopedTempCwd cwd;
    fs::copy_file(MODULE_PROBE_PATH, "probe");
    fs::permissions("probe", fs::perms::owner_all);
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::execl("./probe", "probe", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // Reads one byte at a time, so nothing after the newline is taken from the next answer. It
    // also ends when the pipe closes: a child that fails to start gives an empty line instead of a
    // hang.
    auto readLine = [&] {
        std::string line;
        char c = 0;
        while (::read(fromChild[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    };
    // Wait for this before replacing the file: until the child has started, it could still find
    // the new text file under the name.
    EXPECT_EQ(readLine(), "ready");
    WriteAll("probe.new", "a newer program file, without the image");
    // The rename gives the name to another file and leaves the running program's own one
    // unchanged, which writing into it would not.
    fs::rename("probe.new", "probe");
    EXPECT_EQ(::write(toChild[1], "go\n", 3), 3);
    EXPECT_EQ(readLine(), "136512");  // the sample image, rounded up to 64 bytes
    ::close(toChild[1]);
    ::close(fromChild[0]);
    ::waitpid(pid, nullptr, 0);
}

#endif

TEST(BinDataFile, PathIsRelativeToTheWorkingDirectory) {
    ScopedTempCwd cwd;
    WriteAll("image.bin", Pattern(100));
    BinData bin;
    EXPECT_EQ(bin.LoadFromFile("image.bin"), 100u);
    EXPECT_EQ(bin.LoadFromFile("./image.bin"), 100u);
}

// Builds one entry: a 24-byte header with its numbers in little-endian order, the data, then zeros
// up to a multiple of 8. "abc" gives 27 bytes, padded to 32, while the size field still says 3.
// Entries joined end to end therefore all start at a multiple of 8.
std::string Entry(std::uint32_t type, std::uint32_t id, const std::string& data) {
    std::string e = "VKRS";
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            e.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(type, 4);
    put(id, 4);
    put(0, 4);
    put(data.size(), 8);
    e += data;
    while (e.size() % 8)
        e.push_back('\0');
    return e;
}

TEST(ResourceTable, ReadsEntriesAndStopsAtDamage) {
    const std::string a = Entry(10, 64, "abc"), b = Entry(10, 7, Pattern(17));
    std::string truncated = Entry(10, 9, Pattern(40));
    // The header still promises 40 data bytes, but only 6 follow it.
    truncated.resize(30);
    const struct {
        const char* name;
        std::string section;
        std::size_t count;
    } cases[] = {
        {"two", a + b, 2},
        {"padding between", a + std::string(16, '\0') + b, 2},
        {"garbage after", a + "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", 1},
        {"data past the end", a + truncated, 1},
        {"header cut", a + b.substr(0, 20), 1},
        {"empty", "", 0},
    };
    // Damage costs only what comes after it: the sound entry in front is still returned. The cut
    // header has 20 of its 24 bytes.
    for (const auto& c : cases) {
        const auto entries = ParseResourceTable(
            reinterpret_cast<const std::uint8_t*>(c.section.data()), c.section.size(), true);
        EXPECT_EQ(entries.size(), c.count) << c.name;
    }
    const auto entries = ParseResourceTable(reinterpret_cast<const std::uint8_t*>((a + b).data()),
                                            (a + b).size(), true);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 64u);
    EXPECT_EQ(entries[0].size, 3u);
    EXPECT_EQ(entries[1].id, 7u);
    // The offset counts from the start of the section to the data, past the header: 32 + 24 = 56.
    EXPECT_EQ(entries[1].offset, a.size() + 24);
}

}  // namespace
