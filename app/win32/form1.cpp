#include "form1.hpp"

#include <dbt.h>
// MinGW's hidsdi.h declares C functions without saying so.
extern "C" {
#include <hidsdi.h>
}

#include <commdlg.h>

#include <algorithm>
#include <array>

#include "form_layout.hpp"
#include "velkor/build_config.hpp"
#include "velkor/update/decision.hpp"
#include "virtual_dock_watcher.hpp"

namespace velkor::app {
namespace {

// The combo box's list drops this far below its field.
constexpr int kComboListHeight = 240;

constexpr COLORREF kBtnFace = RGB(0xF0, 0xF0, 0xF0);
constexpr COLORREF kGray = RGB(0x80, 0x80, 0x80);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kBlue = RGB(0, 0, 0xFF);
constexpr COLORREF kRed = RGB(0xFF, 0, 0);
constexpr COLORREF kLime = RGB(0, 0xFF, 0);

RECT Rect(const Bounds& b) { return {b.left, b.top, b.width, b.height}; }
std::wstring Face(const DesignedControl& d) { return Utf8ToWide(d.face); }

}  // namespace

// Control ids (WM_COMMAND) and timer ids (WM_TIMER).
enum : int {
    kIdManualUpdate = 101,
    kIdAutoUpdate,
    kIdDelay,
    kIdForcedUpdate,
    kIdPowerOff,
    kIdOptionalFirmware,
    kIdOptionalFirmwareButton,
    kIdMemo,
};

TForm1::TForm1(const FormEnv& env)
    : env_(env),
      logic_(LogicEnv{env.backend, env.clock, env.modulePath, env.runArrival, env.recordLine},
             *this) {
    windowThread_ = GetCurrentThreadId();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterControlClasses(instance);
    static bool registered = false;
    if (!registered) {
        registered = true;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.hInstance = instance;
        wc.lpfnWndProc = &TForm1::Proc;
        wc.lpszClassName = kWindowClass;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        RegisterClassExW(&wc);
    }
    faceBrush_ = CreateSolidBrush(kBtnFace);
    whiteBrush_ = CreateSolidBrush(kWhite);
    // Single border, system menu and close button only; the client area is the design's.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT outer{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    const int w = outer.right - outer.left;
    const int h = outer.bottom - outer.top;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    hwnd_ = CreateWindowExW(
        0, kWindowClass, L"", style, work.left + ((work.right - work.left) - w) / 2,
        work.top + ((work.bottom - work.top) - h) / 2, w, h, nullptr, nullptr, instance, this);
    BuildControls();
    SetWindowTextUtf8(hwnd_, kWindowTitleText);
    // The single-instance check, named after the caption just set.
    const std::wstring name =
        env_.instanceName.empty() ? Utf8ToWide(kWindowTitleText) : env_.instanceName;
    instanceAllowed_ =
        CheckSingleInstance(nullptr, kWindowClass, name.c_str(), &instanceMutex_, env_.boxes);
}

TForm1::~TForm1() {
    // An arrival's queries may wait for this thread to show a line: let them end first.
    logic_.BeginDestroy();
    while (logic_.Arriving()) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            Sleep(10);
        }
    }
    logic_.Destroy();
    watcher_.reset();
    if (notification_ != nullptr)
        UnregisterDeviceNotification(notification_);
    if (hwnd_ != nullptr) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(buttonFont_), static_cast<HGDIOBJ>(memoFont_),
                      static_cast<HGDIOBJ>(comboFont_), static_cast<HGDIOBJ>(faceBrush_),
                      static_cast<HGDIOBJ>(whiteBrush_)})
        if (o != nullptr)
            DeleteObject(o);
    if (instanceMutex_ != nullptr)
        CloseHandle(instanceMutex_);
}

