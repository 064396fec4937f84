#pragma once
// What both windows' tests stand on, without a toolkit: a fresh working folder with its Logs,
// the docks' locks of this test only, the in-process dock simulator on a virtual clock, and
// the settings file written from the test settings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "../core/test_dir.hpp"
#include "velkor/clock.hpp"
#include "velkor/hid/in_process_backend.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/image/sample_image.hpp"
#include "window_settings.hpp"
#include "window_texts.hpp"

namespace velkor::app::testing {

class WindowRig : public ::testing::Test {
protected:
    WindowRig() { std::filesystem::create_directory(cwd_.path() / "Logs"); }

    void WriteSettings(const Settings& settings) {
        velkor::testing::WriteAll(cwd_.path() / "config.ini", IniText(settings));
    }
    // The test settings with these keys changed.
    void WriteSettings(
        std::initializer_list<std::pair<std::pair<std::string, std::string>, std::string>>
            changes) {
        Settings s = DefaultSettings();
        for (const auto& [k, v] : changes)
            s[k] = v;
        WriteSettings(s);
    }
    std::string ConfigText() const { return velkor::testing::ReadAll(cwd_.path() / "config.ini"); }

    // What a window borrows in every test: the rig's docks and clock, the program file with
    // the embedded image, Terminate counted, and an arrival's queries run in place, so that a
    // test sees their outcome at once (the window's own thread for them has a test of its own).
    template <typename WindowEnv>
    WindowEnv RigEnv() {
        WindowEnv env;
        env.backend = &backend_;
        env.clock = &clock_;
        env.runArrival = [](const std::function<void()>& work) { work(); };
        env.modulePath = CurrentModuleFileName();
        env.terminate = [this] { ++terminated_; };
        return env;
    }

    // A dock with this firmware that offers 100 W (or 45 W).
    static sim::DockSettings DockWith(const FirmwareVersion& version, int maxPowerWatts = 100) {
        sim::DockSettings s;
        s.image = MakeSampleImage(version);
        if (maxPowerWatts == 100) {
            s.pdos = {{5000, 3000}, {20000, 5000}};
        } else {
            s.pdos = {{5000, 3000}, {15000, 3000}};  // 45 W
        }
        return s;
    }

    // Hosts a dock before the window starts (found by the start sequence).
    std::string AddDock(const sim::DockSettings& settings) {
        dock_ = backend_.AddDock("dock0", settings);
        path_ = hid::VirtualDockPath("dock0");
        return path_;
    }

    // The automatic update with its reset, for a dock whose reset outlasts any wait (an hour
    // of the virtual clock).
    void AddDockThatStaysInItsReset() {
        WriteSettings({{{"VALUE", "AutoReset"}, "1"}, {{"MODE", "AutoUpdate"}, "1"}});
        sim::DockSettings settings = DockWith(kOlder);
        settings.reset_delay = std::chrono::hours(1);
        AddDock(settings);
    }

    velkor::testing::ScopedRuntimeDir runtime_;  // the docks' locks of this test only
    velkor::testing::ScopedTempCwd cwd_;
    Clock clock_{Clock::Mode::Virtual};
    hid::InProcessBackend backend_{clock_};
    int terminated_ = 0;  // the application's Terminate, as often as asked
    std::shared_ptr<sim::Dock> dock_;
    std::string path_;
};

}  // namespace velkor::app::testing
