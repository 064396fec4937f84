// The update thread, procedure and range programming against an in-process virtual dock, in
// virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "update_rig.hpp"
#include "velkor/update/decision.hpp"

namespace velkor::testing {
namespace {

using Kind = OwnerEvent::Kind;

// Takes the length byte of each page-program request in the order sent, so comparing the result
// with an expected list checks the number, size and order of the chunks at once.
std::vector<std::uint8_t> ChunkSizes(const std::vector<sim::Exchange>& exchanges) {
    std::vector<std::uint8_t> sizes;
    for (const auto& e : exchanges)
        if (IsSpiWrite(e, 0x02))
            sizes.push_back(e.request[2]);
    return sizes;
}

// --- full updates ---------------------------------------------------------------------------

struct FullCase {
    // The versions used sit on both sides of two limits: 69 and 70 for reading the mode pins, 112
    // and 113 for letting the bridge copy region 0.
    std::uint16_t bridgeVersion;
    std::uint8_t pcb;
    bool expectCopy;      // region 0 copied by the bridge
    bool expectModePins;  // the pins were read
};

class FullUpdate : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullUpdate, WritesBothRegionsAndBootsTheNewVersion) {
    const FullCase c = GetParam();
    UpdateRig rig(DockWithOldFirmware(c.bridgeVersion), c.pcb);
    ASSERT_TRUE(rig.QueryDevice());
    ASSERT_EQ(rig.figures.CurrentVersion, kOldVersion);
    // Counted after QueryDevice so that the query's own exchanges cannot satisfy or spoil the
    // checks on what the update itself asked.
    const std::uint64_t before = rig.dock->ExchangeCount();

    EXPECT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    const auto exchanges = rig.ExchangesSince(before);

    EXPECT_EQ(rig.owner.StatusLines(),
              (std::vector<std::string>{"Updating region1...", "Updating region0..."}));
    // With autoReset the owner first gets 2, ahead of the reset, and then 0 as the report of
    // success.
    EXPECT_EQ(rig.owner.Messages(), (std::vector<std::uint32_t>{2, 0}));
    const bool copied = std::any_of(exchanges.begin(), exchanges.end(),
                                    [](const auto& e) { return IsCode(e, 0x15); });
    EXPECT_EQ(copied, c.expectCopy);
    // Code 0x13 also carries the power commands, with 0x90 in the next byte, so the code alone
    // would not show that the pins were read.
    const bool pins = std::any_of(exchanges.begin(), exchanges.end(), [](const auto& e) {
        return IsCode(e, 0x13) && e.request[2] == 0xA0;
    });
    EXPECT_EQ(pins, c.expectModePins);
    const bool versionAsked = std::any_of(exchanges.begin(), exchanges.end(),
                                          [](const auto& e) { return IsCode(e, 0x01); });
    // A thread made for any board skips the version query. It then does not know that bridge 120
    // can copy, which is why that case expects region 0 to be programmed.
    EXPECT_EQ(versionAsked, c.pcb != kPcbNumberIdAnyBoard);

    // Region 1 always gives 1961 progress messages; region 0 again when it is programmed.
    const auto progress = rig.owner.Progress();
    // 62740 bytes make 1960 chunks of 32 bytes, which is 62720, and a last one of 20, hence 1961
    // reports. The count starts again for region 0. Reports of the check, erase, copy and
    // read-back phases are not part of Progress().
    ASSERT_EQ(progress.size(), c.expectCopy ? 1961u : 2 * 1961u);
    EXPECT_EQ(progress[0], 32);
    EXPECT_EQ(progress[1959], 62720);
    EXPECT_EQ(progress[1960], 62740);
    EXPECT_EQ(progress.back(), 62740);

    EXPECT_TRUE(rig.FlashHoldsImage());
    // The new version and the booted region are read after the reset has settled, because they
    // show what the dock started from and not just what was written.
    rig.SettleReset();
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);
    EXPECT_EQ(rig.dock->BootedRegion(), std::optional<int>(0));
    EXPECT_TRUE(rig.dock->ControllerPowered());
}

