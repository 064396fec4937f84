// An update never leaves a dock that boots nothing and never reports success over a damaged
// region: read-back inside the update, layouts that cannot be written safely, the order of the
// writes against the dock's own layout, the power back on after a failure, a bridge that sends
// page programs to a busy flash, and the repair of a dock that boots nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_dir.hpp"
#include "fault_matrix.hpp"
#include "update_rig.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/write_plan.hpp"

namespace velkor::testing {
namespace {

using Kind = sim::Fault::Kind;

sim::Fault StuckBit(std::uint32_t address, std::uint32_t bit) {
    sim::Fault f;
    f.kind = Kind::StuckBit;
    f.address = address;
    f.value = bit;
    return f;
}

// A bit of the image's byte at `address` that programming must clear (the byte has it 0).
std::uint32_t ClearedBit(const std::vector<std::uint8_t>& image, std::uint32_t address) {
    for (std::uint32_t bit = 0; bit < 8; ++bit)
        if ((image[address] & (1u << bit)) == 0)
            return bit;
    ADD_FAILURE() << "byte at " << address << " is 0xFF";
    return 0;
}

bool Contains(const std::vector<std::string>& lines, const std::string& piece) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(piece) != std::string::npos; });
}

template <class Pred>
std::size_t CountIf(const std::vector<sim::Exchange>& exchanges, Pred pred) {
    return static_cast<std::size_t>(std::count_if(exchanges.begin(), exchanges.end(), pred));
}

// After a power cycle: which version the controller runs (empty: nothing boots).
std::string VersionAfterPowerCycle(UpdateRig& rig) {
    rig.dock->SetFaults({});
    rig.dock->Unplug();
    rig.dock->Plug();
    rig.SettleReset();
    return rig.dock->VersionText();
}

// --- worn cells: the read-back inside the update ---------------------------------------------

struct WornCase {
    const char* name;
    std::uint16_t bridge;
    std::uint32_t address;   // a byte of the new image that programming cannot get right
    bool clearDeviceMap;     // the locating words differ from the dock's: they are written
    const char* span;        // what the failure line names
    const char* bootsAfter;  // the version that boots after a power cycle
};
void PrintTo(const WornCase& c, std::ostream* os) { *os << c.name; }

class WornCell : public ::testing::TestWithParam<WornCase> {};

TEST_P(WornCell, FailsNamingTheAddressAndTheDockStillBoots) {
    const WornCase c = GetParam();
    UpdateRig rig(DockWithOldFirmware(c.bridge));
    ASSERT_TRUE(rig.QueryDevice());
    if (c.clearDeviceMap)
        rig.figures.DeviceFlashMap.Clear();
    rig.dock->AddFault(StuckBit(c.address, ClearedBit(rig.image, c.address)));
    const std::uint64_t before = rig.dock->ExchangeCount();

    EXPECT_EQ(rig.Run({.autoReset = true}), kReportFailed);
    const auto lines = rig.owner.StatusLines();
    char where[64];
    std::snprintf(where, sizeof where, "WARNING: Verify failed at 0x%08X (%s)", c.address, c.span);
    EXPECT_TRUE(Contains(lines, where)) << ::testing::PrintToString(lines);
    EXPECT_EQ(rig.owner.Messages(), (std::vector<std::uint32_t>{1}));
    // The controller has its power back at once.
    EXPECT_TRUE(rig.dock->ControllerPowered());

    const auto exchanges = rig.ExchangesSince(before);
    if (std::string(c.span) == "region 1") {
        // Nothing touched what the dock boots now: no copy, no erase below region 1.
        EXPECT_EQ(CountIf(exchanges, [](const auto& e) { return IsCode(e, 0x15); }), 0u);
        EXPECT_EQ(CountIf(exchanges,
                          [&](const auto& e) {
                              return IsSpiWrite(e, 0x20) &&
                                     SpiAddress(e) < rig.imageMap.Region1Start;
                          }),
                  0u);
        // The damaged sector was erased and written again twice, then no more.
        const std::uint32_t sector = c.address & ~0xFFFu;
        EXPECT_EQ(
            CountIf(exchanges,
                    [&](const auto& e) { return IsSpiWrite(e, 0x20) && SpiAddress(e) == sector; }),
            2u);
    }
    EXPECT_EQ(VersionAfterPowerCycle(rig), c.bootsAfter);
}

