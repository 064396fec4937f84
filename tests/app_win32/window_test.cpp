// The window's logic through its window procedure: device notifications in each flag state,
// the update thread's messages, the settings it writes, a whole update handed over between
// the threads, the bounded wait for a reset dock, a close during an update, and the
// simulator's docks seen as notifications.
#include <cwchar>
#include <fstream>
#include <functional>
#include <thread>

#include "velkor/build_config.hpp"
#include "window_fixture.hpp"

namespace velkor::app::testing {
namespace {

constexpr UINT kUpdateResult = 0x0400 + 2;
constexpr UINT kUpdateProgress = 0x0400 + 3;
constexpr COLORREF kGray = RGB(0x80, 0x80, 0x80);

// The value of key in [section] of an ini text.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[')
            current = line.substr(1, line.find(']') - 1);
        else if (current == section && line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "<missing>";
}

std::wstring Upper(std::wstring s) {
    CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

TEST_F(WindowTest, DeviceNotificationsInEachFlagState) {
    enum class Before { Idle, Attached, Running, AttachedRunning, AttachedResetting };
    enum class Kind {
        Arrival,
        ArrivalUpperCase,
        OtherDevice,
        VolumeArrival,
        Removal,
        OtherRemoval
    };
    struct Case {
        const char* name;
        Before before;
        Kind kind;
        bool attachedAfter;
        bool runningAfter;
        std::vector<std::string> memoAfter;
        std::string statusAfter;
    };
    const std::string failed = "Update Failed!";
    const std::vector<Case> cases = {
        {"idle arrival is read", Before::Idle, Kind::Arrival, true, false, {kNoUpdateLine}, ""},
        // Matched blind to case, opened as given (the simulator here is case-sensitive).
        {"match is blind to case",
         Before::Idle,
         Kind::ArrivalUpperCase,
         true,
         false,
         {"WARNING: Failed to open HID device!",
          "WARNING: Failed to get the input maximum power of the device!",
          "WARNING: Failed to open HID device!",
          "WARNING: The maximum power of the device does not match the firmware file!"},
         ""},
        {"other device ignored", Before::Idle, Kind::OtherDevice, false, false, {kPlugIn}, ""},
        {"not an interface", Before::Idle, Kind::VolumeArrival, false, false, {kPlugIn}, ""},
        {"second arrival ignored",
         Before::Attached,
         Kind::Arrival,
         true,
         false,
         {kNoUpdateLine},
         ""},
        {"arrival during update ignored",
         Before::Running,
         Kind::Arrival,
         false,
         true,
         {kPlugIn},
         ""},
        {"removal resets", Before::Attached, Kind::Removal, false, false, {}, ""},
        {"other removal ignored",
         Before::Attached,
         Kind::OtherRemoval,
         true,
         false,
         {kNoUpdateLine},
         ""},
        {"removal without dock ignored", Before::Idle, Kind::Removal, false, false, {kPlugIn}, ""},
        {"removal during update",
         Before::AttachedRunning,
         Kind::Removal,
         false,
         false,
         {kNoUpdateLine, "WARNING: Device not found!"},
         failed},
        {"removal during reset keeps lines",
         Before::AttachedResetting,
         Kind::Removal,
         false,
         false,
         {kNoUpdateLine},
         ""},
    };
    const std::wstring other =
        L"\\\\?\\hid#vid_046d&pid_c077#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    WriteSettings(DefaultSettings());
    AddDock(DockWith(kExpected));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dock is there but not yet seen: the window starts before it is plugged.
        backend_.Unplug(path_);
        form_.reset();
        hwnd_ = nullptr;
        TForm1& form = Start();
        backend_.Plug(path_);
        const std::wstring dock = Utf8ToWide(path_);
        if (c.before != Before::Idle && c.before != Before::Running) {
            SendDeviceChange(hwnd_, true, dock);
            ASSERT_TRUE(form.DeviceAttached);
        }
        if (c.before == Before::Running || c.before == Before::AttachedRunning) {
            form.UpdateRunning = true;
            if (c.before == Before::AttachedRunning)
                SendMessageW(hwnd_, kUpdateResult, 1, 1);  // failed: still "running"
        }
        if (c.before == Before::AttachedResetting)
            form.ResetInProgress = true;

        switch (c.kind) {
        case Kind::Arrival:
            EXPECT_EQ(SendDeviceChange(hwnd_, true, dock), 0);
            break;
        case Kind::ArrivalUpperCase:
            SendDeviceChange(hwnd_, true, Upper(dock));
            break;
        case Kind::OtherDevice:
            SendDeviceChange(hwnd_, true, other);
            break;
        case Kind::VolumeArrival:
            SendDeviceChange(hwnd_, true, dock, DBT_DEVTYP_VOLUME);
            break;
        case Kind::Removal:
            EXPECT_EQ(SendDeviceChange(hwnd_, false, dock), 0);
            break;
        case Kind::OtherRemoval:
            SendDeviceChange(hwnd_, false, other);
            break;
        }
        EXPECT_EQ(form.DeviceAttached, c.attachedAfter);
        EXPECT_EQ(form.UpdateRunning, c.runningAfter);
        EXPECT_EQ(Memo(), c.memoAfter);
        EXPECT_EQ(form.sttStatusBar->Caption(), c.statusAfter);
        if (c.kind == Kind::ArrivalUpperCase) {
            EXPECT_EQ(form.DevicePath, WideToUtf8(Upper(dock)));
        } else if (c.attachedAfter) {
            EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
            EXPECT_EQ(form.sttCurrentMaxPower->Caption(), "100W");
        } else if (c.before != Before::Idle) {
            EXPECT_EQ(form.sttCurrentVersion->Caption(), "");
            EXPECT_EQ(form.sttCurrentMaxPower->Caption(), "");
        }
        if (c.kind == Kind::Removal && c.before == Before::Attached) {
            EXPECT_EQ(form.sttStatusBar->Color(), kGray);
            EXPECT_EQ(form.Gauge1->Progress(), 0);
        }
        form.ResetInProgress = false;
        form.UpdateRunning = false;
    }
}

TEST_F(WindowTest, UpdateThreadMessagesFollowTheirTable) {
    WriteSettings(DefaultSettings());
    TForm1& form = Start();
    form.UpdateRunning = true;

    EXPECT_EQ(SendMessageW(hwnd_, kUpdateResult, 0, 0), 0);  // success without lParam
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption(), "");
    EXPECT_EQ(SendMessageW(hwnd_, kUpdateResult, 7, 1), 0);
    EXPECT_EQ(form.sttStatusBar->Caption(), "");

