// Each bridge command against its report layout: which bytes are echoed, where data lie, and
// what the command does to the dock.
#include <gtest/gtest.h>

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

namespace {

using velkor::sim::test::Request;

// A dock on its own virtual clock, driven directly without any USB backend between.
class DockFixture {
public:
    explicit DockFixture(DockSettings s = Defaults())
        : clock(Clock::Mode::Virtual), dock(clock, std::move(s)) {}

    static DockSettings Defaults() {
        DockSettings s;
        s.image = test::TwoRegionImage(test::Version(1, 0x11, 0x09, 0x00, 0x01),
                                       test::Version(1, 0x10, 0x02, 0x00, 0x00));
        return s;
    }

    // One exchange; the clock moves to the answer's ready time.
    std::optional<Report> Send(const Bytes& from_byte1) {
        // Request puts the report ID 0x03 in byte 0 and fills the report up to its full size, so
        // callers write bytes from the command code on.
        const Report r = Request(from_byte1);
        // The request's way to the dock takes time too, so the clock moves before the dock sees
        // it.
        clock.advance(dock.settings().usb_out);
        const auto out = dock.Receive(r.data(), r.size());
        // A dock may take a request and give no answer; callers see that as an empty result.
        if (!out.answer)
            return std::nullopt;
        // The wait is the part of the answer's delay that is still ahead; on the virtual clock it
        // passes at once.
        if (out.answer->ready_at > clock.now())
            clock.sleep_for(out.answer->ready_at - clock.now());
        return out.answer->report;
    }

