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

const QString kNoUpdate = QString::fromUtf8(kNoUpdateNeededText);
const QString kMismatch = QString::fromUtf8(kTextPowerMismatch);

// ------------------------------------------------------------------ the decision table

struct DecisionCase {
    bool forced;
    bool powerMatches;
    bool versionEqual;
    UpdateDecision outcome;
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << "forced=" << c.forced << " power=" << c.powerMatches << " equal=" << c.versionEqual;
}

class DecisionTest : public WindowTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, ArrivalShowsFiguresAndDecides) {
    const DecisionCase c = GetParam();
    WriteSettings({{{"MODE", "ForcedUpdate"}, c.forced ? "1" : "0"}});
    AddDock(DockWith(c.versionEqual ? kExpected : kOlder, c.powerMatches ? 100 : 45));
    TForm1& form = Start();

    EXPECT_TRUE(form.DeviceAttached);
    EXPECT_EQ(form.sttCurrentVersion->Caption(),
              c.versionEqual ? QString("1.12.0_02.16") : QString("1.11.9_00.01"));
    EXPECT_EQ(form.sttCurrentMaxPower->Caption(), c.powerMatches ? QString("100W") : QString("45W"));
    const QStringList memo = Memo();
    EXPECT_EQ(memo.contains(kMismatch), c.outcome == UpdateDecision::PowerMismatch) << memo.join('|').toStdString();
    EXPECT_EQ(memo.contains(kNoUpdate), c.outcome == UpdateDecision::NotNeeded);
    EXPECT_EQ(form.btnManualUpdate->isEnabled(), c.outcome == UpdateDecision::Offered);
    EXPECT_FALSE(form.UpdateRunning);  // no automatic start in these settings
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_FALSE(form.DeviceHandles.IsOpen());
}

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
    static const char* const names[] = {"arrival", "other arrival", "removal", "other removal"};
    *os << names[static_cast<int>(e)];
}

class NotificationTest : public WindowTest,
                         public ::testing::WithParamInterface<std::tuple<int, Event>> {};

TEST_P(NotificationTest, FollowsTheFlags) {
    const int bits = std::get<0>(GetParam());
    const Flags f{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    const Event event = std::get<1>(GetParam());
    WriteSettings(DefaultSettings());
    const std::string path = AddDock(DockWith(kOlder));
    backend_.Unplug(path);  // not there at start
    TForm1& form = Start();
    backend_.Plug(path);
    QCoreApplication::processEvents();  // the plug's own notification is not the one under test
    form.WndProc(WindowMessage::DeviceChange(false, path));
    ASSERT_FALSE(form.DeviceAttached);

    // A known picture to compare with.
    form.DeviceAttached = f.attached;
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
        if (f.reset) {
            EXPECT_EQ(Memo().last(), QString::fromUtf8(kTextStopReset));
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
    if (f.running) {
        EXPECT_EQ(Memo(), (QStringList{"before", QString::fromUtf8(kTextDeviceNotFound)}));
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

INSTANTIATE_TEST_SUITE_P(EveryState, NotificationTest,
                         ::testing::Combine(::testing::Range(0, 8),
                                            ::testing::Values(Event::ArrivalMatch,
                                                              Event::ArrivalOther,
                                                              Event::RemovalMatch,
                                                              Event::RemovalOther)));

TEST_F(WindowTest, ArrivalMatchesThePathBlindToCase) {
    WriteSettings(DefaultSettings());
    TForm1& form = Start();
    const std::string path = AddDock(DockWith(kOlder));
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.DeviceAttached);  // the plug's notification
    form.WndProc(WindowMessage::DeviceChange(false, path));
    std::string upper = path;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    form.WndProc(WindowMessage::DeviceChange(true, "x/" + upper, DBT_DEVTYP_DEVICEINTERFACE + 1));
    EXPECT_FALSE(form.DeviceAttached);  // not a device interface
    form.WndProc(WindowMessage::DeviceChange(true, upper));
    EXPECT_TRUE(form.DeviceAttached);
}

// ------------------------------------------------------------------ the thread's messages

TEST_F(WindowTest, ResultMessagesFollowTheirTable) {
    WriteSettings(DefaultSettings());
    TForm1& form = Start();
    form.UpdateRunning = true;

    form.WndProc({kMsgUpdateResult, 0, 0, {}});  // success without lParam: nothing
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption(), "");
    form.WndProc({kMsgUpdateResult, 7, 1, {}});
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption(), "");

    for (std::uintptr_t w : {0u, 2u}) {
        form.WndProc({kMsgUpdateProgress, w, 500, {}});
        EXPECT_EQ(form.Gauge1->Progress(), 0) << "wParam " << w;
    }
    form.Gauge1->SetMaxValue(1000);
    form.WndProc({kMsgUpdateProgress, 1, 500, {}});
    EXPECT_EQ(form.Gauge1->Progress(), 500);

    form.WndProc({kMsgUpdateResult, 1, 1, {}});
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
    EXPECT_EQ(form.sttStatusBar->Color(), QColor(Qt::black));
    EXPECT_EQ(form.sttStatusBar->FontColor(), QColor(Qt::white));
    EXPECT_TRUE(form.UpdateRunning);  // stays set after a failure

    form.WndProc({kMsgUpdateResult, 0, 1, {}});
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(form.Gauge1->Progress(), 1000);
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kTextUpdateCompletedPowerCycle);
    EXPECT_EQ(form.sttStatusBar->Color(), QColor(Qt::white));
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kTextUpdated));

    // A progress message handled after the final report moves the gauge back.
    form.WndProc({kMsgUpdateProgress, 1, 640, {}});
    EXPECT_EQ(form.Gauge1->Progress(), 640);
}