    form.Gauge1->SetMaxValue(1000);
    for (WPARAM w : {0u, 2u}) {
        EXPECT_EQ(SendMessageW(hwnd_, kUpdateProgress, w, 500), 0);
        EXPECT_EQ(form.Gauge1->Progress(), 0) << "wParam " << w;
    }
    PostMessageW(hwnd_, kUpdateProgress, 1, 500);  // posted, as the update thread does
    Pump();
    EXPECT_EQ(form.Gauge1->Progress(), 500);
    EXPECT_EQ(form.Gauge1->PercentDone(), 50);

    EXPECT_EQ(SendMessageW(hwnd_, kUpdateResult, 1, 1), 0);
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Failed!");
    EXPECT_EQ(form.sttStatusBar->Color(), RGB(0, 0, 0));
    EXPECT_EQ(form.sttStatusBar->FontColor(), RGB(0xFF, 0xFF, 0xFF));
    EXPECT_TRUE(form.UpdateRunning);

    EXPECT_EQ(SendMessageW(hwnd_, kUpdateResult, 2, 1), 0);  // the reset begins
    EXPECT_TRUE(form.ResetInProgress);
    form.ResetInProgress = false;
    EXPECT_EQ(SendMessageW(hwnd_, kUpdateResult, 0, 1), 0);
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(form.Gauge1->Progress(), 1000);
    EXPECT_EQ(form.sttStatusBar->Caption(), kPowerCycleStatus);
    EXPECT_EQ(form.sttStatusBar->Color(), RGB(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(form.sttStatusBar->FontColor(), RGB(0, 0, 0));
    const std::vector<std::string> lines = Memo();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"Updated.", "Start reset...", "Updated."}));
    const std::string log = LogText();
    EXPECT_NE(log.find(velkor::testing::Logged("更新失敗")), std::string::npos);
    EXPECT_NE(log.find(velkor::testing::Logged("更新完成")), std::string::npos);

