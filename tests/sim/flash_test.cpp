/*
 * Plays command scripts to the simulated flash chip and checks the bytes it clocks back and the
 * contents it ends up with. Helpers build the raw command bytes, a table strings them into timed
 * steps, and one parameterised test sends each script to a fresh Flash. Separate tests fix the
 * exact program times and what a power cut leaves behind. Time is an argument to Transfer, so
 * nothing waits: the step's time decides whether the chip is still busy.
 */
#include "velkor/sim/flash.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using velkor::sim::Duration;
using velkor::sim::Flash;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// One chip-select cycle at time `at` (microseconds): bytes sent, bytes clocked back, and what
// those must be when given.
struct Step {
    // The defaults let a step that only sends be written as a time and its bytes; with no e,
    // Script does not compare what came back.
    Step(int at, Bytes o, std::size_t n = 0, std::optional<Bytes> e = std::nullopt)
        : at_us(at), out(std::move(o)), in_len(n), expect_in(std::move(e)) {}
    int at_us;
    Bytes out;
    std::size_t in_len;
    std::optional<Bytes> expect_in;
};

// Flash contents expected after the script.
struct Expect {
    std::uint32_t address;
    Bytes bytes;
};

// The name becomes part of the gtest name, so it has to be unique and hold only letters, digits
// and underscores.
struct Case {
    std::string name;
    std::uint8_t protection = 0;  // status bits preset (BP, SRWD), WP# low when set
    std::vector<Step> steps;
    std::vector<Expect> expect;
};

