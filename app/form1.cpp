#include "form1.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>

#include <string>

#include "signal_pipe.hpp"
#include "window_fonts.hpp"
#include "single_instance.hpp"
#include "velkor/build_config.hpp"
#include "velkor/monitor/device_monitor.hpp"
#include "velkor/update/decision.hpp"

namespace velkor::app {
namespace {

constexpr int kClientWidth = 735;
constexpr int kClientHeight = 662;
constexpr int kPanel1Height = 481;
constexpr int kPanel2Height = 155;
// Texts that may grow stop this far from the panel's right edge.
constexpr int kTextRightMargin = 4;
// How often the countdown and the wait for a reset dock look at the time.
constexpr int kCountdownTickMs = 200;
constexpr int kResetWaitTickMs = 200;

const QColor kBtnFace(0xF0, 0xF0, 0xF0);
const QColor kGray(0x80, 0x80, 0x80);
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);

QString Q(const std::string& s) { return QString::fromStdString(s); }

QFont PixelFont(const QString& family, int px, bool bold = false) {
    QFont f;
    f.setFamilies(WindowFamilies(family));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QFrame* MakePanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

}  // namespace

TForm1::TForm1(const FormEnv& env, QWidget* parent)
    : QWidget(parent), env_(env), session_(Link(), face_) {
    BuildControls();
    // The members were built in declaration order (maps, images, logger, session, texts).
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    // The single-instance check, named after the caption just set.
    instance_ = std::make_unique<SingleInstance>(env_.instanceFolder, windowTitle());
    switch (instance_->Check()) {
    case SingleInstance::Result::First:
        instanceAllowed_ = true;
        instance_->OnComeForward([this] { ComeForward(); });
        break;
    case SingleInstance::Result::Second:
        instanceAllowed_ = false;
        break;
    case SingleInstance::Result::LockFailed:
        // The described text, then why (a folder that cannot be trusted is named).
        ShowBox(instance_->Problem().isEmpty()
                    ? std::string("Create mutex failed!")
                    : "Create mutex failed!\n" + instance_->Problem().toStdString(),
                "STOP", BoxIcon::Error);
        instanceAllowed_ = false;
        break;
    }
    // A refused instance is never shown; the caller exits quietly. The figures and settings
    // values start at zero (member initialisers).
    if (env_.endOnSignals && instanceAllowed_)
        signals_ = new SignalPipe([this](int) { EndRequested(); }, this);
}

void TForm1::EndRequested() {
    if (session_.WorkerBusy()) {
        // Closing now would free what the thread borrows and could leave the controller off.
        stopRequested_ = true;
        closeAfterThread_ = true;
        return;
    }
    close();
}

TForm1::~TForm1() {
    // An arrival's queries may wait for this thread to show a line: let them end first.
    destroying_ = true;
    while (arriving_)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (arrivalThread_.joinable())
        arrivalThread_.join();
    // Nothing the update thread uses may go before it has ended.
    session_.WaitForUpdateThread();
    delete monitorNotifier_;
    monitorNotifier_ = nullptr;
    monitor_.reset();
    session_.CloseHandles();
    // The rest is released in the reverse of the declaration order: texts, logger, images,
    // path, maps, then the controls.
}

void TForm1::BuildControls() {
    QFont formFont = PixelFont(QStringLiteral("Tahoma"), 11);
    setFont(formFont);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBtnFace);
    pal.setColor(QPalette::Button, kBtnFace);
    setPalette(pal);
    setAutoFillBackground(true);

    const QString openSans = QStringLiteral("Open Sans");
    const QString tahoma = QStringLiteral("Tahoma");
    auto label = [&](QWidget* parent, QRect r, const char* text, bool bold, int maxRight) {
        auto* t = new TStaticText(parent, r, QString::fromUtf8(text), 24, bold, maxRight);
        QFont f = t->font();
        f.setFamilies(WindowFamilies(openSans));
        t->setFont(f);
        t->SetCaption(t->Caption());  // fit with the requested face
        t->SetColor(kBtnFace);
        t->SetFontColor(Qt::black);
        return t;
    };