    // A progress message handled after the final report moves the gauge back.
    SendMessageW(hwnd_, kUpdateProgress, 1, 640);
    EXPECT_EQ(form.Gauge1->Progress(), 640);
}

TEST_F(WindowTest, SettingsAreShownAndClicksWriteThem) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"},
                   {{"MODE", "ForcePowerOff"}, "0"},
                   {{"VALUE", "DelayUpdate"}, "3"},
                   {{"LAYOUT", "Caption"}, "Dock tool"},
                   {{"LAYOUT", "ForcedUpdateEnabled"}, "0"}});
    TForm1& form = Start();
    EXPECT_EQ(WindowText(hwnd_), "Dock tool");
    RECT outer;
    GetWindowRect(hwnd_, &outer);
    EXPECT_EQ(outer.right - outer.left, 735);
    EXPECT_EQ(outer.bottom - outer.top, 662);
    EXPECT_TRUE(TForm1::Checked(*form.ckbForcedUpdate));
    EXPECT_FALSE(IsEnabled(form.ckbForcedUpdate->Handle()));
    EXPECT_FALSE(TForm1::Checked(*form.ckbTurnOffTps6598xPower));
    EXPECT_EQ(form.ckbTurnOffTps6598xPower->Caption(), "Turn off PD power");
    EXPECT_EQ(form.ItemIndex(), 3);
    EXPECT_EQ(form.lblSeconds->Caption(), "seconds.");
    EXPECT_TRUE(IsVisibleTo(form.cmbAutoUpdate));
    EXPECT_EQ(form.sttOrgVersion->Caption(), "1.12.0_02.16");
    EXPECT_EQ(form.sttOrgMaxPower->Caption(), "100W");
    EXPECT_EQ(form.sstPcb->Caption(), "Velkor sample dock");

    // A click on a box writes its new state.
    SendMessageW(form.ckbAutoUpdate->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(TForm1::Checked(*form.ckbAutoUpdate));
    EXPECT_EQ(IniValue(ConfigText(), "MODE", "AutoUpdate"), "1");
    SendMessageW(form.ckbTurnOffTps6598xPower->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(IniValue(ConfigText(), "MODE", "ForcePowerOff"), "1");
    SendMessageW(form.ckbAutoUpdate->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(IniValue(ConfigText(), "MODE", "AutoUpdate"), "0");

    // A delay chosen in the list.
    for (const auto& [index, saved, label] :
         {std::tuple{1, "1", "second."}, std::tuple{7, "7", "seconds."}}) {
        SendMessageW(form.cmbAutoUpdate, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(GetParent(form.cmbAutoUpdate), WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(form.cmbAutoUpdate), CBN_SELENDOK),
                     reinterpret_cast<LPARAM>(form.cmbAutoUpdate));
        EXPECT_EQ(IniValue(ConfigText(), "VALUE", "DelayUpdate"), saved);
        EXPECT_EQ(form.lblSeconds->Caption(), label);
    }
    // The program's own setting of the list is no selection: nothing is written.
    form.SetItemIndex(4);
    EXPECT_EQ(IniValue(ConfigText(), "VALUE", "DelayUpdate"), "7");
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(WindowTest, HiddenLayoutAndMissingSettings) {
    WriteSettings({{{"LAYOUT", "AutoUpdate"}, "0"}, {{"LAYOUT", "OptionalFirmware"}, "0"}});
    {
        TForm1& form = Start();
        EXPECT_FALSE(IsVisibleTo(form.ckbAutoUpdate->Handle()));
        EXPECT_FALSE(IsVisibleTo(form.cmbAutoUpdate));
        EXPECT_FALSE(IsVisibleTo(form.lblSeconds->Handle()));
        EXPECT_FALSE(IsVisibleTo(form.btnOptionalFirmware));
        EXPECT_TRUE(IsVisibleTo(form.ckbForcedUpdate->Handle()));
        EXPECT_TRUE(form.NotificationsRegistered());
    }
    form_.reset();
    hwnd_ = nullptr;
    std::filesystem::remove(cwd_.path() / "config.ini");
    TForm1& form = Start();
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.front().caption, "STOP");
    EXPECT_EQ(boxes_.shown.back().text, "Failed to load update data!");
    EXPECT_GE(terminated_, 1);
    EXPECT_FALSE(form.NotificationsRegistered());
    EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "config.ini"));
}

