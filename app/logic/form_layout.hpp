#pragma once
// The window as designed: its client area, its two panels and each control's bounds, design
// caption and face. Both windows build their controls from this one table.
#include <array>
#include <cstddef>

namespace velkor::app {

inline constexpr int kClientWidth = 735;
inline constexpr int kClientHeight = 662;
inline constexpr int kPanel1Height = 481;  // from the top; Panel2 lies below it
inline constexpr int kPanel2Height = 155;
// Texts that may grow stop this far from the panel's right edge.
inline constexpr int kTextRightMargin = 4;

// The designed controls, in the order they are made (a later one lies above an earlier one).
// clang-format off
enum class Designed {
    // On Panel1
    StaticText4, sstPcb, StaticText3, sttOrgVersion, StaticText1, sttCurrentVersion, StaticText2,
    sttOrgMaxPower, StaticText6, sttCurrentMaxPower, btnManualUpdate, Gauge1, Memo1, sttStatusBar,
    // On Panel2
    ckbAutoUpdate, Label2, cmbAutoUpdate, lblSeconds, ckbForcedUpdate, ckbTurnOffTps6598xPower,
    ckbOptionalFirmware, btnOptionalFirmware,
};
// clang-format on

// The texts along Panel1's top, StaticText4 to sttCurrentMaxPower.
inline constexpr std::size_t kHeaderTextCount =
    static_cast<std::size_t>(Designed::sttCurrentMaxPower) + 1;

enum class Panel { Panel1, Panel2 };

// Left, top, width and height in pixels, inside the control's panel.
struct Bounds {
    int left, top, width, height;
};

// A growing text's right limit that follows the window's width (its right edge less the
// margin).
inline constexpr int kToTheEdge = -1;

struct DesignedControl {
    Designed name;
    Panel panel;
    Bounds bounds;
    const char* caption;  // UTF-8; "" for none
    const char* face;     // nullptr: the form's font
    int px;               // the face's height in pixels
    bool bold;
    // A static text's right limit as it grows (kToTheEdge: the window's edge; 0: does not grow).
    int maxRight;
};

inline constexpr const char* kOpenSans = "Open Sans";
inline constexpr const char* kTahoma = "Tahoma";

inline constexpr std::array<DesignedControl, 22> kFormLayout{{
    {Designed::StaticText4, Panel::Panel1, {18, 10, 83, 31}, "Origin: ", kOpenSans, 24, false, 107},
    {Designed::sstPcb,
     Panel::Panel1,
     {109, 10, 638, 33},
     "Velkor_Updater_Dahlia_1.12.0_02.15__2.3.2.2",
     kOpenSans,
     24,
     true,
     kToTheEdge},
    {Designed::StaticText3,
     Panel::Panel1,
     {17, 54, 190, 31},
     "Updated Version:",
     kOpenSans,
     24,
     false,
     211},
    {Designed::sttOrgVersion,
     Panel::Panel1,
     {213, 52, 142, 33},
     "1.12.0_02.16",
     kOpenSans,
     24,
     true,
     379},
    {Designed::StaticText1,
     Panel::Panel1,
     {18, 91, 179, 31},
     "Current Version:",
     kOpenSans,
     24,
     false,
     211},
    {Designed::sttCurrentVersion,
     Panel::Panel1,
     {213, 89, 70, 33},
     "1.11.9",
     kOpenSans,
     24,
     true,
     379},
    {Designed::StaticText2,
     Panel::Panel1,
     {381, 54, 227, 31},
     "Updated Max Power:",
     kOpenSans,
     24,
     false,
     612},
    {Designed::sttOrgMaxPower,
     Panel::Panel1,
     {614, 52, 66, 33},
     "100W",
     kOpenSans,
     24,
     true,
     kToTheEdge},
    {Designed::StaticText6,
     Panel::Panel1,
     {381, 91, 216, 31},
     "Current Max Power:",
     kOpenSans,
     24,
     false,
     612},
    {Designed::sttCurrentMaxPower,
     Panel::Panel1,
     {614, 89, 66, 33},
     "100W",
     kOpenSans,
     24,
     true,
     kToTheEdge},
    {Designed::btnManualUpdate,
     Panel::Panel1,
     {18, 131, 697, 29},
     "Update",
     kOpenSans,
     16,
     false,
     0},
    {Designed::Gauge1, Panel::Panel1, {18, 166, 697, 85}, "", nullptr, 0, false, 0},
    {Designed::Memo1,
     Panel::Panel1,
     {17, 189, 698, 132},
     "Plug in your device  to start the update.",
     kTahoma,
     21,
     false,
     0},
    {Designed::sttStatusBar, Panel::Panel1, {17, 327, 698, 130}, "", kTahoma, 31, false, 0},
    {Designed::ckbAutoUpdate,
     Panel::Panel2,
     {17, 14, 169, 25},
     "Auto update",
     kOpenSans,
     24,
     false,
     0},
    {Designed::Label2, Panel::Panel2, {192, 12, 61, 27}, "Delay", kOpenSans, 24, false, 257},
    {Designed::cmbAutoUpdate, Panel::Panel2, {259, 12, 39, 32}, "", kOpenSans, 21, false, 0},
    {Designed::lblSeconds,
     Panel::Panel2,
     {303, 12, 97, 27},
     "seconds.",
     kOpenSans,
     24,
     false,
     kToTheEdge},
    {Designed::ckbForcedUpdate,
     Panel::Panel2,
     {18, 45, 295, 25},
     "Forced Update",
     kOpenSans,
     24,
     false,
     0},
    {Designed::ckbTurnOffTps6598xPower,
     Panel::Panel2,
     {17, 76, 383, 25},
     "Forced power off",
     kOpenSans,
     24,
     false,
     0},
    {Designed::ckbOptionalFirmware, Panel::Panel2, {18, 107, 17, 25}, "", kOpenSans, 24, false, 0},
    {Designed::btnOptionalFirmware,
     Panel::Panel2,
     {41, 111, 153, 33},
     "Optional firmware",
     kOpenSans,
     16,
     false,
     0},
}};

constexpr const DesignedControl& Design(Designed which) {
    return kFormLayout[static_cast<std::size_t>(which)];
}

// A static text's right limit in a window this wide.
constexpr int MaxRight(const DesignedControl& control, int clientWidth) {
    return control.maxRight == kToTheEdge ? clientWidth - kTextRightMargin : control.maxRight;
}

// The table is in the order of its names.
static_assert([] {
    for (std::size_t i = 0; i < kFormLayout.size(); ++i)
        if (static_cast<std::size_t>(kFormLayout[i].name) != i)
            return false;
    return true;
}());

}  // namespace velkor::app
