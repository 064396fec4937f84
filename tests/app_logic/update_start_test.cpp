// From an arrival to a running update: the start's log marker, the queries' warnings, the
// automatic start at once or after a countdown, a click during it, an open that fails, the
// permission hint, the optional file's dialog, the repair offer and the read after a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic_fixture.hpp"

namespace velkor::app::testing {
namespace {

// Drives the form's logic on the fixture's recorded window and a simulated dock, with no real
// window, timer or device. A test writes its settings first, then adds the dock and swaps the
// backend if it needs to, and only then calls Start(), because the dock's arrival is handled
// inside that call. From there it plays the user through Clicked and Tick and the clock through
// TimerFired. What the logic did is read back from window_, the log text, the config text and the
// dock itself. A started update runs on until FinishUpdate(), so checks before that call see the
// running state and checks after it the result.
TEST_F(LogicTest, StartLogsItsMarker) {
    WriteSettings({});
    Start();
    const std::string line =
        LogLineWith(LogText(), velkor::testing::Logged("程式啟動" + std::string(64, '-')));
    // Has to stop the test here: on an empty line the last check, which expects not to find
    // something, would pass without proving anything.
    ASSERT_FALSE(line.empty()) << LogText();
    EXPECT_NE(line.find("FormActivate"), std::string::npos) << line;
    // A search for 64 dashes also succeeds inside a longer run, so this second search, which must
    // fail at 65, pins the length to exactly 64.
    EXPECT_EQ(line.find("程式啟動" + std::string(65, '-')), std::string::npos) << line;
}

// Equal versions: the line, the button disabled, no countdown even with auto update on.
TEST_F(LogicTest, NoUpdateNeededStartsNoTimer) {
    // With these settings an older dock would get a 3-second countdown, so the missing timer below
    // comes from the equal versions and not from auto update being off.
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    AddDock(DockWith(kExpected));
    FormLogic& logic = Start();
    // The whole list is compared, so a warning from either query would fail the test as well.
    EXPECT_EQ(window_.lines, std::vector<std::string>{kNoUpdateLine});
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
    EXPECT_FALSE(logic.UpdateRunning);
    // The focus goes to the update button when an update is offered; nothing is offered here, so
    // it must not move.
    EXPECT_TRUE(window_.focused.empty());
}

TEST_F(LogicTest, AutoUpdateWithoutDelayStartsInsideTheArrival) {
    // A delay of 0 means no countdown at all: the update is already running when Start() returns,
    // and the StartUpdate timer is never seen running.
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    EXPECT_TRUE(logic.UpdateRunning);
    EXPECT_EQ(window_.lines, std::vector<std::string>{"Updating..."});
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
    // The button was given the focus once although it is disabled by now: the offer is made first,
    // and the start that follows takes the button away.
    EXPECT_EQ(window_.focused, std::vector<Control>{Control::btnManualUpdate});
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    FinishUpdate();
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], kPowerCycleStatus);
    EXPECT_EQ(window_.look, StatusLook::Completed);
    EXPECT_EQ(window_.lines.back(), "Updated.");
    // The gauge must end exactly at its maximum, not merely near it.
    EXPECT_EQ(window_.gauge, window_.gaugeMax);
    EXPECT_FALSE(logic.DeviceHandles.IsOpen());
    // Asked of the simulated dock itself, so it proves the write and not just what the window says
    // about it.
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);  // a new decision needs a replug
}

// The delay is in seconds, as the setting stores it. The status is the full text, so the wording
// is checked along with the number: 1 gives "1 second.", 3 gives "3 seconds.".
struct CountdownRow {
    int delay;
    const char* status;
};

class CountdownLogicTest : public LogicTest, public ::testing::WithParamInterface<CountdownRow> {};

