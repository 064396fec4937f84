#pragma once
// The Win32 window in a fresh working folder, against the in-process dock simulator on a
// virtual clock; boxes are recorded and answered at once. Runs without a screen (Wine's null
// graphics driver): the window and its controls exist, nothing is drawn.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../app/window_settings.hpp"
#include "../core/test_dir.hpp"
#include "form1.hpp"
#include "velkor/clock.hpp"
#include "velkor/hid/in_process_backend.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/sinks.hpp"

namespace velkor::app::testing {

struct Box {
    std::string text, caption;
    BoxIcon icon;
};

class RecordingBoxes : public MessageBoxSink {
public:
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        BoxIcon icon) override {
        shown.push_back({text, caption, icon});
    }
    std::vector<Box> shown;
};

// A WM_DEVICECHANGE as Windows sends it for a device interface: the broadcast record with the
// interface's name, sent to the window procedure.
inline LRESULT SendDeviceChange(HWND window, bool arrival, const std::wstring& name,
                                DWORD deviceType = DBT_DEVTYP_DEVICEINTERFACE) {
    std::vector<std::uint8_t> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                     name.size() * sizeof(wchar_t));
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    b->dbcc_size = static_cast<DWORD>(buffer.size());
    b->dbcc_devicetype = deviceType;
    std::copy(name.begin(), name.end(), b->dbcc_name);
    b->dbcc_name[name.size()] = L'\0';
    return SendMessageW(window, WM_DEVICECHANGE,
                        arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                        reinterpret_cast<LPARAM>(b));
}

// Tells the test's message loop that the in-process simulator plugged or unplugged a dock.
inline constexpr UINT kMsgSimulatedDeviceChange = WM_APP + 100;

class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        std::filesystem::create_directory(cwd_.path() / "Logs");
        backend_.AddObserver([this](const std::string& path, bool arrived) {
            // Any thread: the notification reaches the window through its queue, as Windows'
            // own would.
            if (hwnd_ != nullptr)
                PostMessageW(hwnd_, kMsgSimulatedDeviceChange, arrived ? 1 : 0,
                             reinterpret_cast<LPARAM>(new std::wstring(Utf8ToWide(path))));
        });
    }
    ~WindowTest() override {
        if (form_) {
            PumpUntil([this] { return !form_->WorkerBusy(); });
            form_->WaitForUpdateThread();
            hwnd_ = nullptr;
            Pump();  // frees what the observer posted
            form_.reset();
        }
    }

    void WriteSettings(const Settings& settings) {
        velkor::testing::WriteAll(cwd_.path() / "config.ini", IniText(settings));
    }
    void WriteSettings(
        std::initializer_list<std::pair<std::pair<std::string, std::string>, std::string>>
            changes) {
        Settings s = DefaultSettings();
        for (const auto& [k, v] : changes)
            s[k] = v;
        WriteSettings(s);
    }
    std::string ConfigText() const { return velkor::testing::ReadAll(cwd_.path() / "config.ini"); }

    FormEnv Env() {
        FormEnv env;
        env.backend = &backend_;
        env.clock = &clock_;
        // The arrival's queries in place, so that a test sees their outcome at once.
        env.runArrival = [](const std::function<void()>& work) { work(); };
        env.boxes = &boxes_;
        env.modulePath = CurrentModuleFileName();
        // A mutex of this test's own: the process builds many windows.
        env.instanceName = L"velkor-test-" + cwd_.path().filename().wstring();
        env.terminate = [this] { ++terminated_; };
        env.openDialog = [this]() { return chosenFile_; };
        return env;
    }

    TForm1& Start() {
        form_ = std::make_unique<TForm1>(Env());
        hwnd_ = form_->Handle();
        form_->FormActivate();
        return *form_;
    }

    sim::DockSettings DockWith(const FirmwareVersion& version) {
        sim::DockSettings s;
        s.image = MakeSampleImage(version);
        s.pdos = {{5000, 3000}, {20000, 5000}};  // 100 W
        return s;
    }

    std::string AddDock(const sim::DockSettings& settings) {
        dock_ = backend_.AddDock("dock0", settings);
        path_ = hid::VirtualDockPath("dock0");
        return path_;
    }

    // Runs the window's messages, the simulator's notifications among them.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kMsgSimulatedDeviceChange) {
                std::unique_ptr<std::wstring> name(reinterpret_cast<std::wstring*>(msg.lParam));
                if (hwnd_ != nullptr)
                    SendDeviceChange(hwnd_, msg.wParam != 0, *name);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // The bound only keeps a hung test from hanging the run.
    template <typename Pred>
    bool PumpUntil(Pred done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < until) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Pump();
        return done();
    }

    void FinishUpdate() {
        ASSERT_TRUE(PumpUntil([this] { return !form_->WorkerBusy(); }));
        form_->WaitForUpdateThread();
        Pump();  // progress posted before the report, and what follows the report
    }

    std::vector<std::string> Memo() const { return form_->MemoLines(); }
    std::string LogText() const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(cwd_.path() / "Logs"))
            all += velkor::testing::ReadAll(e.path());
        return all;
    }

    velkor::testing::ScopedTempCwd cwd_;
    velkor::testing::ScopedRuntimeDir runtime_;  // the docks' locks of this test only
    Clock clock_{Clock::Mode::Virtual};
    hid::InProcessBackend backend_{clock_};
    RecordingBoxes boxes_;
    int terminated_ = 0;
    std::optional<std::string> chosenFile_;
    std::shared_ptr<sim::Dock> dock_;
    std::string path_;
    HWND hwnd_ = nullptr;
    std::unique_ptr<TForm1> form_;
};

}  // namespace velkor::app::testing
