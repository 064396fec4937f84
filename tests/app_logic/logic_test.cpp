// The window's behaviour against its logic alone, with a scripted window: events in, then the
// lines, boxes, captions, control states, timers and config.ini lines a person would see.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logic_fixture.hpp"

namespace velkor::app::testing {
namespace {

// ------------------------------------------------------------------ start sequence

TEST_F(LogicTest, StartSequenceShowsTheSettingsAndWaitsForADock) {
    WriteSettings({});
    Start();
    EXPECT_EQ(window_.captions[Caption::Window], "Velkor Updater");
    EXPECT_EQ(window_.captions[Caption::sstPcb], "Velkor sample dock");
    EXPECT_EQ(window_.captions[Caption::sttOrgVersion], "1.12.0_02.16");
    EXPECT_EQ(window_.captions[Caption::sttOrgMaxPower], "100W");
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "");
    EXPECT_EQ(window_.captions[Caption::ckbTurnOffTps6598xPower], "Turn off PD power");
    EXPECT_EQ(window_.captions[Caption::lblSeconds], "second.");
    EXPECT_EQ(window_.lines, std::vector<std::string>{"Plug in your device  to start the update."});
    EXPECT_EQ(window_.watching, 1);
    EXPECT_TRUE(window_.visible[Control::ckbAutoUpdate]);
    EXPECT_TRUE(window_.enabled[Control::cmbAutoUpdate]);
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
    EXPECT_TRUE(window_.boxes.empty());
}

TEST_F(LogicTest, MissingSettingsFileEndsTheProgramWithABox) {
    Start();
    ASSERT_GE(window_.boxes.size(), 1U);
    EXPECT_EQ(window_.boxes[0].text, "Can't find config.ini file!");
    EXPECT_EQ(window_.boxes[0].caption, "STOP");
    EXPECT_EQ(window_.boxes[0].icon, BoxIcon::Error);
    EXPECT_GE(window_.terminates, 1);
    EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "config.ini"));
}

// ------------------------------------------------------------------ the decision

struct DecisionRow {
    bool forced, powerMatches, versionEqual;
    const char* line;  // the decision's line, or null
    bool offered;
};

class DecisionLogicTest : public LogicTest, public ::testing::WithParamInterface<DecisionRow> {};

TEST_P(DecisionLogicTest, ArrivalShowsFiguresAndDecides) {
    const DecisionRow r = GetParam();
    WriteSettings({{{"MODE", "ForcedUpdate"}, r.forced ? "1" : "0"}});
    AddDock(DockWith(r.versionEqual ? kExpected : kOlder, r.powerMatches ? 100 : 45));
    FormLogic& logic = Start();
    EXPECT_TRUE(logic.DeviceAttached);
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion],
              r.versionEqual ? "1.12.0_02.16" : "1.11.9_00.01");
    EXPECT_EQ(window_.captions[Caption::sttCurrentMaxPower], r.powerMatches ? "100W" : "45W");
    if (r.line != nullptr) {
        EXPECT_TRUE(Has(window_.lines, r.line)) << Joined(window_.lines);
    }
    EXPECT_EQ(window_.enabled[Control::btnManualUpdate], r.offered);
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_FALSE(logic.UpdateRunning);
}

INSTANTIATE_TEST_SUITE_P(Table, DecisionLogicTest,
                         ::testing::Values(DecisionRow{false, false, false, kMismatchLine, false},
                                           DecisionRow{false, false, true, kMismatchLine, false},
                                           DecisionRow{false, true, true, kNoUpdateLine, false},
                                           DecisionRow{false, true, false, nullptr, true},
                                           DecisionRow{true, false, false, nullptr, true},
                                           DecisionRow{true, true, true, nullptr, true}));

// ------------------------------------------------------------------ countdown and removal

TEST_F(LogicTest, DelayedStartCountsDownAndARemovalStopsIt) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_TRUE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_EQ(window_.timers[WindowTimer::StartUpdate], 3000);
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "The update starts in 3 seconds.");
    EXPECT_TRUE(window_.enabled[Control::btnManualUpdate]);

    logic.DeviceChange(false, path_);
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::Countdown));
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "");
    EXPECT_FALSE(logic.DeviceAttached);
}

