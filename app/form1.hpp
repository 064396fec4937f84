#pragma once
// The updater's one window: what it knows of the attached dock, the update's progress and
// result, and the update options. The workflow itself is the core's update session, which the
// window owns and drives from its own thread; the update thread's reports reach the window
// through the session and are handled as the described window messages.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fitted_text.hpp"
#include "gauge.hpp"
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
#include "window_message.hpp"

class QSocketNotifier;

namespace velkor {
class Clock;
class DeviceMonitor;
class HidBackend;
}  // namespace velkor

namespace velkor::app {

class SignalPipe;
class SingleInstance;

// What the window uses that is not its own; everything is borrowed.
struct FormEnv {
    HidBackend* backend = nullptr;
    Clock* clock = nullptr;
    MessageBoxSink* boxes = nullptr;
    // The program file that carries the embedded image.
    std::string modulePath;
    // Where the single-instance lock lives (empty: the user's runtime folder).
    QString instanceFolder;
    // Registers for arrivals and removals once the start sequence has an image; null: none.
    std::function<std::unique_ptr<DeviceMonitor>()> makeMonitor;
    // OpenDialog1: the chosen file, or nothing when cancelled. Null: a QFileDialog.
    std::function<std::optional<QString>()> openDialog;
    // The application's Terminate. Null: quit the event loop.
    std::function<void()> terminate;
    // Runs an arrival's queries (work). Null: on a thread of their own, so that the window
    // repaints and answers while a slow or silent dock is read. Tests may run them in place.
    std::function<void(const std::function<void()>& work)> runArrival;
    // Each message line as it is shown (--record: a phase of the dock's recording); null: none.
    std::function<void(const std::string& line)> recordLine;
    // SIGINT, SIGTERM and SIGHUP end the window (EndRequested) instead of the process.
    bool endOnSignals = false;
};

// The texts that LoadMessageTexts fills.
struct MessageTexts {
    std::string DeviceNotFound, FailedToOpen, FailedToLoadUpdateData, UpdateFailed, UpdateCompleted,
        UpdateCompletedPowerCycle, FailedVersion, FailedMaxPower, PowerMismatch, Updating, Updated,
        StartReset, StopReset;
};

// Unit constants shown by the window.
inline constexpr const char* kNoUpdateNeededText =
    "No firmware update is needed and no action is performed due to firmware version is the "
    "same.";
inline constexpr const char* kTurnOffPdPowerText = "Turn off PD power";
inline constexpr const char* kWindowTitle = "Velkor updater";
inline constexpr const char* kApplicationTitle = "Velkor Updater";

class TForm1 : public QWidget {
    // The session's face: the window's own lines, and the update thread's reports handed to
    // the window's thread.
    class SessionFace final : public SessionOwner {
    public:
        explicit SessionFace(TForm1& form) : form_(form) {}
        void AppendMemo(const std::string& line) override;
        void StatusLine(const std::string& line) override;
        void Progress(const UpdateProgress& progress) override;
        std::int64_t Result(UpdateResult result) override;
        void ShowWarningBox(const std::string& text, const std::string& caption) override;
        std::string ApplicationTitle() const override { return kApplicationTitle; }
        bool StopRequested() const override { return form_.stopRequested_.load(); }

    private:
        TForm1& form_;
    };
    // Boxes asked for on any thread are shown by the window's thread, the caller waiting.
    class WindowThreadBoxes final : public MessageBoxSink {
    public:
        explicit WindowThreadBoxes(TForm1& form) : form_(form) {}
        void ShowMessageBox(const std::string& text, const std::string& caption,
                            BoxIcon icon) override;