void TForm1::BuildControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto panel = [&](Panel which) { return which == Panel::Panel1 ? Panel1 : Panel2; };
    auto label = [&](Designed which) {
        const DesignedControl& d = Design(which);
        auto t = std::make_unique<TStaticText>(panel(d.panel), Rect(d.bounds), d.caption, Face(d),
                                               d.px, d.bold, MaxRight(d, kClientWidth));
        t->SetColor(kBtnFace);
        t->SetFontColor(kBlack);
        return t;
    };
    // height: other than the design's (0: the design's).
    auto child = [&](const wchar_t* cls, DWORD style, Designed which, int id, int height = 0) {
        const DesignedControl& d = Design(which);
        return CreateWindowExW(
            0, cls, Utf8ToWide(d.caption).c_str(), WS_CHILD | style, d.bounds.left, d.bounds.top,
            d.bounds.width, height != 0 ? height : d.bounds.height, panel(d.panel),
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };

    Panel1 = MakePanel(hwnd_, {0, 0, kClientWidth, kPanel1Height});
    const std::array<std::unique_ptr<TStaticText>*, kHeaderTextCount> header{
        &StaticText4,       &sstPcb,      &StaticText3,    &sttOrgVersion, &StaticText1,
        &sttCurrentVersion, &StaticText2, &sttOrgMaxPower, &StaticText6,   &sttCurrentMaxPower};
    for (std::size_t i = 0; i < header.size(); ++i)
        *header[i] = label(static_cast<Designed>(i));

    const DesignedControl& update = Design(Designed::btnManualUpdate);
    buttonFont_ = PixelFont(InstalledFace(Face(update)), update.px);
    btnManualUpdate = child(L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                            Designed::btnManualUpdate, kIdManualUpdate);
    SendMessageW(btnManualUpdate, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_), FALSE);
    app::SetEnabled(btnManualUpdate, false);

    Gauge1 = std::make_unique<TGauge>(Panel1, Rect(Design(Designed::Gauge1).bounds));
    Gauge1->Color = kRed;
    Gauge1->ForeColor = kLime;
    Gauge1->SetProgress(0);

    // Made after the gauge, so it lies above the gauge's lower part as designed.
    const DesignedControl& memo = Design(Designed::Memo1);
    memoFont_ = PixelFont(InstalledFace(Face(memo)), memo.px);
    Memo1 = CreateWindowExW(
        WS_EX_CLIENTEDGE, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
            ES_AUTOVSCROLL | ES_AUTOHSCROLL,
        memo.bounds.left, memo.bounds.top, memo.bounds.width, memo.bounds.height, Panel1,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdMemo)), instance, nullptr);
    SendMessageW(Memo1, WM_SETFONT, reinterpret_cast<WPARAM>(memoFont_), FALSE);
    SetWindowTextUtf8(Memo1, memo.caption);
    // Above the gauge in the z-order, as the later-made control.
    SetWindowPos(Memo1, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    const DesignedControl& status = Design(Designed::sttStatusBar);
    sttStatusBar =
        std::make_unique<TStaticText>(Panel1, Rect(status.bounds), status.caption, Face(status),
                                      status.px, status.bold, status.maxRight);
    sttStatusBar->SetBorder(true);
    sttStatusBar->SetColor(kGray);
    sttStatusBar->SetFontColor(kBlack);

    Panel2 = MakePanel(hwnd_, {0, kPanel1Height, kClientWidth, kPanel2Height});
    auto check = [&](int id, Designed which) {
        const DesignedControl& d = Design(which);
        return std::make_unique<TCheckBox>(panel(d.panel), id, Rect(d.bounds), d.caption, Face(d),
                                           d.px);
    };
    ckbAutoUpdate = check(kIdAutoUpdate, Designed::ckbAutoUpdate);
    app::SetEnabled(ckbAutoUpdate->Handle(), false);
    Label2 = label(Designed::Label2);
    const DesignedControl& delay = Design(Designed::cmbAutoUpdate);
    comboFont_ = PixelFont(InstalledFace(Face(delay)), delay.px);
    // A combo box's height is that of its field and its list together.
    cmbAutoUpdate = child(L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                          Designed::cmbAutoUpdate, kIdDelay, kComboListHeight);
    SendMessageW(cmbAutoUpdate, WM_SETFONT, reinterpret_cast<WPARAM>(comboFont_), FALSE);
    for (int i = 0; i <= 9; ++i)
        SendMessageW(cmbAutoUpdate, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(std::to_wstring(i).c_str()));
    SetItemIndex(0);
    app::SetEnabled(cmbAutoUpdate, false);
    lblSeconds = label(Designed::lblSeconds);
    app::SetVisible(lblSeconds->Handle(), false);
    ckbForcedUpdate = check(kIdForcedUpdate, Designed::ckbForcedUpdate);
    app::SetEnabled(ckbForcedUpdate->Handle(), false);
    ckbTurnOffTps6598xPower = check(kIdPowerOff, Designed::ckbTurnOffTps6598xPower);
    SendMessageW(ckbTurnOffTps6598xPower->Handle(), BM_SETCHECK, BST_CHECKED, 0);
    app::SetEnabled(ckbTurnOffTps6598xPower->Handle(), false);
    ckbOptionalFirmware = check(kIdOptionalFirmware, Designed::ckbOptionalFirmware);
    btnOptionalFirmware = child(L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON,
                                Designed::btnOptionalFirmware, kIdOptionalFirmwareButton);
    SendMessageW(btnOptionalFirmware, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_), FALSE);

    // In the order of the logic's names.
    controls_ = {btnManualUpdate,
                 ckbAutoUpdate->Handle(),
                 cmbAutoUpdate,
                 lblSeconds->Handle(),
                 ckbForcedUpdate->Handle(),
                 ckbTurnOffTps6598xPower->Handle(),
                 ckbOptionalFirmware->Handle(),
                 btnOptionalFirmware};
    boxes_ = {nullptr,
              ckbAutoUpdate.get(),
              nullptr,
              nullptr,
              ckbForcedUpdate.get(),
              ckbTurnOffTps6598xPower.get(),
              ckbOptionalFirmware.get(),
              nullptr};
    texts_[static_cast<std::size_t>(Caption::sstPcb)] = sstPcb.get();
    texts_[static_cast<std::size_t>(Caption::sttOrgVersion)] = sttOrgVersion.get();
    texts_[static_cast<std::size_t>(Caption::sttOrgMaxPower)] = sttOrgMaxPower.get();
    texts_[static_cast<std::size_t>(Caption::sttCurrentVersion)] = sttCurrentVersion.get();
    texts_[static_cast<std::size_t>(Caption::sttCurrentMaxPower)] = sttCurrentMaxPower.get();
    texts_[static_cast<std::size_t>(Caption::sttStatusBar)] = sttStatusBar.get();
    texts_[static_cast<std::size_t>(Caption::lblSeconds)] = lblSeconds.get();
}

