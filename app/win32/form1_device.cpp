// Device arrival, the decision, the start of an update and the option handlers.
#include "form1.hpp"

#include <commdlg.h>

#include <algorithm>

#include "velkor/build_config.hpp"
#include "velkor/update/decision.hpp"

namespace velkor::app {
namespace {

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
    SetEnabled(btnManualUpdate, false);
    // Nothing is asked of a dock another program talks to, and nothing is offered.
    if (!HoldDock(devicePath))
        return;
    // What the decision will compare, taken now: the queries run off this thread.
    const UpdateOptions options = CurrentOptions();
    const std::optional<UpdateImage>& image =
        options.optionalFirmware ? optionalUpdateImage_ : embeddedUpdateImage_;
    session_.ImageMap = image ? &image->map() : nullptr;
    const std::string orgCaption = sttOrgMaxPower->Caption();
    const std::string shownCaption = sttCurrentMaxPower->Caption();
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
        if (GetCurrentThreadId() == windowThread_) {
            FinishArrival(denied, afterFailure);
            return;
        }
        PostMessageW(hwnd_, kMsgArrivalRead, denied ? 1 : 0, afterFailure ? 1 : 0);
    };
    if (env_.runArrival) {
        env_.runArrival(work);
        return;
    }
    if (arrivalThread_.joinable())
        arrivalThread_.join();  // the last one has handed over and ended
    arrivalThread_ = std::thread(work);
}

void TForm1::FinishArrival(bool denied, bool afterFailure) {
    (void)denied;  // no permission rule is named on Windows
    arriving_ = false;
    if (arrivalThread_.joinable())
        arrivalThread_.join();
    if (destroying_)
        return;
    if (closeAfterArrival_) {
        closeAfterArrival_ = false;
        OnClose();
        return;
    }
    // Gone while it was read: handled as the removal it was, and nothing is decided.
    if (removedWhileArriving_) {
        removedWhileArriving_ = false;
        DockRemoved();
        return;
    }
    sttCurrentVersion->SetCaption(CurrentVersionText);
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
        SetEnabled(btnManualUpdate, true);
        SetFocus(btnManualUpdate);
        return;
    }
    const UpdateOptions options = CurrentOptions();
    offered_ = false;
    switch (session_.Decide(options, sttOrgMaxPower->Caption(), sttCurrentMaxPower->Caption())) {
    case UpdateDecision::PowerMismatch:
    case UpdateDecision::FlashUnchecked:
        ReleaseDock();
        return;
    case UpdateDecision::NotNeeded:
        SetEnabled(btnManualUpdate, false);
        ReleaseDock();
        return;
    case UpdateDecision::Offered:
        break;
    }
    offered_ = true;
    SetEnabled(btnManualUpdate, true);
    SetFocus(btnManualUpdate);
    switch (afterFailure ? AutoStart::OnClick
                         : AutoStartFor(options.autoUpdate, options.delaySeconds)) {
    case AutoStart::AfterDelay:
        StartTimer(kTimerStartUpdate,
                   static_cast<UINT>(options.delaySeconds * kMillisecondsPerSecond));
        StartTimer(kTimerCountdown, kCountdownTickMs);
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
    request.orgMaxPowerCaption = sttOrgMaxPower->Caption();
    request.currentMaxPowerCaption = sttCurrentMaxPower->Caption();
    SetEnabled(btnManualUpdate, false);
    switch (session_.StartUpdate(request)) {
    case UpdateSession::Start::Started:
        offered_ = false;
        return true;
    case UpdateSession::Start::NoImage:
    case UpdateSession::Start::OpenFailed:
        return false;
    case UpdateSession::Start::NotAllowed:
        offered_ = false;
        return false;
    }
    return false;
}

void TForm1::tmrStartUpdateTimer() {
    StopTimer(kTimerStartUpdate);
    StopCountdown();
    if (!Update_TI65982_ExtraFlash_MX25L8006E())
        session_.CloseHandles();
}

void TForm1::btnManualUpdateClick() {
    StopTimer(kTimerStartUpdate);
    ResetStatus();
    if (!Update_TI65982_ExtraFlash_MX25L8006E())
        session_.CloseHandles();
}

void TForm1::ckbAutoUpdateClick() {
    // Unticked during a countdown: the update waits for a click instead.
    if (!Checked(*ckbAutoUpdate) && startTimerActive_) {
        StopTimer(kTimerStartUpdate);
        StopCountdown();
    }
    SaveAutoUpdate(Checked(*ckbAutoUpdate));
}

void TForm1::ShowCountdown() {
    if (!startTimerActive_) {
        StopCountdown();
        return;
    }
    const ULONGLONG elapsed = GetTickCount64() - startTimerSince_;
    const ULONGLONG remaining = elapsed >= startTimerMs_ ? 0 : startTimerMs_ - elapsed;
    // Never more than the delay, whole seconds rounded up.
    const auto left = static_cast<int>(
        std::min<ULONGLONG>(startTimerMs_, remaining + kMillisecondsPerSecond - 1) /
        kMillisecondsPerSecond);
    sttStatusBar->SetCaption(left == 1
                                 ? std::string("The update starts in 1 second.")
                                 : "The update starts in " + std::to_string(left) + " seconds.");
}

void TForm1::StopCountdown() {
    if (!countdownActive_)
        return;
    StopTimer(kTimerCountdown);
    sttStatusBar->SetCaption("");
}

void TForm1::OfferAgainIfPossible() {
    if (arriving_ || !offered_ || !DeviceAttached || UpdateRunning || session_.WorkerBusy())
        return;
    const bool fit = Checked(*ckbOptionalFirmware) ? optionalUpdateImage_.has_value()
                                                   : embeddedUpdateImage_.has_value();
    if (fit)
        SetEnabled(btnManualUpdate, true);
}

void TForm1::cmbAutoUpdateSelect() {
    SaveDelayUpdate(ItemIndex());
    lblSeconds->SetCaption(ItemIndex() < 2 ? "second." : "seconds.");
}

void TForm1::ckbForcedUpdateClick() { SaveForcedUpdate(Checked(*ckbForcedUpdate)); }

void TForm1::ckbOptionalFirmwareToggled() {
    // The optional-firmware box does nothing while an update runs: its click is taken back.
    if (session_.WorkerBusy()) {
        SendMessageW(ckbOptionalFirmware->Handle(), BM_SETCHECK,
                     Checked(*ckbOptionalFirmware) ? BST_UNCHECKED : BST_CHECKED, 0);
        return;
    }
    ckbTurnOffTps6598xPowerClick();
    OfferAgainIfPossible();
}

void TForm1::ckbTurnOffTps6598xPowerClick() {
    SaveForcePowerOff(Checked(*ckbTurnOffTps6598xPower));
    SetEnabled(btnOptionalFirmware, Checked(*ckbOptionalFirmware));
}

std::optional<std::string> TForm1::AskForFile() {
    if (env_.openDialog)
        return env_.openDialog();
    // Default settings: no filter, no title.
    std::wstring file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    file.resize(wcslen(file.c_str()));
    return WideToUtf8(file);
}

void TForm1::btnOptionalFirmwareClick() {
    // The running update reads the optional image, and an arrival's check its map; neither
    // is replaced under them.
    if (arriving_ || session_.WorkerBusy() || UpdateRunning)
        return;
    const std::optional<std::string> chosen = AskForFile();
    if (!chosen)
        return;
    const std::uint32_t size = OptionalImage.LoadFromFile(*chosen);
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
