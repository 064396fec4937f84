#include "velkor/update/update_session.hpp"

#include <cstdio>

#include "velkor/build_config.hpp"
#include "velkor/clock.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/update/thread_update_flash.hpp"

namespace velkor {

namespace {
constexpr const char* kStartFunction = "Update_TI65982_ExtraFlash_MX25L8006E";
constexpr const char* kResultFunction = "WndProc";

std::string Hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}
}  // namespace

UpdateSession::UpdateSession(const LinkEnv& env, SessionOwner& owner) : env_(env), owner_(owner) {}

// The thread is detached and calls back through worker_, a member, so the session must not go
// before the thread has ended.
UpdateSession::~UpdateSession() { WaitForUpdateThread(); }

bool UpdateSession::AcceptsArrival() const {
    // The last thread may still use the pair after a removal cleared UpdateRunning.
    return !DeviceAttached && !UpdateRunning && !workerBusy_;
}

// Returns whether opening the dock was denied. A denied open says nothing about the controller, so
// the silence probe runs only when both queries failed for another reason. The first error is
// saved because the second query can replace it.
bool UpdateSession::Arrive(const std::string& path) {
    DevicePath = path;
    DeviceAttached = true;
    ControllerSilent = false;
    // Nothing of the previous dock stays: a query that fails leaves its field empty.
    Figures = ControllerFigures{};
    flashState_.reset();
    flashUnreadable_ = false;
    flashStateShown_ = false;
    ControllerQueries queries(env_, owner_, Figures, DeviceHandles, DevicePath);
    const bool power = queries.ReadMaxPowerWithRetries();
    bool denied = queries.LastOpenError() == OpenError::PermissionDenied;
    const bool version = queries.QueryControllerFirmware();
    denied = denied || queries.LastOpenError() == OpenError::PermissionDenied;
    if (!power && !version && !denied)
        ControllerSilent = ProbeSilentController();
    return denied;
}

bool UpdateSession::ProbeSilentController() {
    // The queries have said in their boxes that the dock does not open; the probe says it
    // again in none.
    class NoBoxes final : public MessageBoxSink {
    public:
        void ShowMessageBox(const std::string&, const std::string&, BoxIcon) override {}
    } noBoxes;
    LinkEnv quiet = env_;
    quiet.boxes = &noBoxes;
    bool silent = false;
    {
        OpenedBridge link(quiet, DevicePath);
        if (!link.IsOpen())
            return false;
        std::uint8_t identity[12];
        silent = link.bridge().Sillicon_EFM8UB2_HID_FW_VER() != 0 &&
                 !link.bridge().Sillicon_EFM8UB2_read_ti_hardware_device_id(identity);
    }
    if (silent)
        VELKOR_LOG_AS(*env_.logger, "DeviceArrived", "the bridge answers, the controller does not");
    return silent;
}

// True after a failed update whose dock is still there: ApplyResult leaves UpdateRunning set on
// failure, and a removal clears it.
bool UpdateSession::ReadyToReadAgain() const {
    return finalResult_ == UpdateResult::Failed && UpdateRunning && DeviceAttached && !workerBusy_;
}

// Clears the two flags that keep AcceptsArrival false, so the same dock can arrive again.
void UpdateSession::ForgetFailedUpdate() {
    UpdateRunning = false;
    DeviceAttached = false;
}

// A reset whose dock is not known (no update of this session started it) ends with any dock.
bool UpdateSession::AwaitsAnotherDock(const std::string& path) const {
    // Keys are compared, not paths, because a dock may come back from its reset under a different
    // path.
    return ResetInProgress && !writtenDock_.value.empty() &&
           KeyOfPath(path, env_.backend->Enumerate()) != writtenDock_;
}

// With no known dock, the empty argument excludes no real path, so the first matching dock will
// do. Otherwise only the written dock counts.
std::string UpdateSession::ResetDockPath() const {
    if (!ResetInProgress)
        return {};
    if (writtenDock_.value.empty())
        return AnotherDockThan({});
    return FindDock(env_.backend->Enumerate(), writtenDock_);
}

std::string UpdateSession::AnotherDockThan(const std::string& gone) const {
    for (const HidDeviceInfo& info : env_.backend->Enumerate())
        if (info.path != gone && info.path.size() < kDevicePathCapacity &&
            info.path.find(kMatchText) != std::string::npos)
            return info.path;
    return {};
}

bool UpdateSession::EndResetIfPending() {
    if (!ResetInProgress)
        return false;
    ResetInProgress = false;
    owner_.AppendMemo(kTextStopReset);
    return true;
}