Bytes Seq(std::uint8_t first, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Filled(std::uint8_t v, std::size_t n) { return Bytes(n, v); }

const Bytes kWren = {0x06};
const Bytes kWrdi = {0x04};

// Opcode, then the address high byte first: Pp(0x1F8, data) starts 02 00 01 F8. Address bits above
// 23 are dropped.
Bytes Pp(std::uint32_t a, const Bytes& data) {
    return Cat({0x02, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                static_cast<std::uint8_t>(a)},
               data);
}
Bytes Op(std::uint8_t op, std::uint32_t a) {
    return {op, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(a)};
}
Bytes Rd(std::uint32_t a) { return Op(0x03, a); }

// Times (µs) safely after a page program (1.4 ms) or a sector erase (60 ms).
constexpr int kAfterPp = 2'000;
constexpr int kAfterSe = 70'000;

// The table copies kWren and kWrdi while it is being initialised, so they must stay defined above
// it. Times within a script never go back. ProgramWrapsWithinPage sends 16 bytes from 0x1F8: 1 to
// 8 fill 0x1F8 to 0x1FF, then 9 to 16 land at 0x100, the start of the same page, and 0x200 stays
// 0xFF. SectorEraseSetsFFInItsSectorOnly starts its erase at 4000 us, so the status at 34000 us
// still reads busy and at 74000 us idle.
const Case kCases[] = {
    {"Identification", 0, {{0, {0x9F}, 3, Bytes{0xC2, 0x20, 0x14}}}, {}},
    {"ErasedReadsFF", 0, {{0, Rd(0x1234), 4, Filled(0xFF, 4)}}, {}},
    {"ProgramNeedsWriteEnable", 0, {{0, Pp(0x100, Seq(0, 4)), 0, {}}}, {{0x100, Filled(0xFF, 4)}}},
    {"ProgramWritesAndClearsLatch",
     0,
     {{0, kWren},
      {0, {0x05}, 1, Bytes{0x02}},
      {0, Pp(0x100, Seq(0x10, 4))},
      {kAfterPp, {0x05}, 1, Bytes{0x00}}},
     {{0x100, Seq(0x10, 4)}, {0x104, Filled(0xFF, 1)}}},
    {"ProgramOnlyClearsBits",
     0,
     {{0, kWren},
      {0, Pp(0x200, {0xF0, 0x00})},
      {kAfterPp, kWren},
      {kAfterPp, Pp(0x200, {0x0F, 0xFF})}},
     {{0x200, {0x00, 0x00}}}},
    {"ProgramWrapsWithinPage",
     0,
     {{0, kWren}, {0, Pp(0x1F8, Seq(1, 16))}},
     {{0x1F8, Seq(1, 8)}, {0x100, Seq(9, 8)}, {0x200, Filled(0xFF, 1)}, {0x108, Filled(0xFF, 1)}}},
    {"WriteDisableClearsLatch",
     0,
     {{0, kWren}, {0, kWrdi}, {0, {0x05}, 1, Bytes{0x00}}, {0, Pp(0x300, {0x00})}},
     {{0x300, {0xFF}}}},
    {"BusyIgnoresAllButStatus",
     0,
     {{0, kWren},
      {0, Pp(0x400, Filled(0x12, 256))},    // a whole page: busy for 1.4 ms
      {500, {0x05}, 2, Bytes{0x01, 0x01}},  // WIP, latch already cleared
      {500, Rd(0x400), 1, Bytes{0xFF}},     // read ignored: the bus floats
      {500, {0x9F}, 3, Bytes{0xFF, 0xFF, 0xFF}},
      {500, kWren},  // ignored
      {kAfterPp, {0x05}, 1, Bytes{0x00}},
      {kAfterPp, Rd(0x400), 1, Bytes{0x12}}},
     {}},
    {"SectorEraseSetsFFInItsSectorOnly",
     0,
     {{0, kWren},
      {0, Pp(0x0FFF, {0x00})},
      {kAfterPp, kWren},
      {kAfterPp, Pp(0x1000, {0x00})},
      {2 * kAfterPp, kWren},
      {2 * kAfterPp, Op(0x20, 0x1ABC)},
      {2 * kAfterPp + 30'000, {0x05}, 1, Bytes{0x01}},
      {2 * kAfterPp + kAfterSe, {0x05}, 1, Bytes{0x00}}},
     {{0x0FFF, {0x00}}, {0x1000, {0xFF}}}},
    {"EraseNeedsLatchAndExactLength",
     0,
     {{0, kWren},
      {0, Pp(0x5000, {0x00})},
      {kAfterPp, Op(0x20, 0x5000)},
      {kAfterPp, kWren},
      {kAfterPp, Cat(Op(0x20, 0x5000), {0x00})}},
     {{0x5000, {0x00}}}},
    {"BlockErase64K",
     0,
     {{0, kWren},
      {0, Pp(0x20000, {0x00})},
      {kAfterPp, kWren},
      {kAfterPp, Pp(0x2FFFF, {0x00})},
      {2 * kAfterPp, kWren},
      {2 * kAfterPp, Pp(0x30000, {0x00})},
      {3 * kAfterPp, kWren},
      {3 * kAfterPp, Op(0xD8, 0x21234)}},
     {{0x20000, {0xFF}}, {0x2FFFF, {0xFF}}, {0x30000, {0x00}}}},
    {"BlockProtectRefusesTopBlock",
     0,
     {{0, kWren},
      {0, {0x01, 0x04}},
      {20'000, {0x05}, 1, Bytes{0x04}},
      {20'000, kWren},
      {20'000, Pp(0xF0000, {0x00})},
      {30'000, kWren},
      {30'000, Pp(0xEFFFF, {0x00})},
      {40'000, kWren},
      {40'000, Op(0x20, 0xF1000)}},
     {{0xF0000, {0xFF}}, {0xEFFFF, {0x00}}}},
    {"ProtectedFlashRefusesEverything",
     0x9C,
     {{0, kWren},
      {0, {0x05}, 1, Bytes{0x9E}},
      {0, Pp(0x0, {0x00})},
      {10, kWren},
      {10, {0x01, 0x00}},
      {20'000, {0x05}, 1, Bytes{0x9E}}},
     {{0x0, {0xFF}}}},
    {"ReadWrapsAtEndOfMemory",
     0,
     {{0, kWren}, {0, Pp(0x0, {0x5A})}, {kAfterPp, Rd(0xFFFFF), 2, Bytes{0xFF, 0x5A}}},
     {}},
    {"UnknownOpcodeIgnored", 0, {{0, kWren}, {0, {0xC7}}, {0, {0x05}, 1, Bytes{0x02}}}, {}},
};

class FlashCase : public ::testing::TestWithParam<Case> {};

TEST_P(FlashCase, Script) {
    const Case& c = GetParam();
    Flash flash;
    // Preset before the first step. With 0x9C set and the pin active, a write enable still shows
    // in the status, 0x9C | 0x02 = 0x9E, but writing 0x00 to the register leaves it at 0x9E.
    if (c.protection) {
        flash.SetProtectionBits(c.protection);
        flash.SetWriteProtectPin(true);
    }
    int index = 0;
    for (const auto& s : c.steps) {
        // Starts as zeros, so the 0xFF expected from an ignored read must come from Transfer and
        // not from an untouched buffer.
        Bytes in(s.in_len);
        flash.Transfer(s.out, in, std::chrono::microseconds(s.at_us));
        if (s.expect_in) {
            EXPECT_EQ(in, *s.expect_in) << "step " << index;
        }
        ++index;
    }
    for (const auto& e : c.expect) {
        // Taken from the array and not by a read command, which a busy chip ignores:
        // BlockErase64K, for one, ends on an erase with no wait after it.
        const Bytes got(flash.Bytes().begin() + e.address,
                        flash.Bytes().begin() + e.address + static_cast<long>(e.bytes.size()));
        EXPECT_EQ(got, e.bytes) << "at 0x" << std::hex << e.address;
    }
}

INSTANTIATE_TEST_SUITE_P(Mx25l8006e, FlashCase, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return param_info.param.name; });

// MX25L8006E datasheet, typical: one byte through page program (tBP) 9 us, a whole page of
// 256 bytes (tPP) 1.4 ms; a partial page takes the share of the way between them.
TEST(FlashTiming, PageProgramTakesTheDatasheetTimeForItsBytes) {
    // Fractions of a nanosecond are cut off: 4 bytes come to 25364.7 ns and 25364 is expected.
    const struct {
        std::size_t bytes;
        Duration busy;
    } cases[] = {
        {1, 9us},       {4, 25364ns},   // 9 us + 3/255 of 1391 us
        {32, 178101ns},                 // 9 us + 31/255 of 1391 us
        {56, 309019ns},                 // 9 us + 55/255 of 1391 us
        {256, 1400us},  {300, 1400us},  // a run past the page's end still programs one page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Flash flash;
        flash.Transfer(kWren, {}, 0us);
        flash.Transfer(Pp(0x200, Filled(0x00, c.bytes)), {}, 10us);
        // BusyUntil is a point in time, not a length, hence the 10 us of the start. The chip is
        // busy up to but not including it.
        EXPECT_EQ(flash.BusyUntil(), 10us + c.busy);
        EXPECT_TRUE(flash.Busy(10us + c.busy - 1ns));
        EXPECT_FALSE(flash.Busy(10us + c.busy));
    }
}

TEST(FlashPower, CutLeavesOperationUnderWayMixed) {
    Flash flash;
    Bytes page(32, 0x00);
    flash.Transfer(kWren, {}, 0us);
    flash.Transfer(Pp(0x100, page), {}, 0us);  // 178 us for 32 bytes
    // Half of the 178 us: the first byte is programmed and the last is still erased. Bytes near
    // the boundary are left unchecked.
    flash.PowerCut(89us);
    const auto& m = flash.Bytes();
    EXPECT_EQ(m[0x100], 0x00);
    EXPECT_EQ(m[0x11F], 0xFF);
    flash.PowerUp();
    Bytes status(1);
    // Asked at the moment of the cut, before the program would have ended: busy bit and latch are
    // both gone.
    flash.Transfer(Bytes{0x05}, status, 89us);
    EXPECT_EQ(status[0], 0x00);
}

TEST(FlashPower, TaggedCutSplitsAnEraseSeries) {
    Flash flash;
    Bytes zeros(1, 0x00);
    Duration at = 0ms;
    for (std::uint32_t s = 0; s < 4; ++s) {
        // Zeroing the first and last byte of each sector makes a later erase show at both ends.
        for (std::uint32_t a : {s * 4096, s * 4096 + 4095}) {
            flash.Transfer(kWren, {}, at);
            flash.Transfer(Pp(a, zeros), {}, at);
            at += 2ms;
        }
    }
    // Set after the programs, so the tag belongs to the four erases only.
    flash.SetOpTag(7);
    for (std::uint32_t s = 0; s < 4; ++s) {
        flash.Transfer(kWren, {}, at);
        flash.Transfer(Op(0x20, s * 4096), {}, at);
        // The next write enable must meet an idle chip, or it would be ignored and the erase after
        // it refused.
        at = flash.BusyUntil();
    }
    flash.CutTagged(7);
    const auto& m = flash.Bytes();
    // Sectors 0 and 1 erased, sector 2 erased in its first half only, sector 3 untouched.
    EXPECT_EQ(m[0], 0xFF);
    EXPECT_EQ(m[4096 + 4095], 0xFF);
    EXPECT_EQ(m[2 * 4096], 0xFF);
    EXPECT_EQ(m[2 * 4096 + 4095], 0x00);
    EXPECT_EQ(m[3 * 4096], 0x00);
}

}  // namespace
