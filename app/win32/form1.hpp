#pragma once
// The updater's one window as a plain Win32 window: what it knows of the attached dock, the
// update's progress and result, and the update options. The workflow is the core's update
// session, driven from the window's thread; the update thread's reports reach that thread as
// window messages: status lines and boxes sent (the worker waits), WM_USER+2 sent, WM_USER+3
// posted.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controls.hpp"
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

class VirtualDockWatcher;

// What the window uses that is not its own; everything is borrowed.
struct FormEnv {
    HidBackend* backend = nullptr;
    Clock* clock = nullptr;
    // Null: message boxes owned by the window.
    MessageBoxSink* boxes = nullptr;
    // The program file that carries the embedded image.
    std::string modulePath;
    // The single-instance mutex's name (empty: the fixed window title).
    std::wstring instanceName;
    // The simulator's folder whose virtual docks are watched as well (none: real docks only).
    std::optional<std::string> simulatorFolder;
    // OpenDialog1: the chosen file, or nothing when cancelled. Null: GetOpenFileNameW.
    std::function<std::optional<std::string>()> openDialog;
    // The application's Terminate. Null: the window is destroyed and the message loop ends.
    std::function<void()> terminate;
    // Runs an arrival's queries (work). Null: on a thread of their own, so that the window
    // repaints and answers while a slow or silent dock is read. Tests may run them in place.
    std::function<void(const std::function<void()>& work)> runArrival;
    // Each message line as it is shown (--record: a phase of the dock's recording); null: none.
    std::function<void(const std::string& line)> recordLine;
};

// The texts that LoadMessageTexts fills.
struct MessageTexts {
    std::string DeviceNotFound, FailedToOpen, FailedToLoadUpdateData, UpdateFailed, UpdateCompleted,
        UpdateCompletedPowerCycle, FailedVersion, FailedMaxPower, PowerMismatch, Updating, Updated,
        StartReset, StopReset;
};

inline constexpr const char* kTurnOffPdPowerText = "Turn off PD power";
inline constexpr const wchar_t kWindowTitle[] = L"Velkor updater";
inline constexpr const wchar_t kWindowClass[] = L"TForm1";
inline constexpr const char* kApplicationTitle = "Velkor Updater";

// Private messages of the window (WM_APP range).
inline constexpr UINT kMsgRunOnWindowThread = WM_APP + 1;  // lParam: std::function<void()>*
inline constexpr UINT kMsgGaugeRange = WM_APP + 2;         // lParam: the gauge's MaxValue
inline constexpr UINT kMsgAfterResult = WM_APP + 3;        // the worker has been let go
inline constexpr UINT kMsgVirtualDocks = WM_APP + 4;       // the watcher has news
inline constexpr UINT kMsgActivateOnce = WM_APP + 5;       // first showing without activation
inline constexpr UINT kMsgArrivalRead = WM_APP + 6;  // wParam: denied, lParam: after a failure
// The window's timers: the delayed start, the countdown shown meanwhile, the wait for a reset
// dock.
enum : UINT_PTR { kTimerStartUpdate = 1, kTimerCountdown, kTimerResetWait };
inline constexpr UINT kCountdownTickMs = 200;
// WM_USER+3's wParam for the bytes written of the region being written.
inline constexpr WPARAM kProgressOfRange = 1;

class TForm1 {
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
    class WindowThreadBoxes final : public MessageBoxSink {
    public:
        explicit WindowThreadBoxes(TForm1& form) : form_(form) {}
        void ShowMessageBox(const std::string& text, const std::string& caption,
                            BoxIcon icon) override;

    private:
        TForm1& form_;
    };

public:
    explicit TForm1(const FormEnv& env);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const { return hwnd_; }
    // The single-instance check's answer: false means quiet exit without showing the window.
    bool InstanceAllowed() const { return instanceAllowed_; }

    // --- Start sequence and dispatch
    void FormActivate();
    // The window procedure: what the described window looks at, then the ordinary handling.
    LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam);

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

    void WaitForUpdateThread();
    bool WorkerBusy() const { return session_.WorkerBusy(); }
    // Whether the running update was asked to stop (the session is ending); any thread.
    bool StopAsked() const { return stopRequested_.load(); }

    // --- Controls (public so that tests see what a person sees)
    HWND Panel1 = nullptr;
    std::unique_ptr<TStaticText> StaticText4, sstPcb, StaticText3, sttOrgVersion, StaticText1,
        sttCurrentVersion, StaticText2, sttOrgMaxPower, StaticText6, sttCurrentMaxPower;
    HWND btnManualUpdate = nullptr;
    std::unique_ptr<TGauge> Gauge1;
    HWND Memo1 = nullptr;
    std::unique_ptr<TStaticText> sttStatusBar;
    HWND Panel2 = nullptr;
    std::unique_ptr<TCheckBox> ckbAutoUpdate;
    std::unique_ptr<TStaticText> Label2;
    HWND cmbAutoUpdate = nullptr;
    std::unique_ptr<TStaticText> lblSeconds;
    std::unique_ptr<TCheckBox> ckbForcedUpdate, ckbTurnOffTps6598xPower, ckbOptionalFirmware;
    HWND btnOptionalFirmware = nullptr;

    // Check boxes and the combo box as the program sets them: a check box set to another
    // state runs its click handler, as the described framework does; a combo box's selection
    // runs nothing.
    static bool Checked(const TCheckBox& box);
    void SetChecked(TCheckBox& box, bool checked);
    int ItemIndex() const;
    void SetItemIndex(int index);

    // --- Members; the workflow's state is the session's
    Tps65982FirmwareMap EmbeddedImageMap{};
    Tps65982FirmwareMap OptionalImageMap{};
    BinData EmbeddedImage;
    BinData OptionalImage;