// A delay the list does not hold selects nothing: the update waits for a click rather than
// for a timer of about fifty days.
TEST_F(LogicTest, DelayOutsideTheListWaitsForAClick) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "12"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    EXPECT_EQ(window_.itemIndex, -1);
    EXPECT_EQ(window_.captions[Caption::lblSeconds], "second.");
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_TRUE(window_.enabled[Control::btnManualUpdate]);
}

// ------------------------------------------------------------------ settings written back

struct WriteRow {
    Control control;   // ticked by a person; cmbAutoUpdate: item 5 selected
    const char* line;  // the line config.ini holds afterwards
};

class WriteLogicTest : public LogicTest, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(WriteLogicTest, AChangeWritesItsOneLine) {
    const WriteRow r = GetParam();
    WriteSettings({});
    Start();
    const std::string before = Config();
    if (r.control == Control::cmbAutoUpdate) {
        window_.Select(5);
        EXPECT_EQ(window_.captions[Caption::lblSeconds], "seconds.");
    } else {
        window_.Tick(r.control);
    }
    const std::string after = Config();
    EXPECT_NE(after.find(r.line), std::string::npos) << after;
    EXPECT_EQ(before.size(), after.size()) << after;  // one value of one character turned
    EXPECT_TRUE(window_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, WriteLogicTest,
                         ::testing::Values(WriteRow{Control::ckbAutoUpdate,
                                                    "[MODE]\r\nAutoUpdate=1\r\n"},
                                           WriteRow{Control::ckbForcedUpdate, "ForcedUpdate=1\r\n"},
                                           WriteRow{Control::ckbTurnOffTps6598xPower,
                                                    "[MODE]\r\nAutoUpdate=0\r\nForcePowerOff=0"},
                                           WriteRow{Control::cmbAutoUpdate, "DelayUpdate=5"}));

// ------------------------------------------------------------------ loose ends

// The Optional firmware button follows its box from the first start on, whatever the power
// option says.
class OptionalButtonLogicTest : public LogicTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(OptionalButtonLogicTest, ButtonFollowsItsBoxAtStart) {
    WriteSettings({{{"MODE", "ForcePowerOff"}, GetParam()}});
    Start();
    EXPECT_FALSE(window_.Checked(Control::ckbOptionalFirmware));
    EXPECT_FALSE(window_.enabled[Control::btnOptionalFirmware]);
    window_.Tick(Control::ckbOptionalFirmware);
    EXPECT_TRUE(window_.enabled[Control::btnOptionalFirmware]);
}

INSTANTIATE_TEST_SUITE_P(PowerOption, OptionalButtonLogicTest, ::testing::Values("0", "1"));

// Choosing a file in another folder leaves config.ini where the program started.
TEST_F(LogicTest, SettingsStayInTheStartFolderAfterAFileIsChosenElsewhere) {
    WriteSettings({});
    Start();
    const std::filesystem::path elsewhere = velkor::testing::MakeTempDir("velkor-elsewhere");
    window_.askForFile = [&]() -> std::optional<std::string> {
        std::filesystem::current_path(elsewhere);  // as an Open dialog may do
        return (elsewhere / "missing.bin").string();
    };
    window_.Tick(Control::ckbOptionalFirmware);
    logic_->Clicked(Control::btnOptionalFirmware);
    ASSERT_EQ(window_.boxes.size(), 1U);
    EXPECT_EQ(window_.boxes[0].text, "載入Bin檔失敗!");
    EXPECT_EQ(window_.boxes[0].owner, BoxOwner::Window);

    window_.Tick(Control::ckbForcedUpdate);
    std::filesystem::current_path(cwd_.path());
    std::filesystem::remove_all(elsewhere);
    EXPECT_EQ(window_.boxes.size(), 1U);
    EXPECT_EQ(window_.terminates, 0);
    EXPECT_NE(Config().find("ForcedUpdate=1"), std::string::npos) << Config();
}

// The gauge is never full while work remains: every phase, read-backs too, shows its own
// work from its start; full comes with the completion.
TEST_F(LogicTest, GaugeIsFullOnlyOnceTheUpdateHasCompleted) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_TRUE(logic.UpdateRunning);
    FinishUpdate();
    ASSERT_EQ(window_.captions[Caption::sttStatusBar],
              "Update Completed! \n Please turn off the power and remove the device, then turn "
              "on the power and plug in the device to reset the device.");
    ASSERT_GE(window_.gaugeSeen.size(), 2U);
    const std::size_t last = window_.gaugeSeen.size() - 1;
    for (std::size_t i = 0; i < last; ++i)
        EXPECT_LT(window_.gaugeSeen[i].first, window_.gaugeSeen[i].second) << "at " << i;
    EXPECT_EQ(window_.gaugeSeen[last].first, window_.gaugeSeen[last].second);
    // The first phase to reach its end (the erase) is followed by more work, which the gauge
    // shows from its start rather than sitting at the end.
    std::size_t end = 0;
    while (end < last && window_.gaugeSeen[end].first + 1 != window_.gaugeSeen[end].second)
        ++end;
    ASSERT_LT(end, last);
    bool restarted = false;
    for (std::size_t i = end; i < last; ++i)
        restarted = restarted || window_.gaugeSeen[i].first + 1 < window_.gaugeSeen[i].second;
    EXPECT_TRUE(restarted);
    // And the last phase before the result, the read-back of region 0, shows too.
    std::size_t ends = 0;
    for (std::size_t i = 0; i < last; ++i)
        ends += window_.gaugeSeen[i].first + 1 == window_.gaugeSeen[i].second ? 1U : 0U;
    EXPECT_GE(ends, 4U);  // erase, region 1 write, its read-back, region 0's read-back
}

