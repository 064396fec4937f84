#pragma once
// The Win32 window on the tests' rig (tests/app/window_rig.hpp); boxes are recorded and
// answered at once. Runs without a screen (Wine's null graphics driver): the window and its
// controls exist, nothing is drawn.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../app/window_rig.hpp"
#include "form1.hpp"
#include "velkor/sinks.hpp"

namespace velkor::app::testing {

struct Box {
    std::string text, caption;
    BoxIcon icon;
    HWND owner;  // null: no owner
};

class RecordingBoxes : public OwnedBoxSink<HWND> {
public:
    void ShowOwnedBox(HWND owner, const std::string& text, const std::string& caption,
                      BoxIcon icon) override {
        shown.push_back({text, caption, icon, owner});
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

class WindowTest : public WindowRig {
protected:
    WindowTest() {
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

    FormEnv Env() {
        FormEnv env = RigEnv<FormEnv>();
        env.boxes = &boxes_;
        // A mutex of this test's own: the process builds many windows.
        env.instanceName = L"velkor-test-" + cwd_.path().filename().wstring();
        env.openDialog = [this]() { return chosenFile_; };
        return env;
    }

    TForm1& Start() {
        form_ = std::make_unique<TForm1>(Env());
        hwnd_ = form_->Handle();
        form_->FormActivate();
        return *form_;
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

    RecordingBoxes boxes_;
    std::optional<std::string> chosenFile_;
    HWND hwnd_ = nullptr;
    std::unique_ptr<TForm1> form_;
};

}  // namespace velkor::app::testing
