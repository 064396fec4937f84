#pragma once
// The window's behaviour without a toolkit: what each event does to the window's state, which
// lines, boxes and captions appear and in what order, what each control shows and whether it
// is enabled, the timers it wants and what goes to config.ini. Both windows (Qt and Win32)
// only draw, forward their events here and answer FormView.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velkor/image/bin_data.hpp"
#include "velkor/image/firmware_map.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/link/dock_lock.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/sinks.hpp"
#include "velkor/update/update_image.hpp"
#include "velkor/update/update_options.hpp"
#include "velkor/update/update_session.hpp"

namespace velkor {
class Clock;
class HidBackend;
}  // namespace velkor

namespace velkor::app {

inline constexpr const char* kTurnOffPdPowerText = "Turn off PD power";
inline constexpr const char* kApplicationTitle = "Velkor Updater";
inline constexpr const char* kWindowTitleText = "Velkor updater";

// The controls the behaviour sets, by the names the user sees.
enum class Control {
    btnManualUpdate,
    ckbAutoUpdate,
    cmbAutoUpdate,
    lblSeconds,
    ckbForcedUpdate,
    ckbTurnOffTps6598xPower,
    ckbOptionalFirmware,
    btnOptionalFirmware,
};

inline constexpr std::size_t kControlCount = 8;

// The texts the behaviour sets: the window's caption and the static texts.
enum class Caption {
    Window,
    sstPcb,
    sttOrgVersion,
    sttOrgMaxPower,
    sttCurrentVersion,
    sttCurrentMaxPower,
    sttStatusBar,
    lblSeconds,
    ckbTurnOffTps6598xPower,
};

inline constexpr std::size_t kCaptionCount = 9;

// The status area's colours: gray with black text, black with white, white with black.
enum class StatusLook { Idle, Failed, Completed };

// tmrStartUpdate, the countdown shown meanwhile, the wait for a reset dock.
enum class WindowTimer { StartUpdate, Countdown, ResetWait };

inline constexpr std::size_t kTimerCount = 3;

// Who a box belongs to: the window's own, or the link's and the update's (no owner, on top).
enum class BoxOwner { Window, None };

// What the behaviour asks of its window. Everything runs on the window's thread unless said.
class FormView {
public:
    virtual ~FormView() = default;

    virtual void SetCaption(Caption which, const std::string& text) = 0;
    virtual std::string CaptionOf(Caption which) const = 0;
    virtual void SetStatusLook(StatusLook look) = 0;
    // Memo1.
    virtual void AppendLine(const std::string& line) = 0;
    virtual void ClearLines() = 0;
    // Gauge1.
    virtual void SetGaugeMax(std::int64_t max) = 0;
    virtual void SetGaugeProgress(std::int64_t progress) = 0;
    virtual std::int64_t GaugeMax() const = 0;

    virtual void SetEnabled(Control which, bool enabled) = 0;
    virtual bool Enabled(Control which) const = 0;
    // Visible as set, whether or not the window is shown.
    virtual void SetVisible(Control which, bool visible) = 0;
    virtual bool Visible(Control which) const = 0;
    virtual bool Checked(Control which) const = 0;
    // As the program sets a check box: another state runs its click (the window forwards it
    // to FormLogic::Clicked as it does a person's click).
    virtual void SetChecked(Control which, bool checked) = 0;
    // Takes a click back: the box's former state, nothing run.
    virtual void TakeBackCheck(Control which) = 0;
    virtual int ItemIndex() const = 0;
    virtual void SetItemIndex(int index) = 0;
    virtual void Focus(Control which) = 0;
    // The settings' outer size, centred on the screen's work area.
    virtual void SetOuterSize(int width, int height) = 0;

    // A repeating timer; its ticks come back as FormLogic::TimerFired.
    virtual void StartTimer(WindowTimer which, int ms) = 0;
    virtual void StopTimer(WindowTimer which) = 0;
    // What is left of a running timer's interval.
    virtual int RemainingMs(WindowTimer which) const = 0;

    virtual void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxOwner owner) = 0;
    // Closes a box of the window's own with this text that is still open (answered OK).
    virtual void WithdrawBox(const std::string& text) = 0;
    // OpenDialog1: the chosen file, or nothing when cancelled. The working folder stays.
    virtual std::optional<std::string> AskForFile() = 0;

