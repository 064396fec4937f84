#pragma once
// The logic with a scripted window, on the rig both windows' tests stand on (a folder of its
// own with config.ini and Logs, the in-process docks on a virtual clock): what every
// behaviour case starts from.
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
#include "window_rig.hpp"

namespace velkor::app::testing {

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

class LogicTest : public WindowRig {
protected:
    LogicTest() {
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

    std::string Config() const { return ConfigText(); }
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

    // An older dock whose update fails in its region-1 write, after region 0 was checked.
    static sim::DockSettings DockFailingInItsRegion1Write() {
        sim::DockSettings settings = DockWith(kOlder);
        sim::Fault fault;
        fault.kind = sim::Fault::Kind::WrongEcho;
        fault.report = 2000;
        settings.faults.push_back(fault);
        return settings;
    }
    void FinishUpdate() {
        ASSERT_TRUE(window_.PumpUntil([this] { return !logic_->WorkerBusy(); }));
        logic_->WaitForUpdateThread();
        window_.Pump();
    }

    ScriptedWindow window_;
    std::unique_ptr<FormLogic> logic_;
    HidBackend* backendInUse_ = &backend_;
};

}  // namespace velkor::app::testing