// Equal versions alone do not settle it: a NotNeeded is checked against the flash and may become
// Offered, or FlashUnchecked when the flash cannot be read.
UpdateDecision UpdateSession::Decide(const UpdateOptions& options,
                                     std::string_view orgMaxPowerCaption,
                                     std::string_view currentMaxPowerCaption) {
    UpdateDecision decision =
        DecideUpdate(options.forcedUpdate, orgMaxPowerCaption, currentMaxPowerCaption,
                     ExpectedVersion, Figures.CurrentVersion);
    if (decision == UpdateDecision::NotNeeded)
        decision = CheckCurrentDock();
    if (const char* line = DecisionMemoLine(decision))
        owner_.AppendMemo(line);
    return decision;
}

// Makes the same test as Decide, so the slow flash read happens beforehand and only when Decide
// would need it; Decide then finds the stored state.
void UpdateSession::PrepareDecision(const UpdateOptions& options,
                                    std::string_view orgMaxPowerCaption,
                                    std::string_view currentMaxPowerCaption) {
    if (DecideUpdate(options.forcedUpdate, orgMaxPowerCaption, currentMaxPowerCaption,
                     ExpectedVersion, Figures.CurrentVersion) == UpdateDecision::NotNeeded)
        ReadFlashState();
}

// Reads at most once per arrival: success and failure are both remembered until Arrive clears
// them, so an unreadable flash is not tried again on every decision.
void UpdateSession::ReadFlashState() {
    if (flashState_ || flashUnreadable_)
        return;
    DockFlashState state;
    std::uint32_t failedAt = 0;
    bool read = false;
    {
        OpenedBridge link(env_, DevicePath);
        read = link.IsOpen() && CheckDockFlash(link.bridge(), ImageMap, state, {}, &failedAt);
    }
    if (!read) {
        flashUnreadable_ = true;
        VELKOR_LOG_AS(*env_.logger, "DeviceArrived",
                      "the flash could not be read to check it (at " + Hex8(failedAt) + ")");
        return;
    }
    flashState_ = state;
    if (!state.Sound())
        VELKOR_LOG_AS(*env_.logger, "DeviceArrived", "equal versions over " + state.Problems());
}

UpdateDecision UpdateSession::CheckCurrentDock() {
    ReadFlashState();
    if (!flashState_)
        return UpdateDecision::FlashUnchecked;
    if (flashState_->Sound())
        return UpdateDecision::NotNeeded;
    // Named once per arrival; the update that mends it is offered.
    if (!flashStateShown_) {
        flashStateShown_ = true;
        // Region 0 is tested first, so its text wins when neither region starts. The last text is
        // for two regions that start over a flash that is still not sound.
        const DockRegion* regions = flashState_->layout.regions.data();
        owner_.AppendMemo(!regions[0].Starts()   ? kTextBackupRunning
                          : !regions[1].Starts() ? kTextBackupDamaged
                                                 : kTextFlashNotImage);
    }
    return UpdateDecision::Offered;
}

UpdateSession::Start UpdateSession::StartUpdate(const StartRequest& request) {
    const UpdateOptions& options = request.options;
    // Refused before the dock is touched.
    if (request.image == nullptr) {
        owner_.AppendMemo(kTextNoValidImage);
        for (const std::string& p : request.problems) {
            owner_.AppendMemo("WARNING: " + p);
            VELKOR_LOG_AS(*env_.logger, kStartFunction, p);
        }
        return Start::NoImage;
    }
    // A repair was chosen by its caller: a controller that boots nothing has no figures to
    // decide on.
    if (!options.repair && Decide(options, request.orgMaxPowerCaption,
                                  request.currentMaxPowerCaption) != UpdateDecision::Offered)
        return Start::NotAllowed;
    UpdateRunning = true;
    HID opener(env_);
    const bool opened = opener.OpenOverlapped(DeviceHandles, DevicePath);
    lastOpenError_ = opener.LastOpenError();
    if (!opened) {
        UpdateRunning = false;
        VELKOR_LOG_AS(*env_.logger, kStartFunction, kLogOpenFailed);
        owner_.AppendMemo(kTextFailedToOpen);
        return Start::OpenFailed;
    }
    owner_.AppendMemo(kTextUpdating);
    // The previous thread has sent its final report; let it finish before the next one.
    writtenDock_ = KeyOfPath(DevicePath, env_.backend->Enumerate());
    WaitForUpdateThread();
    // Both fields are set before the thread starts, since its result may come at once and a later
    // assignment would overwrite what ApplyResult stored.
    workerBusy_ = true;
    finalResult_.reset();
    thread_ = ThreadUpdateFlash::Start(*request.image, options, DeviceHandles,
                                       Figures.DeviceFlashMap, worker_, env_);
    return Start::Started;
}

