/*
 * Checks how a flash image is parsed into its two regions and version, which layouts the parser
 * refuses, and how versions are turned into text and back. The tests start from a generated sample
 * image, change words or move a region with small helpers, and compare the parsed fields or the
 * returned problem list, where an empty list means the image is accepted. The refusal cases are a
 * table run through one parameterised body, which parses a heap copy of the exact image size. The
 * last tests check the sample generator itself, since the other expectations rest on its layout,
 * and then the version texts.
 */
#include "velkor/image/firmware_map.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/image/version_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace velkor;

namespace {

using Image = std::vector<std::uint8_t>;

// Stores v lowest byte first, the order ReadLe32 reads, so 0x2000 becomes 00 20 00 00 on any host.
// Nothing is bounds-checked: the image must hold at + 4 bytes.
void Put32(Image& img, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        img[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Shown as 1.12.0_02.16: the fields are numbers, and 0x12 and 0x16 appear as hex digits in the
// text.
const FirmwareVersion kSampleVersion{1, 0x12, 0, 2, 0x16};

// Moves region 0 to start (a copy of its 20-byte header goes there).
void MoveRegion0(Image& img, std::uint32_t start) {
    // Only the header moves. The body and version bytes stay behind, so what the parser finds at
    // the new place beyond these 20 bytes is whatever the image already held there.
    std::copy(img.begin() + 0x2000, img.begin() + 0x2000 + 20, img.begin() + start);
    // The start is the sum of the word at 0x0000 and the word at 0x0FFC. Zeroing the second makes
    // the first one the start.
    Put32(img, 0x0000, start);
    Put32(img, 0x0FFC, 0);
}

// Moves region 1 to start (a copy of the whole region goes there; the image must hold it).
void MoveRegion1(Image& img, std::uint32_t start) {
    // The region is saved before the old place is erased, because old and new ranges may overlap:
    // a move to 0x11800 covers most of the range from 0x12000.
    const Image region(img.begin() + 0x12000, img.begin() + 0x12000 + 0xF514);
    std::fill(img.begin() + 0x12000, img.end(), 0xFF);
    std::copy(region.begin(), region.end(), img.begin() + start);
    // Region 1 is located the same way as region 0, one sector later: pointer at 0x1000, offset at
    // 0x1FFC.
    Put32(img, 0x1000, start);
    Put32(img, 0x1FFC, 0);
}

// Parses a copy of exactly img.size() bytes, so the sanitizers see any read past the end.
std::vector<std::string> ParseExact(const Image& img, Tps65982FirmwareMap& map) {
    // An empty image still gets a one-byte buffer, so the parser receives a valid pointer with
    // size 0.
    auto copy = std::make_unique<std::uint8_t[]>(img.size() ? img.size() : 1);
    std::copy(img.begin(), img.end(), copy.get());
    auto problems = map.Parse(copy.get(), img.size());
    // The pointers must not outlive the copy.
    map.Region0Data = map.Region0Body = map.Region1Data = map.Region1Body = nullptr;
    return problems;
}

// The fixed numbers of the sample, which the refusal table below relies on. The flash is laid out
// as locating words in the first 0x2000 bytes, region 0 at [0x2000, 0x11514) and region 1 at
// [0x12000, 0x21514).
TEST(FirmwareMap, SampleLayoutParsesToTheDescribedValues) {
    const Image img = MakeSampleImage(kSampleVersion);
    ASSERT_EQ(img.size(), 136468u);
    Tps65982FirmwareMap map;
    EXPECT_TRUE(map.Parse(img.data(), img.size()).empty());
    EXPECT_EQ(map.Region0Pointer, 0x2000u);
    EXPECT_EQ(map.Region0Offset, 0u);
    // Both pointers are 0x2000; the offset alone separates the regions, 0x2000 + 0x10000 =
    // 0x12000.
    EXPECT_EQ(map.Region1Pointer, 0x2000u);
    EXPECT_EQ(map.Region1Offset, 0x10000u);
    EXPECT_EQ(map.Region0Start, 0x2000u);
    EXPECT_EQ(map.Region1Start, 0x12000u);
    // The length is body offset plus body length: 0x880 + 0xEC94 = 0xF514. It counts from the
    // region's start, header included.
    EXPECT_EQ(map.Region0Length, 0xF514u);
    EXPECT_EQ(map.Region1Length, 0xF514u);
    EXPECT_EQ(map.Region1Start + map.Region1Length, img.size());
    EXPECT_EQ(map.Region0Header.Tag, 0xACE00001u);
    EXPECT_EQ(map.Region0Header.Word1, 0xFFFFFFFEu);
    EXPECT_EQ(map.Region0Header.BodyOffset, 0x880u);
    EXPECT_EQ(map.Region0Header.BodyLength, 0xEC94u);
    // Data begins right after the 20-byte header, Body at the header's body offset. Both point
    // into the caller's buffer, so they are valid only as long as it is.
    EXPECT_EQ(map.Region0Data, img.data() + 0x2000 + 20);
    EXPECT_EQ(map.Region0Body, img.data() + 0x2000 + 0x880);
    EXPECT_EQ(map.Region1Data, img.data() + 0x12000 + 20);
    EXPECT_EQ(map.Region1Body, img.data() + 0x12000 + 0x880);
    EXPECT_EQ(map.Version, kSampleVersion);
    EXPECT_FALSE(map.IsEmpty());
}

// Four bytes at region offset 0x34 hold the third field, the second field and a little-endian
// 16-bit first field. The last two fields sit at 0x8C7 and 0x8C6, in that order.
TEST(FirmwareMap, VersionBytesAsInTheDescription) {
    Image img = MakeSampleImage({});
    const std::uint8_t bytes[] = {0x09, 0x12, 0x01, 0x00};
    std::copy(std::begin(bytes), std::end(bytes), img.begin() + 0x2000 + 0x34);
    img[0x2000 + 0x8C6] = 0;
    img[0x2000 + 0x8C7] = 0;
    Tps65982FirmwareMap map;
    map.Parse(img.data(), img.size());
    EXPECT_EQ(map.Version, (FirmwareVersion{1, 0x12, 0x09, 0, 0}));
    // With 01 at 0x36 and AB at 0x37 the first field becomes 0xAB01, which shows that it is 16
    // bits wide.
    img[0x2000 + 0x37] = 0xAB;  // high byte of BaseMajor
    img[0x2000 + 0x8C6] = 0x16;
    img[0x2000 + 0x8C7] = 0x02;
    map.Parse(img.data(), img.size());
    EXPECT_EQ(map.Version, (FirmwareVersion{0xAB01, 0x12, 0x09, 0x02, 0x16}));
}

TEST(FirmwareMap, WordsAreLittleEndianOnAnyHost) {
    const std::uint8_t bytes[] = {0x00, 0x20, 0x00, 0x00};
    EXPECT_EQ(ReadLe32(bytes), 0x2000u);
    const std::uint8_t mixed[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(ReadLe32(mixed), 0x12345678u);
}

// 0xFFFFFFFF + 2 is 1 in 32 bits. The map keeps this wrapped start even though the image is
// refused, so a filled field alone doesn't mean the image is usable.
TEST(FirmwareMap, StartIsAWrappingSum) {
    Image img = MakeSampleImage(kSampleVersion);
    Put32(img, 0x0000, 0xFFFFFFFF);
    Put32(img, 0x0FFC, 0x00000002);
    Tps65982FirmwareMap map;
    const auto problems = ParseExact(img, map);
    EXPECT_EQ(map.Region0Start, 1u);
    EXPECT_FALSE(problems.empty());  // start 1 lies in the locating sectors
}

// A fresh map and a cleared one must look the same, so that one map object can be used for several
// images.
TEST(FirmwareMap, ClearedMapIsEmpty) {
    Tps65982FirmwareMap map;
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.Region0Start, 0u);
    EXPECT_EQ(map.Region1Start, 0u);
    EXPECT_EQ(map.Region0Length, 0u);
    EXPECT_EQ(map.Region1Length, 0u);
    const Image img = MakeSampleImage(kSampleVersion);
    map.Parse(img.data(), img.size());
    map.Clear();
    EXPECT_TRUE(map.IsEmpty());
}

// One damaged image: damage changes a fresh sample in place, and expected must occur in at least
// one problem. Other problems may be reported along with it.
struct Refusal {
    const char* name;
    std::function<void(Image&)> damage;
    const char* expected;  // a piece of one problem text
};
// Lets gtest print the case by name instead of dumping the bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class FirmwareMapRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(FirmwareMapRefusal, IsRefusedWithoutReadingOutside) {
    Image img = MakeSampleImage(kSampleVersion);
    GetParam().damage(img);
    Tps65982FirmwareMap map;
    const auto problems = ParseExact(img, map);
    ASSERT_FALSE(problems.empty());
    bool found = false;
    for (const auto& p : problems) {
        // Each problem has to stay a single line of text.
        EXPECT_EQ(p.find('\n'), std::string::npos);
        found = found || p.find(GetParam().expected) != std::string::npos;
    }
    EXPECT_TRUE(found) << GetParam().expected << " not in: " << ::testing::PrintToString(problems);
}

// The numbers follow from the sample's layout. Erased flash reads 0xFFFFFFFF for pointer and
// offset, whose sum is 0xFFFFFFFE. In Overlap the offset 0x8000 puts region 1 at 0xA000, before
// region 0 ends at 0x11514. In LengthsDiffer 0x880 + 0xEC00 gives 0xF480. The names become test
// names, so they must be unique and alphanumeric.
const Refusal kRefusals[] = {
    {"Empty", [](Image& i) { i.clear(); }, "empty"},
    {"ShorterThanLocatingSectors", [](Image& i) { i.resize(0x1FFF); },
     "shorter than its locating sectors"},
    {"FourBytes", [](Image& i) { i.resize(4); }, "shorter than its locating sectors"},
    {"ErasedFlash", [](Image& i) { std::fill(i.begin(), i.end(), 0xFF); },
     "region 0 header at 0xFFFFFFFE lies outside"},
    {"HeaderCut", [](Image& i) { i.resize(0x2000 + 10); },
     "region 0 header at 0x2000 lies outside"},
    {"Region1HeaderOutside", [](Image& i) { Put32(i, 0x1FFC, 0x40000); },
     "region 1 header at 0x42000 lies outside"},
    {"VersionOutside", [](Image& i) { MoveRegion0(i, 0x21514 - 0x40); }, "region 0 version bytes"},
    {"Region0PastEnd", [](Image& i) { MoveRegion0(i, 0x1B000); },
     "region 0 [0x1B000, 0x2A514) reaches past the end"},
    {"Region1PastEnd", [](Image& i) { i.resize(0x21000); },
     "region 1 [0x12000, 0x21514) reaches past the end"},
    {"Region1ShortByOne", [](Image& i) { i.resize(0x21513); },
     "region 1 [0x12000, 0x21514) reaches past the end"},
    {"Region0InLocatingSectors", [](Image& i) { Put32(i, 0x0000, 0x1000); },
     "region 0 starts at 0x1000, inside the locating sectors"},
    {"Region1InLocatingSectors",
     [](Image& i) {
         // Both words are cleared, as the start is their sum.
         Put32(i, 0x1000, 0);
         Put32(i, 0x1FFC, 0);
     },
     "region 1 starts at 0x0, inside the locating sectors"},
    {"Overlap", [](Image& i) { Put32(i, 0x1FFC, 0x8000); },
     "regions 0 [0x2000, 0x11514) and 1 [0xA000, 0x19514) overlap"},
    {"SameStart", [](Image& i) { Put32(i, 0x1FFC, 0); }, "overlap"},
    {"ZeroLength0",
     [](Image& i) {
         // Header offsets 8 and 0xC hold body offset and body length; the length is 0 only when
         // their sum is.
         Put32(i, 0x2008, 0);
         Put32(i, 0x200C, 0);
     },
     "region 0 has length 0"},
    {"ZeroLength1",
     [](Image& i) {
         Put32(i, 0x12008, 0);
         Put32(i, 0x1200C, 0);
     },
     "region 1 has length 0"},
    {"LengthWraps",
     [](Image& i) {
         // 0xFFFFFFFF + 1 wraps to 0, so neither word is zero but the length is.
         Put32(i, 0x2008, 0xFFFFFFFF);
         Put32(i, 0x200C, 1);
     },
     "region 0 has length 0"},
    // Layouts whose sector-wise writing would damage a neighbour or miss bytes.
    {"Region1InRegion0sLastSector",
     [](Image& i) {
         i.resize(0x21800);
         // 0x11800 lies past region 0's end at 0x11514, so the regions don't overlap, yet both use
         // the sector from 0x11000 to 0x11FFF.
         MoveRegion1(i, 0x11800);
     },
     "region 1 starts at 0x11800, not on a 4 KiB sector boundary"},
    {"Region0EraseReachesRegion1",
     [](Image& i) {
         i.resize(0x21800);
         // Erasing works in whole sectors: 0xF514 bytes take 16 of them, so region 0's erase runs
         // to 0x12000.
         MoveRegion1(i, 0x11800);
     },
     "the erase of region 0 [0x2000, 0x12000) reaches into region 1 [0x11800, 0x20D14)"},
    {"Region1EraseReachesRegion0",
     [](Image& i) {
         i.resize(0x21800);
         // Seen from the other side, region 1's erase begins at the sector start 0x11000, below
         // region 0's end.
         MoveRegion1(i, 0x11800);
     },
     "the erase of region 1 [0x11000, 0x21000) reaches into region 0"},
    {"Region1OffByAPage",
     [](Image& i) {
         // 0x12100 + 0xF514 = 0x21614, so the image ends exactly with the region and alignment is
         // what is wrong.
         i.resize(0x21614);
         MoveRegion1(i, 0x12100);
     },
     "region 1 starts at 0x12100, not on a 4 KiB sector boundary"},
    {"Region1Past1MiB",
     [](Image& i) {
         // The image is long enough for the region; the limit reached here is the flash size,
         // 0x100000.
         i.resize(0x10F514);
         MoveRegion1(i, 0x100000);
     },
     "region 1 [0x100000, 0x10F514) lies outside the 1 MiB flash"},
    {"Region1ReachesPast1MiB",
     [](Image& i) {
         i.resize(0x108000);
         // Starts inside the flash but ends at 0x107514, so checking the start alone would not
         // catch it.
         MoveRegion1(i, 0xF8000);
     },
     "region 1 [0xF8000, 0x107514) lies outside the 1 MiB flash"},
    // Words whose sums wrap around 32 bits to the sample's own start and length.
    {"StartWraps",
     [](Image& i) {
         // 0xFFFFF000 + 0x3000 wraps to 0x2000, the sample's own start, so only a check of the sum
         // itself can refuse it.
         Put32(i, 0x0000, 0xFFFFF000);
         Put32(i, 0x0FFC, 0x3000);
     },
     "region 0 pointer 0xFFFFF000 and offset 0x3000 wrap around 32 bits"},
    {"BodyWraps",
     [](Image& i) {
         // 0xFFFFFF00 + 0xF614 wraps to 0xF514, the correct length, while the body offset points
         // far outside.
         Put32(i, 0x12008, 0xFFFFFF00);
         Put32(i, 0x1200C, 0xF614);
     },
     "region 1 body offset 0xFFFFFF00 and length 0xF614 wrap around 32 bits"},
    {"LengthsDiffer", [](Image& i) { Put32(i, 0x1200C, 0xEC00); },
     "region lengths differ (0xF514 and 0xF480); both regions are written over 0xF514 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Images, FirmwareMapRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SampleImage, LayoutCrcAndFiller) {
    const Image a = MakeSampleImage(kSampleVersion);
    const Image b = MakeSampleImage(FirmwareVersion{1, 0x11, 9, 0, 1});
    EXPECT_EQ(a, MakeSampleImage(kSampleVersion));  // deterministic
    EXPECT_NE(a, b);
    // The edges of the gaps: next to the locating words, and the first and last byte between
    // region 0's end and region 1. All of them must read as erased flash.
    for (std::size_t at : {std::size_t{4}, std::size_t{0xFFB}, std::size_t{0x1004},
                           std::size_t{0x1FFB}, std::size_t{0x11514}, std::size_t{0x11FFF}})
        EXPECT_EQ(a[at], 0xFF) << at;
    // Region 1 is a copy of region 0, so a controller booting from either reports the version.
    EXPECT_TRUE(std::equal(a.begin() + 0x2000, a.begin() + 0x11514, a.begin() + 0x12000));
    Tps65982FirmwareMap map;
    ASSERT_TRUE(map.Parse(a.data(), a.size()).empty());
    // Word4 is the CRC of the region without its 20-byte header, so it doesn't cover itself.
    // RegionCrc takes the whole region and must reach the same value.
    EXPECT_EQ(map.Region0Header.Word4, Crc32(a.data() + 0x2000 + 20, 0xF514 - 20));
    EXPECT_EQ(map.Region1Header.Word4, RegionCrc(a.data() + 0x12000, 0xF514));
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc32(check, sizeof check), 0xCBF43926u);  // the standard check value
}

// A shorter body keeps starts, version and image size, so tests can use smaller regions without
// other addresses.
TEST(SampleImage, TheShortSampleHasTheSameLayoutWithRegionsOf0x980Bytes) {
    const Image img = MakeSampleImage(kSampleVersion, kShortSampleBodyLength);
    ASSERT_EQ(img.size(), 136468u);
    Tps65982FirmwareMap map;
    ASSERT_TRUE(map.Parse(img.data(), img.size()).empty());
    EXPECT_EQ(map.Region0Start, 0x2000u);
    EXPECT_EQ(map.Region1Start, 0x12000u);
    EXPECT_EQ(map.Region0Length, 0x980u);
    EXPECT_EQ(map.Region1Length, 0x980u);
    EXPECT_EQ(map.Version, kSampleVersion);
    EXPECT_EQ(map.Region0Header.Word4, Crc32(img.data() + 0x2000 + 20, 0x980 - 20));
    EXPECT_TRUE(std::equal(img.begin() + 0x2000, img.begin() + 0x2980, img.begin() + 0x12000));
    // Past the short regions, the flash's erased bytes.
    EXPECT_TRUE(std::all_of(img.begin() + 0x2980, img.begin() + 0x12000,
                            [](std::uint8_t b) { return b == 0xFF; }));
}

// The two formats differ. The expected text has lower-case hex with a decimal third field, the
// current text upper-case hex in its first three fields, so a third field of 10 is "10" in one and
// "A" in the other.
TEST(VersionText, FormatsAndParses) {
    const struct {
        FirmwareVersion v;
        const char* expected;
        const char* current;
    } cases[] = {
        {{1, 18, 0, 2, 22}, "1.12.0_02.16", "1.12.0_02.16"},
        {{1, 0x11, 9, 0, 1}, "1.11.9_00.01", "1.11.9_00.01"},
        {{1, 10, 10, 0, 0}, "1.a.10_00.00", "1.A.A_00.00"},
        {{0, 44, 0, 0, 0}, "0.2c.0_00.00", "0.2C.0_00.00"},
        {{0xFFFF, 0xFF, 0xFF, 0xAB, 0xCD}, "ffff.ff.255_ab.cd", "FFFF.FF.FF_ab.cd"},
        {{}, "0.0.0_00.00", "0.0.0_00.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatExpectedVersion(c.v), c.expected);
        EXPECT_EQ(FormatCurrentVersion(c.v), c.current);
        // Only the current form is parsed back, because there the third field is hex like the
        // others.
        EXPECT_EQ(ParseVersionText(c.current), c.v) << c.current;
    }
}

// The texts break one rule each, among them a missing field, a wrong separator, trailing or
// leading characters, too many digits, an empty field and a sign. Parsing must consume the whole
// text.
TEST(VersionText, RefusesMalformedText) {
    for (const char* text : {"", "1.12.0_02", "1.12.0.02.16", "1.12.0_02.16x", "1.112.0_02.16",
                             "10000.0.0_00.00", "1..0_00.00", " 1.12.0_02.16", "1.12.0_02.-1"})
        EXPECT_FALSE(ParseVersionText(text).has_value()) << text;
}

}  // namespace
