/*
 * Builds the updater's window and passes its events to the logic object, which calls back through
 * the FormView overrides to read and change the widgets. BuildControls must come first: it fills
 * controls_, texts_ and timers_, which those overrides index by enum value. Showing or activating
 * the window leads to logic_.FormActivate. Once the logic has called StartWatching, monitor events
 * go through PumpMonitor and WndProc into logic_.DeviceChange. The widgets belong to the window's
 * thread, so work from other threads enters by RunOnWindowThread, which waits, or
 * PostToWindowThread, which does not.
 */
#include "form1.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>

#include <string>

#include "form_layout.hpp"
#include "signal_pipe.hpp"
#include "window_fonts.hpp"
#include "single_instance.hpp"
#include "velkor/build_config.hpp"
#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/link/permission_hint.hpp"
#include "velkor/monitor/device_monitor.hpp"
#include "velkor/update/decision.hpp"

namespace velkor::app {
namespace {

const QColor kBtnFace(0xF0, 0xF0, 0xF0);
const QColor kGray(0x80, 0x80, 0x80);
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);

QString Q(const std::string& s) { return QString::fromStdString(s); }
QRect Rect(const Bounds& b) { return {b.left, b.top, b.width, b.height}; }

// Sizes are in pixels, not points, so the text keeps the design's proportions whatever the
// screen's DPI. WindowFamilies supplies a list of families, and Qt takes the first one the machine
// has.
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

// logic_ receives *this as its view while no control exists yet, so nothing may make the logic
// touch the view before BuildControls has run.
TForm1::TForm1(const FormEnv& env, QWidget* parent)
    : QWidget(parent),
      env_(env),
      logic_(LogicEnv{env.backend, env.clock, env.modulePath, env.runArrival, env.recordLine},
             *this) {
    BuildControls();
    setWindowTitle(QString::fromUtf8(kWindowTitleText));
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
        // The box says what Windows says; why (a folder that cannot be trusted) goes to the
        // terminal.
        if (!instance_->Problem().isEmpty())
            std::fprintf(stderr, "velkor-updater: %s\n", qPrintable(instance_->Problem()));
        ShowBox("Create mutex failed!", "STOP", BoxIcon::Error, BoxOwner::None);
        // A failed lock counts like a second start: the window is refused, and the only difference
        // is the box shown first.
        instanceAllowed_ = false;
        break;
    }
    // A refused instance is never shown; the caller exits quietly.
    if (env_.endOnSignals && instanceAllowed_)
        signals_ = new SignalPipe([this](int) { EndRequested(); }, this);
}

TForm1::~TForm1() {
    // An arrival's queries may wait for this thread to show a line: let them end first.
    logic_.BeginDestroy();
    // RunOnWindowThread blocks the arrival's thread until this one handles its call. Waiting here
    // without processing events would leave both threads waiting for each other.
    while (logic_.Arriving())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    logic_.Destroy();
    // The notifier watches the monitor's descriptor, so it goes first. Left to Qt's parent
    // ownership it would be deleted only after the members, when monitor_ had already gone.
    delete monitorNotifier_;
    monitorNotifier_ = nullptr;
    monitor_.reset();
}