// Bridge 69 goes with board 0xF0, since with board 0x40 the same bridge is refused as the wrong
// model. The last case has a bridge able to copy, but with the any-board number neither its
// version nor its pins are read.
INSTANTIATE_TEST_SUITE_P(BridgeVersions, FullUpdate,
                         ::testing::Values(FullCase{69, 0xF0, false, false},
                                           FullCase{70, 64, false, true},
                                           FullCase{112, 64, false, true},
                                           FullCase{113, 64, true, true},
                                           FullCase{120, kPcbNumberIdAnyBoard, false, false}),
                         [](const auto& p) {
                             // The name is built from both numbers, for instance
                             // bridge69_board240, because gtest needs unique names made of
                             // letters, digits and underscores.
                             return "bridge" + std::to_string(p.param.bridgeVersion) + "_board" +
                                    std::to_string(p.param.pcb);
                         });

// Calls UpdateProcedure directly between Open and Close instead of using Run, so that the thread
// object is still there to be asked for its power state and flash id.
TEST(UpdateProcedure, PowerLeftOnWhenTheFlashIdentifiesItself) {
    UpdateRig rig;
    ASSERT_TRUE(rig.QueryDevice());
    const std::uint64_t before = rig.dock->ExchangeCount();
    const auto t0 = rig.clock.now();
    ASSERT_TRUE(rig.Open());
    auto thread = rig.MakeThread({.forcePowerOff = false});
    EXPECT_TRUE(thread->UpdateProcedure());
    rig.Close();
    EXPECT_TRUE(thread->powerOn());
    EXPECT_EQ(thread->flashId(), (std::array<std::uint8_t, 3>{0xC2, 0x20, 0x14}));
    const auto exchanges = rig.ExchangesSince(before);
    // Looks for any power command, on or off: when RDID gives a usable id, the controller is not
    // switched at all.
    EXPECT_FALSE(std::any_of(exchanges.begin(), exchanges.end(), [](const auto& e) {
        return IsCode(e, 0x13) && e.request[2] == 0x90;
    }));
    // Ends right after the write-disable.
    EXPECT_TRUE(IsSpiWrite(exchanges.back(), 0x04));
    EXPECT_TRUE(rig.FlashHoldsImage());
    (void)t0;
}

TEST(UpdateProcedure, ForcedPowerOffSwitchesOffWithoutTheWaitAndOnAtTheEnd) {
    UpdateRig rig;
    ASSERT_TRUE(rig.QueryDevice());
    const std::uint64_t before = rig.dock->ExchangeCount();
    ASSERT_TRUE(rig.Open());
    auto thread = rig.MakeThread({.forcePowerOff = true});
    EXPECT_TRUE(thread->UpdateProcedure());
    rig.Close();
    const auto exchanges = rig.ExchangesSince(before);
    std::vector<std::uint8_t> power;
    // Holds the index of the first power command. Being empty means that none was sent, which a
    // plain index of 0 could not tell apart from a command in first place.
    std::optional<std::size_t> offAt;
    for (std::size_t i = 0; i < exchanges.size(); ++i)
        if (IsCode(exchanges[i], 0x13) && exchanges[i].request[2] == 0x90) {
            // Byte 4 carries the requested state, 0x08 for off and 0x00 for on, so the expected
            // list reads as one switch off followed by one switch on.
            power.push_back(exchanges[i].request[4]);
            if (!offAt)
                offAt = i;
        }
    EXPECT_EQ(power, (std::vector<std::uint8_t>{0x08, 0x00}));
    // Has to stop the test here, because offAt is dereferenced below to compare two neighbouring
    // exchanges.
    ASSERT_TRUE(offAt);
    // No RDID asked, and the next request follows within the USB round trip, not 1000 ms.
    EXPECT_FALSE(std::any_of(exchanges.begin(), exchanges.end(), [](const auto& e) {
        return IsCode(e, 0x11) && e.request[4] == 0x9F;
    }));
    // The times come from the virtual clock, so the bound measures the waits the procedure asks
    // for and not the speed of the machine running the test.
    EXPECT_LT(exchanges[*offAt + 1].at - exchanges[*offAt].at, std::chrono::milliseconds(100));
    EXPECT_TRUE(thread->powerOn());
}

