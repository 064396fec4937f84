// Where the two windows once differed, and the loose ends found by using them: the gauge under
// a failure and through a bad sector written again, who owns which box, a delay the list does
// not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "logic_fixture.hpp"

namespace velkor::app::testing {
namespace {

// The gauge is never full while work remains, and an update that fails never fills it.
void ExpectGaugeNeverFull(const ScriptedWindow& window) {
    for (std::size_t i = 0; i < window.gaugeSeen.size(); ++i)
        EXPECT_LT(window.gaugeSeen[i].first, window.gaugeSeen[i].second)
            << "at " << i << " of " << window.gaugeSeen.size();
    EXPECT_LT(window.gauge, window.gaugeMax);
}

// A worn cell in region 1's body: the read-back finds the sector wrong, it is written again
// (and again), and the update fails. All the while the gauge shows work left.
TEST_F(LogicTest, GaugeIsNeverFullThroughABadSectorAndTheFailure) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    sim::DockSettings settings = DockWith(kOlder);
    settings.faults.push_back(WornCell(MakeSampleImage(kExpected), 0x16000));
    AddDock(settings);
    FormLogic& logic = Start();
    ASSERT_TRUE(logic.UpdateRunning);
    FinishUpdate();
    ASSERT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!") << Joined(window_.lines);
    EXPECT_NE(LogText().find("written again"), std::string::npos);  // the sector was rewritten
    ASSERT_GE(window_.gaugeSeen.size(), 4U);
    ExpectGaugeNeverFull(window_);
}

// A failure reported in the middle of a phase leaves the gauge where the work stopped.
TEST_F(LogicTest, GaugeIsNotFilledByAFailure) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockFailingInItsRegion1Write());
    Start();
    FinishUpdate();
    ASSERT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
    ASSERT_FALSE(window_.gaugeSeen.empty());
    ExpectGaugeNeverFull(window_);
}

// A refused power switch keeps the described "cmd=" and "data=" lines and says in one plain
// line what failed; the update fails without a box.
TEST_F(LogicTest, ARefusedPowerSwitchSaysWhatFailed) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    sim::DockSettings settings = DockWith(kOlder);
    sim::Fault refused;
    refused.kind = sim::Fault::Kind::PowerRefused;
    settings.faults.push_back(refused);
    AddDock(settings);
    Start();
    FinishUpdate();
    ASSERT_GE(window_.lines.size(), 4U) << Joined(window_.lines);
    EXPECT_EQ(window_.lines[0], "Updating...");
    EXPECT_EQ(window_.lines[1].rfind("cmd= ", 0), 0U) << Joined(window_.lines);
    EXPECT_EQ(window_.lines[2].rfind("data= ", 0), 0U) << Joined(window_.lines);
    EXPECT_EQ(window_.lines[3], "WARNING: The dock refused the power switch!");
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_EQ(dock_->VersionText(), "1.11.9_00.01");
}

// The update's own box (the power could not be switched back on) belongs to no window, as the
// link's do; the window's boxes (config.ini, the image, the file chosen) are its own.
TEST_F(LogicTest, TheUpdatesBoxHasNoOwner) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    // A first update tells where its power-on request falls among its reports.
    const std::uint64_t before = dock_->ExchangeCount();
    logic.Clicked(Control::btnManualUpdate);
    FinishUpdate();
    const std::vector<sim::Exchange> log = dock_->Exchanges();
    std::uint64_t powerOn = 0;
    for (std::size_t i = before; i < log.size(); ++i)
        if (log[i].request[1] == 0x13)
            powerOn = i - before;
    ASSERT_GT(powerOn, 0U);

    // The same dock with its old firmware again; this time the power-on answer is wrong.
    dock_->LoadFlash(MakeSampleImage(kOlder));
    backend_.Unplug(path_);
    ASSERT_TRUE(window_.PumpUntil([&] { return !logic.DeviceAttached; }));
    backend_.Plug(path_);
    ASSERT_TRUE(window_.PumpUntil([&] { return window_.enabled[Control::btnManualUpdate]; }));
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::WrongEcho;
    fault.report = dock_->ExchangeCount() + powerOn + 1;
    dock_->AddFault(fault);
    logic.Clicked(Control::btnManualUpdate);
    FinishUpdate();

    ASSERT_EQ(window_.boxes.size(), 1U) << Joined(window_.lines);
    EXPECT_EQ(window_.boxes[0].text, "無法開啟TI65982電源!");
    EXPECT_EQ(window_.boxes[0].caption, "Velkor Updater");
    EXPECT_EQ(window_.boxes[0].icon, BoxIcon::Warning);
    EXPECT_EQ(window_.boxes[0].owner, BoxOwner::None);
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
}

