// The window's workflow against the in-process dock simulator: the decision, arrivals and
// removals in every flag state, the update thread's messages, automatic starts, the reset
// sequence and the optional firmware.
#include <QMetaObject>
#include <QTest>

#include <tuple>

#include "velkor/update/decision.hpp"
#include "velkor/update/thread_update_flash.hpp"
#include "window_fixture.hpp"

namespace velkor::app::testing {
namespace {

// Drives a real window through simulated docks and hand-made messages, then reads its captions,
// memo, gauge and flags. The order is settings first, then a dock that the start sequence should
// find, then Start(); a dock added later is noticed through the backend's observer. That
// notification is queued on the window's thread, so it takes effect at the next processEvents(),
// while a direct WndProc call acts before it returns. The parameterised tests cover the decision
// and the device notifications, and the single tests cover path matching, the update thread's
// messages and the countdown.
const QString kNoUpdate = QString::fromUtf8(kNoUpdateLine);
const QString kMismatch = QString::fromUtf8(kMismatchLine);

// ------------------------------------------------------------------ the decision table

struct DecisionCase {
    bool forced;
    bool powerMatches;
    bool versionEqual;
    UpdateDecision outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecisionCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << "forced=" << c.forced << " power=" << c.powerMatches << " equal=" << c.versionEqual;
}

class DecisionTest : public WindowTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, ArrivalShowsFiguresAndDecides) {
    const DecisionCase c = GetParam();
    WriteSettings({{{"MODE", "ForcedUpdate"}, c.forced ? "1" : "0"}});
    // The dock must exist before Start(), whose start sequence finds it. The 45 W dock offers at
    // most 15000 mV x 3000 mA, against the MaximumPower of 100 in the settings.
    AddDock(DockWith(c.versionEqual ? kExpected : kOlder, c.powerMatches ? 100 : 45));
    TForm1& form = Start();

