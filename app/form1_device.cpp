// Device arrival, the decision, the start of an update and the option handlers.
#include <QFileDialog>
#include <QSignalBlocker>
#include <QThread>

#include <algorithm>

#include "form1.hpp"
#include "signal_pipe.hpp"
#include "velkor/build_config.hpp"
#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/link/permission_hint.hpp"
#include "velkor/update/decision.hpp"

namespace velkor::app {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
constexpr int kMillisecondsPerSecond = 1000;

}  // namespace

void TForm1::FindConnectedDevice() {
    if (arriving_)
        return;
    // While a reset is awaited, only the dock that was written is looked for.
    if (ResetInProgress) {
        if (const std::string back = session_.ResetDockPath(); !back.empty())
            DeviceArrived(back);
        return;
    }
    std::string path;
    if (HID(Link()).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatchText)) {
        DevicePath = path;
        DeviceArrived(DevicePath);
    }
}

void TForm1::DeviceArrived(const std::string& devicePath) { ArriveAt(devicePath, false); }

bool TForm1::HoldDock(const std::string& devicePath) {
    const DockKey key = KeyOfPath(devicePath, Link().backend->Enumerate());
    if (dockLock_ && lockedDock_ == key)
        return true;  // its own reset's return, or a read after a failed update
    dockLock_.reset();
    std::string heldBy, error;
    dockLock_ = DockLock::TryTake(key, "velkor-updater", &heldBy, &error);
    if (!dockLock_) {
        AppendMemo(DockBusyWarning(heldBy, error));
        return false;
    }
    lockedDock_ = key;
    return true;
}

void TForm1::ReleaseDock() { dockLock_.reset(); }

void TForm1::ArriveAt(const std::string& devicePath, bool afterFailure) {
    if (arriving_)
        return;  // one dock at a time; another one is looked for once this one is done
    DevicePath = devicePath;
    if (!afterFailure)
        ResetStatus();
    btnManualUpdate->setEnabled(false);
    // Nothing is asked of a dock another program talks to, and nothing is offered.
    if (!HoldDock(devicePath))
        return;
    // What the decision will compare, taken now: the queries run off this thread.
    const UpdateOptions options = CurrentOptions();
    const std::optional<UpdateImage>& image =
        options.optionalFirmware ? optionalUpdateImage_ : embeddedUpdateImage_;
    session_.ImageMap = image ? &image->map() : nullptr;
    const std::string orgCaption = sttOrgMaxPower->Caption().toStdString();
    const std::string shownCaption = sttCurrentMaxPower->Caption().toStdString();
    const bool resetPending = ResetInProgress;
    arriving_ = true;
    arrivingPath_ = devicePath;
    removedWhileArriving_ = false;
    auto work = [this, devicePath, afterFailure, options, orgCaption, shownCaption, resetPending] {
        // The power, then the version and the device's flash map; with equal versions, the
        // flash reads the decision needs.
        const bool denied = session_.Arrive(devicePath);
        if (!resetPending && !session_.ControllerSilent)
            session_.PrepareDecision(
                options, orgCaption,
                CurrentMaxPowerCaption(session_.Figures.CurrentMaxPower, shownCaption));
        if (QThread::currentThread() == thread()) {
            FinishArrival(denied, afterFailure);
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, denied, afterFailure] { FinishArrival(denied, afterFailure); },
            Qt::QueuedConnection);
    };
    if (env_.runArrival) {
        env_.runArrival(work);
        return;
    }
    if (arrivalThread_.joinable())
        arrivalThread_.join();  // the last one has handed over and ended
    {
        // Signals reach the window's thread only: the queries' exchanges are never broken.
        const SignalPipe::BlockedHere blocked;
        arrivalThread_ = std::thread(work);
    }
}

