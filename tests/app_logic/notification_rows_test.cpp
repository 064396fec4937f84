// Arrivals and removals in every state of the three flags, for paths with and without the
// bridge's match text; and a real unplug during an update.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "logic_fixture.hpp"

namespace velkor::app::testing {
namespace {

enum class Event { Arrival, OtherArrival, Removal, OtherRemoval };

void PrintTo(Event e, std::ostream* os) {
    static const char* const names[] = {"arrival", "other_arrival", "removal", "other_removal"};
    *os << names[static_cast<int>(e)];
}

class NotificationLogicTest : public LogicTest,
                              public ::testing::WithParamInterface<std::tuple<int, Event>> {};

TEST_P(NotificationLogicTest, FollowTheFlags) {
    const int bits = std::get<0>(GetParam());
    const bool attached = (bits & 1) != 0, running = (bits & 2) != 0, reset = (bits & 4) != 0;
    const Event event = std::get<1>(GetParam());
    WriteSettings({});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_TRUE(logic.DeviceAttached);
    logic.DeviceChange(false, path_);  // back to no dock, the dock still plugged in
    ASSERT_FALSE(logic.DeviceAttached);

    // A known picture to compare with.
    logic.DeviceAttached = attached;
    logic.UpdateRunning = running;
    logic.ResetInProgress = reset;
    logic.DevicePath = attached ? path_ : std::string();
    logic.CurrentMaxPower = 100;
    window_.lines = {"before"};
    window_.gauge = 7;
    window_.captions[Caption::sttStatusBar] = "Update Failed!";
    window_.look = StatusLook::Failed;
    window_.captions[Caption::sttCurrentVersion] = "1.11.9_00.01";
    window_.captions[Caption::sttCurrentMaxPower] = "100W";
    window_.boxes.clear();

    const bool arrival = event == Event::Arrival || event == Event::OtherArrival;
    const bool match = event == Event::Arrival || event == Event::Removal;
    const std::string other = "/dev/hidraw7#vid_1234&pid_5678";
    logic.DeviceChange(arrival, match ? path_ : other);

    EXPECT_TRUE(window_.boxes.empty());
    const bool handled = match && (arrival ? !attached && !running : attached);
    if (!handled) {
        EXPECT_EQ(window_.lines, std::vector<std::string>{"before"});
        EXPECT_EQ(logic.DeviceAttached, attached);
        EXPECT_EQ(logic.UpdateRunning, running);
        EXPECT_EQ(logic.ResetInProgress, reset);
        EXPECT_EQ(logic.CurrentMaxPower, 100);
        EXPECT_EQ(window_.gauge, 7);
        EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
        EXPECT_EQ(window_.look, StatusLook::Failed);
        EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "1.11.9_00.01");
        EXPECT_EQ(window_.captions[Caption::sttCurrentMaxPower], "100W");
        return;
    }
    if (arrival) {
        EXPECT_TRUE(logic.DeviceAttached);
        EXPECT_EQ(logic.DevicePath, path_);
        EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "1.11.9_00.01");
        EXPECT_EQ(window_.captions[Caption::sttCurrentMaxPower], "100W");
        if (reset) {
            // Only the result is shown: the list and the status area stay, no decision.
            EXPECT_EQ(window_.lines, (std::vector<std::string>{"before", "Stop reset."}));
            EXPECT_FALSE(logic.ResetInProgress);
            EXPECT_EQ(window_.gauge, 7);
            EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
            EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
        } else {
            // ResetStatus, then an older version: offered, without a line.
            EXPECT_EQ(window_.lines, std::vector<std::string>{});
            EXPECT_EQ(window_.gauge, 0);
            EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
            EXPECT_EQ(window_.look, StatusLook::Idle);
            EXPECT_TRUE(window_.enabled[Control::btnManualUpdate]);
            ASSERT_FALSE(window_.focused.empty());
            EXPECT_EQ(window_.focused.back(), Control::btnManualUpdate);
        }
        return;
    }
    // A removal.
    EXPECT_FALSE(logic.DeviceAttached);
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_EQ(logic.DevicePath, "");
    EXPECT_EQ(logic.CurrentMaxPower, 0);
    EXPECT_EQ(logic.Figures.CurrentVersion, FirmwareVersion{});
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "");
    EXPECT_EQ(window_.captions[Caption::sttCurrentMaxPower], "");
    EXPECT_EQ(logic.ResetInProgress, reset);
    if (running) {
        EXPECT_EQ(window_.lines,
                  (std::vector<std::string>{"before", "WARNING: Device not found!"}));
        EXPECT_EQ(window_.gauge, 7);
        EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
        EXPECT_EQ(window_.look, StatusLook::Failed);
    } else if (reset) {
        // ResetStatus does nothing while a reset is pending.
        EXPECT_EQ(window_.lines, std::vector<std::string>{"before"});
        EXPECT_EQ(window_.gauge, 7);
        EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
    } else {
        // The list is emptied (the design line is not put back), the gauge and status idle.
        EXPECT_EQ(window_.lines, std::vector<std::string>{});
        EXPECT_EQ(window_.gauge, 0);
        EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
        EXPECT_EQ(window_.look, StatusLook::Idle);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryState, NotificationLogicTest,
                         ::testing::Combine(::testing::Range(0, 8),
                                            ::testing::Values(Event::Arrival, Event::OtherArrival,
                                                              Event::Removal,
                                                              Event::OtherRemoval)));

// The match text is looked for in the path folded to lower case.
TEST_F(LogicTest, ArrivalMatchesThePathBlindToCase) {
    WriteSettings({});
    FormLogic& logic = Start();
    AddDock(DockWith(kOlder));
    std::string upper = path_;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_NE(upper, path_);
    logic.DeviceChange(true, upper);
    EXPECT_TRUE(logic.DeviceAttached);
}

// Unplugged while the update runs: the warning, and the gauge and the status area as they
// were; the thread's last report comes afterwards.
TEST_F(LogicTest, UnplugDuringAnUpdateKeepsTheGaugeAndTheStatus) {
    WriteSettings({});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    logic.Clicked(Control::btnManualUpdate);
    ASSERT_TRUE(logic.WorkerBusy());
    ASSERT_EQ(window_.lines, std::vector<std::string>{"Updating..."});
    // The worker waits for the window until it pumps; the dock goes first.
    window_.gauge = 1234;
    backend_.Unplug(path_);
    logic.DeviceChange(false, path_);
    EXPECT_EQ(window_.lines,
              (std::vector<std::string>{"Updating...", "WARNING: Device not found!"}));
    EXPECT_FALSE(logic.UpdateRunning);
    EXPECT_FALSE(logic.DeviceAttached);
    EXPECT_EQ(window_.gauge, 1234);
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "");
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "");
    EXPECT_FALSE(window_.enabled[Control::btnManualUpdate]);
    FinishUpdate();
    EXPECT_EQ(window_.captions[Caption::sttStatusBar], "Update Failed!");
    EXPECT_EQ(window_.look, StatusLook::Failed);
    EXPECT_FALSE(logic.UpdateRunning);
}

}  // namespace
}  // namespace velkor::app::testing
