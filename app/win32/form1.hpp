#pragma once
// The updater's one window as a plain Win32 window. Its behaviour is the window's logic
// (form_logic.hpp), driven from the window's thread; the update thread's hand-overs reach that
// thread as window messages: lines, boxes and the result sent (the worker waits), progress
// posted.
#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls.hpp"
#include "form_logic.hpp"
#include "owned_boxes.hpp"

namespace velkor::app {

class VirtualDockWatcher;

// What the window uses that is not its own; everything is borrowed.
struct FormEnv {
    HidBackend* backend = nullptr;
    Clock* clock = nullptr;
    // Every box, with its owner (the window, or null for none). Null: shown by Windows.
    OwnedBoxSink<HWND>* boxes = nullptr;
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

inline constexpr const wchar_t kWindowClass[] = L"TForm1";

// Private messages of the window (WM_APP range).
inline constexpr UINT kMsgRunOnWindowThread = WM_APP + 1;  // lParam: std::function<void()>*
inline constexpr UINT kMsgRunPosted = WM_APP + 2;          // lParam: a new std::function<void()>
inline constexpr UINT kMsgVirtualDocks = WM_APP + 4;       // the watcher has news
inline constexpr UINT kMsgActivateOnce = WM_APP + 5;       // first showing without activation
// The window's timers: the delayed start, the countdown shown meanwhile, the wait for a reset
// dock.
enum : UINT_PTR { kTimerStartUpdate = 1, kTimerCountdown, kTimerResetWait };
// WM_USER+3's wParam for the bytes written of the region being written.
inline constexpr WPARAM kProgressOfRange = 1;

// The window draws, forwards its events to the window's logic and answers its questions.
class TForm1 : private FormView {
public:
    explicit TForm1(const FormEnv& env);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const { return hwnd_; }
    // The single-instance check's answer: false means quiet exit without showing the window.
    bool InstanceAllowed() const { return instanceAllowed_; }

    // --- Start sequence and dispatch
    void FormActivate();
    // The window procedure: what the described window looks at, then the ordinary handling.
    LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam);

    // --- The described routines, run by the logic
    void btnManualUpdateClick() { logic_.btnManualUpdateClick(); }
    void btnOptionalFirmwareClick() { logic_.btnOptionalFirmwareClick(); }
    void WaitForUpdateThread() { logic_.WaitForUpdateThread(); }
    bool WorkerBusy() const { return logic_.WorkerBusy(); }
    // Whether the running update was asked to stop (the session is ending); any thread.
    bool StopAsked() const { return logic_.StopAsked(); }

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
    int ItemIndex() const override;
    void SetItemIndex(int index) override;

private:
    FormEnv env_;
    FormLogic logic_;

public:
    // The window's state, as the logic keeps it.
    MessageTexts& Texts = logic_.Texts;
    std::string& DevicePath = logic_.DevicePath;
    bool& DeviceAttached = logic_.DeviceAttached;
    bool& UpdateRunning = logic_.UpdateRunning;
    bool& ResetInProgress = logic_.ResetInProgress;
    HidHandlePair& DeviceHandles = logic_.DeviceHandles;

    // The memo's lines.
    std::vector<std::string> MemoLines() const;
    // Whether a registration for HID interface arrivals and removals is held.
    bool NotificationsRegistered() const { return notification_ != nullptr; }

private:
    // --- FormView
    void SetCaption(Caption which, const std::string& text) override;
    std::string CaptionOf(Caption which) const override;
    void SetStatusLook(StatusLook look) override;
    void AppendLine(const std::string& line) override;
    void ClearLines() override;
    void SetGaugeMax(std::int64_t max) override;
    void SetGaugeProgress(std::int64_t progress) override;
    std::int64_t GaugeMax() const override;
    void SetEnabled(Control which, bool enabled) override;
    bool Enabled(Control which) const override;
    void SetVisible(Control which, bool visible) override;
    bool Visible(Control which) const override;
    bool Checked(Control which) const override;
    void SetChecked(Control which, bool checked) override;
    void TakeBackCheck(Control which) override;
    void Focus(Control which) override;
    void SetOuterSize(int width, int height) override;
    void StartTimer(WindowTimer which, int ms) override;
    void StopTimer(WindowTimer which) override;
    int RemainingMs(WindowTimer which) const override;
    void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                 BoxOwner owner) override;
    void WithdrawBox(const std::string& text) override;
    std::optional<std::string> AskForFile() override;
    std::string Lowered(const std::string& text) const override;
    std::vector<std::string> PermissionHint(const std::string& devicePath) const override;
    void StartWatching() override;
    bool OnWindowThread() const override;
    void RunOnWindowThread(const std::function<void()>& fn) override;
    void PostToWindowThread(std::function<void()> fn) override;
    void Close() override { OnClose(); }
    void Terminate() override;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void BuildControls();
    HWND ControlHandle(Control which) const;
    TCheckBox* Box(Control which) const;
    void OnCommand(int id, int code);
    void OnDeviceChange(WPARAM wparam, LPARAM lparam);
    // The session ends: the update stops at its next safe point, and the window waits for the
    // thread's report at most ms, handling the thread's sent messages meanwhile.
    void OnQueryEndSession();
    void OnEndSession(bool ending);
    void WaitForThreadReport(ULONGLONG ms);
    void OnClose();
    void DeliverVirtualDocks();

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
    std::array<HWND, kControlCount> controls_{};
    std::array<TCheckBox*, kControlCount> boxes_{};    // the check boxes among them
    std::array<TStaticText*, kCaptionCount> texts_{};  // the static ones
    bool instanceAllowed_ = false;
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