// ---------------------------------------------------------------- controls as the program sets
// them

bool TForm1::Checked(const TCheckBox& box) {
    return SendMessageW(box.Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm1::SetChecked(Control which, bool checked) {
    TCheckBox* box = Box(which);
    if (box == nullptr || Checked(*box) == checked)
        return;
    SendMessageW(box->Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    OnCommand(GetDlgCtrlID(box->Handle()), BN_CLICKED);
}

bool TForm1::Checked(Control which) const {
    const TCheckBox* box = Box(which);
    return box != nullptr && Checked(*box);
}

void TForm1::TakeBackCheck(Control which) {
    if (TCheckBox* box = Box(which))
        SendMessageW(box->Handle(), BM_SETCHECK, Checked(*box) ? BST_UNCHECKED : BST_CHECKED, 0);
}

int TForm1::ItemIndex() const {
    return static_cast<int>(SendMessageW(cmbAutoUpdate, CB_GETCURSEL, 0, 0));
}

void TForm1::SetItemIndex(int index) {
    SendMessageW(cmbAutoUpdate, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::vector<std::string> TForm1::MemoLines() const {
    const std::string text = WindowText(Memo1);
    std::vector<std::string> lines;
    if (text.empty())
        return lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find("\r\n", from);
        lines.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 2;
    }
    return lines;
}

void TForm1::AppendLine(const std::string& line) {
    const int end = GetWindowTextLengthW(Memo1);
    const std::wstring text = (end == 0 ? L"" : L"\r\n") + Utf8ToWide(line);
    SendMessageW(Memo1, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // The caret to the start of the new line: the list shows it from its left edge even after
    // a line wider than the box.
    const LRESULT last = SendMessageW(Memo1, EM_GETLINECOUNT, 0, 0) - 1;
    const LRESULT start = SendMessageW(Memo1, EM_LINEINDEX, static_cast<WPARAM>(last), 0);
    SendMessageW(Memo1, EM_SETSEL, static_cast<WPARAM>(start), start);
    SendMessageW(Memo1, EM_SCROLLCARET, 0, 0);
}

// ---------------------------------------------------------------- window procedure

LRESULT CALLBACK TForm1::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* form = static_cast<TForm1*>(cs->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    return form->WndProc(message, wparam, lparam);
}

LRESULT TForm1::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DEVICECHANGE:
        OnDeviceChange(wparam, lparam);
        break;
    case kMsgUpdateResult:
        logic_.UpdateResultMessage(static_cast<std::uint32_t>(wparam),
                                   static_cast<std::int64_t>(lparam));
        break;
    case kMsgUpdateProgress:
        if (wparam == kProgressOfRange)
            logic_.RegionProgress(static_cast<std::int64_t>(lparam));
        break;
    // The window's own plumbing.
    case kMsgRunOnWindowThread:
        (*reinterpret_cast<std::function<void()>*>(lparam))();
        return 0;
    case kMsgRunPosted: {
        const std::unique_ptr<std::function<void()>> fn(
            reinterpret_cast<std::function<void()>*>(lparam));
        (*fn)();
        return 0;
    }
    case kMsgVirtualDocks:
        DeliverVirtualDocks();
        return 0;
    case kMsgActivateOnce:
        FormActivate();
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE)
            PostMessageW(hwnd_, kMsgActivateOnce, 0, 0);
        break;
    case WM_SHOWWINDOW:
        // Without a window manager nothing may activate the window: the first showing counts.
        if (wparam != FALSE)
            PostMessageW(hwnd_, kMsgActivateOnce, 0, 0);
        break;
    case WM_COMMAND:
        OnCommand(LOWORD(wparam), HIWORD(wparam));
        return 0;
    case WM_TIMER:
        if (wparam >= kTimerStartUpdate && wparam < kTimerStartUpdate + kTimerCount)
            logic_.TimerFired(static_cast<WindowTimer>(wparam - kTimerStartUpdate));
        return 0;
    case WM_CTLCOLORSTATIC: {
        HWND control = reinterpret_cast<HWND>(lparam);
        HDC dc = reinterpret_cast<HDC>(wparam);
        if (control == Memo1) {
            SetTextColor(dc, kBlack);
            SetBkColor(dc, kWhite);
            return reinterpret_cast<LRESULT>(whiteBrush_);
        }
        // The check boxes: blue captions on the panel's face.
        SetTextColor(dc, kBlue);
        SetBkColor(dc, kBtnFace);
        return reinterpret_cast<LRESULT>(faceBrush_);
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd_, &r);
        FillRect(reinterpret_cast<HDC>(wparam), &r, faceBrush_);
        return 1;
    }
    case WM_QUERYENDSESSION:
        OnQueryEndSession();
        return TRUE;  // never holds the session: the stop comes at the next safe point
    case WM_ENDSESSION:
        OnEndSession(wparam != FALSE);
        return 0;
    case WM_SIZE:
        // The options panel reaches the bottom edge: no empty band below it.
        if (Panel2 != nullptr)
            MoveWindow(Panel2, 0, kPanel1Height, LOWORD(lparam),
                       std::max(kPanel2Height, static_cast<int>(HIWORD(lparam)) - kPanel1Height),
                       TRUE);
        break;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        if (!env_.terminate)
            PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    // Every message goes on to the ordinary handling, whose answer counts (0 for WM_USER+2
    // and WM_USER+3).
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void TForm1::OnCommand(int id, int code) {
    // Only a selection the user makes (CB_SETCURSEL tells nobody).
    if (id == kIdDelay) {
        if (code == CBN_SELENDOK)
            logic_.DelaySelected();
        return;
    }
    if (code != BN_CLICKED)
        return;
    // A button or a check box: the control of that id, by the logic's name.
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i] != nullptr && GetDlgCtrlID(controls_[i]) == id)
            logic_.Clicked(static_cast<Control>(i));
}

void TForm1::OnClose() {
    if (logic_.CloseQuery())
        Terminate();
}

namespace {
// Windows gives a program about five seconds after WM_ENDSESSION before it counts as hung;
// the wait for the update's safe point stays inside that.
constexpr ULONGLONG kEndSessionHoldMs = 4000;
}  // namespace

void TForm1::OnQueryEndSession() {
    if (logic_.WorkerBusy()) {
        logic_.Log("WndProc", "the session ends: the update stops at a safe point");
        logic_.StopUpdate(true);
    }
}

void TForm1::OnEndSession(bool ending) {
    if (!ending) {
        // The end was called off: an update not yet stopped goes on.
        logic_.StopUpdate(false);
        return;
    }
    // The process ends when this returns: not before the controller's power is back on.
    logic_.StopUpdate(true);
    WaitForThreadReport(kEndSessionHoldMs);
}

void TForm1::WaitForThreadReport(ULONGLONG ms) {
    // The thread's status lines and its final report are sent to this thread: they are
    // handled here while waiting, or the thread would wait for us and we for it. Real time,
    // as Windows counts it.
    const ULONGLONG start = GetTickCount64();
    while (logic_.WorkerBusy() && GetTickCount64() - start < ms) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_SENDMESSAGE);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void TForm1::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                     BoxOwner owner) {
    if (env_.boxes != nullptr) {
        env_.boxes->ShowOwnedBox(owner == BoxOwner::Window ? hwnd_ : nullptr, text, caption, icon);
        return;
    }
    const UINT flags = icon == BoxIcon::Error     ? MB_ICONERROR
                       : icon == BoxIcon::Warning ? MB_ICONWARNING
                                                  : MB_ICONINFORMATION;
    if (owner == BoxOwner::None) {
        ShowWideBox(nullptr, text, caption, MB_OK | MB_TOPMOST | flags);
        return;
    }
    ShowWideBox(hwnd_, text, caption, MB_OK | flags);
}

