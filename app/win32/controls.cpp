#include "controls.hpp"

#include <uxtheme.h>

#include <algorithm>
#include <vector>

namespace velkor::app {
namespace {

constexpr int kSmallestPixelSize = 8;
// The design's clBtnFace, the same whatever the system's colour scheme says.
constexpr COLORREF kBtnFace = RGB(0xF0, 0xF0, 0xF0);
constexpr int kTextMargin = 2;
const wchar_t kTextClass[] = L"VelkorText";
const wchar_t kGaugeClass[] = L"VelkorGauge";
const wchar_t kPanelClass[] = L"VelkorPanel";

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// Being called at all means that a match exists; returning 0 stops the enumeration after the
// first.
int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool FaceInstalled(const std::wstring& face) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(query.lfFaceName, face.c_str(), LF_FACESIZE);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &query, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

// The largest pixel size from `requested` down at which fits(dc) holds with the font selected.
template <typename Fits>
int LargestFitting(const std::wstring& face, int requested, bool bold, Fits fits) {
    HDC dc = GetDC(nullptr);
    int chosen = kSmallestPixelSize;
    // For a request of 12 with room only for 10, this tests 12, 11 and 10. Size 8 is the floor and
    // is returned untested, so the text may still not fit then.
    for (int px = requested; px > kSmallestPixelSize; --px) {
        HFONT f = PixelFont(face, px, bold);
        HGDIOBJ old = SelectObject(dc, f);
        const bool ok = fits(dc);
        // A font still selected into a device context cannot be deleted, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(f);
        if (ok) {
            chosen = px;
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    return chosen;
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    // Controls on a panel send these to it as their parent. They are passed up so that the panel's
    // own parent handles them, and the result is handed back because the colour messages return a
    // brush.
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        return SendMessageW(GetParent(hwnd), message, wparam, lparam);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        FillSolid(dc, r, kBtnFace);
        DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

template <typename T>
T* Self(HWND hwnd, UINT message, LPARAM lparam) {
    // WM_NCCREATE carries the pointer given to CreateWindowExW. A message that arrives before it
    // finds 0 and yields null, so callers must test the result.
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// MessageBoxW sizes a box from its text alone: a short text under a longer caption leaves the
// caption cut to "W...". A hook on the box's thread widens it before it is shown.
thread_local HHOOK boxHook = nullptr;

int CaptionWidth(HWND box) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    wchar_t title[256] = {};
    const int length = GetWindowTextW(box, title, 256);
    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HDC dc = GetDC(box);
    HGDIOBJ before = SelectObject(dc, font);
    SIZE text{};
    GetTextExtentPoint32W(dc, title, length, &text);
    SelectObject(dc, before);
    ReleaseDC(box, dc);
    DeleteObject(font);
    // Room for the close button and the frame, with a margin on each side.
    return text.cx + 2 * GetSystemMetrics(SM_CXSIZE) + 4 * GetSystemMetrics(SM_CXFRAME);
}

void WidenForCaption(HWND box) {
    RECT frame{};
    GetWindowRect(box, &frame);
    const int width = frame.right - frame.left;
    const int grow = CaptionWidth(box) - width;
    if (grow <= 0)
        return;
    SetWindowPos(box, nullptr, frame.left - grow / 2, frame.top, width + grow,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // The OK button stays in the middle.
    if (HWND ok = GetDlgItem(box, IDOK)) {
        RECT r{};
        GetWindowRect(ok, &r);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
        SetWindowPos(ok, nullptr, r.left + grow / 2, r.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

thread_local WNDPROC boxProc = nullptr;

// The box lays itself out in WM_INITDIALOG, before it is shown: widened right after.
LRESULT CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC original = boxProc;
    const LRESULT result = CallWindowProcW(original, box, message, wParam, lParam);
    if (message == WM_INITDIALOG) {
        WidenForCaption(box);
        SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    }
    return result;
}

LRESULT CALLBACK WidenBoxForCaption(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        auto* box = reinterpret_cast<HWND>(wParam);
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (lstrcmpW(cls, L"#32770") == 0) {
            boxProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoxProc)));
            HHOOK hook = boxHook;
            boxHook = nullptr;
            UnhookWindowsHookEx(hook);
            return 0;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

std::wstring InstalledFace(const std::wstring& wanted) {
    for (const std::wstring& face : {wanted, std::wstring(L"Tahoma")})
        if (FaceInstalled(face))
            return face;
    // Returned without a check: Windows maps this name to a font of its own.
    return L"MS Shell Dlg 2";
}

// A negative height asks for the character height rather than the cell height. The caller owns the
// font and must delete it.
HFONT PixelFont(const std::wstring& face, int px, bool bold) {
    // The faces are Latin ones: asked for with the locale's character set on a Chinese system,
    // the font mapper would pick a CJK font instead. Chinese text comes from the system's font
    // link for the face.
    return CreateFontW(-px, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// A second call does nothing. The controls create their windows with Instance(), so `instance`
// must be the same module's handle or their classes are not found.
void RegisterControlClasses(HINSTANCE instance) {
    static bool done = false;
    if (done)
        return;
    done = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpfnWndProc = &TStaticText::Proc;
    wc.lpszClassName = kTextClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = &TGauge::Proc;
    wc.lpszClassName = kGaugeClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = &PanelProc;
    wc.lpszClassName = kPanelClass;
    RegisterClassExW(&wc);
}

// ---------------------------------------------------------------- static text

TStaticText::TStaticText(HWND parent, const RECT& bounds, const std::string& caption,
                         const std::wstring& face, int pixelSize, bool bold, int maxRight)
    : bounds_{bounds.left, bounds.top, bounds.left + bounds.right, bounds.top + bounds.bottom},
      face_(InstalledFace(face)),
      requested_(pixelSize),
      bold_(bold),
      maxRight_(maxRight),
      fitted_(pixelSize) {
    // The incoming bounds carry a width and a height in right and bottom, while bounds_ holds
    // edges: {10, 20, 100, 30} became {10, 20, 110, 50}, and the sizes are taken back out here.
    hwnd_ = CreateWindowExW(0, kTextClass, L"", WS_CHILD | WS_VISIBLE, bounds_.left, bounds_.top,
                            bounds_.right - bounds_.left, bounds_.bottom - bounds_.top, parent,
                            nullptr, Instance(), this);
    // Also picks the font, through Fit, so font_ is set before the first paint.
    SetCaption(caption);
}

TStaticText::~TStaticText() {
    if (hwnd_ != nullptr) {
        // Cleared first, so that messages sent during the destruction go to DefWindowProcW and not
        // to an object on its way out.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    if (font_ != nullptr)
        DeleteObject(font_);
}

void TStaticText::SetCaption(const std::string& caption) {
    caption_ = caption;
    SetWindowTextW(hwnd_, Utf8ToWide(caption).c_str());
    Fit();
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void TStaticText::SetColor(COLORREF background) {
    color_ = background;
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void TStaticText::SetFontColor(COLORREF color) {
    fontColor_ = color;
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void TStaticText::SetBorder(bool border) {
    border_ = border;
    Fit();
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// maxRight_ picks the layout: 0 means wrapped and centred in fixed bounds, anything else one line
// that may grow up to that x. Measuring and drawing share these flags, so that both break lines
// alike.
UINT TStaticText::DrawFlags() const {
    // The caption is plain text: '&' is no accelerator.
    return maxRight_ == 0 ? (DT_CENTER | DT_WORDBREAK | DT_NOPREFIX)
                          : (DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void TStaticText::Fit() {
    const std::wstring text = Utf8ToWide(caption_);
    const int width = bounds_.right - bounds_.left;
    const int height = bounds_.bottom - bounds_.top;
    if (maxRight_ == 0) {
        // AutoSize off: the bounds stay; the wrapped text must fit inside the frame.
        const int inset = border_ ? 1 : 0;
        // These insets must match those in Paint, or text measured as fitting would be cut. With a
        // border, 100 by 30 leaves 100 - 8 - 2 = 90 by 30 - 4 - 2 = 24.
        const int roomW = width - 4 * kTextMargin - 2 * inset;
        const int roomH = height - 2 * kTextMargin - 2 * inset;
        fitted_ = LargestFitting(face_, requested_, bold_, [&](HDC dc) {
            RECT need{0, 0, roomW, 0};
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
                      DrawFlags() | DT_CALCRECT);
            // need.right grows past roomW when a single word is too long to wrap, so the width
            // needs its own test.
            return need.bottom <= roomH && need.right <= roomW;
        });
    } else {
        // Up to the next control's edge, never over it (the origin's design width would
        // reach over the panel's border).
        const int room = maxRight_ - bounds_.left;
        int natural = 0;
        fitted_ = LargestFitting(face_, requested_, bold_, [&](HDC dc) {
            SIZE s{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
            natural = s.cx + 2 * kTextMargin;
            return natural <= room;
        });
        // With a design width of 80 and a room of 120, a natural width of 60 gives 80, 100 stays
        // and 130 gives 120. bounds_ keeps the design width, so a shorter caption later shrinks
        // the window again.
        SetWindowPos(hwnd_, nullptr, 0, 0, std::clamp(natural, std::min(width, room), room), height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (font_ != nullptr)
        DeleteObject(font_);
    font_ = PixelFont(face_, fitted_, bold_);
}

void TStaticText::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT r;
    GetClientRect(hwnd_, &r);
    FillSolid(dc, r, color_);
    if (border_) {
        HBRUSH frame = CreateSolidBrush(RGB(0, 0, 0));
        FrameRect(dc, &r, frame);
        DeleteObject(frame);
        InflateRect(&r, -1, -1);
    }
    HGDIOBJ old = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, fontColor_);
    const std::wstring text = Utf8ToWide(caption_);
    if (maxRight_ == 0) {
        // Centred both ways: measure the wrapped block, then place it in the middle.
        RECT inner = r;
        InflateRect(&inner, -2 * kTextMargin, -kTextMargin);
        RECT need{0, 0, inner.right - inner.left, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
                  DrawFlags() | DT_CALCRECT);
        // need.bottom is the height of the wrapped block: 10 in a space of 24 starts 7 down. A
        // block taller than the space starts at its top, so that the first line stays visible.
        const int top =
            inner.top + std::max<int>(0, ((inner.bottom - inner.top) - need.bottom) / 2);
        RECT place{inner.left, top, inner.right, inner.bottom};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &place, DrawFlags());
    } else {
        r.left += kTextMargin;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DrawFlags());
    }
    SelectObject(dc, old);
    EndPaint(hwnd_, &ps);
}

LRESULT CALLBACK TStaticText::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    TStaticText* self = Self<TStaticText>(hwnd, message, lparam);
    if (self != nullptr) {
        switch (message) {
        case WM_PAINT:
            self->Paint();
            return 0;
        case WM_ERASEBKGND:
            // Paint covers the whole client area, so erasing first would only add flicker.
            return 1;
        default:
            break;
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---------------------------------------------------------------- check box

TCheckBox::TCheckBox(HWND parent, int id, const RECT& bounds, const std::string& caption,
                     const std::wstring& face, int pixelSize)
    : face_(InstalledFace(face)), requested_(pixelSize), fitted_(pixelSize) {
    // Created without WS_VISIBLE, so it stays hidden until it is shown. For a child window the
    // menu argument is its id, which comes back in WM_COMMAND.
    hwnd_ = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, bounds.left,
                            bounds.top, bounds.right, bounds.bottom, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
    // Themed check boxes draw their captions in the theme's colour: these are blue.
    SetWindowTheme(hwnd_, L"", L"");
    SetCaption(caption);
}

TCheckBox::~TCheckBox() {
    if (font_ != nullptr)
        DeleteObject(font_);
}

void TCheckBox::SetCaption(const std::string& caption) {
    const std::wstring text = Utf8ToWide(caption);
    SetWindowTextW(hwnd_, text.c_str());
    RECT r;
    GetClientRect(hwnd_, &r);
    const int box = GetSystemMetrics(SM_CXMENUCHECK) + 2 * GetSystemMetrics(SM_CXEDGE);
    const int room = (r.right - r.left) - box - kTextMargin;
    fitted_ = LargestFitting(face_, requested_, false, [&](HDC dc) {
        SIZE s{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
        return s.cx <= room;
    });
    HFONT old = font_;
    font_ = PixelFont(face_, fitted_);
    // The button goes on using the font it was given, so the new one is set before the old one is
    // deleted.
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old != nullptr)
        DeleteObject(old);
}

std::string TCheckBox::Caption() const { return WindowText(hwnd_); }

// ---------------------------------------------------------------- gauge

TGauge::TGauge(HWND parent, const RECT& bounds) {
    // The memo lies over the gauge's lower part: the gauge never paints there.
    hwnd_ =
        CreateWindowExW(0, kGaugeClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, bounds.left,
                        bounds.top, bounds.right, bounds.bottom, parent, nullptr, Instance(), this);
}

void TGauge::SetMinValue(std::int64_t v) {
    min_ = v;
    InvalidateRect(hwnd_, nullptr, FALSE);
}
void TGauge::SetMaxValue(std::int64_t v) {
    max_ = v;
    InvalidateRect(hwnd_, nullptr, FALSE);
}
void TGauge::SetProgress(std::int64_t v) {
    progress_ = v;
    InvalidateRect(hwnd_, nullptr, FALSE);
}

int TGauge::PercentDone() const {
    // std::clamp needs min_ <= max_, and the division needs a difference above zero. The fraction
    // is dropped below: 199 in a range of 0 to 200 gives 99, so 100 appears only at the maximum.
    if (max_ <= min_)
        return 0;
    const std::int64_t p = std::clamp(progress_, min_, max_);
    return static_cast<int>((p - min_) * 100 / (max_ - min_));
}

void TGauge::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT r;
    GetClientRect(hwnd_, &r);
    // Follows the whole percent, so bar and text agree: 25 percent of 300 pixels is 75. The two
    // fills lie side by side, so neither colour flashes through the other.
    const int filled =
        static_cast<int>((r.right - r.left) * static_cast<std::int64_t>(PercentDone()) / 100);
    FillSolid(dc, {r.left, r.top, r.left + filled, r.bottom}, ForeColor);
    FillSolid(dc, {r.left + filled, r.top, r.right, r.bottom}, Color);
    HFONT font = PixelFont(InstalledFace(L"Tahoma"), 11);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const std::wstring text = std::to_wstring(PercentDone()) + L"%";
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
    DeleteObject(font);
    EndPaint(hwnd_, &ps);
}

LRESULT CALLBACK TGauge::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    TGauge* self = Self<TGauge>(hwnd, message, lparam);
    if (self != nullptr && message == WM_PAINT) {
        self->Paint();
        return 0;
    }
    if (message == WM_ERASEBKGND)
        return 1;
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---------------------------------------------------------------- helpers

HWND MakePanel(HWND parent, const RECT& bounds) {
    // WS_EX_CONTROLPARENT lets Tab navigation reach the controls inside the panel. Right and
    // bottom of the bounds are a width and a height here too.
    return CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, bounds.left, bounds.top,
                           bounds.right, bounds.bottom, parent, nullptr, Instance(), nullptr);
}

// Reads the control's own flag; IsWindowVisible would also say no while a parent is hidden.
bool IsVisibleTo(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }
// SW_SHOWNA shows the control without activating it.
void SetVisible(HWND control, bool visible) { ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE); }
bool IsEnabled(HWND control) { return IsWindowEnabled(control) != FALSE; }
void SetEnabled(HWND control, bool enabled) { EnableWindow(control, enabled ? TRUE : FALSE); }

std::string WindowText(HWND control) {
    // The reported length may exceed the text, so the string is cut to what was copied. The extra
    // character is room for the terminator: 5 letters need a buffer of 6. A failed read gives an
    // empty string.
    const int n = GetWindowTextLengthW(control);
    std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(control, w.data(), n + 1);
    w.resize(static_cast<std::size_t>(std::max(0, got)));
    return WideToUtf8(w);
}

void SetWindowTextUtf8(HWND control, const std::string& text) {
    SetWindowTextW(control, Utf8ToWide(text).c_str());
}

int ShowWideBox(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
    boxHook = SetWindowsHookExW(WH_CBT, &WidenBoxForCaption, nullptr, GetCurrentThreadId());
    const int answer =
        MessageBoxW(owner, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), flags);
    if (boxHook != nullptr) {
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
    }
    return answer;
}

}  // namespace velkor::app