    EXPECT_TRUE(form.DeviceAttached);
    // The minor fields show their hex digits: kOlder is {1, 0x11, 9, 0, 1}, and 0x11 reads as
    // "11", not 17.
    EXPECT_EQ(form.sttCurrentVersion->Caption(),
              c.versionEqual ? QString("1.12.0_02.16") : QString("1.11.9_00.01"));
    EXPECT_EQ(form.sttCurrentMaxPower->Caption(),
              c.powerMatches ? QString("100W") : QString("45W"));
    const QStringList memo = Memo();
    // Each comparison works both ways, so a row also proves that the signs of the other two
    // outcomes are absent. The memo is printed on failure because it tells which branch was taken.
    EXPECT_EQ(memo.contains(kMismatch), c.outcome == UpdateDecision::PowerMismatch)
        << memo.join('|').toStdString();
    EXPECT_EQ(memo.contains(kNoUpdate), c.outcome == UpdateDecision::NotNeeded);
    EXPECT_EQ(form.btnManualUpdate->isEnabled(), c.outcome == UpdateDecision::Offered);
    EXPECT_FALSE(form.UpdateRunning);  // no automatic start in these settings
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_FALSE(form.DeviceHandles.IsOpen());
}

// All eight combinations of the three inputs. Forced offers the update whatever the rest says;
// otherwise power is judged before version, so {false, false, true} is a mismatch although the
// versions are equal.
INSTANTIATE_TEST_SUITE_P(
    Table, DecisionTest,
    ::testing::Values(DecisionCase{false, false, false, UpdateDecision::PowerMismatch},
                      DecisionCase{false, false, true, UpdateDecision::PowerMismatch},
                      DecisionCase{false, true, true, UpdateDecision::NotNeeded},
                      DecisionCase{false, true, false, UpdateDecision::Offered},
                      DecisionCase{true, false, false, UpdateDecision::Offered},
                      DecisionCase{true, false, true, UpdateDecision::Offered},
                      DecisionCase{true, true, true, UpdateDecision::Offered},
                      DecisionCase{true, true, false, UpdateDecision::Offered}));

// ------------------------------------------------------------------ notifications by state

struct Flags {
    bool attached, running, reset;
};
enum class Event { ArrivalMatch, ArrivalOther, RemovalMatch, RemovalOther };
void PrintTo(Event e, std::ostream* os) {
    // Indexed by the enumerator's value, so the names must keep the order and the number of the
    // enumerators in Event.
    static const char* const names[] = {"arrival", "other arrival", "removal", "other removal"};
    *os << names[static_cast<int>(e)];
}

class NotificationTest : public WindowTest,
                         public ::testing::WithParamInterface<std::tuple<int, Event>> {};

TEST_P(NotificationTest, FollowsTheFlags) {
    const int bits = std::get<0>(GetParam());
    // One bit for each flag, so 0 to 7 covers every state: 5 is binary 101, which means attached
    // and in reset but not running.
    const Flags f{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    const Event event = std::get<1>(GetParam());
    WriteSettings(DefaultSettings());
    const std::string path = AddDock(DockWith(kOlder));
    // Adding and then unplugging yields a valid path and a dock that can be plugged in later,
    // while Start() still finds nothing.
    backend_.Unplug(path);  // not there at start
    TForm1& form = Start();
    backend_.Plug(path);
    QCoreApplication::processEvents();  // the plug's own notification is not the one under test
    // Tells only the window of a removal. The dock stays plugged in the simulator, so an arrival
    // sent below can still query it.
    form.WndProc(WindowMessage::DeviceChange(false, path));
    ASSERT_FALSE(form.DeviceAttached);

    // A known picture to compare with.
    form.DeviceAttached = f.attached;
    // Only the flag is set and no update thread is started, so the fixture's teardown has no
    // worker to wait for.
    form.UpdateRunning = f.running;
    form.ResetInProgress = f.reset;
    form.DevicePath = f.attached ? path : std::string();
    form.Memo1->setPlainText("before");
    form.Gauge1->SetProgress(7);
    form.sttStatusBar->SetCaption("Update Failed!");
    form.sttCurrentVersion->SetCaption("1.11.9_00.01");
    form.CurrentMaxPower = 100;

    const bool arrival = event == Event::ArrivalMatch || event == Event::ArrivalOther;
    const bool match = event == Event::ArrivalMatch || event == Event::RemovalMatch;
    const std::string other = "/dev/hidraw7#vid_1234&pid_5678";
    form.WndProc(WindowMessage::DeviceChange(arrival, match ? path : other));

    // An arrival counts only when nothing is attached and no update runs; a removal needs just an
    // attached device. Reset does not matter here, only in what follows. Of the 32 cases, arrivals
    // are handled for bits 0 and 4 and removals for bits 1, 3, 5 and 7; the other 26 must leave
    // the picture untouched.
    const bool handled = match && (arrival ? (!f.attached && !f.running) : f.attached);
    if (!handled) {
        EXPECT_EQ(Memo(), QStringList{"before"});
        EXPECT_EQ(form.DeviceAttached, f.attached);
        EXPECT_EQ(form.UpdateRunning, f.running);
        EXPECT_EQ(form.Gauge1->Progress(), 7);
        EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
        EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.11.9_00.01");
        return;
    }
    if (arrival) {
        EXPECT_TRUE(form.DeviceAttached);
        EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.11.9_00.01");
        // An arrival during a reset is taken as the dock coming back: it ends the reset and skips
        // the decision, although this older 100 W dock would otherwise be offered the update, as
        // the other branch shows.
        if (f.reset) {
            EXPECT_EQ(Memo().last(), QString::fromUtf8(kStopResetLine));
            EXPECT_FALSE(form.ResetInProgress);
            EXPECT_FALSE(form.btnManualUpdate->isEnabled());  // no decision
        } else {
            EXPECT_FALSE(Memo().contains("before"));  // ResetStatus cleared the list
            EXPECT_TRUE(form.btnManualUpdate->isEnabled());
        }
        return;
    }
    // A removal.
    EXPECT_FALSE(form.DeviceAttached);
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_TRUE(form.DevicePath.empty());
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "");
    EXPECT_EQ(form.sttCurrentMaxPower->Caption(), "");
    EXPECT_EQ(form.CurrentMaxPower, 0);
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());
    // Running is tested before reset, so with all three flags set (bits 7) the warning line is
    // expected. The gauge and the status keep their values, leaving the interrupted update's state
    // visible.
    if (f.running) {
        EXPECT_EQ(Memo(), (QStringList{"before", QString::fromUtf8(kDeviceNotFoundLine)}));
        EXPECT_EQ(form.Gauge1->Progress(), 7);
        EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
    } else if (f.reset) {
        EXPECT_EQ(Memo(), QStringList{"before"});  // ResetStatus does nothing during a reset
        EXPECT_EQ(form.Gauge1->Progress(), 7);
    } else {
        EXPECT_TRUE(Memo().isEmpty());
        EXPECT_EQ(form.Gauge1->Progress(), 0);
        EXPECT_EQ(form.sttStatusBar->Caption(), "");
        EXPECT_EQ(form.sttStatusBar->Color(), QColor(0x80, 0x80, 0x80));
    }
}