// Creates the widgets from the design table, fills the lookup arrays, connects the signals and
// lays the window out, in that order. Start values are set before the connections exist, so they
// never reach the logic as clicks.
void TForm1::BuildControls() {
    QFont formFont = PixelFont(QStringLiteral("Tahoma"), 11);
    setFont(formFont);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBtnFace);
    pal.setColor(QPalette::Button, kBtnFace);
    setPalette(pal);
    setAutoFillBackground(true);

    // The panel members are read when a helper runs, not when it is defined, so a panel must be
    // created before the first control placed on it.
    auto panel = [&](Panel which) -> QWidget* { return which == Panel::Panel1 ? Panel1 : Panel2; };
    auto face = [](const DesignedControl& d) { return WindowFamilies(QString::fromUtf8(d.face)); };
    // The constructor chooses a font of its own, so the design's families are put in afterwards
    // and the caption is set again to repeat the fitting.
    auto label = [&](Designed which) {
        const DesignedControl& d = Design(which);
        auto* t = new TStaticText(panel(d.panel), Rect(d.bounds), QString::fromUtf8(d.caption),
                                  d.px, d.bold, MaxRight(d, kClientWidth));
        QFont f = t->font();
        f.setFamilies(face(d));
        t->setFont(f);
        t->SetCaption(t->Caption());  // fit with the requested face
        t->SetColor(kBtnFace);
        t->SetFontColor(Qt::black);
        return t;
    };
    auto pushButton = [&](Designed which) {
        const DesignedControl& d = Design(which);
        auto* b = new QPushButton(QString::fromUtf8(d.caption), panel(d.panel));
        b->setGeometry(Rect(d.bounds));
        b->setFont(PixelFont(QString::fromUtf8(d.face), d.px));
        return b;
    };
    auto check = [&](Designed which) {
        const DesignedControl& d = Design(which);
        auto* c = new TCheckBox(panel(d.panel), Rect(d.bounds), QString::fromUtf8(d.caption), d.px);
        QFont f = c->font();
        f.setFamilies(face(d));
        c->setFont(f);
        c->SetCaption(c->text());
        QPalette cp = c->palette();
        cp.setColor(QPalette::WindowText, kBlue);
        c->setPalette(cp);
        // A child hidden explicitly stays hidden when its parent is shown, so the option boxes
        // appear only after a SetVisible call.
        c->setVisible(false);
        return c;
    };

    Panel1 = MakePanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The position in this array is the Designed value: entry 1, sstPcb, gets the design with
    // value 1. The order must therefore match the start of that enum, or texts land in each
    // other's places.
    const std::array<TStaticText**, kHeaderTextCount> header{
        &StaticText4,       &sstPcb,      &StaticText3,    &sttOrgVersion, &StaticText1,
        &sttCurrentVersion, &StaticText2, &sttOrgMaxPower, &StaticText6,   &sttCurrentMaxPower};
    for (std::size_t i = 0; i < header.size(); ++i)
        *header[i] = label(static_cast<Designed>(i));

    btnManualUpdate = pushButton(Designed::btnManualUpdate);
    btnManualUpdate->setEnabled(false);

    Gauge1 = new TGauge(Panel1);
    Gauge1->setGeometry(Rect(Design(Designed::Gauge1).bounds));
    Gauge1->Color = Qt::red;
    Gauge1->ForeColor = kLime;
    Gauge1->SetProgress(0);

    // Created after the gauge, so it lies above the gauge's lower part as designed.
    const DesignedControl& memo = Design(Designed::Memo1);
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setGeometry(Rect(memo.bounds));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setFont(PixelFont(QString::fromUtf8(memo.face), memo.px));
    {
        QPalette mp = Memo1->palette();
        mp.setColor(QPalette::Base, Qt::white);
        mp.setColor(QPalette::Text, Qt::black);
        Memo1->setPalette(mp);
    }
    Memo1->setPlainText(QString::fromUtf8(memo.caption));

    const DesignedControl& status = Design(Designed::sttStatusBar);
    sttStatusBar = new TStaticText(Panel1, Rect(status.bounds), QString::fromUtf8(status.caption),
                                   status.px, status.bold, status.maxRight);
    {
        // No fitting is done at this point. LayoutPanels sets the status caption again at the end
        // of BuildControls, and that fits it with this font and the final width.
        QFont f = sttStatusBar->font();
        f.setFamilies(face(status));
        sttStatusBar->setFont(f);
    }
    sttStatusBar->setFrameStyle(QFrame::Box | QFrame::Plain);
    sttStatusBar->setLineWidth(1);
    sttStatusBar->SetColor(kGray);
    sttStatusBar->SetFontColor(Qt::black);

    Panel2 = MakePanel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    ckbAutoUpdate = check(Designed::ckbAutoUpdate);
    ckbAutoUpdate->setEnabled(false);
    Label2 = label(Designed::Label2);
    const DesignedControl& delay = Design(Designed::cmbAutoUpdate);
    cmbAutoUpdate = new QComboBox(Panel2);
    cmbAutoUpdate->setGeometry(Rect(delay.bounds));
    cmbAutoUpdate->setFont(PixelFont(QString::fromUtf8(delay.face), delay.px));
    // Item text and index are the same number, so the index can be used directly as the delay:
    // index 3 shows "3".
    for (int i = 0; i <= 9; ++i)
        cmbAutoUpdate->addItem(QString::number(i));
    cmbAutoUpdate->setCurrentIndex(0);
    cmbAutoUpdate->setEnabled(false);
    cmbAutoUpdate->setVisible(false);
    lblSeconds = label(Designed::lblSeconds);
    lblSeconds->setVisible(false);
    ckbForcedUpdate = check(Designed::ckbForcedUpdate);
    ckbForcedUpdate->setEnabled(false);
    ckbTurnOffTps6598xPower = check(Designed::ckbTurnOffTps6598xPower);
    // Ticked while toggled is still unconnected, so the start value does not count as a click.
    ckbTurnOffTps6598xPower->setChecked(true);
    ckbTurnOffTps6598xPower->setEnabled(false);
    ckbOptionalFirmware = check(Designed::ckbOptionalFirmware);
    ckbOptionalFirmware->setEnabled(true);
    btnOptionalFirmware = pushButton(Designed::btnOptionalFirmware);
    btnOptionalFirmware->setVisible(false);

    // This timer, like the two below it, repeats until it is stopped. A handler that wants a
    // single shot has to call StopTimer.
    tmrStartUpdate = new QTimer(this);
    tmrStartUpdate->setSingleShot(false);
    tmrStartUpdate->stop();
    tmrCountdown_ = new QTimer(this);
    tmrResetWait_ = new QTimer(this);
    // The static texts the logic sets, by its names.
    for (const auto& [which, text] : {std::pair{Caption::sstPcb, sstPcb},
                                      {Caption::sttOrgVersion, sttOrgVersion},
                                      {Caption::sttOrgMaxPower, sttOrgMaxPower},
                                      {Caption::sttCurrentVersion, sttCurrentVersion},
                                      {Caption::sttCurrentMaxPower, sttCurrentMaxPower},
                                      {Caption::sttStatusBar, sttStatusBar},
                                      {Caption::lblSeconds, lblSeconds}})
        texts_[static_cast<std::size_t>(which)] = text;
    // In the order of the logic's names.
    controls_ = {btnManualUpdate,     ckbAutoUpdate,      cmbAutoUpdate,
                 lblSeconds,          ckbForcedUpdate,    ckbTurnOffTps6598xPower,
                 ckbOptionalFirmware, btnOptionalFirmware};
    // The order must match WindowTimer: the lambda turns the index back into that enum, and
    // Timer() looks timers up by the same value.
    timers_ = {tmrStartUpdate, tmrCountdown_, tmrResetWait_};
    for (std::size_t i = 0; i < timers_.size(); ++i)
        connect(timers_[i], &QTimer::timeout, this,
                [this, i] { logic_.TimerFired(static_cast<WindowTimer>(i)); });

    // A check box's state change counts as a click, whoever makes it (as the described
    // framework does); a combo box's selection only when the user makes it.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const auto which = static_cast<Control>(i);
        // qobject_cast sorts the controls by type. lblSeconds and cmbAutoUpdate match neither
        // branch and get no click connection; the combo box has its own one after the loop.
        if (auto* box = qobject_cast<QCheckBox*>(controls_[i]))
            connect(box, &QCheckBox::toggled, this, [this, which] { logic_.Clicked(which); });
        else if (auto* button = qobject_cast<QPushButton*>(controls_[i]))
            connect(button, &QPushButton::clicked, this, [this, which] { logic_.Clicked(which); });
    }
    connect(cmbAutoUpdate, &QComboBox::activated, this, [this] { logic_.DelaySelected(); });

    // Single border, system menu only, not resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    LayoutPanels();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out desktop bars. The frame is not known before the first
        // showing, so the centring uses the client size.
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// Runs at construction, on resize events and from SetOuterSize, so it must give the same result
// when repeated for one size. Panel2 takes the height left under Panel1 but never less than
// kPanel2Height; a lower window cuts it off at the bottom.
void TForm1::LayoutPanels() {
    const int w = width();
    Panel1->setGeometry(0, 0, w, kPanel1Height);
    // The options panel reaches the bottom edge: no empty band below it.
    Panel2->setGeometry(0, kPanel1Height, w, std::max(kPanel2Height, height() - kPanel1Height));
    // The difference is added to the design widths, not the current ones, so repeated calls do not
    // add up. In a window 40 pixels wider than kClientWidth the four controls are 40 pixels wider
    // than designed, however often this runs; a narrower window gives a negative value and shrinks
    // them.
    const int grow = w - kClientWidth;
    // Gauge1, Memo1, btnManualUpdate and sttStatusBar are anchored to all four sides; the
    // panel's height is fixed, so only their widths follow the window.
    for (const auto& [control, which] : {std::pair<QWidget*, Designed>{Gauge1, Designed::Gauge1},
                                         {Memo1, Designed::Memo1},
                                         {btnManualUpdate, Designed::btnManualUpdate},
                                         {sttStatusBar, Designed::sttStatusBar}})
        control->resize(Design(which).bounds.width + grow, control->height());
    // Setting the unchanged caption again is what repeats the fitting after the resize.
    sttStatusBar->SetCaption(sttStatusBar->Caption());
    // The limit of these texts is the window's right edge less a margin, so it has to follow the
    // width.
    for (TStaticText* t : {sstPcb, sttOrgMaxPower, sttCurrentMaxPower, lblSeconds})
        t->SetMaxRight(w - kTextRightMargin);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (Panel1 != nullptr)
        LayoutPanels();
}

