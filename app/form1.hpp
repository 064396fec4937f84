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

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fitted_text.hpp"
#include "form_logic.hpp"
#include "gauge.hpp"
#include "qt_message_boxes.hpp"
#include "velkor/sinks.hpp"
#include "window_message.hpp"

class QSocketNotifier;

namespace velkor {
class DeviceMonitor;
}  // namespace velkor

namespace velkor::app {

class SignalPipe;
class SingleInstance;

// What the window uses that is not its own; everything is borrowed.
struct FormEnv {
    HidBackend* backend = nullptr;
    Clock* clock = nullptr;
    OwnedBoxSink<QWidget*>* boxes = nullptr;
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

// The window draws, forwards its events to the window's logic and answers its questions.
class TForm1 : public QWidget, private FormView {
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

    // --- The described routines, run by the logic
    void btnManualUpdateClick() { logic_.btnManualUpdateClick(); }
    void btnOptionalFirmwareClick() { logic_.btnOptionalFirmwareClick(); }
    bool Update_TI65982_ExtraFlash_MX25L8006E() {
        return logic_.Update_TI65982_ExtraFlash_MX25L8006E();
    }

    // Waits for the last update thread to be gone (not from inside its callbacks).
    void WaitForUpdateThread() { logic_.WaitForUpdateThread(); }
    // Between the start of an update thread and its final report.
    bool WorkerBusy() const { return logic_.WorkerBusy(); }
    bool TerminateRequested() const { return logic_.TerminateRequested(); }
    // The program is asked to end (a signal, the end of the session). With no update running
    // the window closes as its close does; with one, the update stops at its next safe point
    // (the controller's power back on) and the window closes once the thread has reported.
    void EndRequested() { logic_.EndRequested(); }
    // Whether the running update was asked to stop; any thread.
    bool StopAsked() const { return logic_.StopAsked(); }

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

private:
    FormEnv env_;
    FormLogic logic_;

public:
    // The window's state, as the logic keeps it.
    MessageTexts& Texts = logic_.Texts;
    Tps65982FirmwareMap& EmbeddedImageMap = logic_.EmbeddedImageMap;
    Tps65982FirmwareMap& OptionalImageMap = logic_.OptionalImageMap;
    std::string& DevicePath = logic_.DevicePath;
    std::int32_t& CurrentMaxPower = logic_.CurrentMaxPower;
    std::uint8_t& PcbNumberId = logic_.PcbNumberId;
    bool& DeviceAttached = logic_.DeviceAttached;
    bool& UpdateRunning = logic_.UpdateRunning;
    bool& ResetInProgress = logic_.ResetInProgress;
    HidHandlePair& DeviceHandles = logic_.DeviceHandles;

    // The memo's lines, for tests and the screenshots.
    QStringList MemoLines() const;
    CLogger& Logger() { return logic_.Logger(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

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
    int ItemIndex() const override;
    void SetItemIndex(int index) override;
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
    void StartThread(const std::function<void()>& start) override;
    void Close() override { close(); }
    void Terminate() override;

    QWidget* Widget(Control which) const;
    QTimer* Timer(WindowTimer which) const;
    void BuildControls();
    void LayoutPanels();
    void ComeForward();
    void PumpMonitor();

    std::array<QWidget*, kControlCount> controls_{};
    std::array<TStaticText*, kCaptionCount> texts_{};  // the static ones
    std::array<QTimer*, kTimerCount> timers_{};
    std::unique_ptr<SingleInstance> instance_;
    bool instanceAllowed_ = false;
    QTimer* tmrCountdown_ = nullptr;
    QTimer* tmrResetWait_ = nullptr;
    std::unique_ptr<DeviceMonitor> monitor_;
    QSocketNotifier* monitorNotifier_ = nullptr;
    SignalPipe* signals_ = nullptr;
};

}  // namespace velkor::app