// Nothing waits for real time: the test checks the state during the countdown, then calls
// TimerFired by hand as the moment when the delay has passed.
TEST_P(CountdownLogicTest, ShowThemselvesAndStartFromTheTimer) {
    const CountdownRow r = GetParam();
    WriteSettings(
        {{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, std::to_string(r.delay)}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_TRUE(window_.TimerRunning(WindowTimer::StartUpdate));
    // The setting is in seconds and the timer in milliseconds, so a delay of 3 must give 3000.
    EXPECT_EQ(window_.timers[WindowTimer::StartUpdate], r.delay * 1000);
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], r.status);
    // Stays enabled during the countdown, since a click may start the update early.
    EXPECT_TRUE(window_.enabled[Control::btnManualUpdate]);
    EXPECT_FALSE(logic.UpdateRunning);
    // The timer's moment.
    logic.TimerFired(WindowTimer::StartUpdate);
    // The call above went straight to the logic, so it is the logic that has to stop both timers
    // and clear the countdown's text before the update starts.
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::Countdown));
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
    EXPECT_TRUE(logic.UpdateRunning);
    EXPECT_EQ(window_.lines, std::vector<std::string>{"Updating..."});
    FinishUpdate();
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
}

// 1 is the only delay with the singular word; 3 and 9 take the plural.
INSTANTIATE_TEST_SUITE_P(Delays, CountdownLogicTest,
                         ::testing::Values(CountdownRow{1, "The update starts in 1 second."},
                                           CountdownRow{3, "The update starts in 3 seconds."},
                                           CountdownRow{9, "The update starts in 9 seconds."}));

TEST_F(LogicTest, ClickDuringTheCountdownStartsAtOnce) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_TRUE(window_.TimerRunning(WindowTimer::StartUpdate));
    // A planted line: the memo is empty during the countdown, so without it the exact list below
    // could not tell a cleared memo from an untouched one.
    window_.lines.push_back("old");
    logic.Clicked(Control::btnManualUpdate);
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::Countdown));
    EXPECT_TRUE(logic.UpdateRunning);
    EXPECT_EQ(window_.lines, std::vector<std::string>{"Updating..."});  // cleared, then started
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
    // The click started a real update, so it is run to its end before the test leaves.
    FinishUpdate();
}

TEST_F(LogicTest, UntickingAutoUpdateStopsTheCountdown) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_TRUE(window_.TimerRunning(WindowTimer::StartUpdate));
    // The setting starts the box ticked, so this one tick turns it off, which stops the countdown
    // and saves the 0.
    window_.Tick(Control::ckbAutoUpdate);
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_TRUE(window_.enabled[Control::btnManualUpdate]);  // still offered, by click
    // Section and key are searched as one piece, line ends included, so an AutoUpdate key in
    // another section cannot satisfy the check.
    EXPECT_NE(Config().find("[MODE]\r\nAutoUpdate=0\r\n"), std::string::npos) << Config();
}

// A dock that does not open: both queries say so in their lines; the empty power never
// matches, so nothing is offered.
TEST_F(LogicTest, ADockThatCannotBeOpenedSaysSoInItsLines) {
    WriteSettings({});
    AddDock(DockWith(kOlder));
    // The gate stands in front of the simulator's backend and refuses to open the dock while it is
    // not allowed. It has to be in backendInUse_ before Start(), as the queries run in there.
    GateBackend refusing(backend_);
    backendInUse_ = &refusing;
    Start();
    // Guards the three indexed reads below: with fewer lines they would run past the end of the
    // vector.
    ASSERT_GE(window_.lines.size(), 3U) << Joined(window_.lines);
    EXPECT_EQ(window_.lines[0], "WARNING: Failed to open HID device!");
    EXPECT_EQ(window_.lines[1], "WARNING: Failed to get the input maximum power of the device!");
    EXPECT_EQ(window_.lines[2], "WARNING: Failed to open HID device!");  // the version's query
    EXPECT_EQ(window_.lines.back(), kMismatchLine) << Joined(window_.lines);
    EXPECT_EQ(window_.captions[Caption::sttCurrentMaxPower], "");
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "");
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
}

// The update cannot open the dock it was offered: the link's box, the log entry, the line; the
// button stays disabled and no update runs.
struct OpenFailureRow {
    const char* name;
    OpenError error;
    bool hint;  // the window's permission hint follows the line
};