// The zero timer puts FormActivate off until the show event has been handled. With a window
// manager the activation reaches it through changeEvent as well.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without a window manager nothing activates the window; the first showing counts then.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // ActivationChange is sent on losing activation too; isActiveWindow lets only the gain
    // through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The logic's own Close() arrives here as well, so a close it asks for must also pass
    // CloseQuery. A refusal leaves the window open and unchanged.
    if (logic_.CloseQuery()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::ComeForward() {
    // A second start finds this window by its start-up title only, as on Windows: once the
    // settings renamed it, it stays where it is.
    if (windowTitle().compare(QString::fromUtf8(kWindowTitleText), Qt::CaseInsensitive) != 0)
        return;
    if (isMinimized()) {
        showNormal();
    } else {
        raise();
    }
    // raise() changes only the stacking order; the keyboard focus has to be asked for separately.
    activateWindow();
}

// Can be called several times in one run, from the showing and from later activations. A refused
// instance stops here, so its start sequence does not begin.
void TForm1::FormActivate() {
    if (!instanceAllowed_)
        return;
    logic_.FormActivate();
}

// Sorts window messages to the logic. Only kMsgUpdateResult returns the logic's answer; handled
// device changes, progress and unknown messages all return 0.
std::int64_t TForm1::WndProc(const WindowMessage& message) {
    switch (message.message) {
    case WM_DEVICECHANGE:
        if (message.wParam != DBT_DEVICEARRIVAL && message.wParam != DBT_DEVICEREMOVECOMPLETE)
            break;
        // lParam holds the device type itself here, where Windows would pass a pointer to a
        // structure.
        if (message.lParam != DBT_DEVTYP_DEVICEINTERFACE)
            break;
        logic_.DeviceChange(message.wParam == DBT_DEVICEARRIVAL, message.devicePath);
        break;
    case kMsgUpdateResult:
        return logic_.UpdateResultMessage(static_cast<std::uint32_t>(message.wParam),
                                          static_cast<std::int64_t>(message.lParam));
    case kMsgUpdateProgress:
        // Progress messages with another wParam are dropped without a sign.
        if (message.wParam == kProgressOfRange)
            logic_.RegionProgress(message.lParam);
        break;
    default:
        break;
    }
    return 0;  // the ordinary handling's answer
}

// The notifier keeps firing while unread data is waiting, so the events have to be read here. They
// are passed on in the order read, which keeps a removal followed by an arrival from being turned
// round.
void TForm1::PumpMonitor() {
    if (!monitor_)
        return;
    for (const DeviceEvent& e : monitor_->ReadEvents())
        WndProc(WindowMessage::DeviceChange(e.kind == DeviceEvent::Kind::Arrival, e.path));
}

QStringList TForm1::MemoLines() const {
    const QString text = Memo1->toPlainText();
    // Splitting an empty string would give one empty line; an empty memo must count as no lines.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- what the logic asks

void TForm1::SetCaption(Caption which, const std::string& text) {
    // Window and ckbTurnOffTps6598xPower have no entry in texts_, so they must be caught before
    // the lookup, which would otherwise use a null pointer. A new Caption needs either an entry in
    // BuildControls or a branch both here and in CaptionOf.
    if (which == Caption::Window) {
        setWindowTitle(Q(text));
    } else if (which == Caption::ckbTurnOffTps6598xPower) {
        ckbTurnOffTps6598xPower->SetCaption(Q(text));
    } else {
        texts_[static_cast<std::size_t>(which)]->SetCaption(Q(text));
    }
}

std::string TForm1::CaptionOf(Caption which) const {
    if (which == Caption::Window)
        return windowTitle().toStdString();
    if (which == Caption::ckbTurnOffTps6598xPower)
        return ckbTurnOffTps6598xPower->text().toStdString();
    return texts_[static_cast<std::size_t>(which)]->Caption().toStdString();
}

// Changes colours only; the text is set separately through SetCaption. Both colours are set in
// each case because the looks can follow one another: if Completed left the font colour alone
// after Failed, the text would be white on white.
void TForm1::SetStatusLook(StatusLook look) {
    switch (look) {
    case StatusLook::Idle:
        sttStatusBar->SetColor(kGray);
        sttStatusBar->SetFontColor(Qt::black);
        break;
    case StatusLook::Failed:
        sttStatusBar->SetColor(Qt::black);
        sttStatusBar->SetFontColor(Qt::white);
        break;
    case StatusLook::Completed:
        sttStatusBar->SetColor(Qt::white);
        sttStatusBar->SetFontColor(Qt::black);
        break;
    }
}

void TForm1::AppendLine(const std::string& line) { Memo1->appendPlainText(Q(line)); }
void TForm1::ClearLines() { Memo1->clear(); }
void TForm1::SetGaugeMax(std::int64_t max) { Gauge1->SetMaxValue(max); }
void TForm1::SetGaugeProgress(std::int64_t progress) { Gauge1->SetProgress(progress); }
std::int64_t TForm1::GaugeMax() const { return Gauge1->MaxValue(); }

// The index is the Control value, so controls_ must keep that enum's order; the accessors below
// rely on it.
QWidget* TForm1::Widget(Control which) const { return controls_[static_cast<std::size_t>(which)]; }

void TForm1::SetEnabled(Control which, bool enabled) { Widget(which)->setEnabled(enabled); }
bool TForm1::Enabled(Control which) const { return Widget(which)->isEnabled(); }
void TForm1::SetVisible(Control which, bool visible) { Widget(which)->setVisible(visible); }

bool TForm1::Visible(Control which) const {
    QWidget* w = Widget(which);
    // isVisible() would be false for every control while the window itself is hidden. isVisibleTo
    // the parent tells whether the control would show with its panel, which is the state
    // SetVisible set.
    return w->isVisibleTo(w->parentWidget());
}

// A control that is not a check box counts as unticked.
bool TForm1::Checked(Control which) const {
    const auto* box = qobject_cast<const QCheckBox*>(Widget(which));
    return box != nullptr && box->isChecked();
}

// Setting the state the box already has emits nothing, so no click runs then. Controls of other
// types are ignored.
void TForm1::SetChecked(Control which, bool checked) {
    if (auto* box = qobject_cast<QCheckBox*>(Widget(which)))
        box->setChecked(checked);  // a change runs the click, through toggled
}

// Flips the box back after a click that is not accepted. The signals are blocked meanwhile,
// because the flip would otherwise arrive at the logic as another click.
void TForm1::TakeBackCheck(Control which) {
    if (auto* box = qobject_cast<QCheckBox*>(Widget(which))) {
        const QSignalBlocker quiet(box);
        box->setChecked(!box->isChecked());
    }
}

int TForm1::ItemIndex() const { return cmbAutoUpdate->currentIndex(); }
void TForm1::SetItemIndex(int index) { cmbAutoUpdate->setCurrentIndex(index); }
void TForm1::Focus(Control which) { Widget(which)->setFocus(); }

void TForm1::SetOuterSize(int outerWidth, int outerHeight) {
    // The settings give the outer size; the frame is whatever the window manager draws.
    const QSize frame = frameGeometry().size() - geometry().size();
    setFixedSize(std::max(1, outerWidth - frame.width()),
                 std::max(1, outerHeight - frame.height()));
    LayoutPanels();  // a hidden window hears of its new size only once shown
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(outerWidth / 2, outerHeight / 2));
}

QTimer* TForm1::Timer(WindowTimer which) const { return timers_[static_cast<std::size_t>(which)]; }

// Starting a timer that is already running begins its interval anew.
void TForm1::StartTimer(WindowTimer which, int ms) {
    Timer(which)->setInterval(ms);
    Timer(which)->start();
}

void TForm1::StopTimer(WindowTimer which) { Timer(which)->stop(); }
// Qt gives -1 for a timer that is not running and 0 for one that is overdue, so callers must not
// take a negative value for a time.
int TForm1::RemainingMs(WindowTimer which) const { return Timer(which)->remainingTime(); }

void TForm1::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                     BoxOwner owner) {
    // Without a box sink the message is dropped and the caller goes on as if it had been answered.
    if (env_.boxes == nullptr)
        return;
    // The window's own boxes belong to it; the link's and the update's have no owner.
    env_.boxes->ShowOwnedBox(owner == BoxOwner::Window ? this : nullptr, text, caption, icon);
}