TEST(UpdateProcedure, UnidentifiedFlashSwitchesThePowerOffAndWaits) {
    UpdateRig rig;
    ASSERT_TRUE(rig.QueryDevice());
    // Fault positions count from 1 and the exchanges vector from 0, so the fault at base + 6 hits
    // exchanges[5], the RDID.
    const std::uint64_t base = rig.dock->ExchangeCount();
    // Reports of an update: version, three mode-pin commands, identity, then the RDID.
    rig.dock->AddFault(FaultAt(sim::Fault::Kind::WrongEcho, base + 6, 5));
    ASSERT_TRUE(rig.Open());
    auto thread = rig.MakeThread({.forcePowerOff = false});
    EXPECT_TRUE(thread->UpdateProcedure());
    rig.Close();
    const auto exchanges = rig.ExchangesSince(base);
    // Guards the fixed indexes 5 to 7 used below.
    ASSERT_GT(exchanges.size(), 8u);
    EXPECT_TRUE(IsCode(exchanges[5], 0x11));
    EXPECT_TRUE(IsCode(exchanges[6], 0x13));
    EXPECT_EQ(exchanges[6].request[4], 0x08);
    // Unlike the forced switch-off, this one is followed by a wait of at least 1000 ms before the
    // next request.
    EXPECT_GE(exchanges[7].at - exchanges[6].at, std::chrono::milliseconds(1000));
    // The procedure switched the power off itself in this run, so this shows that it also switched
    // it on again before returning.
    EXPECT_TRUE(thread->powerOn());
    EXPECT_TRUE(rig.FlashHoldsImage());
}

// --- locating sectors -----------------------------------------------------------------------

TEST(UpdateProcedure, LocatingSectorsUntouchedWhenTheWordsAreEqual) {
    UpdateRig rig;
    ASSERT_TRUE(rig.QueryDevice());
    const std::uint64_t before = rig.dock->ExchangeCount();
    ASSERT_EQ(rig.Run(), kReportSucceeded);
    for (const auto& e : rig.ExchangesSince(before)) {
        // Checks sector erases and page programs alone; reads below the limit are allowed and do
        // not fail the test.
        if (IsSpiWrite(e, 0x20) || IsSpiWrite(e, 0x02)) {
            EXPECT_GE(SpiAddress(e), kLocatingSectorsEnd) << "request at " << SpiAddress(e);
        }
    }
}

TEST(UpdateProcedure, LocatingSectorsRewrittenWhenTheWordsDiffer) {
    UpdateRig rig;
    // The dock's flash holds other words (a failed read leaves the map zero, too).
    rig.figures.DeviceFlashMap.Clear();
    // The update compares the image's words with the map it is handed and not with a fresh read of
    // the flash, so clearing the map is enough to force the rewrite.
    const std::uint64_t before = rig.dock->ExchangeCount();
    ASSERT_EQ(rig.Run(), kReportSucceeded);
    std::vector<std::uint32_t> erased, programmed;
    for (const auto& e : rig.ExchangesSince(before)) {
        if (IsSpiWrite(e, 0x20) && SpiAddress(e) < kLocatingSectorsEnd)
            erased.push_back(SpiAddress(e));
        if (IsSpiWrite(e, 0x02) && SpiAddress(e) < kLocatingSectorsEnd) {
            EXPECT_EQ(e.request[2], 4);
            programmed.push_back(SpiAddress(e));
        }
    }
    // The sector of region 1 comes before that of region 0. Each is erased once and gets two
    // four-byte programs, one at its first word and one at its last, such as 0x1000 and 0x1FFC.
    EXPECT_EQ(erased, (std::vector<std::uint32_t>{0x1000, 0x0000}));
    EXPECT_EQ(programmed, (std::vector<std::uint32_t>{0x1000, 0x1FFC, 0x0000, 0x0FFC}));
    EXPECT_TRUE(rig.FlashHoldsImage());
}

