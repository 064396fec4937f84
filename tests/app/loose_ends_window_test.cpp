// The window as a user meets it: refused writes while the settings load, an end asked for
// during an update, a refused start that a loaded image mends, the options at the start, the
// countdown, a reset that never comes back, a dock plugged back while the thread finishes.
#include <QMetaObject>
#include <QTest>

#include <unistd.h>

#include <filesystem>

#include "dock_doubles.hpp"
#include "qt_message_boxes.hpp"
#include "velkor/link/dock_key.hpp"
#include "velkor/link/dock_lock.hpp"
#include "window_fixture.hpp"

namespace velkor::app::testing {
namespace {

const QString kReplug = QString::fromUtf8(kReplugLine);

TEST_F(WindowTest, RefusedWriteWhileTheSettingsLoadEndsTheStart) {
    // ForcedUpdate differs from the box's design state, so loading it writes it back.
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}, {{"MODE", "ForcePowerOff"}, "0"}});
    AddDock(DockWith(kOlder));
    {
        NoFileWrites refused;
        Start();
    }
    TForm1& form = *form_;
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Unable to write to ./config.ini");
    EXPECT_TRUE(form.ckbForcedUpdate->isChecked());  // the control keeps its new state
    // Nothing after the refused write ran: the later settings, the log, the image, the dock.
    EXPECT_TRUE(form.ckbTurnOffTps6598xPower->isChecked());
    EXPECT_TRUE(form.EmbeddedImageMap.IsEmpty());
    EXPECT_EQ(dock_->ExchangeCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(cwd_.path() / "Logs"));
    EXPECT_EQ(terminated_, 0);
}

TEST_F(WindowTest, EndAskedForDuringAnUpdateComesAfterTheFinalReport) {
    WriteSettings(DefaultSettings());
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    form.btnManualUpdateClick();
    ASSERT_TRUE(form.WorkerBusy());
    std::filesystem::remove(cwd_.path() / "config.ini");
    form.ckbForcedUpdate->setChecked(true);  // its saver finds no file and asks to end
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Can't find config.ini file!");
    EXPECT_EQ(terminated_, 0);  // the update still holds the dock
    FinishUpdate();
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kPowerCycleStatus);
    EXPECT_EQ(terminated_, 1);
}

TEST_F(WindowTest, ImageLoadedAfterARefusedStartGivesTheButtonBack) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    ASSERT_TRUE(form.btnManualUpdate->isEnabled());
    QTest::mouseClick(form.ckbOptionalFirmware, Qt::LeftButton, {}, QPoint(8, 12));
    QTest::mouseClick(form.btnManualUpdate, Qt::LeftButton);  // no image chosen yet: refused
    EXPECT_EQ(Memo().first(), QString::fromUtf8(kNoValidImageLine));
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());

    const auto file = cwd_.path() / "chosen.bin";
    const std::vector<std::uint8_t> image = MakeSampleImage({1, 0x13, 1, 3, 4});
    velkor::testing::WriteAll(file, std::string(image.begin(), image.end()));
    chosenFile_ = QString::fromStdString(file.string());
    form.btnOptionalFirmwareClick();
    ASSERT_TRUE(form.btnManualUpdate->isEnabled());
    QTest::mouseClick(form.btnManualUpdate, Qt::LeftButton);
    ASSERT_TRUE(form.WorkerBusy());
    FinishUpdate();
    EXPECT_EQ(dock_->VersionText(), "1.13.1_03.04");
}

TEST_F(WindowTest, AnUpdateActsOnTheOptionsAsTheyAreWhenItStarts) {
    // Offered to a 45 W dock only because it is forced ...
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}});
    AddDock(DockWith(kOlder, 45));
    TForm1& form = Start();
    ASSERT_TRUE(form.btnManualUpdate->isEnabled());
    // ... and no longer forced when the button is clicked: refused with the decision's line.
    form.ckbForcedUpdate->setChecked(false);
    const std::size_t before = dock_->ExchangeCount();
    QTest::mouseClick(form.btnManualUpdate, Qt::LeftButton);
    EXPECT_FALSE(form.WorkerBusy());
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(Memo(), QStringList{QString::fromUtf8(kMismatchLine)});
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());
    EXPECT_EQ(dock_->ExchangeCount(), before);
    EXPECT_EQ(dock_->VersionText(), "1.11.9_00.01");
}

TEST_F(WindowTest, CountdownShowsItselfAndStopsWhenAutoUpdateIsUnticked) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "3"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    ASSERT_TRUE(form.tmrStartUpdate->isActive());
    EXPECT_EQ(form.sttStatusBar->Caption(), "The update starts in 3 seconds.");
    form.ckbAutoUpdate->setChecked(false);
    EXPECT_FALSE(form.tmrStartUpdate->isActive());
    EXPECT_EQ(form.sttStatusBar->Caption(), "");
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_TRUE(form.btnManualUpdate->isEnabled());  // still offered, by click
}