TEST_F(WindowTest, AutomaticUpdateHandsOverThroughMessages) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    EXPECT_TRUE(form.WorkerBusy());
    FinishUpdate();
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_EQ(form.sttStatusBar->Caption(), kPowerCycleStatus);
    const std::vector<std::string> lines = Memo();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Updating..."), lines.end());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Updated.");
    // The gauge went through the regions' bytes (posted), so it is far from 0.
    EXPECT_GT(form.Gauge1->PercentDone(), 90);
    EXPECT_NE(LogText().find(velkor::testing::Logged("更新完成")), std::string::npos);
    EXPECT_TRUE(boxes_.shown.empty());

    // Read again as a fresh arrival: the dock now has the new firmware.
    backend_.Unplug(path_);
    PumpUntil([&] { return !form.DeviceAttached; });
    backend_.Plug(path_);
    ASSERT_TRUE(PumpUntil([&] { return form.DeviceAttached; }));
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
    EXPECT_EQ(Memo().back(), kNoUpdateLine);
}

// A reset dock that never comes back: the window stops waiting after about 15 seconds of the
// core's clock, says so and keeps the completed result; the dock plugged in again is read anew.
TEST_F(WindowTest, ResetThatDoesNotComeBackIsNotAwaitedForever) {
    AddDockThatStaysInItsReset();
    TForm1& form = Start();
    FinishUpdate();
    ASSERT_TRUE(form.ResetInProgress);
    const std::vector<std::string> during = Memo();
    ASSERT_GE(during.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(during.end() - 2, during.end()),
              (std::vector<std::string>{"Updated.", "Start reset..."}));

    // The wait's checks (the window's timer ticks, sent here at the moments wanted).
    auto tick = [&] { SendMessageW(hwnd_, WM_TIMER, kTimerResetWait, 0); };
    tick();
    clock_.advance(std::chrono::seconds(14));
    tick();
    EXPECT_TRUE(form.ResetInProgress);  // still within the wait
    EXPECT_EQ(Memo(), during);

    // Past it: the window's own timer ends the wait.
    clock_.advance(std::chrono::seconds(2));
    ASSERT_TRUE(PumpUntil([&] { return !form.ResetInProgress; }));
    std::vector<std::string> after = during;
    after.push_back(kReplugLine);
    EXPECT_EQ(Memo(), after);
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Completed!");  // kept
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_FALSE(form.DeviceAttached);

    // Plugged in again, as the line asks: read as a new arrival, with the new firmware.
    clock_.advance(std::chrono::hours(1));
    backend_.Poll();
    ASSERT_TRUE(PumpUntil([&] { return form.DeviceAttached; }));
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
    EXPECT_EQ(Memo().back(), kNoUpdateLine);
    EXPECT_TRUE(boxes_.shown.empty());
}