    Panel1 = MakePanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    StaticText4 = label(Panel1, {18, 10, 83, 31}, "Origin: ", false, 107);
    sstPcb = label(Panel1, {109, 10, 638, 33}, "Velkor_Updater_Dahlia_1.12.0_02.15__2.3.2.2", true,
                   kClientWidth - kTextRightMargin);
    StaticText3 = label(Panel1, {17, 54, 190, 31}, "Updated Version:", false, 211);
    sttOrgVersion = label(Panel1, {213, 52, 142, 33}, "1.12.0_02.16", true, 379);
    StaticText1 = label(Panel1, {18, 91, 179, 31}, "Current Version:", false, 211);
    sttCurrentVersion = label(Panel1, {213, 89, 70, 33}, "1.11.9", true, 379);
    StaticText2 = label(Panel1, {381, 54, 227, 31}, "Updated Max Power:", false, 612);
    sttOrgMaxPower =
        label(Panel1, {614, 52, 66, 33}, "100W", true, kClientWidth - kTextRightMargin);
    StaticText6 = label(Panel1, {381, 91, 216, 31}, "Current Max Power:", false, 612);
    sttCurrentMaxPower =
        label(Panel1, {614, 89, 66, 33}, "100W", true, kClientWidth - kTextRightMargin);

    btnManualUpdate = new QPushButton(QStringLiteral("Update"), Panel1);
    btnManualUpdate->setGeometry(18, 131, 697, 29);
    btnManualUpdate->setFont(PixelFont(openSans, 16));
    btnManualUpdate->setEnabled(false);

    Gauge1 = new TGauge(Panel1);
    Gauge1->setGeometry(18, 166, 697, 85);
    Gauge1->Color = Qt::red;
    Gauge1->ForeColor = kLime;
    Gauge1->SetProgress(0);

    // Created after the gauge, so it lies above the gauge's lower part as designed.
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setGeometry(17, 189, 698, 132);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setFont(PixelFont(tahoma, 21));
    {
        QPalette mp = Memo1->palette();
        mp.setColor(QPalette::Base, Qt::white);
        mp.setColor(QPalette::Text, Qt::black);
        Memo1->setPalette(mp);
    }
    Memo1->setPlainText(QStringLiteral("Plug in your device  to start the update."));

    sttStatusBar = new TStaticText(Panel1, {17, 327, 698, 130}, QString(), 31, false, 0);
    {
        QFont f = sttStatusBar->font();
        f.setFamilies(WindowFamilies(tahoma));
        sttStatusBar->setFont(f);
    }
    sttStatusBar->setFrameStyle(QFrame::Box | QFrame::Plain);
    sttStatusBar->setLineWidth(1);
    sttStatusBar->SetColor(kGray);
    sttStatusBar->SetFontColor(Qt::black);