// Boxes are found by their exact text, so the caller must pass the same string it showed. done(Ok)
// ends the box's loop as if OK had been pressed, and the code that opened it continues. If the box
// is already closed, nothing matches and nothing happens.
void TForm1::WithdrawBox(const std::string& text) {
    // The box is a top-level QMessageBox in its own event loop: answered, it returns.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box != nullptr && box->isVisible() && box->text() == Q(text))
            box->done(QMessageBox::Ok);
}

// Nothing is returned only for a cancelled choice. The file dialog reports that as an empty name,
// while openDialog has an empty optional for it.
std::optional<std::string> TForm1::AskForFile() {
    if (env_.openDialog) {
        const std::optional<QString> chosen = env_.openDialog();
        if (!chosen)
            return std::nullopt;
        return chosen->toStdString();
    }
    const QString file = QFileDialog::getOpenFileName(this);
    if (file.isEmpty())
        return std::nullopt;
    return file.toStdString();
}

// Goes through QString so that letters outside ASCII are lowered too; lowering the UTF-8 bytes one
// by one would miss them.
std::string TForm1::Lowered(const std::string& text) const {
    return Q(text).toLower().toStdString();
}

std::vector<std::string> TForm1::PermissionHint(const std::string& devicePath) const {
    return PermissionDeniedLines(hid::HidrawNode(devicePath));
}