INSTANTIATE_TEST_SUITE_P(
    ReadBack, WornCell,
    ::testing::Values(
        WornCase{"Region1CopyBridge", 120, 0x13345, false, "region 1", "1.11.9_00.01"},
        WornCase{"Region1ProgramBridge", 112, 0x1A001, false, "region 1", "1.11.9_00.01"},
        WornCase{"Region1LastByte", 120, 0x21513, false, "region 1", "1.11.9_00.01"},
        WornCase{"Region0ProgramBridge", 112, 0x8765, false, "region 0", "1.12.0_02.16"},
        WornCase{"Region0CopyBridge", 120, 0x2040, false, "region 0", "1.12.0_02.16"},
        WornCase{"Region1Pointer", 120, 0x1001, true, "Region1Pointer", "1.11.9_00.01"},
        WornCase{"Region0Pointer", 112, 0x0001, true, "Region0Pointer", "1.12.0_02.16"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReadBack, ReportedAsItsOwnProgressAndLogged) {
    ScopedTempCwd cwd;
    std::filesystem::create_directory("Logs");
    UpdateRig rig(DockWithOldFirmware(120));
    ASSERT_TRUE(rig.logger.Open());
    ASSERT_TRUE(rig.QueryDevice());
    rig.figures.DeviceFlashMap.Clear();  // the locating words are written and checked too
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    const std::vector<std::int64_t> readBack = rig.owner.ReadBackProgress();
    // Region 1, then region 0 after the copy: 56 bytes a read, up to 0xF514 each time.
    ASSERT_EQ(readBack.size(), 2 * ((0xF514 + 55) / 56));
    EXPECT_EQ(readBack.front(), 56);
    EXPECT_EQ(readBack[readBack.size() / 2 - 1], 0xF514);
    EXPECT_EQ(readBack.back(), 0xF514);
    EXPECT_TRUE(rig.FlashHoldsImage());

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator("Logs"))
        log += ReadAll(entry.path());
    for (const char* entry : {"region 1 read back equal to the image (0x00012000, 62740 bytes)",
                              "Region1 locating words read back equal to the image",
                              "region 0 read back equal to the image (0x00002000, 62740 bytes)",
                              "Region0 locating words read back equal to the image"})
        EXPECT_NE(log.find(std::string("] ") + entry + "\r\n"), std::string::npos) << entry;
}

// A difference that writing again mends (a cell that wore out once, say): the differing sector
// is erased and written again, and the update goes on to success.
TEST(ReadBack, ASectorThatReadsBackWrongOnceIsWrittenAgain) {
    UpdateRig rig(DockWithOldFirmware(120));
    ASSERT_TRUE(rig.QueryDevice());
    const std::uint32_t address = 0x1B0F0;
    rig.dock->AddFault(StuckBit(address, ClearedBit(rig.image, address)));
    // The cell mends once region 1 has been programmed, before it is read back.
    rig.owner.onProgress = [&](const UpdateProgress& progress) {
        if (progress.phase == UpdatePhase::ReadBack)
            rig.dock->SetFaults({});
    };
    const std::uint64_t before = rig.dock->ExchangeCount();
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    const auto exchanges = rig.ExchangesSince(before);
    EXPECT_EQ(
        CountIf(exchanges,
                [](const auto& e) { return IsSpiWrite(e, 0x20) && SpiAddress(e) == 0x1B000; }),
        1u);
    EXPECT_TRUE(rig.FlashHoldsImage());
    rig.SettleReset();
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);
}

// --- the bridge that passes page programs on to a busy flash ---------------------------------

class BusyProgramBridge : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(BusyProgramBridge, FullUpdateEndsWithAVerifiedFlash) {
    sim::DockSettings settings = DockWithOldFirmware(GetParam());
    sim::Fault drop;
    drop.kind = Kind::BusyProgramDropped;
    settings.faults.push_back(drop);
    UpdateRig rig(settings);
    ASSERT_TRUE(rig.QueryDevice());
    rig.figures.DeviceFlashMap.Clear();  // the locating sectors are erased and written too
    const std::uint64_t before = rig.dock->ExchangeCount();
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    EXPECT_TRUE(rig.FlashHoldsImage());
    // No sector had to be written again: every first program after an erase waited for ready.
    const auto exchanges = rig.ExchangesSince(before);
    EXPECT_EQ(CountIf(exchanges, [](const auto& e) { return IsSpiWrite(e, 0x20); }),
              GetParam() >= 113 ? 3u : 4u);
    rig.SettleReset();
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);
}