    Panel2 = MakePanel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto check = [&](QRect r, const char* text) {
        auto* c = new TCheckBox(Panel2, r, QString::fromUtf8(text), 24);
        QFont f = c->font();
        f.setFamilies(WindowFamilies(openSans));
        c->setFont(f);
        c->SetCaption(c->text());
        QPalette cp = c->palette();
        cp.setColor(QPalette::WindowText, kBlue);
        c->setPalette(cp);
        c->setVisible(false);
        return c;
    };
    ckbAutoUpdate = check({17, 14, 169, 25}, "Auto update");
    ckbAutoUpdate->setEnabled(false);
    Label2 = label(Panel2, {192, 12, 61, 27}, "Delay", false, 257);
    cmbAutoUpdate = new QComboBox(Panel2);
    cmbAutoUpdate->setGeometry(259, 12, 39, 32);
    cmbAutoUpdate->setFont(PixelFont(openSans, 21));
    for (int i = 0; i <= 9; ++i)
        cmbAutoUpdate->addItem(QString::number(i));
    cmbAutoUpdate->setCurrentIndex(0);
    cmbAutoUpdate->setEnabled(false);
    cmbAutoUpdate->setVisible(false);
    lblSeconds =
        label(Panel2, {303, 12, 97, 27}, "seconds.", false, kClientWidth - kTextRightMargin);
    lblSeconds->setVisible(false);
    ckbForcedUpdate = check({18, 45, 295, 25}, "Forced Update");
    ckbForcedUpdate->setEnabled(false);
    ckbTurnOffTps6598xPower = check({17, 76, 383, 25}, "Forced power off");
    ckbTurnOffTps6598xPower->setChecked(true);
    ckbTurnOffTps6598xPower->setEnabled(false);
    ckbOptionalFirmware = check({18, 107, 17, 25}, "");
    ckbOptionalFirmware->setEnabled(true);
    btnOptionalFirmware = new QPushButton(QStringLiteral("Optional firmware"), Panel2);
    btnOptionalFirmware->setGeometry(41, 111, 153, 33);
    btnOptionalFirmware->setFont(PixelFont(openSans, 16));
    btnOptionalFirmware->setVisible(false);

    tmrStartUpdate = new QTimer(this);
    tmrStartUpdate->setSingleShot(false);
    tmrStartUpdate->stop();
    tmrCountdown_ = new QTimer(this);
    tmrCountdown_->setInterval(kCountdownTickMs);
    connect(tmrCountdown_, &QTimer::timeout, this, [this] { ShowCountdown(); });
    tmrResetWait_ = new QTimer(this);
    tmrResetWait_->setInterval(kResetWaitTickMs);
    connect(tmrResetWait_, &QTimer::timeout, this, [this] { CheckResetWait(); });

    // A check box's state change counts as a click, whoever makes it (as the described
    // framework does); a combo box's selection only when the user makes it.
    connect(ckbAutoUpdate, &QCheckBox::toggled, this,
            [this] { RunHandler([this] { ckbAutoUpdateClick(); }); });
    connect(ckbForcedUpdate, &QCheckBox::toggled, this,
            [this] { RunHandler([this] { ckbForcedUpdateClick(); }); });
    connect(ckbTurnOffTps6598xPower, &QCheckBox::toggled, this,
            [this] { RunHandler([this] { ckbTurnOffTps6598xPowerClick(); }); });
    connect(ckbOptionalFirmware, &QCheckBox::toggled, this,
            [this] { RunHandler([this] { ckbOptionalFirmwareToggled(); }); });
    connect(cmbAutoUpdate, &QComboBox::activated, this,
            [this] { RunHandler([this] { cmbAutoUpdateSelect(); }); });
    connect(btnManualUpdate, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnManualUpdateClick(); }); });
    connect(btnOptionalFirmware, &QPushButton::clicked, this,
            [this] { RunHandler([this] { btnOptionalFirmwareClick(); }); });
    connect(tmrStartUpdate, &QTimer::timeout, this,
            [this] { RunHandler([this] { tmrStartUpdateTimer(); }); });

    // Single border, system menu only, not resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    LayoutPanels();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TForm1::LayoutPanels() {
    const int w = width();
    Panel1->setGeometry(0, 0, w, kPanel1Height);
    Panel2->setGeometry(0, kPanel1Height, w, kPanel2Height);
    const int grow = w - kClientWidth;
    // Gauge1, Memo1, btnManualUpdate and sttStatusBar are anchored to all four sides; the
    // panel's height is fixed, so only their widths follow the window.
    Gauge1->resize(697 + grow, Gauge1->height());
    Memo1->resize(698 + grow, Memo1->height());
    btnManualUpdate->resize(697 + grow, btnManualUpdate->height());
    sttStatusBar->resize(698 + grow, sttStatusBar->height());
    sttStatusBar->SetCaption(sttStatusBar->Caption());
    for (TStaticText* t : {sstPcb, sttOrgMaxPower, sttCurrentMaxPower, lblSeconds})
        t->SetMaxRight(w - kTextRightMargin);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (Panel1 != nullptr)
        LayoutPanels();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without a window manager nothing activates the window; the first showing counts then.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The arrival's queries use the session: the window closes once they are done.
    if (arriving_) {
        event->ignore();
        closeAfterArrival_ = true;
        return;
    }
    // The update thread borrows the handles, the image, the maps and the logger until its
    // final report; closing before that would free them under it.
    if (session_.WorkerBusy()) {
        event->ignore();
        ShowBox(
            "An update is running. Please wait until it has finished before closing the "
            "window.",
            kApplicationTitle, BoxIcon::Warning);
        return;
    }
    event->accept();
}

