// Boot selection, the controller's registers and every fault kind of a virtual dock.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_image.hpp"
#include "test_reports.hpp"
#include "velkor/sim/dock.hpp"

using namespace velkor;
using namespace velkor::sim;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

using velkor::sim::test::Request;

// The two versions differ so that the version text alone tells which region booted: kV0 reads
// "1.11.9_00.01" and goes into region 0, kV1 reads "1.10.2_00.00" and goes into region 1.
const FirmwareVersion kV0 = test::Version(1, 0x11, 0x09, 0x00, 0x01);
const FirmwareVersion kV1 = test::Version(1, 0x10, 0x02, 0x00, 0x00);

// A dock on a virtual clock, so that delays cost no real time and can be checked to the
// millisecond.
struct Rig {
    explicit Rig(DockSettings s) : clock(Clock::Mode::Virtual), dock(clock, std::move(s)) {}
    // Takes the report from byte 1 on, so element i of the argument is byte i + 1 of the report.
    // Moves the clock 1 ms, hands the report over, then sleeps until the answer is due. Without an
    // answer the clock has moved just that 1 ms, which the reset test counts on.
    Dock::Outcome Send(const Bytes& from_byte1) {
        const Report r = Request(from_byte1);
        clock.advance(1ms);
        auto out = dock.Receive(r.data(), r.size());
        if (out.answer && out.answer->ready_at > clock.now())
            clock.sleep_for(out.answer->ready_at - clock.now());
        return out;
    }
    // Must stay declared before dock: members are built in declaration order, and the dock is
    // constructed with this clock.
    Clock clock;
    Dock dock;
};

DockSettings WithImage(std::vector<std::uint8_t> image) {
    DockSettings s;
    s.image = std::move(image);
    return s;
}

// --- boot selection -------------------------------------------------------------------------

struct BootCase {
    std::string name;
    // Damages or rewrites an image whose two regions are both valid, before the dock is built from
    // it.
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    // The region expected to boot, or nullopt when neither is valid; the version text is then
    // empty.
    std::optional<int> region;
    std::string version;
};

// Each case breaks one thing in region 0 and expects region 1 to take over, except those that
// leave region 0 valid or spoil both. The CRC cases flip a bit with XOR, which changes the byte
// whatever it held, so they don't depend on the image's contents.
std::vector<BootCase> BootCases() {
    return {
        {"BothValidBootsRegion0", [](auto&) {}, 0, "1.11.9_00.01"},
        {"BadCrcFallsBackTo1", [](auto& m) { m[test::kRegion0 + 0x100] ^= 0x01; }, 1,
         "1.10.2_00.00"},
        {"BadTagFallsBackTo1", [](auto& m) { m[test::kRegion0] = 0x02; }, 1, "1.10.2_00.00"},
        {"BadCrcWordFallsBackTo1", [](auto& m) { m[test::kRegion0 + 16] ^= 0x80; }, 1,
         "1.10.2_00.00"},
        {"Region0OutsideFlash", [](auto& m) { test::PutLe32(m, 0x0000, 0xFFFFF000); }, 1,
         "1.10.2_00.00"},
        {"Region0LengthPastFlashEnd",
         [](auto& m) { test::PutLe32(m, test::kRegion0 + 12, 0x00FFFFFF); }, 1, "1.10.2_00.00"},
        {"NeitherValid",
         [](auto& m) {
             // Two different kinds of damage: a flipped content byte breaks region 0's CRC, and a
             // zeroed first byte breaks region 1's tag.
             m[test::kRegion0 + 0x100] ^= 0x01;
             m[test::kRegion1] = 0x00;
         },
         std::nullopt, ""},
        {"ErasedFlash", [](auto& m) { std::fill(m.begin(), m.end(), std::uint8_t{0xFF}); },
         std::nullopt, ""},
        {"HexDigitsInVersion",
         [](auto& m) {
             // Shows how the text is formatted: the first three parts are upper case hex without a
             // leading zero (0x0D gives "D"), the last two are lower case with two digits (0x2F
             // gives "2f").
             test::WriteRegion(m, test::kRegion0, test::Version(0x1A, 0xBC, 0x0D, 0x2F, 0xE0),
                               0x11);
         },
         0, "1A.BC.D_2f.e0"},
    };
}

