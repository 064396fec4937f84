#include "form_logic.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "velkor/build_config.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/update_reports.hpp"

namespace velkor::app {
namespace {

constexpr int kMillisecondsPerSecond = 1000;
// How often the countdown and the wait for a reset dock look at the time.
constexpr int kCountdownTickMs = 200;
constexpr int kResetWaitTickMs = 200;
constexpr const char* kTextUpdateRunningBox =
    "An update is running. Please wait until it has finished before closing the window.";
// The delays cmbAutoUpdate offers: 0 to 9 seconds.
constexpr int kDelayChoices = 10;

// The framework's ini-file error: it ends the handler that wrote, and is shown in a box.
class SettingsWriteRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

FormLogic::FormLogic(const LogicEnv& env, FormView& view)
    : env_(env),
      view_(view),
      session_(Link(), face_),
      // The folder the program started in, whatever a dialog later makes the working folder.
      configPath_((std::filesystem::current_path() / "config.ini").string()) {}

FormLogic::~FormLogic() { Destroy(); }

void FormLogic::Destroy() {
    destroying_ = true;
    if (arrivalThread_.joinable())
        arrivalThread_.join();
    // Nothing the update thread uses may go before it has ended.
    session_.WaitForUpdateThread();
    session_.CloseHandles();
}

LinkEnv FormLogic::Link() {
    LinkEnv link;
    link.backend = env_.backend;
    link.clock = env_.clock;
    link.logger = &logger_;
    link.boxes = &boxes_;
    return link;
}

void FormLogic::Log(const char* where, const std::string& entry) {
    VELKOR_LOG_AS(logger_, where, entry);
}

void FormLogic::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon) {
    view_.ShowBox(text, caption, icon, BoxOwner::Window);
}

void FormLogic::AppendMemo(const std::string& line) {
    view_.AppendLine(line);
    if (env_.recordLine)
        env_.recordLine(line);
}

void FormLogic::RequestTerminate() {
    // The update thread holds the dock and the window's hand-overs until its final report.
    if (session_.WorkerBusy()) {
        terminatePending_ = true;
        return;
    }
    terminateRequested_ = true;
    view_.Terminate();
}

void FormLogic::StartTimer(WindowTimer which, int ms) {
    view_.StartTimer(which, ms);
    switch (which) {
    case WindowTimer::StartUpdate:
        startTimerActive_ = true;
        startTimerMs_ = ms;
        break;
    case WindowTimer::Countdown:
        countdownActive_ = true;
        break;
    case WindowTimer::ResetWait:
        resetWaitActive_ = true;
        break;
    }
}

void FormLogic::StopTimer(WindowTimer which) {
    view_.StopTimer(which);
    switch (which) {
    case WindowTimer::StartUpdate:
        startTimerActive_ = false;
        break;
    case WindowTimer::Countdown:
        countdownActive_ = false;
        break;
    case WindowTimer::ResetWait:
        resetWaitActive_ = false;
        break;
    }
}

// ---------------------------------------------------------------- events

void FormLogic::Clicked(Control which) {
    switch (which) {
    case Control::btnManualUpdate:
        RunHandler([this] { btnManualUpdateClick(); });
        break;
    case Control::ckbAutoUpdate:
        RunHandler([this] { ckbAutoUpdateClick(); });
        break;
    case Control::ckbForcedUpdate:
        RunHandler([this] { ckbForcedUpdateClick(); });
        break;
    case Control::ckbTurnOffTps6598xPower:
        RunHandler([this] { ckbTurnOffTps6598xPowerClick(); });
        break;
    case Control::ckbOptionalFirmware:
        RunHandler([this] { ckbOptionalFirmwareToggled(); });
        break;
    case Control::btnOptionalFirmware:
        RunHandler([this] { btnOptionalFirmwareClick(); });
        break;
    case Control::cmbAutoUpdate:
    case Control::lblSeconds:
        break;
    }
}

void FormLogic::DelaySelected() {
    RunHandler([this] { cmbAutoUpdateSelect(); });
}

void FormLogic::TimerFired(WindowTimer which) {
    switch (which) {
    case WindowTimer::StartUpdate:
        RunHandler([this] { tmrStartUpdateTimer(); });
        break;
    case WindowTimer::Countdown:
        ShowCountdown();
        break;
    case WindowTimer::ResetWait:
        CheckResetWait();
        break;
    }
}

bool FormLogic::CloseQuery() {
    // The arrival's queries use the session: the window closes once they are done.
    if (arriving_) {
        closeAfterArrival_ = true;
        return false;
    }
    // The update thread borrows the handles, the images, the maps and the logger until its
    // final report; closing before that would free them under it.
    if (session_.WorkerBusy()) {
        busyBoxOpen_ = true;
        ShowBox(kTextUpdateRunningBox, kApplicationTitle, BoxIcon::Warning);
        busyBoxOpen_ = false;
        return false;
    }
    return true;
}

void FormLogic::EndRequested() {
    if (session_.WorkerBusy()) {
        // Closing now would free what the thread borrows and could leave the controller off.
        stopRequested_ = true;
        closeAfterThread_ = true;
        return;
    }
    view_.Close();
}

// ---------------------------------------------------------------- start sequence

void FormLogic::FormActivate() {
    if (activated_)
        return;  // once, on the first activation
    activated_ = true;

    // The settings. A refused write (through the click rule) ends the sequence here.
    if (!RunHandler([this] { LoadSettings(); }) || settingsRefused_)
        return;
    // Nothing known of a dock yet; the texts and the idle status area.
    view_.SetCaption(Caption::sttCurrentVersion, "");
    view_.SetCaption(Caption::sttCurrentMaxPower, "");
    view_.SetCaption(Caption::ckbTurnOffTps6598xPower, kTurnOffPdPowerText);
    DeviceAttached = false;
    UpdateRunning = false;
    ResetInProgress = false;
    DevicePath.clear();
    LoadMessageTexts();
    view_.SetStatusLook(StatusLook::Idle);
    // A Logs folder refused for safety (a link, another user's) is said on the terminal.
    if (!logger_.Open() && !logger_.OpenProblem().empty())
        std::fprintf(stderr, "velkor-updater: no log: %s\n", logger_.OpenProblem().c_str());
    VELKOR_LOG_AS(logger_, "FormActivate", ProgramStartLogEntry());
    // The embedded image, refused here when it is not fit to be written.
    const std::size_t size = EmbeddedImage.LoadFromResource(env_.modulePath, PcbNumberId);
    EmbeddedImageMap.Clear();
    std::vector<std::string> problems;
    if (size != 0)
        embeddedUpdateImage_ =
            UpdateImage::Parse(EmbeddedImage.Data(), EmbeddedImage.Size(), &problems);
    if (!embeddedUpdateImage_) {
        std::string text = Texts.FailedToLoadUpdateData;
        for (const std::string& p : problems) {
            VELKOR_LOG_AS(logger_, "FormActivate", p);
            text += "\n" + p;
        }
        ShowBox(text, "STOP", BoxIcon::Error);
        RequestTerminate();
        return;
    }
    EmbeddedImageMap = embeddedUpdateImage_->map();
    // Arrivals and removals from now on, then a dock that is already there.
    view_.StartWatching();
    FindConnectedDevice();
}

void FormLogic::LoadMessageTexts() {
    Texts.DeviceNotFound = kTextDeviceNotFound;
    Texts.FailedToOpen = kTextFailedToOpen;
    Texts.FailedToLoadUpdateData = "Failed to load update data!";
    Texts.UpdateFailed = kTextUpdateFailed;
    Texts.UpdateCompleted = kTextUpdateCompleted;
    Texts.UpdateCompletedPowerCycle = kTextUpdateCompletedPowerCycle;
    Texts.FailedVersion = kTextFailedVersion;
    Texts.FailedMaxPower = kTextFailedMaxPower;
    Texts.PowerMismatch = kTextPowerMismatch;
    Texts.Updating = kTextUpdating;
    Texts.Updated = kTextUpdated;
    Texts.StartReset = kTextStartReset;
    Texts.StopReset = kTextStopReset;
}

// ---------------------------------------------------------------- presentation

void FormLogic::ResetStatus() {
    if (ResetInProgress)
        return;
    failureShown_ = false;
    view_.SetGaugeProgress(0);
    view_.ClearLines();
    view_.SetCaption(Caption::sttStatusBar, "");
    view_.SetStatusLook(StatusLook::Idle);
}

void FormLogic::ShowUpdateCompleted() {
    view_.SetCaption(Caption::sttStatusBar, CompletionText(AutoReset));
    view_.SetGaugeProgress(view_.GaugeMax());
    view_.SetStatusLook(StatusLook::Completed);
}

void FormLogic::ShowCurrentMaxPower() {
    view_.SetCaption(
        Caption::sttCurrentMaxPower,
        CurrentMaxPowerCaption(CurrentMaxPower, view_.CaptionOf(Caption::sttCurrentMaxPower)));
}

void FormLogic::ClearDeviceInfo() {
    DevicePath.clear();
    view_.SetCaption(Caption::sttCurrentVersion, "");
    view_.SetCaption(Caption::sttCurrentMaxPower, "");
    DeviceAttached = false;
}

// ---------------------------------------------------------------- dispatch

void FormLogic::DeviceChange(bool arrival, const std::string& devicePath) {
    // Matched blind to case, as the described system's paths are; opened as given.
    if (view_.Lowered(devicePath).find(kMatchText) == std::string::npos)
        return;
    // While a dock is read its queries own the session: a second dock waits, and the removal
    // of the one being read is handled once they are done.
    if (arriving_) {
        if (!arrival && devicePath == arrivingPath_)
            removedWhileArriving_ = true;
        return;
    }
    if (arrival) {
        // Also not while the last update thread has yet to report: it still uses the pair.
        // While a reset is awaited only the written dock may end it.
        if (session_.AcceptsArrival() && !session_.AwaitsAnotherDock(devicePath))
            DeviceArrived(devicePath);
        return;
    }
    DockRemoved(devicePath);
}

void FormLogic::DockRemoved(const std::string& devicePath) {
    if (!DeviceAttached)
        return;
    StopCountdown();
    if (!session_.Removed()) {
        // A failure read again stays in view; the dock's going is said below it.
        if (failureShown_) {
            AppendMemo(Texts.DeviceNotFound);
        } else {
            ResetStatus();
        }
    }
    ClearDeviceInfo();
    // Gone for good (not its reset, not under a running thread): another program may have it.
    if (!ResetInProgress && !session_.WorkerBusy())
        ReleaseDock();
    // The dock is gone: no countdown may start an update on it, and no button offers one.
    StopTimer(WindowTimer::StartUpdate);
    offered_ = false;
    view_.SetEnabled(Control::btnManualUpdate, false);
    // Another dock already plugged in is read now, as a start would find it.
    if (session_.AcceptsArrival() && !ResetInProgress)
        if (const std::string other = session_.AnotherDockThan(devicePath); !other.empty())
            DeviceArrived(other);
}

void FormLogic::RegionProgress(std::int64_t done) { view_.SetGaugeProgress(done); }

std::int64_t FormLogic::UpdateResultMessage(std::uint32_t wparam, std::int64_t lparam) {
    const std::optional<UpdateResult> result = UpdateResultOfMessage(wparam, lparam);
    if (!result)
        return 0;
    switch (session_.ApplyResult(*result)) {
    case ResultShown::Failed:
        failureShown_ = true;
        view_.SetCaption(Caption::sttStatusBar, Texts.UpdateFailed);
        view_.SetStatusLook(StatusLook::Failed);
        break;
    case ResultShown::Completed:
        ShowUpdateCompleted();
        break;
    case ResultShown::Nothing:
        if (ResetInProgress)
            StartTimer(WindowTimer::ResetWait, kResetWaitTickMs);
        return 0;
    }
    // The thread has reported for good: a box that asked to wait for it has been answered.
    if (busyBoxOpen_)
        view_.WithdrawBox(kTextUpdateRunningBox);
    // What waited for it happens once the worker, which waits for this message, has been let
    // go.
    view_.PostToWindowThread([this] { AfterResult(); });
    return 0;
}

void FormLogic::AfterResult() {
    if (closeAfterThread_) {
        closeAfterThread_ = false;
        view_.Close();
        return;
    }
    if (terminatePending_) {
        terminatePending_ = false;
        RequestTerminate();
        return;
    }
    // The failed update switched the controller back on: read the dock again and offer the
    // update (or the repair) without waiting for a replug.
    if (session_.ReadyToReadAgain()) {
        session_.ForgetFailedUpdate();
        ArriveAt(DevicePath, true);
        return;
    }
    ReleaseDock();  // the update is over: the dock is free for other programs
    LookAgainAfterTheThread();
}

void FormLogic::LookAgainAfterTheThread() {
    if (arriving_ || !session_.AcceptsArrival())
        return;
    FindConnectedDevice();
}

void FormLogic::CheckResetWait() {
    if (arriving_)
        return;  // the dock being read may be the one awaited
    if (!ResetInProgress) {
        StopTimer(WindowTimer::ResetWait);
        return;
    }
    if (!session_.ResetOverdue())
        return;
    StopTimer(WindowTimer::ResetWait);
    // The written dock may be back without its arrival having been seen: read it if it is.
    if (const std::string path = session_.ResetDockPath(); !path.empty()) {
        DeviceArrived(path);
        return;
    }
    session_.GiveUpReset();
    ReleaseDock();
    // Any other dock present is a new arrival.
    LookAgainAfterTheThread();
}

// ---------------------------------------------------------------- hand-overs from the worker

// Also from an arrival's queries off the window's thread.
void FormLogic::SessionFace::AppendMemo(const std::string& line) {
    logic_.view_.RunOnWindowThread([this, &line] { logic_.AppendMemo(line); });
}

void FormLogic::SessionFace::StatusLine(const std::string& line) {
    logic_.view_.RunOnWindowThread([this, &line] { logic_.AppendMemo(line); });
}

void FormLogic::SessionFace::Progress(const UpdateProgress& progress) {
    // The gauge shows the running phase's work (erase, writes, read-backs, the copy, the
    // locating words), each from its start; its range is one more than the phase, so it is full
    // only once the result has come. Never waits.
    FormLogic* logic = &logic_;
    logic_.view_.PostToWindowThread([logic, progress] {
        logic->view_.SetGaugeProgress(0);
        logic->view_.SetGaugeMax(static_cast<std::int64_t>(progress.total) + 1);
        logic->RegionProgress(static_cast<std::int64_t>(progress.done));
    });
}

std::int64_t FormLogic::SessionFace::Result(UpdateResult result) {
    std::int64_t answer = 0;
    logic_.view_.RunOnWindowThread(
        [&] { answer = logic_.UpdateResultMessage(MessageOfUpdateResult(result), 1); });
    return answer;
}

void FormLogic::SessionFace::ShowWarningBox(const std::string& text, const std::string& caption) {
    // Boxes belong to the window's thread; the worker waits for it to be closed.
    logic_.view_.RunOnWindowThread(
        [&] { logic_.view_.ShowBox(text, caption, BoxIcon::Warning, BoxOwner::None); });
}

void FormLogic::WindowThreadBoxes::ShowMessageBox(const std::string& text,
                                                  const std::string& caption, BoxIcon icon) {
    logic_.view_.RunOnWindowThread(
        [&] { logic_.view_.ShowBox(text, caption, icon, BoxOwner::None); });
}

UpdateOptions FormLogic::CurrentOptions() const {
    UpdateOptions o;
    o.optionalFirmware = view_.Checked(Control::ckbOptionalFirmware);
    o.autoReset = AutoReset;
    o.forcePowerOff = view_.Checked(Control::ckbTurnOffTps6598xPower);
    o.fastWrite = FastWrite;
    o.pipeline = Pipeline;
    o.forcedUpdate = view_.Checked(Control::ckbForcedUpdate);
    o.autoUpdate = view_.Checked(Control::ckbAutoUpdate);
    o.delaySeconds = view_.ItemIndex();
    return o;
}

// ---------------------------------------------------------------- device arrival

void FormLogic::FindConnectedDevice() {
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

void FormLogic::DeviceArrived(const std::string& devicePath) { ArriveAt(devicePath, false); }

bool FormLogic::HoldDock(const std::string& devicePath) {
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

void FormLogic::ReleaseDock() { dockLock_.reset(); }

void FormLogic::ArriveAt(const std::string& devicePath, bool afterFailure) {
    if (arriving_)
        return;  // one dock at a time; another one is looked for once this one is done
    DevicePath = devicePath;
    if (!afterFailure)
        ResetStatus();
    view_.SetEnabled(Control::btnManualUpdate, false);
    // Nothing is asked of a dock another program talks to, and nothing is offered.
    if (!HoldDock(devicePath))
        return;
    // What the decision will compare, taken now: the queries run off this thread.
    const UpdateOptions options = CurrentOptions();
    const std::optional<UpdateImage>& image =
        options.optionalFirmware ? optionalUpdateImage_ : embeddedUpdateImage_;
    session_.ImageMap = image ? &image->map() : nullptr;
    const std::string orgCaption = view_.CaptionOf(Caption::sttOrgMaxPower);
    const std::string shownCaption = view_.CaptionOf(Caption::sttCurrentMaxPower);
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
        if (view_.OnWindowThread()) {
            FinishArrival(denied, afterFailure);
            return;
        }
        view_.PostToWindowThread(
            [this, denied, afterFailure] { FinishArrival(denied, afterFailure); });
    };
    if (env_.runArrival) {
        env_.runArrival(work);
        return;
    }
    if (arrivalThread_.joinable())
        arrivalThread_.join();  // the last one has handed over and ended
    view_.StartThread([this, &work] { arrivalThread_ = std::thread(work); });
}

void FormLogic::FinishArrival(bool denied, bool afterFailure) {
    arriving_ = false;
    if (arrivalThread_.joinable())
        arrivalThread_.join();
    if (destroying_)
        return;
    if (closeAfterArrival_) {
        closeAfterArrival_ = false;
        view_.Close();
        return;
    }
    // Gone while it was read: handled as the removal it was, and nothing is decided.
    if (removedWhileArriving_) {
        removedWhileArriving_ = false;
        DockRemoved(arrivingPath_);
        return;
    }
    // A dock this user may not open: say which rule would let them.
    if (denied)
        for (const std::string& line : view_.PermissionHint(DevicePath))
            AppendMemo(line);
    view_.SetCaption(Caption::sttCurrentVersion, CurrentVersionText);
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
        view_.SetEnabled(Control::btnManualUpdate, true);
        view_.Focus(Control::btnManualUpdate);
        return;
    }
    const UpdateOptions options = CurrentOptions();
    offered_ = false;
    switch (session_.Decide(options, view_.CaptionOf(Caption::sttOrgMaxPower),
                            view_.CaptionOf(Caption::sttCurrentMaxPower))) {
    case UpdateDecision::PowerMismatch:
    case UpdateDecision::FlashUnchecked:
        ReleaseDock();
        return;
    case UpdateDecision::NotNeeded:
        view_.SetEnabled(Control::btnManualUpdate, false);
        ReleaseDock();
        return;
    case UpdateDecision::Offered:
        break;
    }
    offered_ = true;
    view_.SetEnabled(Control::btnManualUpdate, true);
    view_.Focus(Control::btnManualUpdate);
    // A delay the list does not hold (no item selected) starts nothing by itself.
    const bool delayListed = options.delaySeconds >= 0 && options.delaySeconds < kDelayChoices;
    switch (afterFailure || !delayListed ? AutoStart::OnClick
                                         : AutoStartFor(options.autoUpdate, options.delaySeconds)) {
    case AutoStart::AfterDelay:
        StartTimer(WindowTimer::StartUpdate, options.delaySeconds * kMillisecondsPerSecond);
        StartTimer(WindowTimer::Countdown, kCountdownTickMs);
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

bool FormLogic::Update_TI65982_ExtraFlash_MX25L8006E() {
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
    request.orgMaxPowerCaption = view_.CaptionOf(Caption::sttOrgMaxPower);
    request.currentMaxPowerCaption = view_.CaptionOf(Caption::sttCurrentMaxPower);
    view_.SetEnabled(Control::btnManualUpdate, false);
    UpdateSession::Start started = UpdateSession::Start::NotAllowed;
    // The update thread is born as the window wants its threads.
    view_.StartThread([&] { started = session_.StartUpdate(request); });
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
            for (const std::string& line : view_.PermissionHint(DevicePath))
                AppendMemo(line);
        return false;
    }
    return false;
}

// ---------------------------------------------------------------- handlers

void FormLogic::tmrStartUpdateTimer() {
    StopTimer(WindowTimer::StartUpdate);
    StopCountdown();
    if (!Update_TI65982_ExtraFlash_MX25L8006E())
        session_.CloseHandles();
}

void FormLogic::btnManualUpdateClick() {
    StopTimer(WindowTimer::StartUpdate);
    ResetStatus();
    if (!Update_TI65982_ExtraFlash_MX25L8006E())
        session_.CloseHandles();
}

void FormLogic::ckbAutoUpdateClick() {
    // Unticked during a countdown: the update waits for a click instead.
    if (!view_.Checked(Control::ckbAutoUpdate) && startTimerActive_) {
        StopTimer(WindowTimer::StartUpdate);
        StopCountdown();
    }
    SaveAutoUpdate(view_.Checked(Control::ckbAutoUpdate));
}

void FormLogic::ShowCountdown() {
    if (!startTimerActive_) {
        StopCountdown();
        return;
    }
    // A coarse timer may report a little more than its interval: never more than the delay.
    const int left = std::min(startTimerMs_, view_.RemainingMs(WindowTimer::StartUpdate) +
                                                 kMillisecondsPerSecond - 1) /
                     kMillisecondsPerSecond;
    view_.SetCaption(Caption::sttStatusBar,
                     left == 1 ? std::string("The update starts in 1 second.")
                               : "The update starts in " + std::to_string(left) + " seconds.");
}

void FormLogic::StopCountdown() {
    if (!countdownActive_)
        return;
    StopTimer(WindowTimer::Countdown);
    view_.SetCaption(Caption::sttStatusBar, "");
}

void FormLogic::OfferAgainIfPossible() {
    if (arriving_ || !offered_ || !DeviceAttached || UpdateRunning || session_.WorkerBusy())
        return;
    const bool fit = view_.Checked(Control::ckbOptionalFirmware) ? optionalUpdateImage_.has_value()
                                                                 : embeddedUpdateImage_.has_value();
    if (fit)
        view_.SetEnabled(Control::btnManualUpdate, true);
}

void FormLogic::ShowSecondsCaption() {
    view_.SetCaption(Caption::lblSeconds, view_.ItemIndex() < 2 ? "second." : "seconds.");
}

void FormLogic::cmbAutoUpdateSelect() {
    SaveDelayUpdate(view_.ItemIndex());
    ShowSecondsCaption();
}

void FormLogic::ckbForcedUpdateClick() {
    SaveForcedUpdate(view_.Checked(Control::ckbForcedUpdate));
}

void FormLogic::ckbOptionalFirmwareToggled() {
    // The optional-firmware box does nothing while an update runs: its click is taken back.
    if (session_.WorkerBusy()) {
        view_.TakeBackCheck(Control::ckbOptionalFirmware);
        return;
    }
    ckbTurnOffTps6598xPowerClick();
    OfferAgainIfPossible();
}

void FormLogic::ckbTurnOffTps6598xPowerClick() {
    SaveForcePowerOff(view_.Checked(Control::ckbTurnOffTps6598xPower));
    view_.SetEnabled(Control::btnOptionalFirmware, view_.Checked(Control::ckbOptionalFirmware));
}

void FormLogic::btnOptionalFirmwareClick() {
    // The running update reads the optional image, and an arrival's check its map; neither
    // is replaced under them.
    if (arriving_ || session_.WorkerBusy() || UpdateRunning)
        return;
    const std::optional<std::string> chosen = view_.AskForFile();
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

// ---------------------------------------------------------------- settings

bool FormLogic::ConfigReachable() {
    const IniStatus status = IniFile(configPath_).Check();
    if (status == IniStatus::Ok)
        return true;
    ShowBox(IniStatusText(status, kConfigPath), "STOP", BoxIcon::Error);
    RequestTerminate();
    return false;
}

bool FormLogic::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const SettingsWriteRefused& e) {
        // The program goes on; the control keeps its new state, the file its old value. While
        // the settings load, the refusal ends the loading and the start sequence too.
        ShowBox(e.what(), kApplicationTitle, BoxIcon::Error);
        if (loadingSettings_)
            settingsRefused_ = true;
        return false;
    }
}

void FormLogic::SaveOne(IniStatus (*save)(const IniFile&, bool), bool value) {
    if (!ConfigReachable())
        return;
    const IniStatus status = save(IniFile(configPath_), value);
    if (status == IniStatus::WriteRefused)
        throw SettingsWriteRefused(IniStatusText(status, kConfigPath));
    if (status != IniStatus::Ok) {
        // Gone or unreadable between the check and the write.
        ShowBox(IniStatusText(status, kConfigPath), "STOP", BoxIcon::Error);
        RequestTerminate();
    }
}

void FormLogic::SaveNumber(IniStatus (*save)(const IniFile&, int), int value) {
    if (!ConfigReachable())
        return;
    const IniStatus status = save(IniFile(configPath_), value);
    if (status == IniStatus::WriteRefused)
        throw SettingsWriteRefused(IniStatusText(status, kConfigPath));
    if (status != IniStatus::Ok) {
        ShowBox(IniStatusText(status, kConfigPath), "STOP", BoxIcon::Error);
        RequestTerminate();
    }
}

void FormLogic::SaveForcedUpdate(bool value) { SaveOne(&velkor::SaveForcedUpdate, value); }
void FormLogic::SaveAutoUpdate(bool value) { SaveOne(&velkor::SaveAutoUpdate, value); }
void FormLogic::SaveForcePowerOff(bool value) { SaveOne(&velkor::SaveForcePowerOff, value); }
void FormLogic::SaveDelayUpdate(int value) { SaveNumber(&velkor::SaveDelayUpdate, value); }

void FormLogic::LoadSettings() {
    if (!ConfigReachable())
        return;
    loadingSettings_ = true;
    settingsRefused_ = false;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loadingSettings_};
    // One bounded read; the keys are then looked up in this order. The click rule's writes in
    // between only put back the values just read, so the text read stays the file's.
    IniSnapshot ini;
    IniFile(configPath_).Load(&ini);
    auto number = [&](Setting id) { return ReadSettingNumber(ini, id); };
    auto flag = [&](Setting id) { return ReadSettingBool(ini, id); };