    // Lower case as the system folds a device name.
    virtual std::string Lowered(const std::string& text) const = 0;
    // Lines that say how to get access to a dock this user may not open (none: no advice).
    virtual std::vector<std::string> PermissionHint(const std::string& devicePath) const = 0;
    // Arrivals and removals are reported from now on.
    virtual void StartWatching() = 0;

    // Any thread: whether this is the window's thread; fn run there, the caller waiting; fn
    // run there later.
    virtual bool OnWindowThread() const = 0;
    virtual void RunOnWindowThread(const std::function<void()>& fn) = 0;
    virtual void PostToWindowThread(std::function<void()> fn) = 0;
    // Starts a thread as the window wants its threads born (signals kept off them).
    virtual void StartThread(const std::function<void()>& start) { start(); }

    // The window closes as its close button closes it; the application ends.
    virtual void Close() = 0;
    virtual void Terminate() = 0;
};

// The texts that LoadMessageTexts fills.
struct MessageTexts {
    std::string DeviceNotFound, FailedToOpen, FailedToLoadUpdateData, UpdateFailed, UpdateCompleted,
        UpdateCompletedPowerCycle, FailedVersion, FailedMaxPower, PowerMismatch, Updating, Updated,
        StartReset, StopReset;
};

struct LogicEnv {
    HidBackend* backend = nullptr;
    Clock* clock = nullptr;
    // The program file that carries the embedded image.
    std::string modulePath;
    // Runs an arrival's queries (work). Null: on a thread of their own. Tests run them in place.
    std::function<void(const std::function<void()>& work)> runArrival;
    // Each message line as it is shown; null: none.
    std::function<void(const std::string& line)> recordLine;
};

class FormLogic {
    class SessionFace final : public SessionOwner {
    public:
        explicit SessionFace(FormLogic& logic) : logic_(logic) {}
        void AppendMemo(const std::string& line) override;
        void StatusLine(const std::string& line) override;
        void Progress(const UpdateProgress& progress) override;
        std::int64_t Result(UpdateResult result) override;
        void ShowWarningBox(const std::string& text, const std::string& caption) override;
        std::string ApplicationTitle() const override { return kApplicationTitle; }
        bool StopRequested() const override { return logic_.stopRequested_.load(); }

    private:
        FormLogic& logic_;
    };
    class WindowThreadBoxes final : public MessageBoxSink {
    public:
        explicit WindowThreadBoxes(FormLogic& logic) : logic_(logic) {}
        void ShowMessageBox(const std::string& text, const std::string& caption,
                            BoxIcon icon) override;

    private:
        FormLogic& logic_;
    };

public:
    FormLogic(const LogicEnv& env, FormView& view);
    ~FormLogic();
    FormLogic(const FormLogic&) = delete;
    FormLogic& operator=(const FormLogic&) = delete;

    // --- Events from the window
    void FormActivate();
    // WM_DEVICECHANGE for a device interface.
    void DeviceChange(bool arrival, const std::string& devicePath);
    // WM_USER+2 (the reset announcement or the result); answers 0.
    std::int64_t UpdateResultMessage(std::uint32_t wparam, std::int64_t lparam);
    // WM_USER+3 with the bytes written of the region being written.
    void RegionProgress(std::int64_t done);
    // A person's click, or a check box the program set to another state.
    void Clicked(Control which);
    // A selection the user made in cmbAutoUpdate.
    void DelaySelected();
    void TimerFired(WindowTimer which);
    // The close button: whether the window may close now.
    bool CloseQuery();
    // The program is asked to end (a signal): at once, or once the running update has stopped.
    void EndRequested();
    // The session ends (Windows): the update stops at its next safe point; called off.
    void StopUpdate(bool stop) { stopRequested_ = stop; }
    // The window goes: an arrival's queries are let finish (while they run, Arriving()), then
    // the threads end and the handles close.
    void BeginDestroy() { destroying_ = true; }
    bool Arriving() const { return arriving_; }
    void Destroy();

    // --- The described routines
    void LoadMessageTexts();
    void ResetStatus();
    void ShowUpdateCompleted();
    void ShowCurrentMaxPower();
    void ClearDeviceInfo();
    void LoadSettings();
    void SaveForcedUpdate(bool value);
    void SaveAutoUpdate(bool value);
    void SaveDelayUpdate(int value);
    void SaveForcePowerOff(bool value);
    void FindConnectedDevice();
    void DeviceArrived(const std::string& devicePath);
    bool Update_TI65982_ExtraFlash_MX25L8006E();
    void tmrStartUpdateTimer();
    void btnManualUpdateClick();
    void ckbAutoUpdateClick();
    void cmbAutoUpdateSelect();
    void ckbForcedUpdateClick();
    void ckbTurnOffTps6598xPowerClick();
    void btnOptionalFirmwareClick();