// --- ProgramRange -----------------------------------------------------------------------------

struct RangeCase {
    std::uint32_t start, length;
    std::vector<std::uint8_t> chunks;
    // Running byte counts. The normal mode reports once for each 32-byte step even when a page end
    // splits the step into two programs; fast write reports after each program.
    std::vector<std::int64_t> progress;
    bool fast = false;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of RangeCase.
// The length is streamed before std::hex and therefore prints in decimal.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.length << " bytes at 0x" << std::hex << c.start << (c.fast ? ", fast" : "");
}

class ProgramRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ProgramRangeTest, ChunksAndProgress) {
    const RangeCase c = GetParam();
    UpdateRig rig;
    ASSERT_TRUE(rig.Open());
    auto thread = rig.MakeThread({.fastWrite = c.fast});
    // Erase what the range covers so that the bytes can be checked afterwards.
    Bridge bridge({rig.env, rig.handles.second, rig.handles.first, nullptr});
    // The start is rounded down to its 4 KB sector and two sectors are erased, so 0x20F0 clears
    // 0x2000 to 0x3FFF. That also covers the byte after the range, which is checked at the end.
    ASSERT_TRUE(bridge.EFM8UB20_SPI_MX25L8006E_CustomErase(c.start & ~0xFFFu, 0x2000));
    // The events are cleared and the exchanges counted after the erase, so that what the setup did
    // is not taken for the work of ProgramRange.
    rig.owner.Clear();
    const std::uint64_t before = rig.dock->ExchangeCount();
    // The first argument is the start of the whole image, not of the range: ProgramRange uses the
    // flash address as the offset into it, as the comparison below relies on.
    EXPECT_TRUE(thread->ProgramRange(rig.image.data(), c.length, c.start));
    rig.Close();
    EXPECT_EQ(ChunkSizes(rig.ExchangesSince(before)), c.chunks);
    EXPECT_EQ(rig.owner.Progress(), c.progress);
    for (const auto& e : rig.owner.Events())
        if (e.kind == Kind::Progress) {
            // Called without a phase, ProgramRange reports its progress under WriteRegion1, with
            // the length of the range as the total.
            EXPECT_EQ(e.progress.phase, UpdatePhase::WriteRegion1);
            EXPECT_EQ(e.progress.total, c.length);
        }
    // With a length of 0 the comparison is empty and true, and the check after it shows that even
    // the first byte at the start address stayed erased.
    const auto flash = rig.dock->FlashBytes();
    EXPECT_TRUE(std::equal(rig.image.begin() + c.start, rig.image.begin() + c.start + c.length,
                           flash.begin() + c.start));
    // Nothing outside the range was programmed.
    EXPECT_EQ(flash[c.start + c.length], 0xFF);
}

// In normal mode a single left-over byte joins the chunk before it, so 65 bytes go as 32 and 33;
// fast write sends it alone, 57 as 56 and 1. The last case starts 56 bytes before a page end,
// fills two pages with 56, 56, 56, 56 and 32 bytes each, and ends with 32: 56 + 256 + 256 + 32 =
// 600.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ProgramRangeTest,
    ::testing::Values(
        RangeCase{0x2000, 64, {32, 32}, {32, 64}}, RangeCase{0x2000, 65, {32, 33}, {32, 65}},
        RangeCase{0x2000, 33, {33}, {33}}, RangeCase{0x2000, 20, {20}, {20}},
        RangeCase{0x2000, 1, {1}, {1}}, RangeCase{0x2000, 0, {}, {}}, RangeCase{0x30000, 0, {}, {}},
        // A 33-byte last chunk 224 bytes into a page: cut at the page's end.
        RangeCase{0x20C0, 65, {32, 32, 1}, {32, 65}},
        // A chunk of an unaligned range is cut at the page end it crosses.
        RangeCase{0x20F0, 64, {16, 16, 32}, {32, 64}},
        // Fast write: 56-byte chunks, the last of each page shorter.
        RangeCase{0x2000, 256, {56, 56, 56, 56, 32}, {56, 112, 168, 224, 256}, true},
        RangeCase{0x2000, 300, {56, 56, 56, 56, 32, 44}, {56, 112, 168, 224, 256, 300}, true},
        RangeCase{0x2000, 57, {56, 1}, {56, 57}, true}, RangeCase{0x2000, 20, {20}, {20}, true},
        RangeCase{0x2000, 0, {}, {}, true}, RangeCase{0x20F0, 64, {16, 48}, {16, 64}, true},
        RangeCase{0x20C8,
                  600,
                  {56, 56, 56, 56, 56, 32, 56, 56, 56, 56, 32, 32},
                  {56, 112, 168, 224, 280, 312, 368, 424, 480, 536, 568, 600},
                  true}));