INSTANTIATE_TEST_SUITE_P(Bridges, BusyProgramBridge, ::testing::Values(112, 120));

// --- layouts that cannot be written safely ---------------------------------------------------

struct LayoutCase {
    const char* name;
    std::uint16_t bridge;
    std::uint32_t start0, start1, length;
    const char* line;                   // the refusal's status line
    std::vector<std::string> problems;  // what the image's map finds wrong
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class UnsafeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(UnsafeLayout, RefusedBeforeAnyErase) {
    const LayoutCase c = GetParam();
    UpdateRig rig(DockWithOldFirmware(c.bridge));
    EXPECT_EQ(rig.SetImage(MakeLayoutImage(kNewVersion, c.start0, c.start1, c.length)), c.problems);
    if (std::string(c.line) == kTextNoValidImage) {
        // Refused when the image is parsed: no update of it can be built at all.
        EXPECT_FALSE(rig.updateImage.has_value());
        return;
    }
    ASSERT_TRUE(rig.QueryDevice());
    const auto flashBefore = rig.dock->FlashBytes();
    const std::uint64_t before = rig.dock->ExchangeCount();
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportFailed);
    EXPECT_EQ(rig.owner.StatusLines(), (std::vector<std::string>{c.line}));
    const auto exchanges = rig.ExchangesSince(before);
    EXPECT_EQ(
        CountIf(exchanges, [](const auto& e) { return e.request[1] == 0x12 || IsCode(e, 0x15); }),
        0u);
    EXPECT_EQ(rig.dock->FlashBytes(), flashBefore);
    EXPECT_TRUE(rig.dock->ControllerPowered());
}

INSTANTIATE_TEST_SUITE_P(
    Images, UnsafeLayout,
    ::testing::Values(
        // Region 1 starts inside region 0's last sector.
        LayoutCase{"Region1InRegion0sLastSector",
                   120,
                   0x2000,
                   0x11800,
                   0xF514,
                   kTextNoValidImage,
                   {"region 1 starts at 0x11800, not on a 4 KiB sector boundary",
                    "the erase of region 0 [0x2000, 0x12000) reaches into region 1 [0x11800, "
                    "0x20D14)",
                    "the erase of region 1 [0x11000, 0x21000) reaches into region 0 [0x2000, "
                    "0x11514)"}},
        LayoutCase{"Region1OnAPageNotASector",
                   112,
                   0x2000,
                   0x12100,
                   0xF514,
                   kTextNoValidImage,
                   {"region 1 starts at 0x12100, not on a 4 KiB sector boundary"}},
        LayoutCase{"Region1Past1MiB",
                   112,
                   0x2000,
                   0xF8000,
                   0xF514,
                   kTextNoValidImage,
                   {"region 1 [0xF8000, 0x107514) lies outside the 1 MiB flash"}},
        // Longer than the copy's 16 sectors: the image is sound, but refused once the bridge is
        // known to copy.
        LayoutCase{"LongerThanTheCopy", 120, 0x2000, 0x14000, 0x11000, kTextCopyRefused, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(UnsafeLayout, LongRegionsAreWrittenByABridgeThatDoesNotCopy) {
    UpdateRig rig(DockWithOldFirmware(112));
    ASSERT_TRUE(rig.SetImage(MakeLayoutImage(kNewVersion, 0x2000, 0x14000, 0x11000)).empty());
    ASSERT_TRUE(rig.QueryDevice());
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    EXPECT_TRUE(rig.FlashHoldsImage());
    rig.SettleReset();
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);
}

// --- the dock's own layout -------------------------------------------------------------------

TEST(DockLayout, RegionsInsideTheNewRegion1AreKeptUntilRegion0IsWritten) {
    // Both of the dock's regions lie in the span that the new region 1 erases.
    sim::DockSettings settings = DockWithOldFirmware(120);
    settings.image = MakeLayoutImage(kOldVersion, 0x12000, 0x18000, 0x5000);
    UpdateRig rig(settings);
    ASSERT_TRUE(rig.QueryDevice());
    ASSERT_EQ(rig.dock->BootedRegion(), 0);
    const std::uint64_t before = rig.dock->ExchangeCount();
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    EXPECT_EQ(rig.owner.StatusLines(),
              (std::vector<std::string>{"Updating region0...", "Updating region1..."}));
    const auto exchanges = rig.ExchangesSince(before);
    // Region 0 is programmed (the copy needs region 1) before region 1's sectors are erased.
    EXPECT_EQ(CountIf(exchanges, [](const auto& e) { return IsCode(e, 0x15); }), 0u);
    std::vector<std::uint32_t> erases;
    for (const auto& e : exchanges)
        if (IsSpiWrite(e, 0x20))
            erases.push_back(SpiAddress(e));
    EXPECT_EQ(erases, (std::vector<std::uint32_t>{0x2000, 0x0000, 0x12000, 0x1000}));
    EXPECT_TRUE(rig.FlashHoldsImage());
    rig.SettleReset();
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);
}

TEST(DockLayout, PowerLostWhileTheNewRegion1IsErasedLeavesABootableDock) {
    sim::DockSettings settings = DockWithOldFirmware(120);
    settings.image = MakeLayoutImage(kOldVersion, 0x12000, 0x18000, 0x5000);
    // Find the region-1 erase in a clean run, then cut the power there.
    std::uint64_t eraseAt = 0;
    {
        UpdateRig dry(settings);
        ASSERT_TRUE(dry.QueryDevice());
        const std::uint64_t before = dry.dock->ExchangeCount();
        ASSERT_EQ(dry.Run({.autoReset = true}), kReportSucceeded);
        const auto exchanges = dry.ExchangesSince(before);
        for (std::size_t i = 0; i < exchanges.size(); ++i)
            if (IsSpiWrite(exchanges[i], 0x20) && SpiAddress(exchanges[i]) == 0x12000)
                eraseAt = before + i + 1;
        ASSERT_NE(eraseAt, 0u);
    }
    UpdateRig rig(settings);
    ASSERT_TRUE(rig.QueryDevice());
    rig.dock->AddFault(FaultAt(Kind::PowerLost, eraseAt + 1));
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportFailed);
    EXPECT_EQ(VersionAfterPowerCycle(rig), kNewVersionText);  // the new region 0 boots
}