void TForm1::FinishArrival(bool denied, bool afterFailure) {
    arriving_ = false;
    if (arrivalThread_.joinable())
        arrivalThread_.join();
    if (destroying_)
        return;
    if (closeAfterArrival_) {
        closeAfterArrival_ = false;
        close();
        return;
    }
    const std::string devicePath = arrivingPath_;
    // Gone while it was read: handled as the removal it was, and nothing is decided.
    if (removedWhileArriving_) {
        removedWhileArriving_ = false;
        WndProc(WindowMessage::DeviceChange(false, devicePath));
        return;
    }
    // A dock this user may not open: say which rule would let them.
    if (denied)
        for (const std::string& line : PermissionDeniedLines(hid::HidrawNode(DevicePath)))
            AppendMemo(line);
    sttCurrentVersion->SetCaption(Q(CurrentVersionText));
    ShowCurrentMaxPower();
    // The first arrival after an automatic reset only shows the result.
    if (session_.EndResetIfPending()) {
        ReleaseDock();
        return;
    }

    // Only a repair can write a dock whose controller starts nothing; it waits for a click.
    repairOffered_ = session_.ControllerSilent;
    if (repairOffered_) {
        AppendMemo(kTextRepairOffered);
        offered_ = true;
        btnManualUpdate->setEnabled(true);
        btnManualUpdate->setFocus();
        return;
    }
    const UpdateOptions options = CurrentOptions();
    offered_ = false;
    switch (session_.Decide(options, sttOrgMaxPower->Caption().toStdString(),
                            sttCurrentMaxPower->Caption().toStdString())) {
    case UpdateDecision::PowerMismatch:
    case UpdateDecision::FlashUnchecked:
        ReleaseDock();
        return;
    case UpdateDecision::NotNeeded:
        btnManualUpdate->setEnabled(false);
        ReleaseDock();
        return;
    case UpdateDecision::Offered:
        break;
    }
    offered_ = true;
    btnManualUpdate->setEnabled(true);
    btnManualUpdate->setFocus();
    switch (afterFailure ? AutoStart::OnClick
                         : AutoStartFor(options.autoUpdate, options.delaySeconds)) {
    case AutoStart::AfterDelay:
        tmrStartUpdate->setInterval(options.delaySeconds * kMillisecondsPerSecond);
        tmrStartUpdate->start();
        tmrCountdown_->start();
        ShowCountdown();
        break;
    case AutoStart::Now:
        if (!Update_TI65982_ExtraFlash_MX25L8006E())
            session_.CloseHandles();
        break;
    case AutoStart::OnClick:
        break;
    }
}

bool TForm1::Update_TI65982_ExtraFlash_MX25L8006E() {
    StopCountdown();
    UpdateSession::StartRequest request;
    request.options = CurrentOptions();
    request.options.repair = repairOffered_;
    const std::optional<UpdateImage>& image =
        request.options.optionalFirmware ? optionalUpdateImage_ : embeddedUpdateImage_;
    if (image) {
        request.image = &*image;
    } else if (request.options.optionalFirmware) {
        request.problems = optionalImageProblems_;
    }
    request.orgMaxPowerCaption = sttOrgMaxPower->Caption().toStdString();
    request.currentMaxPowerCaption = sttCurrentMaxPower->Caption().toStdString();
    btnManualUpdate->setEnabled(false);
    UpdateSession::Start started;
    {
        // The update thread is born with the signals blocked: they reach the window's thread
        // only, and never break one of the thread's exchanges with the dock.
        const SignalPipe::BlockedHere blocked;
        started = session_.StartUpdate(request);
    }
    switch (started) {
    case UpdateSession::Start::Started:
        offered_ = false;
        return true;
    case UpdateSession::Start::NoImage:
        return false;
    case UpdateSession::Start::NotAllowed:
        offered_ = false;
        return false;
    case UpdateSession::Start::OpenFailed:
        if (session_.LastOpenError() == OpenError::PermissionDenied)
            for (const std::string& line : PermissionDeniedLines(hid::HidrawNode(DevicePath)))
                AppendMemo(line);
        return false;
    }
    return false;
}

void TForm1::tmrStartUpdateTimer() {
    tmrStartUpdate->stop();
    StopCountdown();
    if (!Update_TI65982_ExtraFlash_MX25L8006E())
        session_.CloseHandles();
}

void TForm1::btnManualUpdateClick() {
    tmrStartUpdate->stop();
    ResetStatus();
    if (!Update_TI65982_ExtraFlash_MX25L8006E())
        session_.CloseHandles();
}