// ------------------------------------------------------------------ whole updates

TEST_F(WindowTest, AutoUpdateWithoutDelayStartsInsideTheArrival) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_TRUE(form.WorkerBusy());
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kTextUpdating));
    FinishUpdate();
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kTextUpdateCompletedPowerCycle);
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kTextUpdated));
    EXPECT_FALSE(form.DeviceHandles.IsOpen());
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
    EXPECT_EQ(form.Gauge1->MaxValue(), static_cast<qint64>(form.EmbeddedImageMap.Region0Length) + 1);
}

TEST_F(WindowTest, AutoUpdateWithDelayWaitsForTheTimer) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_TRUE(form.btnManualUpdate->isEnabled());
    ASSERT_TRUE(form.tmrStartUpdate->isActive());
    EXPECT_EQ(form.tmrStartUpdate->interval(), 3000);
    // The timer's moment, without waiting three seconds.
    ASSERT_TRUE(QMetaObject::invokeMethod(form.tmrStartUpdate, "timeout"));
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_TRUE(form.UpdateRunning);
    FinishUpdate();
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
}

TEST_F(WindowTest, ClickDuringTheCountdownStartsAtOnce) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    ASSERT_TRUE(form.tmrStartUpdate->isActive());
    form.sttStatusBar->SetCaption("old");
    QTest::mouseClick(form.btnManualUpdate, Qt::LeftButton);
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_EQ(Memo(), QStringList{QString::fromUtf8(kTextUpdating)});  // cleared, then started
    EXPECT_EQ(form.sttStatusBar->Caption(), "");
    FinishUpdate();
}

TEST_F(WindowTest, RemovalStopsTheCountdown) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    const std::string path = AddDock(DockWith(kOlder));
    TForm1& form = Start();
    ASSERT_TRUE(form.tmrStartUpdate->isActive());
    backend_.Unplug(path);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(WindowTest, UnplugDuringAnUpdateKeepsGaugeAndStatus) {
    WriteSettings(DefaultSettings());
    const std::string path = AddDock(DockWith(kOlder));
    TForm1& form = Start();
    form.btnManualUpdateClick();
    ASSERT_TRUE(form.WorkerBusy());
    form.Gauge1->SetProgress(1234);
    // The worker waits for the window until events run; the dock goes first.
    backend_.Unplug(path);
    form.WndProc(WindowMessage::DeviceChange(false, path));
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kTextDeviceNotFound));
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_FALSE(form.DeviceAttached);
    EXPECT_EQ(form.Gauge1->Progress(), 1234);
    EXPECT_EQ(form.sttStatusBar->Caption(), "");
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "");
    // Closing is refused until the thread's final report.
    EXPECT_FALSE(form.close());
    EXPECT_EQ(boxes_.shown.size(), 1u);
    FinishUpdate();
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
    EXPECT_FALSE(form.DeviceHandles.IsOpen());
    EXPECT_TRUE(form.close());
}

TEST_F(WindowTest, ResetSequenceEndsInStopResetWithoutADecision) {
    WriteSettings({{{"VALUE", "AutoReset"}, "1"}, {{"MODE", "AutoUpdate"}, "1"}});
    const std::string path = AddDock(DockWith(kOlder));
    TForm1& form = Start();
    ASSERT_TRUE(form.UpdateRunning);
    FinishUpdate();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kTextUpdateCompleted);
    EXPECT_TRUE(form.ResetInProgress);
    EXPECT_FALSE(form.DeviceHandles.IsOpen());  // closed after the reset too
    const QStringList during = Memo();
    EXPECT_TRUE(during.contains(QString::fromUtf8(kTextStartReset)));

    // The dock comes back from its reset.
    clock_.advance(std::chrono::seconds(5));
    backend_.Poll();
    ASSERT_TRUE(PumpUntil([&] { return !form.ResetInProgress; }));
    const QStringList after = Memo();
    EXPECT_EQ(after.last(), QString::fromUtf8(kTextStopReset));
    EXPECT_FALSE(after.contains(kNoUpdate));
    EXPECT_EQ(after.count(QString::fromUtf8(kTextUpdating)), 1);  // no second start
    EXPECT_TRUE(after.contains(QString::fromUtf8(kTextStartReset)));  // the list was kept
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kTextUpdateCompleted);  // kept
    (void)path;
}