// A flash that stays busy: one line says that the dock is waited for, long before the update
// gives up on it.
TEST_F(LogicTest, AFlashThatStaysBusySaysTheDockIsWaitedFor) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    sim::DockSettings settings = DockWith(kOlder);
    sim::Fault stuck;
    stuck.kind = sim::Fault::Kind::WipStuck;
    settings.faults.push_back(stuck);
    AddDock(settings);
    Start();
    FinishUpdate();
    EXPECT_EQ(Count(window_.lines, "Waiting for the dock..."), 1U) << Joined(window_.lines);
    const auto waiting = std::find(window_.lines.begin(), window_.lines.end(),
                                   std::string("Waiting for the dock..."));
    const auto gaveUp = std::find(window_.lines.begin(), window_.lines.end(),
                                  std::string("WARNING: Flash still busy after 120 seconds!"));
    EXPECT_LT(waiting, gaveUp) << Joined(window_.lines);
    EXPECT_NE(gaveUp, window_.lines.end()) << Joined(window_.lines);
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
    ExpectGaugeNeverFull(window_);
}

// Logs, like config.ini, stay in the folder the program started in when a file is chosen in
// another one.
TEST_F(LogicTest, TheLogStaysInTheStartFolderAfterAFileIsChosenElsewhere) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    const std::filesystem::path elsewhere = velkor::testing::MakeTempDir("velkor-elsewhere");
    window_.askForFile = [&]() -> std::optional<std::string> {
        std::filesystem::current_path(elsewhere);  // as an Open dialog may do
        return (elsewhere / "missing.bin").string();
    };
    window_.Tick(Control::ckbOptionalFirmware);
    logic.Clicked(Control::btnOptionalFirmware);
    window_.Tick(Control::ckbOptionalFirmware);  // the embedded image again
    logic.Clicked(Control::btnManualUpdate);
    ASSERT_TRUE(logic.UpdateRunning);
    FinishUpdate();
    const bool strayLogs = std::filesystem::exists(elsewhere / "Logs");
    std::filesystem::current_path(cwd_.path());
    std::filesystem::remove_all(elsewhere);
    EXPECT_FALSE(strayLogs);
    EXPECT_FALSE(LogLineWith(LogText(), velkor::testing::Logged("更新完成")).empty()) << LogText();
    EXPECT_EQ(window_.terminates, 0);
}

struct OwnerRow {
    const char* name;
    const char* text;
    const char* caption;
};

void PrintTo(const OwnerRow& r, std::ostream* os) { *os << r.name; }

class WindowBoxLogicTest : public LogicTest, public ::testing::WithParamInterface<OwnerRow> {};

TEST_P(WindowBoxLogicTest, AreOwnedByTheWindow) {
    const OwnerRow r = GetParam();
    const std::string name = r.name;
    if (name == "no_image")
        WriteSettings({{{"PCB", "PCB_NUMBER_ID"}, "0"}});
    else if (name != "no_config")
        WriteSettings({});
    FormLogic& logic = Start();
    if (name == "bad_file") {
        window_.Tick(Control::ckbOptionalFirmware);
        window_.askForFile = [&]() -> std::optional<std::string> {
            return (cwd_.path() / "missing.bin").string();
        };
        logic.Clicked(Control::btnOptionalFirmware);
    }
    ASSERT_FALSE(window_.boxes.empty());
    EXPECT_EQ(window_.boxes[0].text, r.text);
    EXPECT_EQ(window_.boxes[0].caption, r.caption);
    EXPECT_EQ(window_.boxes[0].owner, BoxOwner::Window);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, WindowBoxLogicTest,
    ::testing::Values(OwnerRow{"no_config", "Can't find config.ini file!", "STOP"},
                      OwnerRow{"no_image", "Failed to load update data!", "STOP"},
                      OwnerRow{"bad_file", "載入Bin檔失敗!", "WARNING"}),
    RowName());

// A delay the list does not hold selects no item: the update waits for a click, with no
// countdown of about fifty days.
class DelayOutsideLogicTest : public LogicTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(DelayOutsideLogicTest, WaitForAClick) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, GetParam()}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    EXPECT_EQ(window_.itemIndex, -1);
    EXPECT_EQ(window_.captions[Caption::lblSeconds], "second.");
    EXPECT_TRUE(window_.timers.empty());
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_TRUE(window_.enabled[Control::btnManualUpdate]);
    EXPECT_TRUE(window_.lines.empty()) << Joined(window_.lines);
    logic.Clicked(Control::btnManualUpdate);
    EXPECT_TRUE(logic.UpdateRunning);
    FinishUpdate();
}

INSTANTIATE_TEST_SUITE_P(Values, DelayOutsideLogicTest,
                         ::testing::Values("10", "-1", "-5", "2147483647"));

}  // namespace
}  // namespace velkor::app::testing