    PcbNumberId = static_cast<std::uint8_t>(number(Setting::PcbNumberId));
    ExpectedMaxPower = static_cast<std::int32_t>(number(Setting::MaximumPower));
    view_.SetCaption(Caption::sttOrgMaxPower, MaxPowerText(ExpectedMaxPower));
    ExpectedVersion.BaseMajor = static_cast<std::uint16_t>(number(Setting::BaseMajor));
    ExpectedVersion.BaseMinor = static_cast<std::uint8_t>(number(Setting::BaseMinor));
    ExpectedVersion.BaseSub = static_cast<std::uint8_t>(number(Setting::BaseSub));
    ExpectedVersion.ExtendedMajor = static_cast<std::uint8_t>(number(Setting::ExtendedMajor));
    ExpectedVersion.ExtendedMinor = static_cast<std::uint8_t>(number(Setting::ExtendedMinor));
    view_.SetCaption(Caption::sttOrgVersion, FormatExpectedVersion(ExpectedVersion));

    view_.SetCaption(Caption::Window, ReadSettingText(ini, Setting::Caption));
    view_.SetCaption(Caption::sstPcb, ReadSettingText(ini, Setting::Origin));
    view_.SetOuterSize(static_cast<int>(number(Setting::Width)),
                       static_cast<int>(number(Setting::Height)));

