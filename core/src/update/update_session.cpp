#include "velkor/update/update_session.hpp"

#include "velkor/clock.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/update/thread_update_flash.hpp"

namespace velkor {

namespace {
constexpr const char* kStartFunction = "Update_TI65982_ExtraFlash_MX25L8006E";
constexpr const char* kResultFunction = "WndProc";
}  // namespace

UpdateSession::UpdateSession(const LinkEnv& env, SessionOwner& owner) : env_(env), owner_(owner) {}

UpdateSession::~UpdateSession() { WaitForUpdateThread(); }

bool UpdateSession::AcceptsArrival() const {
    // The last thread may still use the pair after a removal cleared UpdateRunning.
    return !DeviceAttached && !UpdateRunning && !workerBusy_;
}

bool UpdateSession::Arrive(const std::string& path) {
    DevicePath = path;
    DeviceAttached = true;
    ControllerSilent = false;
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
    HID opener(env_);
    HidHandlePair pair;
    if (!opener.OpenOverlapped(pair, DevicePath)) {
        opener.Close(pair);
        return false;
    }
    BridgeIo io;
    io.env = env_;
    io.write_handle = pair.second;
    io.read_handle = pair.first;
    Bridge bridge(io);
    std::uint8_t identity[12];
    const bool silent = bridge.Sillicon_EFM8UB2_HID_FW_VER() != 0 &&
                        !bridge.Sillicon_EFM8UB2_read_ti_hardware_device_id(identity);
    opener.Close(pair);
    if (silent)
        VELKOR_LOG_AS(*env_.logger, "DeviceArrived", "the bridge answers, the controller does not");
    return silent;
}

bool UpdateSession::ReadyToReadAgain() const {
    return finalResult_ == UpdateResult::Failed && UpdateRunning && DeviceAttached && !workerBusy_;
}

void UpdateSession::ForgetFailedUpdate() {
    UpdateRunning = false;
    DeviceAttached = false;
}

bool UpdateSession::EndResetIfPending() {
    if (!ResetInProgress)
        return false;
    ResetInProgress = false;
    owner_.AppendMemo(kTextStopReset);
    return true;
}

UpdateDecision UpdateSession::Decide(const UpdateOptions& options,
                                     std::string_view orgMaxPowerCaption,
                                     std::string_view currentMaxPowerCaption) {
    const UpdateDecision decision =
        DecideUpdate(options.forcedUpdate, orgMaxPowerCaption, currentMaxPowerCaption,
                     ExpectedVersion, Figures.CurrentVersion);
    if (const char* line = DecisionMemoLine(decision))
        owner_.AppendMemo(line);
    return decision;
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
    WaitForUpdateThread();
    workerBusy_ = true;
    finalResult_.reset();
    thread_ = ThreadUpdateFlash::Start(*request.image, options, DeviceHandles,
                                       Figures.DeviceFlashMap, worker_, env_);
    return Start::Started;
}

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
        if (!ResetInProgress)
            owner_.AppendMemo(kTextUpdated);
        UpdateRunning = false;
        workerBusy_ = false;
        finalResult_ = result;
        return ResultShown::Completed;
    }
    return ResultShown::Nothing;
}

bool UpdateSession::ResetOverdue() const {
    return ResetInProgress && !workerBusy_ &&
           env_.clock->now_ms() - resetAnnouncedMs_ > kResetReturnMs + kResetGraceMs;
}

void UpdateSession::GiveUpReset() {
    ResetInProgress = false;
    VELKOR_LOG_AS(*env_.logger, kResultFunction, "reset: the dock did not come back");
    owner_.AppendMemo(kTextResetNotBack);
}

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

}  // namespace velkor