// The reset dock came back but its arrival was lost on the way: the end of the wait finds it
// and reads it as the dock coming back.
TEST_F(WindowTest, ResetDockThatCameBackUnannouncedIsReadAtTheEndOfTheWait) {
    WriteSettings({{{"VALUE", "AutoReset"}, "1"}, {{"MODE", "AutoUpdate"}, "1"}});
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    FinishUpdate();
    ASSERT_TRUE(form.ResetInProgress);
    const HWND window = hwnd_;
    hwnd_ = nullptr;  // no notification is posted meanwhile
    clock_.advance(std::chrono::seconds(5));
    backend_.Poll();
    hwnd_ = window;
    EXPECT_TRUE(form.ResetInProgress);  // nothing told the window
    clock_.advance(std::chrono::seconds(11));
    ASSERT_TRUE(PumpUntil([&] { return !form.ResetInProgress; }));
    EXPECT_EQ(Memo().back(), "Stop reset.");
    EXPECT_EQ(form.sttCurrentVersion->Caption(), "1.12.0_02.16");
    EXPECT_TRUE(form.DeviceAttached);
    const std::vector<std::string> lines = Memo();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), kReplugLine), lines.end());
    EXPECT_EQ(form.sttStatusBar->Caption(), "Update Completed!");
}

