// The update thread's messages by their wParam and lParam: the reset announcement, the failure,
// the success (with and without a reset, with and without AutoReset), and those that change
// nothing; the progress message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic_fixture.hpp"

namespace velkor::app::testing {
namespace {

struct ResultRow {
    const char* name;
    std::uint32_t wparam;
    std::int64_t lparam;
    bool autoReset;      // VALUE/AutoReset
    bool resetPending;   // ResetInProgress before the message
    const char* status;  // sttStatusBar afterwards
    StatusLook look;
    const char* lines;             // Memo1 afterwards, from "before"; lines parted by '|'
    bool running;                  // UpdateRunning afterwards
    bool resetAfter;               // ResetInProgress afterwards
    bool gaugeFull;                // Gauge1 at its MaxValue (else as it was)
    const char* logged = nullptr;  // the log entry of WndProc, if any
};

void PrintTo(const ResultRow& r, std::ostream* os) { *os << r.name; }

class ResultLogicTest : public LogicTest, public ::testing::WithParamInterface<ResultRow> {};

TEST_P(ResultLogicTest, FollowTheirTable) {
    const ResultRow r = GetParam();
    WriteSettings({{{"VALUE", "AutoReset"}, r.autoReset ? "1" : "0"}});
    FormLogic& logic = Start();  // no dock: nothing is read again afterwards
    logic.UpdateRunning = true;
    logic.ResetInProgress = r.resetPending;
    window_.lines = {"before"};
    window_.gaugeMax = 1000;
    window_.gauge = 640;
    window_.captions[Caption::sttStatusBar] = "";

    EXPECT_EQ(logic.UpdateResultMessage(r.wparam, r.lparam), 0);
    window_.Pump();

    EXPECT_EQ(window_.captions[Caption::sttStatusBar], r.status);
    EXPECT_EQ(window_.look, r.look);
    std::string shown;
    for (const std::string& line : window_.lines)
        shown += (shown.empty() ? "" : "|") + line;
    EXPECT_EQ(shown, r.lines);
    EXPECT_EQ(logic.UpdateRunning, r.running);
    EXPECT_EQ(logic.ResetInProgress, r.resetAfter);
    EXPECT_EQ(window_.gauge, r.gaugeFull ? 1000 : 640);
    EXPECT_EQ(window_.gaugeMax, 1000);
    EXPECT_TRUE(window_.boxes.empty());
    const std::string log = LogText();
    for (const char* entry : {"更新失敗", "更新完成"}) {
        const std::string line = LogLineWith(log, velkor::testing::Logged(entry));
        EXPECT_EQ(!line.empty(), r.logged != nullptr && std::string(r.logged) == entry) << log;
        if (!line.empty()) {
            EXPECT_NE(line.find("WndProc"), std::string::npos) << line;
        }
    }
}

const StatusLook kIdle = StatusLook::Idle, kFailed = StatusLook::Failed,
                 kCompleted = StatusLook::Completed;

INSTANTIATE_TEST_SUITE_P(
    Table, ResultLogicTest,
    ::testing::Values(
        ResultRow{"reset_begins", 2, 1, true, false, "", kIdle, "before|Updated.|Start reset...",
                  true, true, false},
        ResultRow{"reset_begins_any_lparam", 2, 0, true, false, "", kIdle,
                  "before|Updated.|Start reset...", true, true, false},
        ResultRow{"failed", 1, 1, false, false, "Update Failed!", kFailed, "before", true, false,
                  false, "更新失敗"},
        ResultRow{"failed_any_lparam", 1, 0, false, false, "Update Failed!", kFailed, "before",
                  true, false, false, "更新失敗"},
        ResultRow{"succeeded", 0, 1, false, false, kPowerCycleStatus, kCompleted, "before|Updated.",
                  false, false, true, "更新完成"},
        ResultRow{"succeeded_auto_reset", 0, 1, true, false, "Update Completed!", kCompleted,
                  "before|Updated.", false, false, true, "更新完成"},
        ResultRow{"succeeded_after_the_reset", 0, 1, true, true, "Update Completed!", kCompleted,
                  "before", false, true, true, "更新完成"},
        ResultRow{"success_without_lparam", 0, 0, false, false, "", kIdle, "before", true, false,
                  false},
        ResultRow{"other_wparam", 3, 1, false, false, "", kIdle, "before", true, false, false},
        ResultRow{"large_wparam", 1026, 1, false, false, "", kIdle, "before", true, false, false}),
    RowName());

// The progress message sets the gauge to its value, also after the final report had filled it.
TEST_F(LogicTest, ProgressSetsTheGaugeEvenAfterTheFinalReport) {
    WriteSettings({});
    FormLogic& logic = Start();
    window_.gaugeMax = 1000;
    logic.RegionProgress(500);
    EXPECT_EQ(window_.gauge, 500);
    logic.UpdateRunning = true;
    logic.UpdateResultMessage(0, 1);
    ASSERT_EQ(window_.gauge, 1000);
    logic.RegionProgress(640);
    EXPECT_EQ(window_.gauge, 640);
}

// The reset announcement waits for the dock; a whole update with AutoReset ends in "Stop
// reset." at the dock's return, with its new figures and no decision.
TEST_F(LogicTest, ResetSequenceEndsInStopResetWithoutADecision) {
    WriteSettings({{{"VALUE", "AutoReset"}, "1"}, {{"MODE", "AutoUpdate"}, "1"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_TRUE(logic.UpdateRunning);
    FinishUpdate();
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Completed!");
    EXPECT_EQ(window_.look, StatusLook::Completed);
    EXPECT_TRUE(logic.ResetInProgress);
    EXPECT_TRUE(window_.TimerRunning(WindowTimer::ResetWait));
    // The dock leaves the bus for its reset before the final report: that removal is one
    // during an update.
    const std::vector<std::string> during = window_.lines;
    ASSERT_GE(during.size(), 4U);
    EXPECT_EQ(during[0], "Updating...");
    EXPECT_EQ(Count(during, "Updated."), 1U);
    EXPECT_EQ(
        std::vector<std::string>(during.end() - 3, during.end()),
        (std::vector<std::string>{"Updated.", "Start reset...", "WARNING: Device not found!"}))
        << Joined(during);

    // The dock comes back from its reset.
    clock_.advance(std::chrono::seconds(5));
    backend_.Poll();
    ASSERT_TRUE(window_.PumpUntil([&] { return !logic.ResetInProgress; }));
    std::vector<std::string> expected = during;
    expected.push_back("Stop reset.");
    EXPECT_EQ(window_.lines, expected) << Joined(window_.lines);
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "1.12.0_02.16");
    EXPECT_EQ(window_.captions[Caption::sttCurrentMaxPower], "100W");
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Completed!");  // kept
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::StartUpdate));
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
}

// A reset dock that never comes back is given up after the wait, with a line that says what to
// do; the completion stays in view.
TEST_F(LogicTest, ResetThatDoesNotComeBackIsGivenUp) {
    AddDockThatStaysInItsReset();
    FormLogic& logic = Start();
    FinishUpdate();
    ASSERT_TRUE(logic.ResetInProgress);
    const std::string replug = kReplugLine;
    clock_.advance(std::chrono::seconds(5));
    logic.TimerFired(WindowTimer::ResetWait);
    EXPECT_TRUE(logic.ResetInProgress);  // still within the wait
    EXPECT_FALSE(Has(window_.lines, replug));
    clock_.advance(std::chrono::seconds(30));
    logic.TimerFired(WindowTimer::ResetWait);
    EXPECT_FALSE(logic.ResetInProgress);
    EXPECT_EQ(window_.lines.back(), replug) << Joined(window_.lines);
    EXPECT_FALSE(window_.TimerRunning(WindowTimer::ResetWait));
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Completed!");
}

}  // namespace
}  // namespace velkor::app::testing