// A dock that cannot be opened: its two queries each say so in a box, and nothing more.
TEST_F(LogicTest, ADockThatCannotBeOpenedGivesTwoBoxes) {
    WriteSettings({});
    AddDock(DockWith(kOlder));
    GateBackend refusing(backend_);
    backendInUse_ = &refusing;
    Start();
    std::size_t boxes = 0;
    for (const ShownBox& b : window_.boxes) {
        EXPECT_EQ(b.text, "_Create the HID Handle fail!");
        EXPECT_EQ(b.owner, BoxOwner::None);
        ++boxes;
    }
    EXPECT_EQ(boxes, 2U);
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
}

// The box that asks to wait for a running update is closed when the update ends.
TEST_F(LogicTest, WaitBoxIsClosedWhenTheUpdateEnds) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_TRUE(logic.WorkerBusy());
    window_.modalWhileBusy = true;
    EXPECT_FALSE(logic.CloseQuery());
    const std::string text =
        "An update is running. Please wait until it has finished before closing the window.";
    ASSERT_EQ(window_.boxes.size(), 1U);
    EXPECT_EQ(window_.boxes[0].text, text);
    EXPECT_EQ(window_.withdrawn, std::vector<std::string>{text});
    FinishUpdate();
    EXPECT_EQ(window_.withdrawn.size(), 1U);
}

// After a failed update that was read again, unplugging the dock keeps the failure in view.
TEST_F(LogicTest, UnplugAfterAFailureKeepsItInView) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockFailingInItsRegion1Write());
    FormLogic& logic = Start();
    ASSERT_TRUE(logic.UpdateRunning);
    FinishUpdate();
    ASSERT_TRUE(window_.PumpUntil([&] { return window_.enabled[Control::btnManualUpdate]; }));
    ASSERT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
    const std::vector<std::string> shown = window_.lines;

    logic.DeviceChange(false, path_);
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
    EXPECT_EQ(window_.look, StatusLook::Failed);
    std::vector<std::string> expected = shown;
    expected.push_back("WARNING: Device not found!");
    EXPECT_EQ(window_.lines, expected) << Joined(window_.lines);
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
}

}  // namespace
}  // namespace velkor::app::testing