TEST_F(WindowTest, PowerOnFailureBoxIsShownByTheWindow) {
    WriteSettings(DefaultSettings());
    const std::string path = AddDock(DockWith(kOlder));
    TForm1& form = Start();
    // A first update tells where its power-on request falls among its reports.
    const std::size_t before = dock_->ExchangeCount();
    form.btnManualUpdateClick();
    FinishUpdate();
    const std::vector<sim::Exchange> log = dock_->Exchanges();
    std::size_t powerOn = 0;
    for (std::size_t i = before; i < log.size(); ++i)
        if (log[i].request[1] == 0x13) powerOn = i - before;
    ASSERT_GT(powerOn, 0u);

    // The same dock with its old firmware again; this time the power-on answer is wrong.
    dock_->LoadFlash(MakeSampleImage(kOlder));
    backend_.Unplug(path);
    ASSERT_TRUE(PumpUntil([&] { return !form.DeviceAttached; }));
    backend_.Plug(path);
    ASSERT_TRUE(PumpUntil([&] { return form.btnManualUpdate->isEnabled(); }));
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::WrongEcho;
    fault.report = dock_->ExchangeCount() + powerOn + 1;
    dock_->AddFault(fault);
    form.btnManualUpdateClick();
    FinishUpdate();

    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "無法開啟TI65982電源!");
    EXPECT_EQ(boxes_.shown[0].caption, kApplicationTitle);
    EXPECT_EQ(boxes_.shown[0].icon, BoxIcon::Warning);
    EXPECT_TRUE(boxes_.shown[0].onWindowThread);
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
}

// ------------------------------------------------------------------ optional firmware

TEST_F(WindowTest, OptionalFirmwarePath) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    const FirmwareVersion chosenVersion{1, 0x13, 1, 3, 4};
    const std::vector<std::uint8_t> image = MakeSampleImage(chosenVersion);
    const auto file = cwd_.path() / "chosen.bin";
    velkor::testing::WriteAll(file, std::string(image.begin(), image.end()));

    QTest::mouseClick(form.ckbOptionalFirmware, Qt::LeftButton, {}, QPoint(8, 12));
    ASSERT_TRUE(form.ckbOptionalFirmware->isChecked());
    EXPECT_TRUE(form.btnOptionalFirmware->isEnabled());

    chosenFile_.reset();  // cancelled
    form.btnOptionalFirmwareClick();
    EXPECT_TRUE(form.OptionalImageMap.IsEmpty());

    // Without a loaded image the start is refused before the dock is touched.
    const auto exchanges = dock_->ExchangeCount();
    EXPECT_FALSE(form.Update_TI65982_ExtraFlash_MX25L8006E());
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(dock_->ExchangeCount(), exchanges);

    chosenFile_ = QString::fromStdString((cwd_.path() / "missing.bin").string());
    form.btnOptionalFirmwareClick();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "載入Bin檔失敗!");
    EXPECT_EQ(boxes_.shown[0].caption, "WARNING");

    const auto junk = cwd_.path() / "junk.bin";
    velkor::testing::WriteAll(junk, std::string(4096, '\x5a'));
    chosenFile_ = QString::fromStdString(junk.string());
    form.btnOptionalFirmwareClick();
    ASSERT_EQ(boxes_.shown.size(), 2u);  // refused with the image's problems
    EXPECT_TRUE(form.OptionalImageMap.IsEmpty());

    chosenFile_ = QString::fromStdString(file.string());
    form.btnOptionalFirmwareClick();
    EXPECT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(form.OptionalImageMap.Version, chosenVersion);

    form.btnManualUpdateClick();
    ASSERT_TRUE(form.WorkerBusy());
    // While it runs, neither the box nor the button does anything.
    QTest::mouseClick(form.ckbOptionalFirmware, Qt::LeftButton, {}, QPoint(8, 12));
    EXPECT_TRUE(form.ckbOptionalFirmware->isChecked());
    chosenFile_ = QString::fromStdString(junk.string());
    form.btnOptionalFirmwareClick();
    EXPECT_EQ(form.OptionalImageMap.Version, chosenVersion);
    FinishUpdate();
    EXPECT_EQ(dock_->VersionText(), "1.13.1_03.04");
}

}  // namespace
}  // namespace velkor::app::testing