// Range excludes its end, giving 0 to 7; with four events that makes 32 cases.
INSTANTIATE_TEST_SUITE_P(
    EveryState, NotificationTest,
    ::testing::Combine(::testing::Range(0, 8),
                       ::testing::Values(Event::ArrivalMatch, Event::ArrivalOther,
                                         Event::RemovalMatch, Event::RemovalOther)));

TEST_F(WindowTest, ArrivalMatchesThePathBlindToCase) {
    WriteSettings(DefaultSettings());
    TForm1& form = Start();
    // Added after Start(), so the window learns of the dock from the queued notification and not
    // from its start sequence.
    const std::string path = AddDock(DockWith(kOlder));
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.DeviceAttached);  // the plug's notification
    form.WndProc(WindowMessage::DeviceChange(false, path));
    std::string upper = path;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    form.WndProc(WindowMessage::DeviceChange(true, "x/" + upper, DBT_DEVTYP_DEVICEINTERFACE + 1));
    EXPECT_FALSE(form.DeviceAttached);  // not a device interface
    form.WndProc(WindowMessage::DeviceChange(true, upper));
    EXPECT_TRUE(form.DeviceAttached);
}

// ------------------------------------------------------------------ the thread's messages

TEST_F(WindowTest, ResultMessagesFollowTheirTable) {
    WriteSettings(DefaultSettings());
    TForm1& form = Start();
    // Set by hand so that the messages below can be seen to keep or clear it.
    form.UpdateRunning = true;

    form.WndProc({kMsgUpdateResult, 0, 0, {}});  // success without lParam: nothing
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption(), "");
    // A wParam that is neither 0 (success) nor 1 (failure) is ignored, even with lParam set.
    form.WndProc({kMsgUpdateResult, 7, 1, {}});
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption(), "");

    // Progress counts only with wParam 1, so the 500 sent with 0 or 2 must not reach the gauge.
    for (std::uintptr_t w : {0u, 2u}) {
        form.WndProc({kMsgUpdateProgress, w, 500, {}});
        EXPECT_EQ(form.Gauge1->Progress(), 0) << "wParam " << w;
    }
    // The maximum is set so that the jump to the end on success can be told from the last
    // progress: 500 becomes 1000 below.
    form.Gauge1->SetMaxValue(1000);
    form.WndProc({kMsgUpdateProgress, 1, 500, {}});
    EXPECT_EQ(form.Gauge1->Progress(), 500);

    form.WndProc({kMsgUpdateResult, 1, 1, {}});
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
    EXPECT_EQ(form.sttStatusBar->Color(), QColor(Qt::black));
    EXPECT_EQ(form.sttStatusBar->FontColor(), QColor(Qt::white));
    EXPECT_TRUE(form.UpdateRunning);  // stays set after a failure

    // A success is still accepted after the failure above, and this one clears the running flag.
    form.WndProc({kMsgUpdateResult, 0, 1, {}});
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(form.Gauge1->Progress(), 1000);
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kPowerCycleStatus);
    EXPECT_EQ(form.sttStatusBar->Color(), QColor(Qt::white));
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kUpdatedLine));

    // A progress message handled after the final report moves the gauge back.
    form.WndProc({kMsgUpdateProgress, 1, 640, {}});
    EXPECT_EQ(form.Gauge1->Progress(), 640);
}

TEST_F(WindowTest, RemovalStopsTheCountdown) {
    // The delay keeps the automatic start pending after Start(), so the removal meets a countdown
    // and not a running update.
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    const std::string path = AddDock(DockWith(kOlder));
    TForm1& form = Start();
    ASSERT_TRUE(form.tmrStartUpdate->isActive());
    backend_.Unplug(path);
    // Delivers the queued removal; until then the window has not heard of the unplugging and its
    // timer would still be active.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());
    EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
}  // namespace velkor::app::testing