    // The dock is built with this clock, so the clock has to be declared first.
    Clock clock;
    Dock dock;
};

// One row of the table: a request, what its answer must hold, and optional steps around it. Rows
// without data leave data empty, and then data_at has no effect.
struct CommandCase {
    std::string name;
    Bytes request;       // from byte 1 on
    std::size_t echoed;  // bytes 0..echoed-1 equal the request's
    Bytes data;          // expected at data_at
    std::size_t data_at = 0;
    // Brings the dock into the state the command needs; an empty function is skipped.
    std::function<void(DockFixture&)> before;
    std::function<void(DockFixture&)> after;
};

// The word 0x00011109 for version 1.11.9, lowest byte first, as it lies in flash at 0x2034.
const Bytes kVersionBytes = {0x09, 0x11, 0x01, 0x00};

// The names become parts of test names, so they may hold letters, digits and underscores only, and
// no two may be equal.
std::vector<CommandCase> Cases() {
    return {
        {"BridgeVersion", {0x01}, 2, {120, 0}, 4, {}, {}},
        {"ModePinOpenDrain",
         {0x13, 0xA6, 0xF0, 0x00},
         5,
         {},
         0,
         {},
         [](DockFixture& f) { EXPECT_EQ(f.dock.Port(0xA6), 0x00); }},
        {"ModePinInputDigital",
         {0x13, 0xF3, 0xF0, 0xF0},
         5,
         {},
         0,
         {},
         [](DockFixture& f) { EXPECT_EQ(f.dock.Port(0xF3) & 0xF0, 0xF0); }},
        {"ModePinOutputHighGivesPinByte", {0x13, 0xA0, 0xF0, 0xF0}, 4, {0x40}, 4, {}, {}},
        {"PowerOff",
         {0x13, 0x90, 0x08, 0x08},
         5,
         {},
         0,
         {},
         [](DockFixture& f) {
             EXPECT_FALSE(f.dock.ControllerPowered());
             // No region counts as booted while the controller has no power, which is different
             // from region 0.
             EXPECT_EQ(f.dock.BootedRegion(), std::nullopt);
         }},
        {"PowerOnBootsAgain",
         {0x13, 0x90, 0x08, 0x00},
         5,
         {},
         0,
         [](DockFixture& f) {
             // Switches the controller off first; on a dock that is already running, the checks
             // afterwards would hold without the command doing anything.
             f.Send({0x13, 0x90, 0x08, 0x08});
         },
         [](DockFixture& f) {
             EXPECT_TRUE(f.dock.ControllerPowered());
             EXPECT_EQ(f.dock.BootedRegion(), 0);
         }},
        {"HardwareIdentity",
         {0x14, 0x0C, 0x71, 0x2D},
         5,
         {11, 'T', 'P', 'S', '6', '5', '9', '8', 0x00, 0x11, 0x00, 0x00},
         5,
         {},
         {}},
        {"VersionRegister", {0x14, 0x05, 0x71, 0x0F}, 5, {4, 0x09, 0x11, 0x01, 0x00}, 5, {}, {}},
        {"ExtendedVersionRegister", {0x14, 0x09, 0x71, 0x06}, 5, {8, 0x01, 0x00}, 5, {}, {}},
        {"SourceCapabilities",
         {0x14, 0x3B, 0x71, 0x32},
         5,
         // 5 V 3 A: v=100, i=300 -> 0x0001912C; 20 V 5 A: v=400, i=500 -> 0x000641F4
         {11, 2, 0, 0, 0x2C, 0x91, 0x01, 0x00, 0xF4, 0x41, 0x06, 0x00, 0x00},
         5,
         {},
         {}},
        {"ReadIdentification", {0x11, 0x03, 0x01, 0x9F}, 5, {0xC2, 0x20, 0x14}, 5, {}, {}},
        {"ReadStatus", {0x11, 0x01, 0x01, 0x05}, 5, {0x00}, 5, {}, {}},
        {"ReadData", {0x11, 0x04, 0x04, 0x03, 0x00, 0x20, 0x34}, 8, kVersionBytes, 8, {}, {}},
        {"ReadLocatingWord",
         {0x11, 0x04, 0x04, 0x03, 0x00, 0x1F, 0xFC},
         8,
         {0x00, 0x00, 0x01, 0x00},
         8,
         {},
         {}},
        {"WriteEnable",
         {0x12, 0x00, 0x01, 0x06},
         5,
         {},
         0,
         {},
         [](DockFixture& f) { EXPECT_EQ(f.dock.FlashStatus(), 0x02); }},
        {"WriteDisable",
         {0x12, 0x00, 0x01, 0x04},
         5,
         {},
         0,
         [](DockFixture& f) {
             // Sets the write-enable bit, so that there is something for the disable to clear.
             f.Send({0x12, 0x00, 0x01, 0x06});
         },
         [](DockFixture& f) { EXPECT_EQ(f.dock.FlashStatus(), 0x00); }},
        {"EraseTwoSectorsAnswersAtOnce",
         {0x12, 0x02, 0x04, 0x20, 0x00, 0x20, 0x00},
         8,
         {},
         0,
         {},
         [](DockFixture& f) {
             // The answer came while the erase was still running, so bit 0 of the status, the busy
             // bit, is set.
             EXPECT_EQ(f.dock.FlashStatus() & 0x01, 0x01);  // still erasing
             // Two sectors at 60 ms each take 120 ms; one more millisecond puts the clock past the
             // end.
             f.clock.sleep_for(std::chrono::milliseconds(121));
             EXPECT_EQ(f.dock.FlashStatus(), 0x00);
             const auto m = f.dock.FlashBytes();
             // Two sectors of 0x1000 bytes from 0x2000 end at 0x3FFF, so the first and last erased
             // bytes are checked and then the first one beyond them.
             EXPECT_EQ(m[0x2000], 0xFF);
             EXPECT_EQ(m[0x3FFF], 0xFF);
             EXPECT_NE(m[0x4000], 0xFF);
         }},
        {"PageProgramEchoesData",
         {0x12, 0x04, 0x08, 0x02, 0x0A, 0x00, 0x10, 0xDE, 0xAD, 0xBE, 0xEF},
         12,
         {},
         0,
         {},
         [](DockFixture& f) {
             const auto m = f.dock.FlashBytes();
             // The address bytes 0x0A, 0x00, 0x10 make 0xA0010, and the four data bytes follow
             // them in the request.
             EXPECT_EQ((Bytes{m.begin() + 0xA0010, m.begin() + 0xA0014}),
                       (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
             EXPECT_EQ(f.dock.FlashStatus(), 0x00);  // the bridge waited for the program
         }},
        {"RegionCopy",
         {0x15, 0x10, 0x10, 0x01, 0x20, 0x00, 0x20},
         8,
         {},
         0,
         {},
         [](DockFixture& f) {
             // The address pairs leave out the low byte: 0x0120 is source 0x12000 and 0x0020 is
             // target 0x2000. Sixteen sectors make 0x10000 bytes, so the target ends exactly where
             // the source begins.
             const auto m = f.dock.FlashBytes();
             EXPECT_TRUE(std::equal(m.begin() + 0x2000, m.begin() + 0x12000, m.begin() + 0x12000));
         }},
    };
}

class BridgeCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BridgeCommand, EchoDataAndEffect) {
    const CommandCase& c = GetParam();
    // Each row gets a fresh dock, so no command depends on what another row left behind.
    DockFixture f;
    if (c.before)
        c.before(f);
    const auto answer = f.Send(c.request);
    ASSERT_TRUE(answer.has_value());
    const Report r = Request(c.request);
    // Byte 0, the report ID, counts as echoed: a value of 5 covers the ID, the command code and
    // three bytes after it.
    for (std::size_t i = 0; i < c.echoed; ++i)
        EXPECT_EQ((*answer)[i], r[i]) << "echo byte " << i;
    for (std::size_t i = 0; i < c.data.size(); ++i)
        EXPECT_EQ((*answer)[c.data_at + i], c.data[i]) << "data byte " << c.data_at + i;
    // Runs after the answer is checked, with the clock already at the time the answer was ready.
    if (c.after)
        c.after(f);
}

INSTANTIATE_TEST_SUITE_P(Efm8ub2, BridgeCommand, ::testing::ValuesIn(Cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(Bridge, PowerOffRequestAndItsEcho) {
    DockFixture f;
    const auto a = f.Send({0x13, 0x90, 0x08, 0x08});
    ASSERT_TRUE(a);
    EXPECT_EQ((Bytes{a->begin(), a->begin() + 5}), (Bytes{0x03, 0x13, 0x90, 0x08, 0x08}));
}

TEST(Bridge, RegistersFailWhileControllerIsOff) {
    DockFixture f;
    f.Send({0x13, 0x90, 0x08, 0x08});
    // These are the registers that the table reads successfully with the controller on. Here the
    // failure shows in byte 1, where 0xFF stands instead of the echoed 0x14.
    for (std::uint8_t reg : Bytes{0x0F, 0x06, 0x2D, 0x32}) {
        const auto a = f.Send({0x14, 0x05, 0x71, reg});
        ASSERT_TRUE(a);
        EXPECT_EQ((*a)[1], 0xFF) << "register " << int{reg};
    }
}

TEST(Bridge, UnknownAndMalformedRequestsFailTheirEcho) {
    const std::vector<Bytes> requests = {
        {0x00},
        {0x02},
        {0x17},
        {0xFF},
        {0x11, 0x3C, 0x04, 0x03},  // read past the report's end
        {0x11, 0x00, 0x00},        // nothing sent to the flash
        {0x12, 0x00, 0x3D, 0x02},  // more bytes than the report holds
        {0x14, 0x3C, 0x71, 0x32},  // register read past the report's end
        {0x14, 0x05, 0x70, 0x0F},  // another I2C address
        {0x14, 0x05, 0x71, 0x99},  // a register the controller does not answer
    };
    // A new dock for each request, so one refusal cannot influence the next.
    for (const auto& req : requests) {
        DockFixture f;
        const auto a = f.Send(req);
        ASSERT_TRUE(a);
        // An answer still comes back; the host learns of the failure because the command byte is
        // not repeated.
        EXPECT_NE((*a)[1], Request(req)[1]) << "command " << int{req[0]};
    }
    DockFixture f;
    // Send builds its reports through Request, which sets the right ID, so the report with the
    // wrong one goes to the dock directly.
    Report bad_id = Request({0x01});
    bad_id[0] = 0x02;
    const auto out = f.dock.Receive(bad_id.data(), bad_id.size());
    ASSERT_TRUE(out.answer);
    EXPECT_NE(out.answer->report[1], 0x01);
}

TEST(Bridge, ExchangeCostsRoundTripPlusFlashWaits) {
    DockFixture f;
    f.Send({0x01});
    EXPECT_EQ(f.clock.now(), std::chrono::milliseconds(2));
    // The flash time works out as 9,000 ns plus 1,391,000 ns times 3/255, cut to 16,364 ns,
    // together 25,364 ns.
    f.Send({0x12, 0x04, 0x08, 0x02, 0x0A, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00});
    // Two frames, then 4 bytes programmed: 9 us for the first, 3/255 of the rest of 1.4 ms.
    EXPECT_EQ(f.clock.now(),
              std::chrono::microseconds(2000 + 2000) + std::chrono::nanoseconds(25364));
}

TEST(Bridge, PageProgramWaitsForEraseToFinish) {
    DockFixture f;
    f.Send({0x12, 0x00, 0x01, 0x06});
    f.Send({0x12, 0x10, 0x04, 0x20, 0x01, 0x20, 0x00});  // 16 sectors: 960 ms
    // Taken after the erase was answered, so part of the 960 ms is already over; the limit below
    // is 2 ms lower, the cost of one round trip.
    const auto before = f.clock.now();
    const auto a = f.Send({0x12, 0x02, 0x06, 0x02, 0x01, 0x20, 0x00, 0x12, 0x34});
    ASSERT_TRUE(a);
    EXPECT_GE(f.clock.now() - before, std::chrono::milliseconds(958));
    const auto m = f.dock.FlashBytes();
    // The address lies in the erased range. The two data bytes are there and the next byte is
    // still erased, so the program came after the erase and was not lost.
    EXPECT_EQ(m[0x12000], 0x12);
    EXPECT_EQ(m[0x12001], 0x34);
    EXPECT_EQ(m[0x12002], 0xFF);
}

TEST(Bridge, CopyTakesOnlyAddressBits23To8) {
    DockFixture f;
    // The request has no room for bits 7 to 0 of an address: 0x01, 0x20 gives 0x12000 and 0x00,
    // 0x40 gives 0x4000. One sector is copied.
    const auto a = f.Send({0x15, 0x01, 0x01, 0x01, 0x20, 0x00, 0x40});
    ASSERT_TRUE(a);
    const auto m = f.dock.FlashBytes();
    EXPECT_TRUE(std::equal(m.begin() + 0x4000, m.begin() + 0x5000, m.begin() + 0x12000));
    EXPECT_EQ(f.clock.now() > std::chrono::milliseconds(60 + 16), true);  // one erase, 16 pages
}

}  // namespace