void TForm1::DeliverVirtualDocks() {
    if (!watcher_)
        return;
    for (const DockEvent& e : watcher_->TakeEvents()) {
        // The same notification a real dock's interface gives, through the window procedure.
        const std::wstring name = Utf8ToWide(e.path);
        std::vector<std::uint8_t> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                         name.size() * sizeof(wchar_t));
        auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
        b->dbcc_size = static_cast<DWORD>(buffer.size());
        b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&b->dbcc_classguid);
        std::copy(name.begin(), name.end(), b->dbcc_name);
        b->dbcc_name[name.size()] = L'\0';
        SendMessageW(hwnd_, WM_DEVICECHANGE,
                     e.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                     reinterpret_cast<LPARAM>(b));
    }
}

void TForm1::OnDeviceChange(WPARAM wparam, LPARAM lparam) {
    if (wparam != DBT_DEVICEARRIVAL && wparam != DBT_DEVICEREMOVECOMPLETE)
        return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lparam);
    // The name is opened as Windows gave it: the backends route a name by the exact text they
    // listed (a simulator's listing path has upper-case letters).
    logic_.DeviceChange(wparam == DBT_DEVICEARRIVAL, WideToUtf8(iface->dbcc_name));
}

void TForm1::FormActivate() {
    if (!instanceAllowed_)
        return;
    logic_.FormActivate();
}

