#pragma once
// The logic with a scripted window, the in-process dock simulator and a virtual clock, in a
// folder of its own with config.ini and Logs: what every behaviour case starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../core/test_dir.hpp"
#include "dock_doubles.hpp"
#include "scripted_window.hpp"
#include "velkor/clock.hpp"
#include "velkor/hid/in_process_backend.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/image/sample_image.hpp"
#include "window_settings.hpp"

namespace velkor::app::testing {

inline const char* const kNoUpdate =
    "No firmware update is needed and no action is performed due to firmware version is the "
    "same.";
inline const char* const kMismatch =
    "WARNING: The maximum power of the device does not match the firmware file!";
inline const char* const kPowerCycleText =
    "Update Completed! \n Please turn off the power and remove the device, then turn on the "
    "power and plug in the device to reset the device.";
inline const char* const kDesignLine = "Plug in your device  to start the update.";

// Names a row of a table by its name field.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// The log line that holds text, or empty.
inline std::string LogLineWith(const std::string& log, const std::string& text) {
    for (const std::string& line : TextLines(log))
        if (line.find(text) != std::string::npos)
            return line;
    return {};
}

class LogicTest : public ::testing::Test {
protected:
    LogicTest() {
        std::filesystem::create_directory(cwd_.path() / "Logs");
        backend_.AddObserver([this](const std::string& path, bool arrived) {
            // Notifications reach the logic on the window's thread.
            window_.PostToWindowThread([this, path, arrived] {
                if (logic_)
                    logic_->DeviceChange(arrived, path);
            });
        });
    }
    ~LogicTest() override {
        if (logic_) {
            window_.PumpUntil([this] { return !logic_->WorkerBusy(); });
            logic_->WaitForUpdateThread();
            window_.Pump();
            logic_.reset();
        }
    }

    void WriteSettings(
        std::initializer_list<std::pair<std::pair<std::string, std::string>, std::string>>
            changes) {
        Settings s = DefaultSettings();
        for (const auto& [k, v] : changes)
            s[k] = v;
        velkor::testing::WriteAll(cwd_.path() / "config.ini", IniText(s));
    }
    std::string Config() const { return velkor::testing::ReadAll(cwd_.path() / "config.ini"); }
    // Everything the run has logged.
    std::string LogText() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(cwd_.path() / "Logs"))
            text += velkor::testing::ReadAll(entry.path());
        return text;
    }

    FormLogic& Start() {
        LogicEnv env;
        env.backend = backendInUse_;
        env.clock = &clock_;
        env.modulePath = CurrentModuleFileName();
        env.runArrival = [](const std::function<void()>& work) { work(); };
        logic_ = std::make_unique<FormLogic>(env, window_);
        window_.logic = logic_.get();
        logic_->FormActivate();
        return *logic_;
    }

    sim::DockSettings DockWith(const FirmwareVersion& version, int watts = 100) {
        sim::DockSettings s;
        s.image = MakeSampleImage(version);
        s.pdos = watts == 100 ? std::vector<sim::Pdo>{{5000, 3000}, {20000, 5000}}
                              : std::vector<sim::Pdo>{{5000, 3000}, {15000, 3000}};
        return s;
    }
    // An older dock whose update fails in its region-1 write, after region 0 was checked.
    sim::DockSettings DockFailingInItsRegion1Write() {
        sim::DockSettings settings = DockWith(kOlder);
        sim::Fault fault;
        fault.kind = sim::Fault::Kind::WrongEcho;
        fault.report = 2000;
        settings.faults.push_back(fault);
        return settings;
    }
    std::string AddDock(const sim::DockSettings& settings) {
        dock_ = backend_.AddDock("dock0", settings);
        path_ = hid::VirtualDockPath("dock0");
        return path_;
    }
    void FinishUpdate() {
        ASSERT_TRUE(window_.PumpUntil([this] { return !logic_->WorkerBusy(); }));
        logic_->WaitForUpdateThread();
        window_.Pump();
    }

    velkor::testing::ScopedRuntimeDir runtime_;
    velkor::testing::ScopedTempCwd cwd_;
    Clock clock_{Clock::Mode::Virtual};
    hid::InProcessBackend backend_{clock_};
    ScriptedWindow window_;
    std::shared_ptr<sim::Dock> dock_;
    std::string path_;
    std::unique_ptr<FormLogic> logic_;
    HidBackend* backendInUse_ = &backend_;
};

}  // namespace velkor::app::testing