void TForm1::ckbAutoUpdateClick() {
    // Unticked during a countdown: the update waits for a click instead.
    if (!ckbAutoUpdate->isChecked() && tmrStartUpdate->isActive()) {
        tmrStartUpdate->stop();
        StopCountdown();
    }
    SaveAutoUpdate(ckbAutoUpdate->isChecked());
}

void TForm1::ShowCountdown() {
    if (!tmrStartUpdate->isActive()) {
        StopCountdown();
        return;
    }
    // A coarse timer may report a little more than its interval: never more than the delay.
    const int left = std::min(tmrStartUpdate->interval(),
                              tmrStartUpdate->remainingTime() + kMillisecondsPerSecond - 1) /
                     kMillisecondsPerSecond;
    sttStatusBar->SetCaption(left == 1
                                 ? QStringLiteral("The update starts in 1 second.")
                                 : QStringLiteral("The update starts in %1 seconds.").arg(left));
}

void TForm1::StopCountdown() {
    if (!tmrCountdown_->isActive())
        return;
    tmrCountdown_->stop();
    sttStatusBar->SetCaption(QString());
}

void TForm1::OfferAgainIfPossible() {
    if (arriving_ || !offered_ || !DeviceAttached || UpdateRunning || session_.WorkerBusy())
        return;
    const bool fit = ckbOptionalFirmware->isChecked() ? optionalUpdateImage_.has_value()
                                                      : embeddedUpdateImage_.has_value();
    if (fit)
        btnManualUpdate->setEnabled(true);
}

void TForm1::cmbAutoUpdateSelect() {
    SaveDelayUpdate(cmbAutoUpdate->currentIndex());
    lblSeconds->SetCaption(cmbAutoUpdate->currentIndex() < 2 ? QStringLiteral("second.")
                                                             : QStringLiteral("seconds."));
}

void TForm1::ckbForcedUpdateClick() { SaveForcedUpdate(ckbForcedUpdate->isChecked()); }

void TForm1::ckbOptionalFirmwareToggled() {
    // The optional-firmware box does nothing while an update runs: its click is taken back.
    if (session_.WorkerBusy()) {
        const QSignalBlocker quiet(ckbOptionalFirmware);
        ckbOptionalFirmware->setChecked(!ckbOptionalFirmware->isChecked());
        return;
    }
    ckbTurnOffTps6598xPowerClick();
    OfferAgainIfPossible();
}

void TForm1::ckbTurnOffTps6598xPowerClick() {
    SaveForcePowerOff(ckbTurnOffTps6598xPower->isChecked());
    btnOptionalFirmware->setEnabled(ckbOptionalFirmware->isChecked());
}

void TForm1::btnOptionalFirmwareClick() {
    // The running update reads the optional image, and an arrival's check its map; neither
    // is replaced under them.
    if (arriving_ || session_.WorkerBusy() || UpdateRunning)
        return;
    std::optional<QString> chosen;
    if (env_.openDialog) {
        chosen = env_.openDialog();
    } else {
        const QString file = QFileDialog::getOpenFileName(this);
        if (!file.isEmpty())
            chosen = file;
    }
    if (!chosen)
        return;
    const std::uint32_t size = OptionalImage.LoadFromFile(chosen->toStdString());
    OptionalImageMap.Clear();
    optionalUpdateImage_.reset();
    if (size == 0) {
        optionalImageProblems_ = {"no firmware image is loaded"};
        ShowBox("載入Bin檔失敗!", "WARNING", BoxIcon::Warning);
        return;
    }
    optionalUpdateImage_ =
        UpdateImage::Parse(OptionalImage.Data(), OptionalImage.Size(), &optionalImageProblems_);
    if (!optionalUpdateImage_) {
        // Refused now, so that no update is ever offered this image.
        std::string text = "The chosen file is not a usable firmware image:";
        for (const std::string& p : optionalImageProblems_)
            text += "\n" + p;
        ShowBox(text, "WARNING", BoxIcon::Warning);
        return;
    }
    OptionalImageMap = optionalUpdateImage_->map();
    OfferAgainIfPossible();
}

}  // namespace velkor::app