void TForm1::StartWatching() {
    Gauge1->SetMinValue(0);
    // Arrivals and removals of HID interfaces from now on (not checked: without it the dock
    // present now is still found below).
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    notification_ = RegisterDeviceNotificationW(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (env_.simulatorFolder && env_.clock != nullptr)
        watcher_ = std::make_unique<VirtualDockWatcher>(*env_.clock, *env_.simulatorFolder, hwnd_,
                                                        kMsgVirtualDocks);
}

// ---------------------------------------------------------------- what the logic asks

void TForm1::SetCaption(Caption which, const std::string& text) {
    if (which == Caption::Window) {
        SetWindowTextUtf8(hwnd_, text);
    } else if (which == Caption::ckbTurnOffTps6598xPower) {
        ckbTurnOffTps6598xPower->SetCaption(text);
    } else {
        texts_[static_cast<std::size_t>(which)]->SetCaption(text);
    }
}

std::string TForm1::CaptionOf(Caption which) const {
    if (which == Caption::Window)
        return WindowText(hwnd_);
    if (which == Caption::ckbTurnOffTps6598xPower)
        return WindowText(ckbTurnOffTps6598xPower->Handle());
    return texts_[static_cast<std::size_t>(which)]->Caption();
}

void TForm1::SetStatusLook(StatusLook look) {
    switch (look) {
    case StatusLook::Idle:
        sttStatusBar->SetColor(kGray);
        sttStatusBar->SetFontColor(kBlack);
        break;
    case StatusLook::Failed:
        sttStatusBar->SetColor(kBlack);
        sttStatusBar->SetFontColor(kWhite);
        break;
    case StatusLook::Completed:
        sttStatusBar->SetColor(kWhite);
        sttStatusBar->SetFontColor(kBlack);
        break;
    }
}

void TForm1::ClearLines() { SetWindowTextW(Memo1, L""); }
void TForm1::SetGaugeMax(std::int64_t max) { Gauge1->SetMaxValue(max); }
void TForm1::SetGaugeProgress(std::int64_t progress) { Gauge1->SetProgress(progress); }
std::int64_t TForm1::GaugeMax() const { return Gauge1->MaxValue(); }

TCheckBox* TForm1::Box(Control which) const { return boxes_[static_cast<std::size_t>(which)]; }

HWND TForm1::ControlHandle(Control which) const {
    return controls_[static_cast<std::size_t>(which)];
}

void TForm1::SetEnabled(Control which, bool enabled) {
    app::SetEnabled(ControlHandle(which), enabled);
}
bool TForm1::Enabled(Control which) const { return IsEnabled(ControlHandle(which)); }
void TForm1::SetVisible(Control which, bool visible) {
    app::SetVisible(ControlHandle(which), visible);
}
bool TForm1::Visible(Control which) const { return IsVisibleTo(ControlHandle(which)); }
void TForm1::Focus(Control which) { SetFocus(ControlHandle(which)); }

void TForm1::SetOuterSize(int width, int height) {
    // The settings give the outer size; the window stays centred on the work area.
    const int outerWidth = std::max(1, width);
    const int outerHeight = std::max(1, height);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(hwnd_, nullptr, work.left + ((work.right - work.left) - outerWidth) / 2,
                 work.top + ((work.bottom - work.top) - outerHeight) / 2, outerWidth, outerHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
// The timer ids follow the logic's order of its timers.
UINT_PTR TimerId(WindowTimer which) { return kTimerStartUpdate + static_cast<UINT_PTR>(which); }
}  // namespace

void TForm1::StartTimer(WindowTimer which, int ms) {
    SetTimer(hwnd_, TimerId(which), static_cast<UINT>(ms), nullptr);
    if (which == WindowTimer::StartUpdate) {
        startTimerMs_ = static_cast<UINT>(ms);
        startTimerSince_ = GetTickCount64();
    }
}

void TForm1::StopTimer(WindowTimer which) { KillTimer(hwnd_, TimerId(which)); }

int TForm1::RemainingMs(WindowTimer which) const {
    if (which != WindowTimer::StartUpdate)
        return 0;
    const ULONGLONG elapsed = GetTickCount64() - startTimerSince_;
    return elapsed >= startTimerMs_ ? 0 : static_cast<int>(startTimerMs_ - elapsed);
}

void TForm1::WithdrawBox(const std::string& text) {
    // The window's own box is a dialog of this thread owned by the window: answered OK, it
    // returns.
    struct Search {
        HWND owner;
        std::wstring text;
    } search{hwnd_, Utf8ToWide(text)};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            const auto* s = reinterpret_cast<const Search*>(p);
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            if (std::wstring(cls) != L"#32770" || GetWindow(w, GW_OWNER) != s->owner)
                return TRUE;
            bool match = false;
            for (HWND c = GetWindow(w, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
                match = match || Utf8ToWide(WindowText(c)) == s->text;
            if (match)
                PostMessageW(w, WM_COMMAND, IDOK, 0);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
}

std::optional<std::string> TForm1::AskForFile() {
    if (env_.openDialog)
        return env_.openDialog();
    // Default settings: no filter, no title.
    std::wstring file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    // The working folder stays the start folder, where config.ini and Logs are.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    file.resize(wcslen(file.c_str()));
    return WideToUtf8(file);
}

std::string TForm1::Lowered(const std::string& text) const {
    // Locale-aware lower case of the whole name.
    std::wstring lowered = Utf8ToWide(text);
    if (!lowered.empty())
        CharLowerBuffW(lowered.data(), static_cast<DWORD>(lowered.size()));
    return WideToUtf8(lowered);
}

std::vector<std::string> TForm1::PermissionHint(const std::string& /*devicePath*/) const {
    return {};  // no permission rule is named on Windows
}

bool TForm1::OnWindowThread() const { return GetCurrentThreadId() == windowThread_; }

void TForm1::RunOnWindowThread(const std::function<void()>& fn) {
    if (OnWindowThread()) {
        fn();
        return;
    }
    // Sent: the caller waits until the window's thread has run it.
    std::function<void()> call = fn;
    SendMessageW(hwnd_, kMsgRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&call));
}

void TForm1::PostToWindowThread(std::function<void()> fn) {
    auto* posted = new std::function<void()>(std::move(fn));
    if (!PostMessageW(hwnd_, kMsgRunPosted, 0, reinterpret_cast<LPARAM>(posted)))
        delete posted;
}

void TForm1::Terminate() {
    if (env_.terminate) {
        env_.terminate();
    } else {
        PostQuitMessage(0);
    }
}

}  // namespace velkor::app