// Fast write against the described chunking, whole updates of the same dock.
TEST(FastWrite, EndsWithTheSameFlashAndNoChunkCrossesAPageEnd) {
    // Bridge 112 has region 0 programmed chunk by chunk while bridge 120 copies it, so the
    // chunking is tested with both ways of filling region 0.
    for (const std::uint16_t bridge : {std::uint16_t{112}, std::uint16_t{120}}) {
        SCOPED_TRACE(bridge);
        sim::DockSettings settings = DockWithOldFirmware(bridge);
        // Other locating words on the dock, so that they are rewritten too.
        settings.image[kRegion1OffsetAddress] ^= 0x10;
        // Both docks start from the same settings, so a difference between their flashes
        // afterwards can come only from the way they were written.
        UpdateRig described(settings), fast(settings);
        // Both must be queried before they run, as the query fills the device map in which the
        // changed locating word has to show up.
        ASSERT_TRUE(described.QueryDevice() && fast.QueryDevice());
        const std::uint64_t before = fast.dock->ExchangeCount();
        ASSERT_EQ(described.Run({.autoReset = false}), kReportSucceeded);
        ASSERT_EQ(fast.Run({.autoReset = false, .fastWrite = true}), kReportSucceeded);
        EXPECT_TRUE(described.dock->FlashBytes() == fast.dock->FlashBytes());
        // Equal flashes alone would also result from two updates that went wrong in the same way,
        // so one of them is compared with the image as well.
        EXPECT_TRUE(fast.FlashHoldsImage());

        std::size_t programs = 0;
        for (const auto& e : fast.ExchangesSince(before)) {
            if (!IsSpiWrite(e, 0x02))
                continue;
            ++programs;
            const std::uint32_t n = e.request[2];
            EXPECT_LE(n, 56u);
            // The offset within the page plus the length may reach 256 but not pass it: the fifth
            // chunk of a page starts at 224 and has 32 bytes.
            EXPECT_LE(SpiAddress(e) % 256 + n, 256u) << "chunk at 0x" << std::hex << SpiAddress(e);
        }
        // 0xF514 bytes: 245 whole pages of five programs and one of 20 bytes, per region, and
        // the two 4-byte locating words.
        const std::size_t regions = bridge < kFirstBridgeWithRegionCopy ? 2 : 1;
        // One region takes 245 * 5 + 1 = 1226 programs, so bridge 112 needs 2454 and bridge 120
        // needs 1228. The 2 stands for region 1's locating sector alone, since the words of region
        // 0 were left equal.
        EXPECT_EQ(programs, regions * (245 * 5 + 1) + 2);
        // Progress still counts the region's bytes.
        const auto progress = fast.owner.Progress();
        // Two fewer than the programs for each bridge, because writing the locating words does not
        // show up in Progress().
        ASSERT_EQ(progress.size(), regions * (245 * 5 + 1));
        EXPECT_EQ(progress[0], 56);
        EXPECT_EQ(progress[4], 256);
        // Index 1225 is the last report of region 1, the one for the 20-byte program that ends the
        // region.
        EXPECT_EQ(progress[245 * 5], 62740);
    }
}

