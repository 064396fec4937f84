// Every way the update procedure fails, with its status lines, log entries and the final
// report; against an in-process virtual dock in virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "test_dir.hpp"
#include "update_rig.hpp"

namespace velkor::testing {
namespace {

using FaultKind = sim::Fault::Kind;
using Pred = std::function<bool(const sim::Exchange&)>;

// One failure scenario. The defaults describe a dock whose update succeeds, so a row names just
// what differs, in declaration order as designated initializers demand. Faults come in two forms:
// `dockFaults` hold for the dock or a command code, while `at` with `nth` picks a single report of
// the update.
struct Row {
    const char* name;
    std::uint16_t bridge = 120;
    std::uint8_t pcb = 64;
    bool forcePowerOff = true;
    bool optionalFirmware = false;
    bool clearDeviceMap = false;           // the dock's locating words differ
    std::vector<sim::Fault> dockFaults{};  // faults of the dock or of a command code
    // A fault on the nth report (from 0) of a successful update that matches `at`.
    Pred at{};
    // Counts matching reports only: 100 with kPageProgram is the 101st page program, however many
    // other requests lie between.
    int nth = 0;
    FaultKind atKind = FaultKind::NoAnswer;
    std::uint32_t atByte = 1;
    std::vector<std::string> lines{};       // every status line; "prefix*" matches a prefix
    std::vector<std::string> logEntries{};  // messages that the day's log must hold
    std::vector<std::string> boxes{};
    std::optional<bool> controllerPoweredAfter{};
    bool succeeds = false;
};

// The plain line after the raw bytes of a refused power switch.
const std::string kRefused = "WARNING: The dock refused the power switch!";
// Matches the power-off and the power-on request alike (03 13 90 08 08 and 03 13 90 08 00), so a
// row tells them apart by `nth`.
const Pred kPowerControl = [](const sim::Exchange& e) {
    return IsCode(e, 0x13) && e.request[2] == 0x90;
};
const Pred kPageProgram = [](const sim::Exchange& e) { return IsSpiWrite(e, 0x02); };
// Compares the start address alone: an erase of several sectors that begins lower and runs over
// `address` does not match. The address is captured by value because the predicate outlives this
// call.
Pred EraseAt(std::uint32_t address) {
    return [address](const sim::Exchange& e) {
        return IsSpiWrite(e, 0x20) && SpiAddress(e) == address;
    };
}
Pred ProgramAt(std::uint32_t address) {
    return [address](const sim::Exchange& e) {
        return IsSpiWrite(e, 0x02) && SpiAddress(e) == address;
    };
}
const Pred kWriteDisable = [](const sim::Exchange& e) { return IsSpiWrite(e, 0x04); };

// googletest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it a failing row is printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

UpdateOptions OptionsOf(const Row& row) {
    return {.optionalFirmware = row.optionalFirmware,
            .autoReset = true,
            .forcePowerOff = row.forcePowerOff};
}

// The map is cleared after the query because the query is what fills it. ASSERT_TRUE leaves only
// this function, so a failed query is recorded but the caller carries on.
void Prepare(UpdateRig& rig, const Row& row) {
    ASSERT_TRUE(rig.QueryDevice());
    if (row.clearDeviceMap)
        rig.figures.DeviceFlashMap.Clear();
}

// Which report of the update (counted from 1 after the queries) matches the row's predicate,
// found by a successful run on an identical dock.
std::uint64_t ReportOffset(const Row& row) {
    // The dry dock gets none of the row's faults, `dockFaults` included. The position found holds
    // for the real run only while both runs send the same requests up to that point.
    UpdateRig dry(DockWithOldFirmware(row.bridge), row.pcb);
    Prepare(dry, row);
    const std::uint64_t before = dry.dock->ExchangeCount();
    EXPECT_EQ(dry.Run(OptionsOf(row)), kReportSucceeded);
    const auto exchanges = dry.ExchangesSince(before);
    int seen = 0;
    // `seen` grows on a match only, since && stops before it otherwise. With nth = 1 the first
    // match compares 0 and the second compares 1 and returns. The result is i + 1 because reports
    // are counted from 1: a match at index 4 after 20 earlier exchanges is report 25.
    for (std::size_t i = 0; i < exchanges.size(); ++i)
        if (row.at(exchanges[i]) && seen++ == row.nth)
            return i + 1;
    // ASSERT_* cannot be used in a function that returns a value, hence a recorded failure and a
    // 0, which no real match yields.
    ADD_FAILURE() << "no such request";
    return 0;
}

class FailureRows : public ::testing::TestWithParam<Row> {};

TEST_P(FailureRows, StatusLinesLogAndReport) {
    const Row row = GetParam();
    const std::uint64_t offset = row.at ? ReportOffset(row) : 0;

    // Declared before the rig, so it is destroyed after it: the logger is gone before the folder
    // is removed. The dry run above comes earlier still, outside this folder.
    ScopedTempCwd cwd;
    std::filesystem::create_directory("Logs");
    UpdateRig rig(DockWithOldFirmware(row.bridge), row.pcb);
    ASSERT_TRUE(rig.logger.Open());
    Prepare(rig, row);
    // Added only after Prepare, so that a fault meant for the update cannot upset the arrival
    // query.
    for (const auto& f : row.dockFaults)
        rig.dock->AddFault(f);
    // Taken at the same point as `before` in ReportOffset, right after the query; otherwise base +
    // offset would name another report.
    const std::uint64_t base = rig.dock->ExchangeCount();
    if (row.at)
        rig.dock->AddFault(FaultAt(row.atKind, base + offset, row.atByte));

    const std::uint32_t report = rig.Run(OptionsOf(row));

    EXPECT_EQ(report, row.succeeds ? kReportSucceeded : kReportFailed);
    // Order and count matter: success posts 2 and then 0, failure posts 1 and nothing else.
    const std::vector<std::uint32_t> messages =
        row.succeeds ? std::vector<std::uint32_t>{2, 0} : std::vector<std::uint32_t>{1};
    EXPECT_EQ(rig.owner.Messages(), messages);
    const auto lines = rig.owner.StatusLines();
    // Must be fatal: the loop below indexes row.lines by the position in `lines`.
    ASSERT_EQ(lines.size(), row.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& want = row.lines[i];
        if (!want.empty() && want.back() == '*') {
            // rfind with position 0 tests only the start of the line, so "data= *" accepts
            // whatever bytes follow "data= ".
            EXPECT_EQ(lines[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << lines[i];
        } else {
            EXPECT_EQ(lines[i], want);
        }
    }
    EXPECT_EQ(rig.owner.Boxes(), row.boxes);
    if (!row.succeeds) {
        // No reset after a failure, whatever the option says.
        for (const auto& e : rig.ExchangesSince(base)) {
            EXPECT_FALSE(IsCode(e, 0x16));
        }
    }
    // An unset value means that the row makes no claim about the controller's power.
    if (row.controllerPoweredAfter) {
        EXPECT_EQ(rig.dock->ControllerPowered(), *row.controllerPoweredAfter);
    }

    // Joins whatever files the folder holds, so the test need not know the log's file name.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator("Logs"))
        log += ReadAll(entry.path());
    // With "] " before and the line end after, the message must be the whole rest of its line; a
    // trailing space in a row's entry therefore counts.
    for (const std::string& message : row.logEntries)
        EXPECT_NE(log.find("] " + velkor::testing::Logged(message) + "\r\n"), std::string::npos)
            << message << "\n"
            << log;
    EXPECT_NE(log.find(velkor::testing::Logged(row.succeeds ? "] 執行緒執行更新成功 \r\n"
                                                            : "] 執行緒執行更新失敗\r\n")),
              std::string::npos);
}

// The rows follow the order of the procedure: version, mode pin, identity, power-off, region 1,
// region 0, locating sectors, write disable, power-on. The status lines of a row thus also show
// how far the update got.
std::vector<Row> Rows() {
    const std::string r1 = "Updating region1...", r0 = "Updating region0...";
    std::vector<Row> rows;
    rows.push_back({.name = "VersionQueryFails",
                    .dockFaults = {FaultOnCode(FaultKind::NoAnswer, 0x01)},
                    .lines = {"WARNING: Get MCU version fail!"}});
    rows.push_back(
        {.name = "ModePinOutputHiFails",
         .at = [](const sim::Exchange& e) { return IsCode(e, 0x13) && e.request[2] == 0xA0; },
         .lines = {"WARNING: MODE_PIN_OUTPUT_HI fail!"},
         .logEntries = {"Failed to Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI() read"}});
    rows.push_back(
        {.name = "ModePinOpenDrainFails",
         .at = [](const sim::Exchange& e) { return IsCode(e, 0x13) && e.request[2] == 0xA6; },
         .atKind = FaultKind::WrongEcho,
         .atByte = 4,
         .lines = {"WARNING: MODE_PIN_INPUT_DIGITAL fail!", "WARNING: MODE_PIN_OUTPUT_HI fail!"}});
    rows.push_back({.name = "WrongModelBirch",
                    .dockFaults = {DockFault(FaultKind::WrongBoard, 0x20)},
                    .lines = {"WARNING: MODE PIN is not correct! Birch"}});
    rows.push_back({.name = "WrongModelUndefined",
                    .dockFaults = {DockFault(FaultKind::WrongBoard, 0x50)},
                    .lines = {"WARNING: MODE PIN is not correct! Undefined"}});
    // The same board fault stops WrongModelBirch; optionalFirmware alone lets this one through.
    rows.push_back({.name = "WrongModelAcceptedWithOptionalFirmware",
                    .optionalFirmware = true,
                    .dockFaults = {DockFault(FaultKind::WrongBoard, 0x20)},
                    .lines = {r1, r0},
                    .succeeds = true});
    // No fault is injected: 0x40 is the default 64, so bridge version 69 alone causes the refusal.
    rows.push_back({.name = "Bridge69IsAster",
                    .bridge = 69,
                    .pcb = 0x40,
                    .lines = {"WARNING: MODE PIN is not correct! Aster"}});
    rows.push_back({.name = "IdentityReadFails",
                    .dockFaults = {FaultOnCode(FaultKind::NoAnswer, 0x14)},
                    .lines = {"WARNING: Read TI UID fail!"},
                    .logEntries = {"Failed to Sillicon_EFM8UB2_TI_UID_READ() read"}});
    rows.push_back({.name = "WrongHardwareId",
                    .dockFaults = {DockFault(FaultKind::WrongHardwareId, 0x2200)},
                    .lines = {"WARNING: The TI CHIP Hardware ID is not correct!"}});
    rows.push_back({.name = "HardwareIdZeroPasses",
                    .dockFaults = {DockFault(FaultKind::WrongHardwareId, 0)},
                    .lines = {r1, r0},
                    .succeeds = true});
    rows.push_back({.name = "PowerOffRefused",
                    .dockFaults = {DockFault(FaultKind::PowerRefused)},
                    .lines = {"cmd= 03 13 90 08 08", "data= *", kRefused},
                    .logEntries = {"TI65982_PowerOff", "cmd= 03 13 90 08 08"},
                    .controllerPoweredAfter = true});
    // Here the power-off is not forced; a bad echo to the 0x9F request comes first, and the
    // refused switch then ends in the same three lines as above.
    rows.push_back(
        {.name = "PowerOffRefusedAfterRdid",
         .forcePowerOff = false,
         .dockFaults = {DockFault(FaultKind::PowerRefused)},
         .at = [](const sim::Exchange& e) { return IsCode(e, 0x11) && e.request[4] == 0x9F; },
         .atKind = FaultKind::WrongEcho,
         .atByte = 6,
         .lines = {"cmd= 03 13 90 08 08", "data= *", kRefused},
         .logEntries = {"TI65982_PowerOff"}});
    rows.push_back({.name = "EraseRefusedByProtectedFlash",
                    .dockFaults = {DockFault(FaultKind::Protected)},
                    .lines = {r1, "WARNING: The data has protected!", "WARNING: Failed to erase!"},
                    .logEntries = {"The data has protected!"},
                    .controllerPoweredAfter = true});
    // The 101st page program still falls in region 1, as no region 0 line appears. The controller
    // must have power again although the update failed.
    rows.push_back({.name = "Region1ProgrammingFails",
                    .at = kPageProgram,
                    .nth = 100,
                    .lines = {r1, "WARNING: Failed to programing!"},
                    .controllerPoweredAfter = true});
    // Bridge 112 erases and programs region 0 with SPI requests of its own, which EraseAt can
    // match; the row for 113 below fails in the 0x15 copy instead.
    rows.push_back({.name = "Region0EraseFails",
                    .bridge = 112,
                    .at = EraseAt(0x2000),
                    .lines = {r1, r0, "WARNING: Failed to erase!"},
                    .logEntries = {"EFM8UB20_SPI_MX25L8006E_CustomErase() read "}});
    // Starts at 0x2000 + 320 = 0x2140, so ten 32-byte steps into the region.
    rows.push_back({.name = "Region0ProgrammingFails",
                    .bridge = 112,
                    .at = ProgramAt(0x2000 + 32 * 10),
                    .atKind = FaultKind::WrongEcho,
                    .atByte = 9,
                    .lines = {r1, r0, "WARNING: Failed to programing!"}});
    rows.push_back({.name = "RegionCopyFails",
                    .bridge = 113,
                    .dockFaults = {FaultOnCode(FaultKind::NoAnswer, 0x15)},
                    .lines = {r1, r0, "WARNING: Failed to copy region!"}});
    // The cleared map makes the update write the locating sectors. A failure there adds no warning
    // line, so the report and the log's last entry are what show it.
    rows.push_back({.name = "Region1LocatingSectorFails",
                    .clearDeviceMap = true,
                    .at = ProgramAt(kRegion1OffsetAddress),
                    .lines = {r1}});
    rows.push_back({.name = "Region0LocatingSectorFails",
                    .clearDeviceMap = true,
                    .at = EraseAt(0x0000),
                    .atKind = FaultKind::WrongEcho,
                    .atByte = 5,
                    .lines = {r1, r0}});
    rows.push_back({.name = "WriteDisableFails",
                    .at = kWriteDisable,
                    .lines = {r1, r0},
                    .controllerPoweredAfter = true});
    // nth = 1 skips the power-off and hits the power-on. Both regions are done by then, yet the
    // update must still report failure, and this is the one row that expects a message box.
    rows.push_back({.name = "PowerOnRefused",
                    .at = kPowerControl,
                    .nth = 1,
                    .atKind = FaultKind::WrongEcho,
                    .atByte = 4,
                    .lines = {r1, r0, "cmd= 03 13 90 08 00", "data= *", kRefused},
                    .logEntries = {"TI65982_PowerOn"},
                    .boxes = {"無法開啟TI65982電源!|Velkor Updater"}});
    return rows;
}

// googletest accepts only letters, digits and underscores in these names, and they must be unique,
// so a new row's `name` has to keep to that.
INSTANTIATE_TEST_SUITE_P(Procedure, FailureRows, ::testing::ValuesIn(Rows()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velkor::testing