// To be called once for a window, since the notifier is tied to the descriptor of the monitor made
// here. With no factory, or one that returns null, the window works on without hearing of arrivals
// and removals.
void TForm1::StartWatching() {
    Gauge1->SetMinValue(0);
    if (!env_.makeMonitor)
        return;
    monitor_ = env_.makeMonitor();
    if (!monitor_)
        return;
    monitorNotifier_ = new QSocketNotifier(monitor_->fd(), QSocketNotifier::Read, this);
    connect(monitorNotifier_, &QSocketNotifier::activated, this, [this] { PumpMonitor(); });
}

bool TForm1::OnWindowThread() const { return QThread::currentThread() == thread(); }

// From another thread this returns only after fn has run, so fn may refer to the caller's locals.
// On the window's own thread fn is called directly, because a blocking queued call to the same
// thread would deadlock. For the same reason the window's thread must keep handling events while
// it waits for a thread that may call this.
void TForm1::RunOnWindowThread(const std::function<void()>& fn) {
    if (OnWindowThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

// Returns before fn runs, even on the window's own thread, so whatever fn refers to must still
// exist later. Calls still queued when the window is destroyed are discarded by Qt.
void TForm1::PostToWindowThread(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// A new thread inherits the signal mask of the thread that creates it, so start must create the
// thread itself, while blocked is still in scope.
void TForm1::StartThread(const std::function<void()>& start) {
    // Signals reach the window's thread only: a thread's exchanges are never broken.
    const SignalPipe::BlockedHere blocked;
    start();
}

void TForm1::Terminate() {
    if (env_.terminate) {
        env_.terminate();
    } else {
        // Queued, so the handler that asked for the end can finish first. A direct quit() before
        // the event loop runs would have no effect, while the queued one waits for the loop.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

}  // namespace velkor::app