class OpenFailureLogicTest : public LogicTest,
                             public ::testing::WithParamInterface<OpenFailureRow> {};

// The gate is open while the dock arrives, so both queries succeed and the update is offered. It
// is closed just before the click, so the only open that can fail is the one made by the update's
// start.
TEST_P(OpenFailureLogicTest, AtTheStartOfAnUpdate) {
    const OpenFailureRow r = GetParam();
    WriteSettings({});
    AddDock(DockWith(kOlder));
    GateBackend gate(backend_, r.error);
    gate.allowed = true;
    backendInUse_ = &gate;
    window_.permissionHint = {"hint: install the rule", "hint: plug in again"};
    FormLogic& logic = Start();
    ASSERT_TRUE(window_.enabled[Control::btnManualUpdate]);
    // No lines before the click means that the exact list compared afterwards holds nothing but
    // the start's own output.
    ASSERT_TRUE(window_.lines.empty()) << Joined(window_.lines);
    gate.allowed = false;
    logic.Clicked(Control::btnManualUpdate);
    std::vector<std::string> expected{"WARNING: Failed to open HID device!"};
    // With PermissionDenied the list is the warning plus the two hint lines, three in all; with
    // Other it stays at the single warning.
    if (r.hint)
        expected.insert(expected.end(), window_.permissionHint.begin(),
                        window_.permissionHint.end());
    EXPECT_EQ(window_.lines, expected) << Joined(window_.lines);
    ASSERT_EQ(window_.boxes.size(), 1U);
    EXPECT_EQ(window_.boxes[0].text, "_Create the HID Handle fail!");
    EXPECT_EQ(window_.boxes[0].owner, BoxOwner::None);
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_FALSE(logic.WorkerBusy());
    // It was enabled before the click, so the failed start took the offer back; the same button
    // cannot simply be pressed again.
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
    EXPECT_FALSE(logic.DeviceHandles.IsOpen());
    const std::string line = LogLineWith(LogText(), velkor::testing::Logged("_開啟HID裝置失敗!"));
    ASSERT_FALSE(line.empty()) << LogText();
    // The log entry must also name the function in which the open failed.
    EXPECT_NE(line.find("Update_TI65982_ExtraFlash_MX25L8006E"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Errors, OpenFailureLogicTest,
                         ::testing::Values(OpenFailureRow{"other", OpenError::Other, false},
                                           OpenFailureRow{"permission", OpenError::PermissionDenied,
                                                          true}),
                         RowName());

// A dock this user may not open: the window's hint once, after the queries' lines, from the
// arrival; no hint for a dock that fails to open for another reason.
class ArrivalHintLogicTest : public LogicTest, public ::testing::WithParamInterface<OpenError> {};

// The order is the point here: three lines from the queries, then the hint if there is one, then
// the mismatch line. That makes six lines for PermissionDenied and four for Other.
TEST_P(ArrivalHintLogicTest, FollowTheQueriesLines) {
    WriteSettings({});
    AddDock(DockWith(kOlder));
    GateBackend refusing(backend_, GetParam());
    backendInUse_ = &refusing;
    window_.permissionHint = {"hint: install the rule", "hint: plug in again"};
    Start();
    std::vector<std::string> expected{
        "WARNING: Failed to open HID device!",
        "WARNING: Failed to get the input maximum power of the device!",
        "WARNING: Failed to open HID device!"};
    if (GetParam() == OpenError::PermissionDenied)
        expected.insert(expected.end(), window_.permissionHint.begin(),
                        window_.permissionHint.end());
    expected.push_back(kMismatchLine);
    EXPECT_EQ(window_.lines, expected) << Joined(window_.lines);
}

INSTANTIATE_TEST_SUITE_P(Errors, ArrivalHintLogicTest,
                         ::testing::Values(OpenError::PermissionDenied, OpenError::Other));

TEST_F(LogicTest, CancelledDialogLoadsNothing) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    window_.Tick(Control::ckbOptionalFirmware);
    ASSERT_TRUE(window_.enabled[Control::btnOptionalFirmware]);
    int asked = 0;
    // An empty optional stands for a cancelled dialog. The counter shows that the dialog was
    // really asked, once, so the empty image map is not just the result of a click that did
    // nothing.
    window_.askForFile = [&]() -> std::optional<std::string> {
        ++asked;
        return std::nullopt;
    };
    logic.Clicked(Control::btnOptionalFirmware);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_TRUE(logic.OptionalImageMap.IsEmpty());
    // Nothing to write: the start is refused before the dock is touched.
    const auto exchanges = dock_->ExchangeCount();
    logic.Clicked(Control::btnManualUpdate);
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_EQ(window_.lines.front(), "WARNING: No valid firmware image to write!");
    // The count was taken after the arrival's queries and before the click, so equality means that
    // the click caused no exchange with the dock.
    EXPECT_EQ(dock_->ExchangeCount(), exchanges);
}

// A dock whose controller boots nothing: offered a repair on a click, never started by itself.
TEST_F(LogicTest, DockThatBootsNothingIsOfferedARepair) {
    // The same settings start an ordinary older dock at once, so an update that is not running
    // here shows that a repair is left out of the automatic start.
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    sim::DockSettings settings = DockWith(kOlder);
    settings.image.clear();  // an erased flash
    AddDock(settings);
    FormLogic& logic = Start();
    ASSERT_FALSE(logic.UpdateRunning);
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_TRUE(window_.enabled[Control::btnManualUpdate]);
    ASSERT_FALSE(window_.focused.empty());
    EXPECT_EQ(window_.focused.back(), Control::btnManualUpdate);
    // The dock itself opens, so there is no line about the HID device; both queries fail on their
    // answers instead, and the repair line follows them.
    EXPECT_EQ(window_.lines,
              (std::vector<std::string>{
                  "WARNING: Failed to get the input maximum power of the device!",
                  "WARNING: Failed to get current firmware version!",
                  "WARNING: The dock's controller starts no firmware! Press Update to repair it."}))
        << Joined(window_.lines);
    EXPECT_TRUE(window_.boxes.empty());
    logic.Clicked(Control::btnManualUpdate);
    ASSERT_TRUE(logic.UpdateRunning);
    FinishUpdate();
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], kPowerCycleStatus);
    // Plays the power cycle that the status asks for; the version is then read from the dock after
    // it has started again.
    dock_->Unplug();
    dock_->Plug();
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
}