    void WaitForUpdateThread() { session_.WaitForUpdateThread(); }
    bool WorkerBusy() const { return session_.WorkerBusy(); }
    bool StopAsked() const { return stopRequested_.load(); }
    bool TerminateRequested() const { return terminateRequested_; }
    CLogger& Logger() { return logger_; }
    void Log(const char* where, const std::string& entry);
    // Shows a box of the window's own.
    void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon);

    // --- Members, in the described order; the workflow's state is the session's
    Tps65982FirmwareMap EmbeddedImageMap{};
    Tps65982FirmwareMap OptionalImageMap{};
    BinData EmbeddedImage;
    BinData OptionalImage;

private:
    LogicEnv env_;
    FormView& view_;
    CLogger logger_;
    WindowThreadBoxes boxes_{*this};
    SessionFace face_{*this};
    UpdateSession session_;
    std::optional<UpdateImage> embeddedUpdateImage_;
    std::optional<UpdateImage> optionalUpdateImage_;
    std::vector<std::string> optionalImageProblems_{"no firmware image is loaded"};

public:
    MessageTexts Texts;
    std::string& DevicePath = session_.DevicePath;
    ControllerFigures& Figures = session_.Figures;
    std::string& CurrentVersionText = Figures.CurrentVersionText;
    std::int32_t& CurrentMaxPower = Figures.CurrentMaxPower;
    std::uint8_t& PcbNumberId = session_.PcbNumberId;
    std::int32_t ExpectedMaxPower = 0;
    FirmwareVersion& ExpectedVersion = session_.ExpectedVersion;
    bool& DeviceAttached = session_.DeviceAttached;
    bool& UpdateRunning = session_.UpdateRunning;
    bool& ResetInProgress = session_.ResetInProgress;
    bool AutoReset = false;
    bool FastWrite = false;  // ours: VALUE/FastWrite, read with the other settings
    bool Pipeline = false;   // ours: VALUE/Pipeline, two requests in flight (off)
    HidHandlePair& DeviceHandles = session_.DeviceHandles;

private:
    void AppendMemo(const std::string& line);
    void ckbOptionalFirmwareToggled();
    void ShowCountdown();
    void StopCountdown();
    void StartTimer(WindowTimer which, int ms);
    void StopTimer(WindowTimer which);
    void CheckResetWait();
    void LookAgainAfterTheThread();
    void DockRemoved(const std::string& devicePath);
    void ArriveAt(const std::string& devicePath, bool afterFailure);
    void FinishArrival(bool denied, bool afterFailure);
    bool HoldDock(const std::string& devicePath);
    void ReleaseDock();
    void OfferAgainIfPossible();
    void AfterResult();
    UpdateOptions CurrentOptions() const;
    void RequestTerminate();
    bool RunHandler(const std::function<void()>& handler);
    LinkEnv Link();
    bool ConfigReachable();
    void SaveOne(IniStatus (*save)(const IniFile&, bool), bool value);
    void SaveNumber(IniStatus (*save)(const IniFile&, int), int value);
    void ShowSecondsCaption();

    std::string configPath_;
    bool activated_ = false;
    bool failureShown_ = false;  // "Update Failed!" is shown for the dock in view
    bool busyBoxOpen_ = false;   // "An update is running..." waits for its OK
    bool terminateRequested_ = false;
    bool terminatePending_ = false;  // asked for during an update; done after its report
    bool loadingSettings_ = false;
    bool settingsRefused_ = false;  // a write refused while the settings loaded
    bool offered_ = false;          // the decision offered an update for this dock
    bool repairOffered_ = false;    // the dock's controller boots nothing: Update repairs it
    bool arriving_ = false;         // an arrival's queries own the session until FinishArrival
    std::string arrivingPath_;
    bool removedWhileArriving_ = false;
    bool closeAfterArrival_ = false;
    bool closeAfterThread_ = false;
    bool destroying_ = false;
    std::thread arrivalThread_;
    std::optional<DockLock> dockLock_;  // held while this window talks to the dock
    DockKey lockedDock_;
    bool startTimerActive_ = false;
    bool countdownActive_ = false;
    bool resetWaitActive_ = false;
    int startTimerMs_ = 0;
    std::atomic<bool> stopRequested_{false};  // read by the update thread
};

}  // namespace velkor::app