TEST(ProgramRange, StopsAtTheFirstUnconfirmedChunk) {
    UpdateRig rig;
    ASSERT_TRUE(rig.Open());
    auto thread = rig.MakeThread();
    const std::uint64_t base = rig.dock->ExchangeCount();
    // The third of six chunks gets the wrong echo. Each chunk is one exchange here, so two are
    // reported and the exchange count stops at base + 3.
    rig.dock->AddFault(FaultAt(sim::Fault::Kind::WrongEcho, base + 3, 20));
    EXPECT_FALSE(thread->ProgramRange(rig.image.data(), 32 * 6, 0x2000));
    EXPECT_EQ(rig.owner.Progress(), (std::vector<std::int64_t>{32, 64}));
    EXPECT_EQ(rig.dock->ExchangeCount(), base + 3);

    // The same thread object is used again after its failure, with the events cleared and a new
    // base, so that the second call is judged by itself.
    rig.owner.Clear();
    const std::uint64_t base2 = rig.dock->ExchangeCount();
    rig.dock->AddFault(FaultAt(sim::Fault::Kind::NoAnswer, base2 + 2));
    EXPECT_FALSE(thread->ProgramRange(rig.image.data(), 32 * 6, 0x3000));
    EXPECT_EQ(rig.owner.Progress(), (std::vector<std::int64_t>{32}));
    EXPECT_EQ(rig.dock->ExchangeCount(), base2 + 2);  // no chunk after the silent one
    rig.Close();
}

// --- the thread's messages --------------------------------------------------------------------

TEST(ThreadMessages, ResetSitsBetweenTheTwoMessages) {
    UpdateRig rig;
    ASSERT_TRUE(rig.QueryDevice());
    std::vector<std::uint64_t> countAt;
    // Notes the exchange count at the moment each message arrives, which places the messages among
    // the dock's exchanges. Returning 0 lets the reset go ahead.
    rig.owner.onMessage = [&](std::uint32_t) {
        countAt.push_back(rig.dock->ExchangeCount());
        return 0;
    };
    ASSERT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    for (const auto& e : rig.owner.Events())
        if (e.kind == Kind::Message) {
            EXPECT_EQ(e.lparam, 1);
        }
    ASSERT_EQ(countAt.size(), 2u);
    // Exactly one exchange lies between the messages 2 and 0. As the last exchange of all is 0x16,
    // that one is the reset and nothing follows it.
    EXPECT_EQ(countAt[1], countAt[0] + 1);
    EXPECT_TRUE(IsCode(rig.dock->Exchanges().back(), 0x16));
    // Status lines and progress all come before the first message.
    const auto events = rig.owner.Events();
    // Splits the events at the first message, so that a status line or progress report arriving
    // after it would break the all_of below.
    const auto firstMessage = std::find_if(events.begin(), events.end(),
                                           [](const auto& e) { return e.kind == Kind::Message; });
    EXPECT_TRUE(std::all_of(firstMessage, events.end(),
                            [](const auto& e) { return e.kind == Kind::Message; }));
}

TEST(ThreadMessages, SequencesByOutcome) {
    struct Case {
        bool fail;
        bool autoReset;
        // What the owner returns for message 2. Anything but 0 refuses the reset, but the update
        // still counts as done and 0 still follows.
        std::int64_t answerToReset;
        std::vector<std::uint32_t> messages;
        bool resetSent;
    };
    const Case cases[] = {
        {false, true, 0, {2, 0}, true},  {false, false, 0, {0}, false},
        {true, true, 0, {1}, false},     {true, false, 0, {1}, false},
        {false, true, 5, {2, 0}, false},  // a refusal skips the reset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fail " << c.fail << " reset " << c.autoReset);
        UpdateRig rig;
        ASSERT_TRUE(rig.QueryDevice());
        // A wrong hardware id makes the procedure fail before it reports any region, and the owner
        // then gets 1 alone, with or without autoReset.
        if (c.fail)
            rig.dock->AddFault(DockFault(sim::Fault::Kind::WrongHardwareId, 0x2200));
        // The refusal is given to message 2 alone; the final reports are answered with 0.
        rig.owner.onMessage = [&](std::uint32_t w) { return w == 2 ? c.answerToReset : 0; };
        const std::uint64_t before = rig.dock->ExchangeCount();
        EXPECT_EQ(rig.Run({.autoReset = c.autoReset}), c.fail ? kReportFailed : kReportSucceeded);
        EXPECT_EQ(rig.owner.Messages(), c.messages);
        const auto exchanges = rig.ExchangesSince(before);
        EXPECT_EQ(std::any_of(exchanges.begin(), exchanges.end(),
                              [](const auto& e) { return IsCode(e, 0x16); }),
                  c.resetSent);
    }
}

