// Whole updates through the window: the update thread's status lines, results and progress
// cross into the window's thread by Qt's queued calls.
#include <QMetaObject>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>

#include "dock_doubles.hpp"
#include "velkor/update/thread_update_flash.hpp"
#include "window_fixture.hpp"

namespace velkor::app::testing {
namespace {

const QString kNoUpdate = QString::fromUtf8(kNoUpdateLine);

TEST_F(WindowTest, AutoUpdateWithoutDelayStartsInsideTheArrival) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_TRUE(form.WorkerBusy());
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kUpdatingLine));
    FinishUpdate();
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kPowerCycleStatus);
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kUpdatedLine));
    EXPECT_FALSE(form.DeviceHandles.IsOpen());
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
    EXPECT_EQ(form.Gauge1->MaxValue(),
              static_cast<qint64>(form.EmbeddedImageMap.Region0Length) + 1);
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
    EXPECT_EQ(Memo(), QStringList{QString::fromUtf8(kUpdatingLine)});  // cleared, then started
    EXPECT_EQ(form.sttStatusBar->Caption(), "");
    FinishUpdate();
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
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kDeviceNotFoundLine));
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
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kCompletedStatus);
    EXPECT_TRUE(form.ResetInProgress);
    EXPECT_FALSE(form.DeviceHandles.IsOpen());  // closed after the reset too
    const QStringList during = Memo();
    EXPECT_TRUE(during.contains(QString::fromUtf8(kStartResetLine)));

    // The dock comes back from its reset.
    clock_.advance(std::chrono::seconds(5));
    backend_.Poll();
    ASSERT_TRUE(PumpUntil([&] { return !form.ResetInProgress; }));
    const QStringList after = Memo();
    EXPECT_EQ(after.last(), QString::fromUtf8(kStopResetLine));
    EXPECT_FALSE(after.contains(kNoUpdate));
    EXPECT_EQ(after.count(QString::fromUtf8(kUpdatingLine)), 1);      // no second start
    EXPECT_TRUE(after.contains(QString::fromUtf8(kStartResetLine)));  // the list was kept
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kCompletedStatus);  // kept
    (void)path;
}

// Two docks: the one written is awaited through its reset and keeps "Update Completed!"; the
// other is no "dock coming back", and is offered its own update once the first has gone.
TEST_F(WindowTest, TheCompletionStaysWithTheWrittenDockAndTheOtherIsOfferedItsOwn) {
    WriteSettings({{{"VALUE", "AutoReset"}, "1"}, {{"MODE", "AutoUpdate"}, "1"}});
    const std::string written = AddDock(DockWith(kOlder));
    const std::shared_ptr<sim::Dock> other =
        backend_.AddDock("dock1", DockWith(FirmwareVersion{1, 0x10, 2, 0, 1}));
    TForm1& form = Start();
    ASSERT_TRUE(form.UpdateRunning);
    ASSERT_EQ(form.DevicePath, written);
    FinishUpdate();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.ResetInProgress);

    clock_.advance(std::chrono::seconds(5));
    backend_.Poll();
    ASSERT_TRUE(PumpUntil([&] { return !form.ResetInProgress; }));
    EXPECT_EQ(form.DevicePath, written);
    EXPECT_EQ(Memo().last(), "Stop reset.");
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kCompletedStatus);
    EXPECT_EQ(other->VersionText(), "1.10.2_00.01");  // untouched

    // The written dock leaves: the other one is read as a new arrival and updated.
    backend_.Unplug(written);
    ASSERT_TRUE(PumpUntil([&] { return form.UpdateRunning; }));
    EXPECT_NE(form.DevicePath, written);
    EXPECT_FALSE(Memo().contains("Stop reset."));  // a new arrival clears the list
    FinishUpdate();
    QCoreApplication::processEvents();
    clock_.advance(std::chrono::seconds(5));
    backend_.Poll();
    ASSERT_TRUE(PumpUntil([&] { return !form.ResetInProgress; }));
    EXPECT_EQ(other->VersionText(), "1.12.0_02.16");
}

// A new arrival shows nothing of the dock before it: an erased dock has no version to show.
TEST_F(WindowTest, AnErasedDockAfterAnotherShowsNoVersionOfTheOther) {
    WriteSettings(DefaultSettings());
    const std::string first = AddDock(DockWith(kOlder));
    TForm1& form = Start();
    ASSERT_EQ(form.sttCurrentVersion->Caption(), "1.11.9_00.01");
    backend_.Unplug(first);
    ASSERT_TRUE(PumpUntil([&] { return !form.DeviceAttached; }));
    sim::DockSettings erased;
    erased.image.assign(0x100000, 0xFF);
    backend_.AddDock("dock1", erased);
    ASSERT_TRUE(PumpUntil([&] { return form.DeviceAttached; }));
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "");
    EXPECT_EQ(form.sttCurrentMaxPower->Caption(), "");
}

// A backend whose reports wait at a gate: a dock as slow as the test wants, in real time.
class GatedBackend final : public HidBackend {
public:
    explicit GatedBackend(HidBackend& inner) : inner_(inner) {}
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    bool Waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::vector<HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
    HidHandle Open(const std::string& path, OpenError* error) override {
        return inner_.Open(path, error);
    }
    void Close(HidHandle handle) override { inner_.Close(handle); }
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override {
        std::unique_lock lock(mutex_);
        waiting_ = !open_;
        // Bounded only so that a window that waits for its dock fails instead of hanging.
        opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
        waiting_ = false;
        lock.unlock();
        return inner_.Write(handle, data, len, timeout_ms);
    }
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override {
        return inner_.Read(handle, data, len, timeout_ms);
    }

private:
    HidBackend& inner_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    bool waiting_ = false;
};