// ResetBegins is an interim message, so the handles stay open and workerBusy_ stays set. Failed
// and Succeeded are final: the handles close and the thread counts as done.
ResultShown UpdateSession::ApplyResult(UpdateResult result) {
    switch (result) {
    case UpdateResult::ResetBegins:
        ResetInProgress = true;
        resetAnnouncedMs_ = env_.clock->now_ms();
        owner_.AppendMemo(kTextUpdated);
        owner_.AppendMemo(kTextStartReset);
        return ResultShown::Nothing;
    case UpdateResult::Failed:
        // UpdateRunning stays set: the next removal says the device is gone.
        VELKOR_LOG_AS(*env_.logger, kResultFunction, kLogUpdateFailed);
        CloseHandles();
        workerBusy_ = false;
        finalResult_ = result;
        return ResultShown::Failed;
    case UpdateResult::Succeeded:
        VELKOR_LOG_AS(*env_.logger, kResultFunction, kLogUpdateCompleted);
        // After an automatic reset the pair is closed too: the thread uses it no more.
        CloseHandles();
        // ResetBegins has already shown this line when a reset is pending.
        if (!ResetInProgress)
            owner_.AppendMemo(kTextUpdated);
        UpdateRunning = false;
        workerBusy_ = false;
        finalResult_ = result;
        return ResultShown::Completed;
    }
    return ResultShown::Nothing;
}

// Time runs from the announcement, but nothing is overdue while the thread is busy. The limit
// itself still passes: with 10000 ms in total, 10001 is the first overdue value.
bool UpdateSession::ResetOverdue() const {
    return ResetInProgress && !workerBusy_ &&
           env_.clock->now_ms() - resetAnnouncedMs_ > kResetReturnMs + kResetGraceMs;
}

void UpdateSession::GiveUpReset() {
    ResetInProgress = false;
    VELKOR_LOG_AS(*env_.logger, kResultFunction, "reset: the dock did not come back");
    owner_.AppendMemo(kTextResetNotBack);
}

// Returns true if the removal ended a running update or one that had failed. workerBusy_ is left
// alone, as only the thread's final result clears it.
bool UpdateSession::Removed() {
    Figures.CurrentMaxPower = 0;
    Figures.CurrentVersion = FirmwareVersion{};
    Figures.SourceCapabilities = TxSourceCapabilities{};
    if (!UpdateRunning)
        return false;
    owner_.AppendMemo(kTextDeviceNotFound);
    UpdateRunning = false;
    return true;
}

// Before the first update the future is not valid and there is nothing to wait for. wait, unlike
// get, does not rethrow an exception from the thread.
void UpdateSession::WaitForUpdateThread() {
    if (thread_.valid())
        thread_.wait();
}

void UpdateSession::CloseHandles() { HID(env_).Close(DeviceHandles); }

// ------------------------------------------------------------------ the update thread's calls

void UpdateSession::Worker::StatusToMemo(const std::string& line) {
    session_.owner_.StatusLine(line);
}

void UpdateSession::Worker::PostProgress(const UpdateProgress& progress) {
    session_.owner_.Progress(progress);
}

// Runs on the update thread. A code without a result gives 0, which Execute takes as accepted; for
// ResetBegins, the owner's nonzero answer stops the reset.
std::int64_t UpdateSession::Worker::SendUpdateMessage(std::uint32_t wparam, std::int64_t lparam) {
    const std::optional<UpdateResult> result = UpdateResultOfMessage(wparam, lparam);
    return result ? session_.owner_.Result(*result) : 0;
}

void UpdateSession::Worker::ShowWarningBox(const std::string& text, const std::string& caption) {
    session_.owner_.ShowWarningBox(text, caption);
}

std::string UpdateSession::Worker::ApplicationTitle() const {
    return session_.owner_.ApplicationTitle();
}

CLogger& UpdateSession::Worker::Logger() { return *session_.env_.logger; }

std::uint8_t UpdateSession::Worker::PcbNumberId() const { return session_.PcbNumberId; }

bool UpdateSession::Worker::StopRequested() const { return session_.owner_.StopRequested(); }

}  // namespace velkor