    // Setting a box to a different state runs its click handler, which saves it again.
    view_.SetChecked(Control::ckbAutoUpdate, flag(Setting::ModeAutoUpdate));
    if (settingsRefused_)
        return;
    view_.SetVisible(Control::ckbAutoUpdate, flag(Setting::LayoutAutoUpdate));
    view_.SetEnabled(Control::ckbAutoUpdate, flag(Setting::AutoUpdateEnabled));

    const auto delay = number(Setting::DelayUpdate);
    view_.SetItemIndex(delay >= 0 && delay < kDelayChoices ? static_cast<int>(delay) : -1);
    view_.SetVisible(Control::cmbAutoUpdate, view_.Visible(Control::ckbAutoUpdate));
    view_.SetEnabled(Control::cmbAutoUpdate, view_.Enabled(Control::ckbAutoUpdate));

    ShowSecondsCaption();
    view_.SetVisible(Control::lblSeconds, view_.Visible(Control::ckbAutoUpdate));

    view_.SetChecked(Control::ckbForcedUpdate, flag(Setting::ModeForcedUpdate));
    if (settingsRefused_)
        return;
    view_.SetVisible(Control::ckbForcedUpdate, flag(Setting::LayoutForcedUpdate));
    view_.SetEnabled(Control::ckbForcedUpdate, flag(Setting::ForcedUpdateEnabled));

    view_.SetChecked(Control::ckbTurnOffTps6598xPower, flag(Setting::ModeForcePowerOff));
    if (settingsRefused_)
        return;
    view_.SetVisible(Control::ckbTurnOffTps6598xPower, flag(Setting::LayoutForcePowerOff));
    view_.SetEnabled(Control::ckbTurnOffTps6598xPower, flag(Setting::ForcePowerOffEnabled));

    view_.SetVisible(Control::ckbOptionalFirmware, flag(Setting::OptionalFirmware));
    view_.SetVisible(Control::btnOptionalFirmware, view_.Visible(Control::ckbOptionalFirmware));
    // The button follows its box from the start, as the box's click makes it follow.
    view_.SetEnabled(Control::btnOptionalFirmware, view_.Checked(Control::ckbOptionalFirmware));

    AutoReset = flag(Setting::AutoReset);
    FastWrite = flag(Setting::FastWrite);
    Pipeline = flag(Setting::Pipeline);
}

}  // namespace velkor::app
