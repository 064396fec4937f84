#pragma once
// The window's controls as plain Win32 windows: texts that keep to their design bounds whatever
// font the machine falls back to (a static text grows up to the next control's edge and beyond
// that takes a smaller pixel size; the status area wraps and shrinks), check boxes whose
// caption shrinks to the room beside the box, and the progress gauge (empty part red, filled
// part lime, the percentage in the middle).
#include <windows.h>

#include <cstdint>
#include <string>

// The window's texts are UTF-8 (Utf8ToWide, WideToUtf8).
#include "velkor/base/wide_text.hpp"

namespace velkor::app {

// A font face that is installed here, else the first fallback that is ("Tahoma", then the
// system's dialog face).
std::wstring InstalledFace(const std::wstring& wanted);
// A font of the face at a height in pixels (not points: the window is not scaled).
HFONT PixelFont(const std::wstring& face, int px, bool bold = false);
// Fills r with one colour.
void FillSolid(HDC dc, const RECT& r, COLORREF color);

// MessageBoxW, the box widened when its caption would not fit its title bar.
int ShowWideBox(HWND owner, const std::string& text, const std::string& caption, UINT flags);

// Registers the window classes below once per process.
void RegisterControlClasses(HINSTANCE instance);

// A text drawn by the window itself: its own colours, left and vertically centred (AutoSize)
// or centred and wrapped inside its bounds (AutoSize off, maxRight 0).
class TStaticText {
public:
    TStaticText(HWND parent, const RECT& bounds, const std::string& caption,
                const std::wstring& face, int pixelSize, bool bold, int maxRight);
    ~TStaticText();
    TStaticText(const TStaticText&) = delete;
    TStaticText& operator=(const TStaticText&) = delete;

    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    void SetColor(COLORREF background);
    void SetFontColor(COLORREF color);
    COLORREF Color() const { return color_; }
    COLORREF FontColor() const { return fontColor_; }
    void SetBorder(bool border);
    HWND Handle() const { return hwnd_; }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    void Fit();
    void Paint();
    UINT DrawFlags() const;
    HWND hwnd_ = nullptr;
    RECT bounds_;  // left, top, right, bottom
    std::wstring face_;
    int requested_;
    bool bold_;
    int maxRight_;
    int fitted_;
    HFONT font_ = nullptr;
    std::string caption_;
    COLORREF color_ = RGB(0xF0, 0xF0, 0xF0);
    COLORREF fontColor_ = RGB(0, 0, 0);
    bool border_ = false;
};

// A BUTTON check box; its caption's pixel size is fitted to the room beside the box.
class TCheckBox {
public:
    TCheckBox(HWND parent, int id, const RECT& bounds, const std::string& caption,
              const std::wstring& face, int pixelSize);
    ~TCheckBox();
    TCheckBox(const TCheckBox&) = delete;
    TCheckBox& operator=(const TCheckBox&) = delete;
    void SetCaption(const std::string& caption);
    std::string Caption() const;
    HWND Handle() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
    std::wstring face_;
    int requested_;
    int fitted_;
    HFONT font_ = nullptr;
};

// The progress gauge.
class TGauge {
public:
    TGauge(HWND parent, const RECT& bounds);
    TGauge(const TGauge&) = delete;
    TGauge& operator=(const TGauge&) = delete;
    std::int64_t MinValue() const { return min_; }
    std::int64_t MaxValue() const { return max_; }
    std::int64_t Progress() const { return progress_; }
    void SetMinValue(std::int64_t v);
    void SetMaxValue(std::int64_t v);
    void SetProgress(std::int64_t v);
    int PercentDone() const;
    HWND Handle() const { return hwnd_; }

    COLORREF Color = RGB(0xFF, 0, 0);
    COLORREF ForeColor = RGB(0, 0xFF, 0);

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    void Paint();
    HWND hwnd_ = nullptr;
    std::int64_t min_ = 0;
    std::int64_t max_ = 100;
    std::int64_t progress_ = 0;
};

// A raised panel; what its children tell it (commands, colour requests) goes to the window.
HWND MakePanel(HWND parent, const RECT& bounds);

// Shown state as the control's own flag (true even while its window is hidden), and the rest.
bool IsVisibleTo(HWND control);
void SetVisible(HWND control, bool visible);
bool IsEnabled(HWND control);
void SetEnabled(HWND control, bool enabled);
std::string WindowText(HWND control);
void SetWindowTextUtf8(HWND control, const std::string& text);

}  // namespace velkor::app