TEST_F(WindowTest, ResetThatDoesNotComeBackIsNotAwaitedForever) {
    AddDockThatStaysInItsReset();
    TForm1& form = Start();
    FinishUpdate();
    ASSERT_TRUE(form.ResetInProgress);
    ASSERT_TRUE(Memo().contains(QString::fromUtf8(kStartResetLine)));
    QTest::qWait(300);
    EXPECT_FALSE(Memo().contains(kReplug));  // still within the wait
    clock_.advance(std::chrono::seconds(30));
    ASSERT_TRUE(PumpUntil([&] { return Memo().contains(kReplug); }));
    EXPECT_FALSE(form.ResetInProgress);
    EXPECT_EQ(form.sttStatusBar->Caption().toStdString(), kCompletedStatus);  // kept
}

TEST_F(WindowTest, ResetDockThatCameBackUnannouncedIsReadAgain) {
    WriteSettings({{{"VALUE", "AutoReset"}, "1"}, {{"MODE", "AutoUpdate"}, "1"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    FinishUpdate();
    ASSERT_TRUE(form.ResetInProgress);
    // The dock comes back, but its arrival is lost on the way.
    TForm1* keep = form_.release();
    clock_.advance(std::chrono::seconds(5));
    backend_.Poll();
    QCoreApplication::processEvents();
    form_.reset(keep);
    clock_.advance(std::chrono::seconds(30));
    ASSERT_TRUE(PumpUntil([&] { return !form.ResetInProgress; }));
    EXPECT_EQ(Memo().last(), QString::fromUtf8(kStopResetLine));
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
    EXPECT_FALSE(Memo().contains(kReplug));
}

TEST_F(WindowTest, ArrivalsWaitForTheThreadAndAreLookedAtAfterItsReport) {
    WriteSettings(DefaultSettings());
    const std::string path = AddDock(DockWith(kOlder));
    TForm1& form = Start();
    form.btnManualUpdateClick();
    ASSERT_TRUE(form.WorkerBusy());
    // The worker waits for the window until events run; the dock goes and comes back.
    backend_.Unplug(path);
    form.WndProc(WindowMessage::DeviceChange(false, path));
    ASSERT_FALSE(form.DeviceAttached);
    backend_.Plug(path);
    const std::size_t before = dock_->ExchangeCount();
    form.WndProc(WindowMessage::DeviceChange(true, path));
    // The thread still holds the pair: the window does not touch the dock.
    EXPECT_FALSE(form.DeviceAttached);
    EXPECT_EQ(dock_->ExchangeCount(), before);
    FinishUpdate();
    // Looked at again once the thread has reported, as a fresh arrival.
    ASSERT_TRUE(PumpUntil([&] { return form.DeviceAttached; }));
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.11.9_00.01");
    EXPECT_TRUE(form.btnManualUpdate->isEnabled());
}

// A box is as wide as its caption needs in a title bar, however short its text.
TEST(MessageBoxes, WideEnoughForTheirCaption) {
    App();
    for (const char* caption : {"WARNING", "STOP", "Velkor Updater"}) {
        auto box = MakeMessageBox("載入Bin檔失敗!", caption, BoxIcon::Warning);
        QFont title = QApplication::font("QWorkspaceTitleBar");
        title.setBold(true);
        const int needed = QFontMetrics(title).horizontalAdvance(QString::fromUtf8(caption)) + 150;
        EXPECT_GE(box->sizeHint().width(), needed) << caption;
    }
}

TEST_F(WindowTest, ADockAnotherProgramHoldsIsNotReadyUntilItsNextArrival) {
    WriteSettings(DefaultSettings());
    const std::string path = AddDock(DockWith(kOlder));
    const DockKey key = KeyOfPath(path, backend_.Enumerate());
    std::string heldBy;
    std::optional<DockLock> other = DockLock::TryTake(key, "velkorctl update", &heldBy);
    ASSERT_TRUE(other);

    TForm1& form = Start();
    EXPECT_EQ(Memo(), QStringList{QString::fromStdString(
                          "WARNING: The device is in use by velkorctl update, process " +
                          std::to_string(::getpid()) + "!")});
    EXPECT_FALSE(form.btnManualUpdate->isEnabled());
    EXPECT_FALSE(form.DeviceAttached);
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "");
    EXPECT_EQ(dock_->ExchangeCount(), 0u);  // not a single report crossed the other's

    // Free, and plugged in again: read and offered, and now the window holds it.
    other.reset();
    form.WndProc(WindowMessage::DeviceChange(false, path));
    form.WndProc(WindowMessage::DeviceChange(true, path));
    EXPECT_TRUE(form.DeviceAttached);
    EXPECT_TRUE(form.btnManualUpdate->isEnabled());
    EXPECT_FALSE(Memo().join("\n").contains("in use"));
    EXPECT_FALSE(DockLock::TryTake(key, "velkorctl info", &heldBy));
    EXPECT_EQ(heldBy, "velkor-updater, process " + std::to_string(::getpid()));

    // Unplugged: the window lets it go.
    form.WndProc(WindowMessage::DeviceChange(false, path));
    EXPECT_TRUE(DockLock::TryTake(key, "velkorctl info", &heldBy));
}

}  // namespace
}  // namespace velkor::app::testing