class BootSelection : public ::testing::TestWithParam<BootCase> {};

// The image is spoiled before the Rig is built because the dock picks its region on construction.
// The register read afterwards must be answered in either case; byte 1 repeats the request's 0x14
// only if some region booted.
TEST_P(BootSelection, PowerOnBootsTheFirstValidRegion) {
    auto image = test::TwoRegionImage(kV0, kV1);
    GetParam().spoil(image);
    Rig rig(WithImage(image));
    EXPECT_EQ(rig.dock.BootedRegion(), GetParam().region);
    EXPECT_EQ(rig.dock.VersionText(), GetParam().version);
    const auto out = rig.Send({0x14, 0x05, 0x71, 0x0F});
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.answer->report[1] == 0x14, GetParam().region.has_value());
}

INSTANTIATE_TEST_SUITE_P(Tps65982, BootSelection, ::testing::ValuesIn(BootCases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(Controller, KeepsItsFirmwareUntilPowerCycled) {
    Rig rig(WithImage(test::TwoRegionImage(kV0, kV1)));
    // Erasing region 0 under a running controller changes nothing until it boots again.
    rig.Send({0x12, 0x00, 0x01, 0x06});
    // Erases one 4096-byte sector at 0x2000, the start of region 0. The command needs the write
    // enable sent just before it.
    rig.Send({0x12, 0x01, 0x04, 0x20, 0x00, 0x20, 0x00});
    rig.clock.sleep_for(100ms);
    EXPECT_EQ(rig.dock.VersionText(), "1.11.9_00.01");
    // Power off, then on: byte 4 carries the new state of the bit that byte 3 selects. Only the
    // second report makes the controller boot, and with region 0 erased it now finds region 1.
    rig.Send({0x13, 0x90, 0x08, 0x08});
    rig.Send({0x13, 0x90, 0x08, 0x00});
    EXPECT_EQ(rig.dock.BootedRegion(), 1);
    EXPECT_EQ(rig.dock.VersionText(), "1.10.2_00.00");
}

// --- source capabilities register -----------------------------------------------------------

TEST(Controller, SourceCapabilitiesListThePdos) {
    struct Case {
        std::vector<Pdo> pdos;
        std::vector<std::uint32_t> words;
    };
    // A word holds the voltage in 50 mV units from bit 10 up and the current in 10 mA units below.
    // For 5000 mV and 3000 mA: 100 << 10 is 0x19000, plus 300 (0x12C) gives 0x1912C.
    const Case cases[] = {
        {{}, {}},
        {{{5000, 3000}}, {0x0001912C}},
        {{{5000, 3000}, {9000, 2220}, {15000, 3000}, {20000, 3250}},
         {0x0001912C, 0x0002D0DE, 0x0004B12C, 0x00064145}},
        // Eight asked for: the register holds at most seven.
        {std::vector<Pdo>(8, Pdo{20000, 5000}), std::vector<std::uint32_t>(7, 0x000641F4)},
    };
    for (const auto& c : cases) {
        DockSettings s = WithImage(test::TwoRegionImage(kV0, kV1));
        s.pdos = c.pdos;
        Rig rig(s);
        const auto out = rig.Send({0x14, 0x3B, 0x71, 0x32});
        ASSERT_TRUE(out.answer);
        const Report& a = out.answer->report;
        EXPECT_EQ(a[1], 0x14);
        // Byte 5 is the length of what follows it: three bytes, of which the first is the count,
        // then four per word. Four PDOs give 19 in byte 5 and 4 in byte 6, with words at bytes 9,
        // 13, 17 and 21.
        EXPECT_EQ(a[5], 3 + 4 * c.words.size());
        EXPECT_EQ(a[6], c.words.size());
        for (std::size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(ReadLe32(a.data() + 9 + 4 * i), c.words[i]) << "pdo " << i;
        // Whatever lies behind the last word must be zero, so leftovers of a longer answer would
        // show up here.
        for (std::size_t i = 9 + 4 * c.words.size(); i < a.size(); ++i)
            EXPECT_EQ(a[i], 0) << "byte " << i;
    }
}

// --- reset ---------------------------------------------------------------------------------

TEST(Dock, ResetDropsOffAndComesBackAfterItsDelay) {
    DockSettings s = WithImage(test::TwoRegionImage(kV0, kV1));
    s.reset_delay = 1500ms;
    Rig rig(s);
    // Read before the reset, so the check is on the step of one and not on the starting value.
    const auto generation = rig.dock.Generation();
    rig.Send({0x13, 0x90, 0x08, 0x08});  // controller off
    const auto out = rig.Send({0x16, 0x80, 0x40, 0x00, 0x00});
    EXPECT_FALSE(out.answer);
    EXPECT_TRUE(out.gone);
    EXPECT_FALSE(rig.dock.Present());
    EXPECT_EQ(rig.dock.Generation(), generation + 1);
    EXPECT_TRUE(rig.dock.ControllerPowered());  // power cycled by the reset
    // The reset got no answer, so Send did not sleep and the clock still stands at the moment the
    // dock received it. 1499 ms later is one short of the 1500 ms delay, and the next 1 ms
    // completes it.
    rig.clock.sleep_for(1499ms);
    EXPECT_FALSE(rig.dock.Present());
    rig.clock.sleep_for(1ms);
    EXPECT_TRUE(rig.dock.Present());
    EXPECT_EQ(rig.dock.BootedRegion(), 0);
}

// --- faults --------------------------------------------------------------------------------

struct FaultCase {
    std::string spec;
    // Runs against a fresh Rig that has this one fault. It must return void, as ASSERT_TRUE leaves
    // the lambda with a plain return.
    std::function<void(Rig&)> check;
};

const Bytes kVersionReq = {0x01};
const Bytes kPowerOff = {0x13, 0x90, 0x08, 0x08};
const Bytes kWren = {0x12, 0x00, 0x01, 0x06};
const Bytes kStatus = {0x11, 0x01, 0x01, 0x05};

// A page program of 32 equal bytes. The 36 counts the opcode 0x02, three address bytes (high byte
// first) and the data, so the data starts at report byte 8. For 0x30000 the address bytes are 03
// 00 00. The tests also send it without kWren and expect the flash to change.
Bytes Program32(std::uint32_t address, std::uint8_t value) {
    Bytes b = {0x12,
               32,
               36,
               0x02,
               static_cast<std::uint8_t>(address >> 16),
               static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address)};
    b.insert(b.end(), 32, value);
    return b;
}

std::vector<FaultCase> FaultCases() {
    return {
        {"no-answer:report=2",
         [](Rig& r) {
             // Reports count from 1, and the unanswered one still counts as an exchange, hence 3
             // at the end.
             EXPECT_TRUE(r.Send(kVersionReq).answer);
             EXPECT_FALSE(r.Send(kVersionReq).answer);
             EXPECT_TRUE(r.Send(kVersionReq).answer);
             EXPECT_EQ(r.dock.ExchangeCount(), 3u);
         }},
        {"no-answer:code=0x14",
         [](Rig& r) {
             // A fault given by code goes by byte 1 and strikes again on each match: both 0x14
             // requests stay unanswered while the 0x01 between them is served.
             EXPECT_FALSE(r.Send({0x14, 0x05, 0x71, 0x0F}).answer);
             EXPECT_TRUE(r.Send(kVersionReq).answer);
             EXPECT_FALSE(r.Send({0x14, 0x09, 0x71, 0x06}).answer);
         }},
        {"wrong-echo:code=0x13,byte=4",
         [](Rig& r) {
             const auto a = r.Send(kPowerOff).answer;
             ASSERT_TRUE(a);
             EXPECT_EQ(a->report[3], 0x08);
             EXPECT_NE(a->report[4], 0x08);
         }},
        {"wrong-echo:report=1,byte=9",
         [](Rig& r) {
             // Byte 9 is the second data byte of the program. Its neighbour at byte 10 must still
             // be echoed correctly, so just the named byte is wrong.
             const auto a = r.Send(Program32(0x30000, 0x00)).answer;
             ASSERT_TRUE(a);
             EXPECT_NE(a->report[9], 0x00);
             EXPECT_EQ(a->report[10], 0x00);
         }},
        {"link-lost:after=2",
         [](Rig& r) {
             EXPECT_TRUE(r.Send(kVersionReq).answer);
             const auto out = r.Send(Program32(0x30000, 0x00));
             EXPECT_FALSE(out.answer);
             EXPECT_TRUE(out.gone);
             EXPECT_FALSE(r.dock.Present());
             EXPECT_TRUE(r.dock.Powered());                  // keeps running
             EXPECT_EQ(r.dock.FlashBytes()[0x3001F], 0x00);  // the report was carried out
             r.dock.Plug();
             EXPECT_TRUE(r.dock.Present());
             EXPECT_TRUE(r.Send(kVersionReq).answer);
         }},
        {"power-lost:after=2",
         [](Rig& r) {
             // The write enable is report 1, which makes the erase below report 2, the one during
             // which power fails.
             r.Send(kWren);
             const auto out =
                 r.Send({0x12, 0x10, 0x04, 0x20, 0x00, 0x20, 0x00});  // region 0's 16 sectors
             EXPECT_TRUE(out.gone);
             EXPECT_FALSE(r.dock.Powered());
             EXPECT_FALSE(r.dock.Present());
             // Power fails halfway through the 16 sectors: 0xA000 starts the ninth one, whose
             // first byte is erased and whose last, 0xAFFF, is not. The checks for "not 0xFF" rely
             // on the image holding other values at those addresses.
             const auto m = r.dock.FlashBytes();
             EXPECT_EQ(m[0x2000], 0xFF);             // first sectors erased
             EXPECT_EQ(m[0x2000 + 8 * 4096], 0xFF);  // middle one half erased
             EXPECT_NE(m[0x2000 + 8 * 4096 + 4095], 0xFF);
             EXPECT_NE(m[0x2000 + 15 * 4096], 0xFF);  // last ones untouched
             r.dock.Plug();
             EXPECT_EQ(r.dock.BootedRegion(), 1);  // region 0 is broken, region 1 boots
         }},
        {"power-lost:after=1",
         [](Rig& r) {
             r.Send(Program32(0x30000, 0x00));
             const auto m = r.dock.FlashBytes();
             EXPECT_EQ(m[0x30000], 0x00);
             EXPECT_EQ(m[0x3001F], 0xFF);  // the page program was cut halfway
         }},
        {"wip-stuck",
         [](Rig& r) {
             r.Send(kWren);
             const auto a = r.Send(kStatus).answer;
             ASSERT_TRUE(a);
             // Bit 0 is the flash's write-in-progress flag. As it never clears, the program that
             // follows is ignored.
             EXPECT_EQ(a->report[5], 0x01);
             r.Send(Program32(0x30000, 0x00));
             EXPECT_EQ(r.dock.FlashBytes()[0x30000], 0xFF);
         }},
        {"protected",
         [](Rig& r) {
             r.Send(kWren);
             const auto a = r.Send(kStatus).answer;
             ASSERT_TRUE(a);
             // In the usual SPI flash status layout bit 0 clear means not busy and bit 1 set means
             // write enabled, yet the program below must leave the byte at 0xFF.
             EXPECT_EQ(a->report[5], 0x9E);
             r.Send(Program32(0x30000, 0x00));
             EXPECT_EQ(r.dock.FlashBytes()[0x30000], 0xFF);
         }},
        {"stuck-bit:address=0x30005,bit=2",
         [](Rig& r) {
             EXPECT_TRUE(r.Send(Program32(0x30000, 0x00)).answer);
             const auto m = r.dock.FlashBytes();
             EXPECT_EQ(m[0x30004], 0x00);
             // All 32 bytes are programmed to 0x00, but bit 2 of this one stays set: 1 << 2 is
             // 0x04. The answer gives no hint of it; only reading the flash does.
             EXPECT_EQ(m[0x30005], 0x04);
         }},
        {"busy-program-dropped",
         [](Rig& r) {
             r.Send(kWren);
             // Send waits for the answer, not for the erase, so the next report reaches the flash
             // while it is still busy.
             r.Send({0x12, 0x01, 0x04, 0x20, 0x03, 0x00, 0x00});      // one sector at 0x30000
             const auto a = r.Send(Program32(0x30000, 0x00)).answer;  // while it is erased
             ASSERT_TRUE(a);
             EXPECT_EQ(a->report[8], 0x00);                  // the echo still comes
             EXPECT_EQ(r.dock.FlashBytes()[0x30000], 0xFF);  // the flash ignored it
             r.clock.sleep_for(1s);
             r.Send(Program32(0x30000, 0x00));
             EXPECT_EQ(r.dock.FlashBytes()[0x30000], 0x00);  // ready: programmed
         }},
        {"wrong-board",
         [](Rig& r) {
             const auto a = r.Send({0x13, 0xA0, 0xF0, 0xF0}).answer;
             ASSERT_TRUE(a);
             EXPECT_EQ(a->report[4], 0x20);
         }},
        {"wrong-hwid:id=0x2200",
         [](Rig& r) {
             const auto a = r.Send({0x14, 0x0C, 0x71, 0x2D}).answer;
             ASSERT_TRUE(a);
             EXPECT_EQ(ReadLe32(a->report.data() + 13), 0x2200u);
         }},
        {"power-refused",
         [](Rig& r) {
             const auto a = r.Send(kPowerOff).answer;
             ASSERT_TRUE(a);
             // The answer repeats the request up to byte 3; only byte 4, the state, shows that the
             // power did not change.
             EXPECT_EQ((Bytes{a->report.begin(), a->report.begin() + 4}),
                       (Bytes{0x03, 0x13, 0x90, 0x08}));
             EXPECT_NE(a->report[4], 0x08);
             EXPECT_TRUE(r.dock.ControllerPowered());
         }},
        {"slow:ms=4000,code=0x01",
         [](Rig& r) {
             const auto start = r.clock.now();
             EXPECT_TRUE(r.Send(kVersionReq).answer);
             // 1 ms that Send adds before the report, 4000 ms from the fault and 1 ms for an
             // ordinary answer. The status request has code 0x11, not 0x01, so it takes the plain
             // 2 ms.
             EXPECT_EQ(r.clock.now() - start, 4002ms);
             const auto again = r.clock.now();
             EXPECT_TRUE(r.Send(kStatus).answer);
             EXPECT_EQ(r.clock.now() - again, 2ms);
         }},
    };
}

class DockFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DockFault, Behaves) {
    std::string error;
    const auto fault = ParseFault(GetParam().spec, &error);
    ASSERT_TRUE(fault) << error;
    DockSettings s = WithImage(test::TwoRegionImage(kV0, kV1));
    s.faults = {*fault};
    Rig rig(s);
    GetParam().check(rig);
}

INSTANTIATE_TEST_SUITE_P(Faults, DockFault, ::testing::ValuesIn(FaultCases()),
                         [](const auto& param_info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "power-lost:after=2" becomes "power_lost_after_2". Specs that
                             // differ just in punctuation would clash, as names must be unique.
                             std::string name;
                             for (char c : param_info.param.spec)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Two page programs in flight: the second is sent 0.05 ms after the first, long before the
// first's answer (its 32-byte program plus a frame) has left the dock.
struct InFlightCase {
    std::string name;
    std::vector<std::string> faults;
    std::uint8_t firstEcho8;  // byte 8 of the first answer: its data's first byte
    std::uint8_t flashAt;     // the first program's address afterwards
};

class TwoInFlight : public ::testing::TestWithParam<InFlightCase> {};

TEST_P(TwoInFlight, AnswersInTurnOneFrameApart) {
    // No image is set. Programming can only clear bits, so the expected values need 0x30000 and
    // 0x30100 to be erased at the start.
    DockSettings s;
    for (const auto& f : GetParam().faults)
        s.faults.push_back(*ParseFault(f));
    Rig r(s);
    const Report a = Request(Program32(0x30000, 0x3C));
    const Report b = Request(Program32(0x30100, 0xA5));
    r.clock.advance(1ms);
    // Receive is called directly because Send would sleep until the first answer is due, and the
    // two programs would no longer overlap.
    const auto first = r.dock.Receive(a.data(), a.size());
    r.clock.advance(50us);
    const auto second = r.dock.Receive(b.data(), b.size());
    ASSERT_TRUE(first.answer);
    ASSERT_TRUE(second.answer);
    // The IN endpoint sends one report per frame (1 ms).
    EXPECT_EQ(second.answer->ready_at - first.answer->ready_at, 1ms);
    // The first answer was already handed out when the second report arrived. If that report
    // changes it, the new content comes back in revised and replaces it, at the same due time.
    const Report firstAnswer = second.revised ? second.revised->report : first.answer->report;
    if (second.revised) {
        EXPECT_EQ(second.revised->ready_at, first.answer->ready_at);
    }
    EXPECT_EQ(firstAnswer[8], GetParam().firstEcho8);
    EXPECT_EQ(second.answer->report[8], 0xA5);
    const auto m = r.dock.FlashBytes();
    EXPECT_EQ(m[0x30000], GetParam().flashAt);
    EXPECT_EQ(m[0x30100], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, TwoInFlight,
    ::testing::Values(
        // 0x3C programmed; the answer echoes its own request.
        InFlightCase{"Standard", {}, 0x3C, 0x3C},
        // The second report lands in the buffer the first is still answered from: the first's
        // program is finished with 0xA5 (0x3C & 0xA5 = 0x24) and its answer is the second's.
        InFlightCase{"BufferOverwritten", {"buffer-overwritten"}, 0xA5, 0x24}),
    [](const auto& param) { return param.param.name; });

// The second text is compared with the first one ToString gave, not with the spec, so ToString may
// write a fault differently from how it was typed.
TEST(FaultText, RoundTripsAndRejectsNonsense) {
    for (const char* spec :
         {"no-answer:report=3", "no-answer:code=0x14", "wrong-echo:code=0x13,byte=4",
          "link-lost:after=10", "power-lost:after=7", "wip-stuck", "protected",
          "wrong-board:code=0x30", "wrong-hwid:id=0x2200", "power-refused", "slow:ms=4000",
          "slow:report=2,ms=10", "stuck-bit:address=0x2345,bit=7", "busy-program-dropped",
          "buffer-overwritten"}) {
        const auto f = ParseFault(spec);
        ASSERT_TRUE(f) << spec;
        const auto again = ParseFault(ToString(*f));
        ASSERT_TRUE(again) << ToString(*f);
        EXPECT_EQ(ToString(*again), ToString(*f));
    }
    // Among these are values just past a limit: report 0 where counting starts at 1, byte 64 of a
    // 64-byte report, a code above 0xFF and bit 8 of a byte. Others lack a needed parameter or
    // carry an unknown one.
    for (const char* bad :
         {"", "bogus", "no-answer", "no-answer:report=0", "link-lost", "link-lost:report=2", "slow",
          "wrong-echo:code=0x13,byte=64", "no-answer:code=0x100", "protected:x=1",
          "no-answer:report=abc", "stuck-bit", "stuck-bit:address=0x100000",
          "stuck-bit:address=1,bit=8"}) {
        std::string error;
        EXPECT_FALSE(ParseFault(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace

#include "velkor/image/sample_image.hpp"
#include "velkor/image/version_text.hpp"

namespace {

// Takes a version from text into an image and back out through the booted dock, so parser, sample
// image and dock must agree on the format. No clock step is needed, since the dock boots when
// constructed.
TEST(Dock, BootsTheSampleFirmwareOfAnyVersion) {
    for (const char* text : {"1.11.9_00.01", "1.12.0_02.16", "A.0.FF_ff.00"}) {
        const auto v = ParseVersionText(text);
        ASSERT_TRUE(v) << text;
        DockSettings s;
        s.image = MakeSampleImage(*v);
        Clock clock(Clock::Mode::Instant);
        Dock dock(clock, s);
        EXPECT_EQ(dock.BootedRegion(), 0) << text;
        EXPECT_EQ(dock.VersionText(), text);
        EXPECT_EQ(dock.Version(), *v);
    }
}

}  // namespace