// The window refuses to close while an update runs (the update thread uses what it owns), with
// a box saying why; the update goes on to its end, and a close asked for afterwards ends it.
TEST_F(WindowTest, CloseDuringAnUpdateIsRefusedAndWorksAfterIt) {
    WriteSettings(DefaultSettings());
    AddDock(DockWith(kOlder));
    TForm1& form = Start();
    form.btnManualUpdateClick();
    // The worker waits for the window until messages run.
    ASSERT_TRUE(form.WorkerBusy());
    EXPECT_EQ(SendMessageW(hwnd_, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(hwnd_));
    EXPECT_EQ(terminated_, 0);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text,
              "An update is running. Please wait until it has finished before closing the "
              "window.");
    EXPECT_EQ(boxes_.shown[0].caption, "Velkor Updater");
    EXPECT_EQ(boxes_.shown[0].icon, BoxIcon::Warning);
    EXPECT_EQ(boxes_.shown[0].owner, hwnd_);  // the window's own box

    FinishUpdate();
    EXPECT_EQ(form.sttStatusBar->Caption(), kPowerCycleStatus);
    EXPECT_EQ(Memo().back(), "Updated.");
    EXPECT_EQ(dock_->VersionText(), "1.12.0_02.16");
    // Refused, not put off: the window stays after the update.
    EXPECT_EQ(terminated_, 0);
    EXPECT_TRUE(IsWindow(hwnd_));

    EXPECT_EQ(SendMessageW(hwnd_, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(terminated_, 1);
    EXPECT_EQ(boxes_.shown.size(), 1u);
}

// Real message boxes: the window's own are owned by it; the link's and the update thread's
// have none. A second thread finds each box, notes its owner and presses OK. (Wine's boxes
// ignore MB_TOPMOST, so whether one stays on top cannot be seen here.)
TEST_F(WindowTest, BoxesOwnedByTheWindowOrByNone) {
    // The owner of the box captioned so that action shows; the box is answered with OK.
    // Null-owned boxes and missing ones differ: a missing one fails the test.
    auto ownerOfBox = [](const wchar_t* caption, const std::function<void()>& action) {
        HWND box = nullptr;
        HWND owner = nullptr;
        int boxWidth = 0;
        int captionWidth = 0;
        std::thread answer([&] {
            for (int i = 0; i < 20000 && box == nullptr; ++i) {
                // Found once shown: laid out by then.
                box = FindWindowW(L"#32770", caption);
                if (box != nullptr && !IsWindowVisible(box))
                    box = nullptr;
                if (box == nullptr)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (box == nullptr)
                return;
            owner = GetWindow(box, GW_OWNER);
            // Wide enough for its caption in the title bar's font, beside the close button.
            NONCLIENTMETRICSW metrics{};
            metrics.cbSize = sizeof metrics;
            SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
            HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
            HDC dc = GetDC(box);
            HGDIOBJ before = SelectObject(dc, font);
            SIZE text{};
            GetTextExtentPoint32W(dc, caption, static_cast<int>(std::wcslen(caption)), &text);
            SelectObject(dc, before);
            ReleaseDC(box, dc);
            DeleteObject(font);
            RECT frame{};
            GetWindowRect(box, &frame);
            boxWidth = frame.right - frame.left;
            captionWidth = text.cx + GetSystemMetrics(SM_CXSIZE) + 2 * GetSystemMetrics(SM_CXFRAME);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        action();
        answer.join();
        EXPECT_NE(box, nullptr) << "no box captioned so";
        EXPECT_GE(boxWidth, captionWidth);
        return owner;
    };
    WriteSettings(DefaultSettings());
    AddDock(DockWith(kOlder));
    FormEnv env = Env();
    env.boxes = nullptr;
    form_ = std::make_unique<TForm1>(env);
    hwnd_ = form_->Handle();
    form_->FormActivate();
    ASSERT_TRUE(IsEnabled(form_->btnManualUpdate));

    // An empty file chosen as optional firmware: the window's box.
    const std::filesystem::path empty = cwd_.path() / "empty.bin";
    std::ofstream(empty).close();
    chosenFile_ = empty.string();
    EXPECT_EQ(ownerOfBox(L"WARNING", [&] { form_->btnOptionalFirmwareClick(); }), hwnd_);
    // A caption far longer than the text still fits.
    EXPECT_EQ(ownerOfBox(L"A caption much longer than the one word of text below it, in full",
                         [&] {
                             ShowWideBox(hwnd_, "OK?",
                                         "A caption much longer than the one word of text "
                                         "below it, in full",
                                         MB_OK);
                         }),
              hwnd_);

    // The dock gone before the click, its removal not yet seen: the link cannot open it.
    HWND window = hwnd_;
    hwnd_ = nullptr;  // no notification is posted meanwhile
    backend_.Unplug(path_);
    hwnd_ = window;
    EXPECT_EQ(ownerOfBox(L"HID", [&] { form_->btnManualUpdateClick(); }), nullptr);
}

TEST_F(WindowTest, SimulatorDocksArriveAndLeaveThroughTheWindowProcedure) {
    WriteSettings(DefaultSettings());
    const std::filesystem::path folder = cwd_.path() / "sim";
    std::filesystem::create_directory(folder);
    FormEnv env = Env();
    env.simulatorFolder = folder.string();
    form_ = std::make_unique<TForm1>(env);
    hwnd_ = form_->Handle();
    form_->FormActivate();
    ASSERT_FALSE(form_->DeviceAttached);

    // A listing as the simulator writes it; no pipe answers behind it here.
    const std::string name = std::string(kMatchText) + "#dock7.pipe";
    std::ofstream(folder / name) << "\\\\.\\pipe\\none";
    ASSERT_TRUE(PumpUntil([&] { return form_->DeviceAttached; }));
    EXPECT_EQ(form_->DevicePath, folder.string() + "\\" + name);
    std::filesystem::remove(folder / name);
    ASSERT_TRUE(PumpUntil([&] { return !form_->DeviceAttached; }));
    EXPECT_EQ(form_->DevicePath, "");
}

// The options panel reaches the window's bottom edge: no empty band below it, whatever
// height the settings give.
class PanelFillTest : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PanelFillTest, OptionsPanelReachesTheBottom) {
    WriteSettings({{{"LAYOUT", "Height"}, GetParam()}});
    TForm1& form = Start();
    RECT client{}, panel{};
    GetClientRect(form.Handle(), &client);
    GetWindowRect(form.Panel2, &panel);
    MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&panel), 2);
    EXPECT_EQ(panel.bottom, client.bottom);
}

INSTANTIATE_TEST_SUITE_P(Heights, PanelFillTest, ::testing::Values("701", "760"));

}  // namespace
}  // namespace velkor::app::testing