// A failed update is read again at once: "Update Failed!" stays, the update is offered by
// click and not started again by itself, whatever auto update says.
TEST_F(LogicTest, FailedUpdateIsReadAgainAndOfferedByClick) {
    // With a delay of 0 the first attempt starts by itself, which makes the missing second start
    // after the failure meaningful.
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockFailingInItsRegion1Write());
    FormLogic& logic = Start();
    ASSERT_TRUE(logic.UpdateRunning);
    FinishUpdate();
    // Read again as the report's aftermath, in place.
    ASSERT_TRUE(window_.enabled[Control::btnManualUpdate]) << Joined(window_.lines);
    // The new read fills in the version again but must leave this status and its look alone, or
    // the user would not learn of the failure.
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
    EXPECT_EQ(window_.look, StatusLook::Failed);
    EXPECT_TRUE(Has(window_.lines, "WARNING: Failed to programing!")) << Joined(window_.lines);
    // A single "Updating...", together with the flag below, shows that the second read did not
    // start another update.
    EXPECT_EQ(Count(window_.lines, "Updating..."), 1U);
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_FALSE(logic.WorkerBusy());
    EXPECT_TRUE(logic.DeviceAttached);
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "1.11.9_00.01");
    // The gauge stays short of its maximum, since only a completed update fills it.
    EXPECT_LT(window_.gauge, window_.gaugeMax);
    // The dock's fault hits the first attempt only, so this second one, started by click, runs
    // through to the completed status.
    logic.Clicked(Control::btnManualUpdate);
    ASSERT_TRUE(logic.UpdateRunning);
    FinishUpdate();
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], kPowerCycleStatus);
}

}  // namespace
}  // namespace velkor::app::testing