void TForm1::ComeForward() {
    if (isMinimized()) {
        showNormal();
    } else {
        raise();
    }
    activateWindow();
}

void TForm1::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon) {
    if (env_.boxes != nullptr)
        env_.boxes->ShowMessageBox(text, caption, icon);
}

void TForm1::RequestTerminate() {
    // The update thread holds the dock and the window's hand-overs until its final report.
    if (session_.WorkerBusy()) {
        terminatePending_ = true;
        return;
    }
    terminateRequested_ = true;
    if (env_.terminate) {
        env_.terminate();
    } else {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

LinkEnv TForm1::Link() {
    LinkEnv link;
    link.backend = env_.backend;
    link.clock = env_.clock;
    link.logger = &logger_;
    link.boxes = &boxes_;
    return link;
}

QStringList TForm1::MemoLines() const {
    const QString text = Memo1->toPlainText();
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

void TForm1::AppendMemo(const std::string& line) {
    Memo1->appendPlainText(Q(line));
    if (env_.recordLine)
        env_.recordLine(line);
}

// ---------------------------------------------------------------- start sequence

void TForm1::FormActivate() {
    if (activated_ || !instanceAllowed_)
        return;  // once, on the first activation
    activated_ = true;

    // The settings. A refused write (through the click rule) ends the sequence here.
    if (!RunHandler([this] { LoadSettings(); }) || settingsRefused_)
        return;
    // Nothing known of a dock yet; the texts and the idle status area.
    sttCurrentVersion->SetCaption(QString());
    sttCurrentMaxPower->SetCaption(QString());
    ckbTurnOffTps6598xPower->SetCaption(QString::fromUtf8(kTurnOffPdPowerText));
    DeviceAttached = false;
    UpdateRunning = false;
    ResetInProgress = false;
    DevicePath.clear();
    LoadMessageTexts();
    sttStatusBar->SetColor(kGray);
    sttStatusBar->SetFontColor(Qt::black);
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
    Gauge1->SetMinValue(0);
    if (env_.makeMonitor) {
        monitor_ = env_.makeMonitor();
        if (monitor_) {
            monitorNotifier_ = new QSocketNotifier(monitor_->fd(), QSocketNotifier::Read, this);
            connect(monitorNotifier_, &QSocketNotifier::activated, this, [this] { PumpMonitor(); });
        }
    }
    FindConnectedDevice();
}

void TForm1::PumpMonitor() {
    if (!monitor_)
        return;
    for (const DeviceEvent& e : monitor_->ReadEvents()) {
        WndProc(WindowMessage::DeviceChange(e.kind == DeviceEvent::Kind::Arrival, e.path));
    }
}

void TForm1::LoadMessageTexts() {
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

void TForm1::ResetStatus() {
    if (ResetInProgress)
        return;
    Gauge1->SetProgress(0);
    Memo1->clear();
    sttStatusBar->SetCaption(QString());
    sttStatusBar->SetColor(kGray);
    sttStatusBar->SetFontColor(Qt::black);
}

void TForm1::ShowUpdateCompleted() {
    sttStatusBar->SetCaption(QString::fromUtf8(CompletionText(AutoReset)));
    Gauge1->SetProgress(Gauge1->MaxValue());
    sttStatusBar->SetColor(Qt::white);
    sttStatusBar->SetFontColor(Qt::black);
}

void TForm1::ShowCurrentMaxPower() {
    sttCurrentMaxPower->SetCaption(
        Q(CurrentMaxPowerCaption(CurrentMaxPower, sttCurrentMaxPower->Caption().toStdString())));
}

void TForm1::ClearDeviceInfo() {
    DevicePath.clear();
    sttCurrentVersion->SetCaption(QString());
    sttCurrentMaxPower->SetCaption(QString());
    DeviceAttached = false;
}

// ---------------------------------------------------------------- dispatch

std::int64_t TForm1::WndProc(const WindowMessage& message) {
    switch (message.message) {
    case WM_DEVICECHANGE:
        OnDeviceChange(message);
        break;
    case kMsgUpdateResult:
        OnUpdateResult(message.wParam, message.lParam);
        break;
    case kMsgUpdateProgress:
        if (message.wParam == kProgressOfRange)
            Gauge1->SetProgress(message.lParam);
        break;
    default:
        break;
    }
    return 0;  // the ordinary handling's answer
}

void TForm1::OnDeviceChange(const WindowMessage& message) {
    if (message.wParam != DBT_DEVICEARRIVAL && message.wParam != DBT_DEVICEREMOVECOMPLETE)
        return;
    if (message.lParam != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    // Matched blind to case, as the described system's paths are; opened as given, since
    // paths here are case-sensitive.
    const std::string lowered = Q(message.devicePath).toLower().toStdString();
    if (lowered.find(kMatchText) == std::string::npos)
        return;

    // While a dock is read its queries own the session: a second dock waits, and the removal
    // of the one being read is handled once they are done.
    if (arriving_) {
        if (message.wParam == DBT_DEVICEREMOVECOMPLETE && message.devicePath == arrivingPath_)
            removedWhileArriving_ = true;
        return;
    }
    if (message.wParam == DBT_DEVICEARRIVAL) {
        // Also not while the last update thread has yet to report: it still uses the pair.
        // While a reset is awaited only the written dock may end it.
        if (session_.AcceptsArrival() && !session_.AwaitsAnotherDock(message.devicePath))
            DeviceArrived(message.devicePath);
        return;
    }
    if (!DeviceAttached)
        return;
    StopCountdown();
    if (!session_.Removed())
        ResetStatus();
    ClearDeviceInfo();
    // Gone for good (not its reset, not under a running thread): another program may have it.
    if (!ResetInProgress && !session_.WorkerBusy())
        ReleaseDock();
    // The dock is gone: no countdown may start an update on it, and no button offers one.
    tmrStartUpdate->stop();
    offered_ = false;
    btnManualUpdate->setEnabled(false);
    // Another dock already plugged in is read now, as a start would find it.
    if (session_.AcceptsArrival() && !ResetInProgress)
        if (const std::string other = session_.AnotherDockThan(message.devicePath); !other.empty())
            DeviceArrived(other);
}

void TForm1::OnUpdateResult(std::uintptr_t wparam, std::intptr_t lparam) {
    const std::optional<UpdateResult> result = UpdateResultOfMessage(
        static_cast<std::uint32_t>(wparam), static_cast<std::int64_t>(lparam));
    if (!result)
        return;
    switch (session_.ApplyResult(*result)) {
    case ResultShown::Failed:
        sttStatusBar->SetCaption(Q(Texts.UpdateFailed));
        sttStatusBar->SetColor(Qt::black);
        sttStatusBar->SetFontColor(Qt::white);
        break;
    case ResultShown::Completed:
        ShowUpdateCompleted();
        break;
    case ResultShown::Nothing:
        if (ResetInProgress)
            tmrResetWait_->start();
        return;
    }
    // The thread has reported for good. What waited for it happens once the worker, which
    // waits for this message, has been let go.
    QTimer::singleShot(0, this, [this] {
        if (closeAfterThread_) {
            closeAfterThread_ = false;
            close();
            return;
        }
        if (terminatePending_) {
            terminatePending_ = false;
            RequestTerminate();
            return;
        }
        // The failed update switched the controller back on: read the dock again and offer
        // the update (or the repair) without waiting for a replug.
        if (session_.ReadyToReadAgain()) {
            session_.ForgetFailedUpdate();
            ArriveAt(DevicePath, true);
            return;
        }
        ReleaseDock();  // the update is over: the dock is free for other programs
        LookAgainAfterTheThread();
    });
}

void TForm1::LookAgainAfterTheThread() {
    if (arriving_ || !session_.AcceptsArrival())
        return;
    FindConnectedDevice();
}

void TForm1::CheckResetWait() {
    if (arriving_)
        return;  // the dock being read may be the one awaited
    if (!ResetInProgress) {
        tmrResetWait_->stop();
        return;
    }
    if (!session_.ResetOverdue())
        return;
    tmrResetWait_->stop();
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

void TForm1::OnWindowThread(const std::function<void()>& fn) {
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

// Also from an arrival's queries off the window's thread.
void TForm1::SessionFace::AppendMemo(const std::string& line) {
    form_.OnWindowThread([this, &line] { form_.AppendMemo(line); });
}

void TForm1::SessionFace::StatusLine(const std::string& line) {
    form_.OnWindowThread([this, line] { form_.AppendMemo(line); });
}

void TForm1::SessionFace::Progress(const UpdateProgress& progress) {
    // The gauge shows the bytes written of the region being written; its range is one more
    // than the region, so it is full only once the result has come.
    QMetaObject::invokeMethod(
        &form_,
        [f = &form_, progress] {
            if (progress.phase != UpdatePhase::Erase &&
                progress.phase != UpdatePhase::WriteRegion1 &&
                progress.phase != UpdatePhase::WriteRegion0)
                return;
            f->Gauge1->SetMaxValue(static_cast<qint64>(progress.total) + 1);
            if (progress.phase != UpdatePhase::Erase)
                f->WndProc({kMsgUpdateProgress,
                            kProgressOfRange,
                            static_cast<std::intptr_t>(progress.done),
                            {}});
        },
        Qt::QueuedConnection);
}

std::int64_t TForm1::SessionFace::Result(UpdateResult result) {
    std::int64_t answer = 0;
    form_.OnWindowThread([&] {
        answer = form_.WndProc({kMsgUpdateResult, MessageOfUpdateResult(result), 1, {}});
    });
    return answer;
}

void TForm1::SessionFace::ShowWarningBox(const std::string& text, const std::string& caption) {
    // Boxes belong to the window's thread; the worker waits for it to be closed.
    form_.OnWindowThread([&] { form_.ShowBox(text, caption, BoxIcon::Warning); });
}

void TForm1::WindowThreadBoxes::ShowMessageBox(const std::string& text, const std::string& caption,
                                               BoxIcon icon) {
    form_.OnWindowThread([&] { form_.ShowBox(text, caption, icon); });
}

void TForm1::WaitForUpdateThread() { session_.WaitForUpdateThread(); }

UpdateOptions TForm1::CurrentOptions() const {
    UpdateOptions o;
    o.optionalFirmware = ckbOptionalFirmware->isChecked();
    o.autoReset = AutoReset;
    o.forcePowerOff = ckbTurnOffTps6598xPower->isChecked();
    o.fastWrite = FastWrite;
    o.forcedUpdate = ckbForcedUpdate->isChecked();
    o.autoUpdate = ckbAutoUpdate->isChecked();
    o.delaySeconds = cmbAutoUpdate->currentIndex();
    return o;
}

}  // namespace velkor::app