TEST(ThreadLife, StartRunsOnItsOwnThreadAndEndsAfterTheLastReport) {
    UpdateRig rig;
    ASSERT_TRUE(rig.QueryDevice());
    ASSERT_TRUE(rig.Open());
    std::shared_future<std::uint32_t> ended =
        ThreadUpdateFlash::Start(*rig.updateImage, {.autoReset = true}, rig.handles,
                                 rig.figures.DeviceFlashMap, rig.owner, rig.env);
    // Waits for the thread to end. The handles it works with may be closed only after this, and
    // the owner must already hold the last message by then.
    EXPECT_EQ(ended.get(), kReportSucceeded);
    rig.Close();
    EXPECT_EQ(rig.owner.Messages(), (std::vector<std::uint32_t>{2, 0}));
    EXPECT_TRUE(rig.FlashHoldsImage());

    // A second update is a new object; the dock came back with the new version.
    rig.SettleReset();
    // Reads the figures again, since the second update is handed the device map and the first one
    // has changed the dock.
    ASSERT_TRUE(rig.QueryDevice());
    EXPECT_EQ(rig.figures.CurrentVersion, kNewVersion);
    rig.owner.Clear();
    ASSERT_TRUE(rig.Open());
    auto second = ThreadUpdateFlash::Start(*rig.updateImage, {}, rig.handles,
                                           rig.figures.DeviceFlashMap, rig.owner, rig.env);
    EXPECT_EQ(second.get(), kReportSucceeded);
    rig.Close();
    // Default options ask for no reset, so message 2 is missing.
    EXPECT_EQ(rig.owner.Messages(), (std::vector<std::uint32_t>{0}));
}

// --- the phases ---------------------------------------------------------------------------

// Every phase starts at 0 (the write and read-back phases at their first exchange) and ends at its
// total, in the order of the procedure; the totals are the region's length, whatever the front end.
TEST(UpdatePhases, ReportedInOrderWithTheirTotals) {
    struct Case {
        std::uint16_t bridge;
        std::vector<UpdatePhase> phases;
    };
    using P = UpdatePhase;
    // The two bridges differ in the second half: 112 erases and writes region 0, while 113 reports
    // a copy in place of both. Either way a read-back comes last.
    const Case cases[] = {
        // Region 0 is the only copy that starts while region 1 is erased: its body is checked.
        {112,
         {P::CheckRegion, P::Erase, P::WriteRegion1, P::ReadBack, P::Erase, P::WriteRegion0,
          P::ReadBack}},
        {113,
         {P::CheckRegion, P::Erase, P::WriteRegion1, P::ReadBack, P::CopyRegion0, P::ReadBack}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bridge);
        UpdateRig rig(DockWithOldFirmware(c.bridge));
        ASSERT_TRUE(rig.QueryDevice());
        ASSERT_EQ(rig.Run(), kReportSucceeded);
        std::vector<P> phases;
        // Joins neighbouring reports of one phase into a single entry. A phase that returns after
        // another one, such as Erase with bridge 112, is listed again and has its first value
        // checked again.
        for (const UpdateProgress& p : rig.owner.ProgressReports()) {
            // The sample image's region length; the check reads the body behind its header.
            EXPECT_EQ(p.total, p.phase == P::CheckRegion ? 0xF514u - 20 : 0xF514u);
            EXPECT_LE(p.done, p.total);
            if (phases.empty() || phases.back() != p.phase) {
                phases.push_back(p.phase);
                // A read-back reports after its first 56-byte read.
                const std::uint32_t first = IsWritePhase(p.phase)    ? 32u
                                            : p.phase == P::ReadBack ? 56u
                                                                     : 0u;
                EXPECT_EQ(p.done, first) << PhaseName(p.phase);
            }
        }
        EXPECT_EQ(phases, c.phases);
        EXPECT_EQ(rig.owner.ProgressReports().back().done, 0xF514u);
    }
    // Locating words that differ from the dock's are a phase of their own.
    UpdateRig moved(DockWithOldFirmware(120));
    ASSERT_TRUE(moved.QueryDevice());
    // Changes the map given to the update and not the dock's flash, which is enough for the words
    // to count as different.
    moved.figures.DeviceFlashMap.Region1Pointer ^= 0x1000;
    ASSERT_EQ(moved.Run(), kReportSucceeded);
    const auto reports = moved.owner.ProgressReports();
    const auto it = std::find_if(reports.begin(), reports.end(), [](const UpdateProgress& p) {
        return p.phase == P::LocatingWords;
    });
    // Must stop the test if nothing was found, because the reports at, after and before this
    // position are read next.
    ASSERT_NE(it, reports.end());
    EXPECT_EQ(*it, (UpdateProgress{P::LocatingWords, 0, 1}));
    EXPECT_EQ(*(it + 1), (UpdateProgress{P::LocatingWords, 1, 1}));
    // Only once region 1 has been read back.
    EXPECT_EQ((it - 1)->phase, P::ReadBack);
}