    private:
        TForm1& form_;
    };

public:
    explicit TForm1(const FormEnv& env, QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The single-instance check's answer: false means quiet exit without showing the window.
    bool InstanceAllowed() const { return instanceAllowed_; }

    // --- Start sequence and dispatch
    void FormActivate();
    std::int64_t WndProc(const WindowMessage& message);

    // --- Presentation
    void LoadMessageTexts();
    void ResetStatus();
    void ShowUpdateCompleted();
    void ShowCurrentMaxPower();
    void ClearDeviceInfo();

    // --- Settings
    void LoadSettings();
    void SaveForcedUpdate(bool value);
    void SaveAutoUpdate(bool value);
    void SaveDelayUpdate(int value);
    void SaveForcePowerOff(bool value);

    // --- Device arrival and update start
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

    // Waits for the last update thread to be gone (not from inside its callbacks).
    void WaitForUpdateThread();
    // Between the start of an update thread and its final report.
    bool WorkerBusy() const { return session_.WorkerBusy(); }
    bool TerminateRequested() const { return terminateRequested_; }
    // The program is asked to end (a signal, the end of the session). With no update running
    // the window closes as its close does; with one, the update stops at its next safe point
    // (the controller's power back on) and the window closes once the thread has reported.
    void EndRequested();
    // Whether the running update was asked to stop; any thread.
    bool StopAsked() const { return stopRequested_.load(); }

    // --- Controls (public so that tests see what a person sees)
    QFrame* Panel1;
    TStaticText* StaticText4;
    TStaticText* sstPcb;
    TStaticText* StaticText3;
    TStaticText* sttOrgVersion;
    TStaticText* StaticText1;
    TStaticText* sttCurrentVersion;
    TStaticText* StaticText2;
    TStaticText* sttOrgMaxPower;
    TStaticText* StaticText6;
    TStaticText* sttCurrentMaxPower;
    QPushButton* btnManualUpdate;
    TGauge* Gauge1;
    QPlainTextEdit* Memo1;
    TStaticText* sttStatusBar;
    QFrame* Panel2;
    TCheckBox* ckbAutoUpdate;
    TStaticText* Label2;
    QComboBox* cmbAutoUpdate;
    TStaticText* lblSeconds;
    TCheckBox* ckbForcedUpdate;
    TCheckBox* ckbTurnOffTps6598xPower;
    TCheckBox* ckbOptionalFirmware;
    QPushButton* btnOptionalFirmware;
    QTimer* tmrStartUpdate;

    // --- Members, in the described order; the workflow's state is the session's
    Tps65982FirmwareMap EmbeddedImageMap{};  // as parsed, for display (all zero: no image)
    Tps65982FirmwareMap OptionalImageMap{};
    BinData EmbeddedImage;
    BinData OptionalImage;

private:
    FormEnv env_;
    CLogger logger_;
    WindowThreadBoxes boxes_{*this};
    SessionFace face_{*this};
    UpdateSession session_;
    // What an update may write: the images fit to be written, with their bytes.
    std::optional<UpdateImage> embeddedUpdateImage_;
    std::optional<UpdateImage> optionalUpdateImage_;
    std::vector<std::string> optionalImageProblems_{"no firmware image is loaded"};

public:
    MessageTexts Texts;
    std::string& DevicePath = session_.DevicePath;
    ControllerFigures& Figures = session_.Figures;
    std::string& CurrentVersionText = Figures.CurrentVersionText;
    TxSourceCapabilities& SourceCapabilities = Figures.SourceCapabilities;
    std::int32_t& CurrentMaxPower = Figures.CurrentMaxPower;
    FirmwareVersion& CurrentVersion = Figures.CurrentVersion;
    Tps65982FirmwareMap& DeviceFlashMap = Figures.DeviceFlashMap;
    std::uint8_t& PcbNumberId = session_.PcbNumberId;
    std::int32_t ExpectedMaxPower = 0;
    FirmwareVersion& ExpectedVersion = session_.ExpectedVersion;

    bool& DeviceAttached = session_.DeviceAttached;
    bool& UpdateRunning = session_.UpdateRunning;
    bool& ResetInProgress = session_.ResetInProgress;
    bool AutoReset = false;
    bool FastWrite = false;  // ours: VALUE/FastWrite, read with the other settings
    HidHandlePair& DeviceHandles = session_.DeviceHandles;

    // The memo's lines, for tests and the screenshots.
    QStringList MemoLines() const;
    CLogger& Logger() { return logger_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AppendMemo(const std::string& line);
    void ckbOptionalFirmwareToggled();
    // The countdown of an automatic start, shown in the status area.
    void ShowCountdown();
    void StopCountdown();
    // After an automatic reset: the dock is awaited for a bounded time, then read again.
    void CheckResetWait();
    // A dock plugged back while the thread finished was ignored: look for it once more.
    void LookAgainAfterTheThread();
    // An arrival; after a failed update the failure's lines and status stay in view and the
    // update is only offered, never started by itself (a dock that fails again would loop).
    void ArriveAt(const std::string& devicePath, bool afterFailure);
    // What follows an arrival's queries, on the window's thread: the lines, the decision.
    void FinishArrival(bool denied, bool afterFailure);
    // The dock's lock, from its arrival to the end of its handling (an update, a reset wait),
    // so that no other program talks to it meanwhile. False, with the warning in the message
    // list, when another program holds it: the dock is not ready until its next arrival.
    bool HoldDock(const std::string& devicePath);
    void ReleaseDock();
    // The button back for an offered update once an image fit to be written is chosen.
    void OfferAgainIfPossible();
    void BuildControls();
    void LayoutPanels();
    void OnDeviceChange(const WindowMessage& message);
    void OnUpdateResult(std::uintptr_t wparam, std::intptr_t lparam);
    // The options as the controls show them now.
    UpdateOptions CurrentOptions() const;
    void ComeForward();
    void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon);
    void RequestTerminate();
    // Runs a handler as the framework would: a refused settings write ends it with a box.
    bool RunHandler(const std::function<void()>& handler);
    LinkEnv Link();
    // Runs fn on the window's thread and waits for it (runs at once when already there).
    void OnWindowThread(const std::function<void()>& fn);
    void PumpMonitor();
    // false when the settings file is missing or cannot be opened (box shown, end requested).
    bool ConfigReachable();
    void SaveOne(IniStatus (*save)(const IniFile&, bool), bool value);

    std::unique_ptr<SingleInstance> instance_;
    bool instanceAllowed_ = false;
    bool activated_ = false;
    bool terminateRequested_ = false;
    bool terminatePending_ = false;  // asked for during an update; done after its report
    bool loadingSettings_ = false;
    bool settingsRefused_ = false;  // a write refused while the settings loaded
    bool offered_ = false;          // the decision offered an update for this dock
    bool repairOffered_ = false;    // the dock's controller boots nothing: Update repairs it
    // An arrival's queries are running: the session is theirs until FinishArrival.
    bool arriving_ = false;
    std::string arrivingPath_;
    bool removedWhileArriving_ = false;
    bool closeAfterArrival_ = false;
    bool destroying_ = false;
    std::thread arrivalThread_;
    std::optional<DockLock> dockLock_;  // held while this window talks to the dock
    DockKey lockedDock_;
    QTimer* tmrCountdown_ = nullptr;
    QTimer* tmrResetWait_ = nullptr;
    std::unique_ptr<DeviceMonitor> monitor_;
    QSocketNotifier* monitorNotifier_ = nullptr;
    SignalPipe* signals_ = nullptr;
    std::atomic<bool> stopRequested_{false};  // read by the update thread
    bool closeAfterThread_ = false;           // EndRequested during an update
};

}  // namespace velkor::app