// The arrival's queries run off the window's thread: while the dock has yet to answer, the
// window handles its events; afterwards its lines and decision are those of any arrival.
TEST_F(WindowTest, TheWindowAnswersWhileADockIsRead) {
    WriteSettings(DefaultSettings());
    AddDock(DockWith(kOlder));
    GatedBackend gated(backend_);
    FormEnv env = Env();
    env.backend = &gated;
    env.runArrival = nullptr;  // the window's own way
    form_ = std::make_unique<TForm1>(env);
    TForm1& form = *form_;
    form.FormActivate();
    ASSERT_TRUE(PumpUntil([&] { return gated.Waiting(); }));
    // The dock is being read and has not answered: the window still runs its events.
    bool ran = false;
    QTimer::singleShot(0, &form, [&] { ran = true; });
    EXPECT_TRUE(PumpUntil([&] { return ran; }));
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "");
    gated.Open();
    ASSERT_TRUE(PumpUntil([&] { return form.btnManualUpdate->isEnabled(); }));
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.11.9_00.01");
    EXPECT_EQ(form.sttCurrentMaxPower->Caption(), "100W");
    EXPECT_EQ(Memo(), QStringList{});  // an older version: offered, no line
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
        if (log[i].request[1] == 0x13)
            powerOn = i - before;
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
    EXPECT_EQ(boxes_.shown[0].caption, "Velkor Updater");
    EXPECT_EQ(boxes_.shown[0].icon, BoxIcon::Warning);
    EXPECT_TRUE(boxes_.shown[0].onWindowThread);
    EXPECT_EQ(boxes_.shown[0].owner, nullptr);  // the update's box, on top of every window
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
}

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
    EXPECT_EQ(boxes_.shown[0].owner, &form);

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

// A failed update switches the controller back on; the window reads the dock again and offers
// the update at once, without a replug, and never starts it again by itself.
TEST_F(WindowTest, FailedUpdateIsOfferedAgainWithoutAReplug) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    sim::DockSettings settings = DockWith(kOlder);
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::WrongEcho;
    fault.report = 2000;  // inside the region-1 write, after region 0 was checked
    settings.faults.push_back(fault);
    AddDock(settings);
    TForm1& form = Start();
    ASSERT_TRUE(form.UpdateRunning);
    FinishUpdate();
    ASSERT_TRUE(PumpUntil([&] { return form.btnManualUpdate->isEnabled(); }));
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
    EXPECT_TRUE(Memo().contains("WARNING: Failed to programing!"))
        << Memo().join('\n').toStdString();
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_FALSE(form.WorkerBusy());
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.11.9_00.01");  // the old firmware still runs
    EXPECT_EQ(dock_->VersionText(), "1.11.9_00.01");

    form.btnManualUpdateClick();
    ASSERT_TRUE(form.UpdateRunning);
    FinishUpdate();
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kPowerCycleStatus);
    dock_->Unplug();
    dock_->Plug();
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
}

// A dock whose controller boots nothing: the arrival says so and offers a repair on a click,
// which writes the whole firmware.
TEST_F(WindowTest, DockThatBootsNothingIsRepairedOnAClick) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    sim::DockSettings settings = DockWith(kOlder);
    settings.image.clear();  // an erased flash
    AddDock(settings);
    TForm1& form = Start();
    EXPECT_FALSE(form.UpdateRunning);  // never started by itself
    EXPECT_TRUE(form.btnManualUpdate->isEnabled());
    EXPECT_TRUE(Memo().contains(
        "WARNING: The dock's controller starts no firmware! Press Update to repair it."))
        << Memo().join('\n').toStdString();

    form.btnManualUpdateClick();
    ASSERT_TRUE(form.UpdateRunning);
    FinishUpdate();
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kPowerCycleStatus);
    dock_->Unplug();
    dock_->Plug();
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
    EXPECT_EQ(dock_->BootedRegion(), 0);
}

// An update that fails in region 0 leaves its header over a damaged body, and the controller
// starts region 1, which already runs the new version. Read again, the dock is not "current":
// its state is named and the update that mends it is offered.
TEST_F(WindowTest, AFailureThatLeavesTheBackupRunningIsNamedAndOffered) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    sim::DockSettings settings = DockWith(kOlder);
    // A worn cell in region 0's body: region 0 reads back wrong however often it is written.
    settings.faults.push_back(WornCell(MakeSampleImage(kExpected), 0x6000));
    AddDock(settings);
    TForm1& form = Start();
    ASSERT_TRUE(form.UpdateRunning);
    FinishUpdate();
    ASSERT_TRUE(PumpUntil([&] { return form.btnManualUpdate->isEnabled(); }))
        << Memo().join('\n').toStdString();
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
    EXPECT_EQ(dock_->BootedRegion(), 1);
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
    EXPECT_FALSE(Memo().contains(kNoUpdate)) << Memo().join('\n').toStdString();
    EXPECT_EQ(Memo().last(),
              "WARNING: The device runs its backup firmware, its main firmware "
              "region is damaged! Press Update to mend it.");
}

}  // namespace
}  // namespace velkor::app::testing