// --- refusing an image ------------------------------------------------------------------------

// Only the parser makes an image to write, so a spoilt one never reaches a thread.
TEST(ImageRefusal, NoUpdateImageWithoutASoundImage) {
    struct Case {
        const char* name;
        // Changes a sound sample image in place, so each case is refused for the one thing it
        // spoils.
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"no bytes", [](std::vector<std::uint8_t>& i) { i.clear(); }},
        {"image cut short", [](std::vector<std::uint8_t>& i) { i.resize(0x10000); }},
        {"locating sectors only", [](std::vector<std::uint8_t>& i) { i.resize(0x2000); }},
        {"erased image", [](std::vector<std::uint8_t>& i) { std::fill(i.begin(), i.end(), 0xFF); }},
        {"regions overlap",
         [](std::vector<std::uint8_t>& i) {
             // Clears just the four bytes at 0x1FFC, one of the locating words; the rest of the
             // image stays as it was.
             std::fill(i.begin() + 0x1FFC, i.begin() + 0x2000, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image = MakeSampleImage(kNewVersion);
        c.spoil(image);
        std::vector<std::string> problems;
        // The empty case passes a null pointer explicitly, because data() of an empty vector may
        // or may not be null.
        EXPECT_FALSE(
            UpdateImage::Parse(image.empty() ? nullptr : image.data(), image.size(), &problems));
        EXPECT_FALSE(problems.empty());
    }
    // A sound one keeps its own copy of the bytes, and its map points into that copy.
    std::vector<std::uint8_t> image = MakeSampleImage(kNewVersion);
    // Filled beforehand to show that a successful parse empties the list and does not merely add
    // nothing to it.
    std::vector<std::string> problems{"stale"};
    const std::optional<UpdateImage> parsed =
        UpdateImage::Parse(image.data(), image.size(), &problems);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(problems.empty());
    // Wiping the source makes the checks below fail if the parsed image still read the caller's
    // bytes.
    std::fill(image.begin(), image.end(), 0);
    const UpdateImage copy = *parsed;
    EXPECT_EQ(copy.map().Region0Length, 0xF514u);
    EXPECT_EQ(copy.map().Version, kNewVersion);
    // Checked on a copy of the object, so a data pointer still aimed at some other buffer than the
    // copy's own would be noticed.
    EXPECT_EQ(copy.map().Region1Data, copy.data() + copy.map().Region1Start + kRegionHeaderSize);
    EXPECT_EQ(ReadLe32(copy.data() + kRegion1PointerAddress), copy.map().Region1Pointer);
}

}  // namespace
}  // namespace velkor::testing