private:
    FormEnv env_;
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

    // The memo's lines.
    std::vector<std::string> MemoLines() const;
    // Whether a registration for HID interface arrivals and removals is held.
    bool NotificationsRegistered() const { return notification_ != nullptr; }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void BuildControls();
    void AppendMemo(const std::string& line);
    void ShowCountdown();
    void StopCountdown();
    void StartTimer(UINT_PTR id, UINT ms);
    void StopTimer(UINT_PTR id);
    void CheckResetWait();
    void LookAgainAfterTheThread();
    // What follows an arrival's queries, on the window's thread: the lines, the decision.
    // The removal of the dock shown (nothing when none is attached).
    void DockRemoved();
    void FinishArrival(bool denied, bool afterFailure);
    void ArriveAt(const std::string& devicePath, bool afterFailure);
    // The dock's lock, from its arrival to the end of its handling (an update, a reset wait),
    // so that no other program talks to it meanwhile. False, with the warning in the message
    // list, when another program holds it: the dock is not ready until its next arrival.
    bool HoldDock(const std::string& devicePath);
    void ReleaseDock();
    void OfferAgainIfPossible();
    void ckbOptionalFirmwareToggled();
    void OnCommand(int id, int code);
    void OnDeviceChange(WPARAM wparam, LPARAM lparam);
    void OnUpdateResult(WPARAM wparam, LPARAM lparam);
    void AfterResult();
    // The session ends: the update stops at its next safe point, and the window waits for the
    // thread's report at most ms, handling the thread's sent messages meanwhile.
    void OnQueryEndSession();
    void OnEndSession(bool ending);
    void WaitForThreadReport(ULONGLONG ms);
    void OnClose();
    UpdateOptions CurrentOptions() const;
    // Owned boxes are the window's own; the link's and the update's come without an owner and
    // on top of every window, as a box shown from the worker would.
    enum class BoxOwner { Window, None };
    void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                 BoxOwner owner = BoxOwner::Window);
    void RequestTerminate();
    bool RunHandler(const std::function<void()>& handler);
    LinkEnv Link();
    void OnWindowThread(const std::function<void()>& fn);
    void DeliverVirtualDocks();
    bool ConfigReachable();
    void SaveOne(IniStatus (*save)(const IniFile&, bool), bool value);
    std::optional<std::string> AskForFile();

    HWND hwnd_ = nullptr;
    DWORD windowThread_ = 0;
    HFONT buttonFont_ = nullptr;
    HFONT memoFont_ = nullptr;
    HFONT comboFont_ = nullptr;
    HBRUSH faceBrush_ = nullptr;
    HBRUSH whiteBrush_ = nullptr;
    HANDLE instanceMutex_ = nullptr;
    HDEVNOTIFY notification_ = nullptr;
    std::unique_ptr<VirtualDockWatcher> watcher_;
    bool instanceAllowed_ = false;
    bool activated_ = false;
    bool terminatePending_ = false;
    std::atomic<bool> stopRequested_{false};  // read by the update thread
    bool loadingSettings_ = false;
    bool settingsRefused_ = false;
    bool offered_ = false;
    bool repairOffered_ = false;
    // An arrival's queries are running: the session is theirs until FinishArrival.
    bool arriving_ = false;
    std::string arrivingPath_;
    bool removedWhileArriving_ = false;
    bool closeAfterArrival_ = false;
    bool destroying_ = false;
    std::thread arrivalThread_;
    std::optional<DockLock> dockLock_;  // held while this window talks to the dock
    DockKey lockedDock_;
    bool startTimerActive_ = false;
    bool countdownActive_ = false;
    bool resetWaitActive_ = false;
    UINT startTimerMs_ = 0;
    ULONGLONG startTimerSince_ = 0;
};

// The described single-instance check: true when this instance may run. A second start brings
// the first one's window forward (restored when minimised, else raised into the topmost band)
// and says false; "Create mutex failed!" in a STOP box when the mutex cannot be made.
// *mutex: the handle the first instance keeps.
bool CheckSingleInstance(HWND applicationWindow, const wchar_t* className, const wchar_t* name,
                         HANDLE* mutex, MessageBoxSink* boxes);

}  // namespace velkor::app