TEST(DockLayout, ALayoutThatWouldEraseEveryBootableRegionIsRefused) {
    // The dock's one bootable region straddles the boundary between the image's regions.
    sim::DockSettings settings = DockWithOldFirmware(120);
    std::vector<std::uint8_t> flash = MakeLayoutImage(kOldVersion, 0x10000, 0x10000, 0x4000);
    settings.image = flash;
    UpdateRig rig(settings);
    ASSERT_TRUE(rig.QueryDevice());
    const auto flashBefore = rig.dock->FlashBytes();
    const std::uint64_t before = rig.dock->ExchangeCount();
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportFailed);
    EXPECT_EQ(rig.owner.StatusLines(), (std::vector<std::string>{kTextLayoutRefused}));
    const auto exchanges = rig.ExchangesSince(before);
    EXPECT_EQ(CountIf(exchanges, [](const auto& e) { return IsSpiWrite(e, 0x20); }), 0u);
    EXPECT_EQ(rig.dock->FlashBytes(), flashBefore);
    EXPECT_TRUE(rig.dock->ControllerPowered());
    EXPECT_EQ(rig.dock->VersionText(), "1.11.9_00.01");
}

struct PlanCase {
    const char* name;
    std::uint32_t dock0, dock1, dockLength;  // the dock's regions (length 0: not bootable)
    bool copies;
    bool refused;
    std::vector<WriteStep> steps;
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class Plan : public ::testing::TestWithParam<PlanCase> {};

constexpr WriteStep R0 = WriteStep::Region0, W0 = WriteStep::Words0, R1 = WriteStep::Region1,
                    W1 = WriteStep::Words1;

TEST_P(Plan, KeepsABootableRegionOrRefuses) {
    const PlanCase c = GetParam();
    const std::vector<std::uint8_t> image = MakeSampleImage(kNewVersion);
    Tps65982FirmwareMap map;
    ASSERT_TRUE(map.Parse(image.data(), image.size()).empty());
    DockLayout dock;
    dock.regions[0] = {c.dock0, c.dockLength, c.dockLength != 0};
    dock.regions[1] = {c.dock1, c.dockLength, c.dockLength != 0};
    const bool wordsDiffer = c.dock0 != 0x2000 || c.dock1 != 0x12000;
    const WritePlan plan = PlanWrites(dock, map, c.copies, wordsDiffer, wordsDiffer);
    EXPECT_EQ(plan.refused, c.refused) << plan.reason;
    if (!c.refused) {
        EXPECT_EQ(plan.steps, c.steps) << plan.reason;
        // Copied only where region 1 is written first.
        EXPECT_EQ(plan.copyRegion0, c.copies && c.steps.front() == WriteStep::Region1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Plan,
    ::testing::Values(
        PlanCase{"Standard", 0x2000, 0x12000, 0xF514, true, false, {R1, R0}},
        PlanCase{"Swapped", 0x12000, 0x2000, 0xF514, true, false, {R1, W1, R0, W0}},
        PlanCase{"BothInNewRegion1", 0x12000, 0x12000, 0x5000, true, false, {R0, W0, R1, W1}},
        PlanCase{
            "BothInNewRegion1Programmed", 0x12000, 0x18000, 0x5000, false, false, {R0, W0, R1, W1}},
        // The new region 1 is in place before the erase for region 0 takes the other one.
        PlanCase{"OneInEachNewRegion", 0x8000, 0x16000, 0x4000, true, false, {R1, W1, R0, W0}},
        PlanCase{"StraddlesTheBoundary", 0x10000, 0x10000, 0x4000, true, true, {}},
        PlanCase{"NothingBootable", 0x10000, 0x10000, 0, true, false, {R1, W1, R0, W0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What a worn cell in region 1's words leaves behind on a dock whose region 0 was at 0x12000:
// region 0's words point at the new region 1, region 1's at nothing. Neither whole-region
// order keeps a bootable region; pointing region 1's words at the new region 1 first does.
TEST(Plan, WordsLeftPointingAtNothingAreMendedFirst) {
    const std::vector<std::uint8_t> image = MakeSampleImage(kNewVersion);
    Tps65982FirmwareMap map;
    ASSERT_TRUE(map.Parse(image.data(), image.size()).empty());
    DockLayout dock;
    dock.regions[0] = {0x12000, 0xF514, true};
    dock.regions[1] = {0x12001, 0, false};
    const WritePlan plan = PlanWrites(dock, map, true, true, true);
    EXPECT_FALSE(plan.refused) << plan.reason;
    EXPECT_EQ(plan.steps, (std::vector<WriteStep>{R0, W1, W0, R1})) << plan.reason;
    EXPECT_FALSE(plan.copyRegion0);
}

// --- a region whose header is whole over a damaged body ------------------------------------

// The new firmware in both regions, region 0's body damaged behind a whole header: what a write
// of region 0 that was cut off leaves. The controller starts region 1.
std::vector<std::uint8_t> DamagedRegion0Flash() {
    std::vector<std::uint8_t> flash = MakeSampleImage(kNewVersion);
    std::fill(flash.begin() + 0x6000, flash.begin() + 0x7000, 0xFF);
    return flash;
}

// The index (from `from`) of the first request that writes into [begin, end): a page program or
// an erase there, or the bridge's region copy onto it.
std::size_t FirstWriteInto(const std::vector<sim::Exchange>& exchanges, std::uint32_t begin,
                           std::uint32_t end) {
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const sim::Exchange& e = exchanges[i];
        const bool spiWrite = IsSpiWrite(e, 0x02) || IsSpiWrite(e, 0x20);
        if ((spiWrite && SpiAddress(e) >= begin && SpiAddress(e) < end) || IsCode(e, 0x15))
            return i;
    }
    return exchanges.size();
}

class DamagedRegion0 : public ::testing::TestWithParam<std::uint16_t> {};

// The header alone would pass region 0 as startable and the usual order would erase region 1,
// the only copy that starts, first. The update checks region 0's CRC, finds it wrong, and
// writes region 0 first.
TEST_P(DamagedRegion0, IsWrittenBeforeTheOnlyCopyThatStarts) {
    sim::DockSettings settings = DockWithOldFirmware(GetParam());
    settings.image = DamagedRegion0Flash();
    UpdateRig rig(settings);
    ASSERT_EQ(rig.dock->BootedRegion(), 1);
    ASSERT_TRUE(rig.QueryDevice());
    const std::uint64_t base = rig.dock->ExchangeCount();
    ASSERT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    const auto exchanges = rig.ExchangesSince(base);
    EXPECT_LT(FirstWriteInto(exchanges, 0x2000, 0x12000),
              FirstWriteInto(exchanges, 0x12000, 0x22000));
    EXPECT_TRUE(rig.FlashHoldsImage());
    rig.SettleReset();
    EXPECT_EQ(rig.dock->BootedRegion(), 0);
}

// A power loss anywhere in that update leaves a dock that starts.
TEST_P(DamagedRegion0, APowerLossAnywhereLeavesADockThatStarts) {
    sim::DockSettings settings = DockWithOldFirmware(GetParam());
    settings.image = DamagedRegion0Flash();
    std::uint64_t n = 0;
    {
        UpdateRig dry(settings);
        ASSERT_TRUE(dry.QueryDevice());
        const std::uint64_t base = dry.dock->ExchangeCount();
        ASSERT_EQ(dry.Run({.autoReset = true}), kReportSucceeded);
        n = dry.dock->ExchangeCount() - base;
    }
    for (std::uint64_t k = 1; k <= n; k += 89) {
        SCOPED_TRACE(::testing::Message() << "power lost at exchange " << k << " of " << n);
        UpdateRig rig(settings);
        ASSERT_TRUE(rig.QueryDevice());
        rig.dock->AddFault(FaultAt(Kind::PowerLost, rig.dock->ExchangeCount() + k));
        rig.Run({.autoReset = true});
        EXPECT_FALSE(VersionAfterPowerCycle(rig).empty()) << "the dock starts nothing";
    }
}

// What a user met: an update cut off while it wrote region 0 (the power lost in the middle of
// region 0's writing), then the next update cut off too. Whatever the second point, the dock
// starts afterwards and a third update succeeds.
TEST_P(DamagedRegion0, TwoInterruptionsInARowLeaveADockThatStarts) {
    const MatrixDock dock{GetParam()};
    std::uint64_t i = 0, n = 0;
    {
        UpdateRig dry(MatrixDockSettings(dock));
        ASSERT_TRUE(dry.QueryDevice());
        const std::uint64_t base = dry.dock->ExchangeCount();
        ASSERT_EQ(dry.Run({.autoReset = true}), kReportSucceeded);
        const auto exchanges = dry.ExchangesSince(base);
        n = exchanges.size();
        // Region 1 is written first, then region 0: its first write (the copy on a bridge that
        // copies, else the erase) and, on a bridge that programs, a page program well into it.
        i = FirstWriteInto(exchanges, 0x2000, 0x12000) + 1 + (GetParam() < 113 ? 600 : 0);
        ASSERT_LT(i, n);
    }
    // The first interruption leaves the state of this section's title.
    {
        UpdateRig rig(MatrixDockSettings(dock));
        bool hit = false;
        InterruptedUpdate(rig, Kind::PowerLost, i, &hit);
        ASSERT_TRUE(hit);
        ASSERT_EQ(rig.dock->BootedRegion(), 1) << "region 0 should be damaged behind its header";
        ASSERT_EQ(rig.dock->VersionText(), kNewVersionText);
    }
    // Every phase of the second update at a stride (the bench runs every pair); points that
    // leave the same flash share their third update.
    SecondUpdateCache cache;
    for (std::uint64_t j = 1; j <= n + 1200; j += 193) {
        SCOPED_TRACE(::testing::Message() << "first at " << i << ", second at " << j);
        const SequencePoint p =
            RunFaultSequence(dock, Kind::PowerLost, i, Kind::PowerLost, j, &cache);
        EXPECT_TRUE(p.bootsAfterFirst);
        EXPECT_TRUE(p.bootsAfterSecond) << "the dock starts nothing";
        EXPECT_FALSE(p.falseCompleted);
        EXPECT_FALSE(p.falseNotNeeded);
        EXPECT_TRUE(p.thirdUpdateOk);
    }
}

INSTANTIATE_TEST_SUITE_P(Bridges, DamagedRegion0, ::testing::Values(112, 120),
                         [](const auto& p) { return "bridge" + std::to_string(p.param); });

// --- power back on after a failure -----------------------------------------------------------

TEST(PowerAfterFailure, ABadEchoInRegion1LeavesTheControllerOnAndARetryWorks) {
    UpdateRig rig(DockWithOldFirmware(120));
    ASSERT_TRUE(rig.QueryDevice());
    // The 200th page program of the update answers with a wrong echo.
    const std::uint64_t base = rig.dock->ExchangeCount();
    std::uint64_t nth = 0;
    {
        UpdateRig dry(DockWithOldFirmware(120));
        ASSERT_TRUE(dry.QueryDevice());
        const std::uint64_t b = dry.dock->ExchangeCount();
        ASSERT_EQ(dry.Run({.autoReset = true}), kReportSucceeded);
        const auto exchanges = dry.ExchangesSince(b);
        int programs = 0;
        for (std::size_t i = 0; i < exchanges.size() && nth == 0; ++i)
            if (IsSpiWrite(exchanges[i], 0x02) && ++programs == 200)
                nth = i + 1;
    }
    rig.dock->AddFault(FaultAt(Kind::WrongEcho, base + nth, 9));
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportFailed);
    EXPECT_EQ(rig.owner.StatusLines().back(), "WARNING: Failed to programing!");
    EXPECT_TRUE(rig.dock->ControllerPowered());
    EXPECT_EQ(rig.dock->VersionText(), "1.11.9_00.01");

    // At once, without a replug: the arrival query sees the old firmware, the update works.
    rig.dock->SetFaults({});
    rig.owner.Clear();
    rig.figures = ControllerFigures{};
    ASSERT_TRUE(rig.QueryDevice());
    EXPECT_EQ(rig.figures.CurrentVersion, kOldVersion);
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportSucceeded);
    rig.SettleReset();
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);
}

// --- repair ----------------------------------------------------------------------------------

struct RepairCase {
    const char* name;
    std::uint16_t bridge;
    std::function<void(std::vector<std::uint8_t>&)> damage;
};
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Repair, ADockThatBootsNothingBootsTheNewFirmware) {
    const RepairCase c = GetParam();
    sim::DockSettings settings = DockWithOldFirmware(c.bridge);
    c.damage(settings.image);
    UpdateRig rig(settings);
    ASSERT_FALSE(rig.dock->BootedRegion().has_value());
    // An update cannot get past the controller's identity.
    EXPECT_EQ(rig.Run({.autoReset = true}), kReportFailed);
    EXPECT_EQ(rig.owner.StatusLines().back(), "WARNING: Read TI UID fail!");
    rig.owner.Clear();

    ASSERT_TRUE(rig.Open());
    auto thread = rig.MakeThread({.autoReset = true, .repair = true});
    EXPECT_EQ(thread->Execute(), kReportSucceeded);
    rig.Close();
    EXPECT_TRUE(rig.FlashHoldsImage());
    rig.SettleReset();
    EXPECT_EQ(rig.dock->BootedRegion(), 0);
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);
}

INSTANTIATE_TEST_SUITE_P(
    Docks, Repair,
    ::testing::Values(RepairCase{"Erased", 120, [](auto& f) { f.clear(); }},
                      RepairCase{"ErasedOldBridge", 112, [](auto& f) { f.clear(); }},
                      RepairCase{"BothRegionsBroken", 120,
                                 [](auto& f) {
                                     f[0x2100] ^= 0x01;
                                     f[0x12100] ^= 0x01;
                                 }},
                      RepairCase{"LocatingWordsErased", 113,
                                 [](auto& f) { std::fill(f.begin(), f.begin() + 0x2000, 0xFF); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Repair, AFlashThatDoesNotIdentifyItselfIsNotWritten) {
    sim::DockSettings settings = DockWithOldFirmware(120);
    settings.image.clear();
    UpdateRig rig(settings);
    rig.dock->AddFault(FaultOnCode(Kind::WrongEcho, 0x11));  // every SPI read comes back wrong
    ASSERT_TRUE(rig.Open());
    auto thread = rig.MakeThread({.autoReset = true, .repair = true});
    EXPECT_EQ(thread->Execute(), kReportFailed);
    rig.Close();
    EXPECT_EQ(rig.owner.StatusLines().back(), kTextFlashNotIdentified);
    const auto exchanges = rig.dock->Exchanges();
    EXPECT_EQ(CountIf(exchanges, [](const auto& e) { return IsSpiWrite(e, 0x20); }), 0u);
    EXPECT_TRUE(rig.dock->ControllerPowered());
}

}  // namespace
}  // namespace velkor::testing
