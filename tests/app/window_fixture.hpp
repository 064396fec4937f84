#pragma once
// A window on the offscreen platform in a fresh working folder, against the in-process dock
// simulator on a virtual clock. Boxes are recorded and answered at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../core/test_dir.hpp"
#include "window_settings.hpp"
#include "form1.hpp"
#include "qt_message_boxes.hpp"
#include "velkor/clock.hpp"
#include "velkor/hid/in_process_backend.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/sinks.hpp"

namespace velkor::app::testing {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

struct Box {
    std::string text, caption;
    BoxIcon icon;
    bool onWindowThread;
    const QWidget* owner;  // null: no owner
};

class RecordingBoxes : public OwnedBoxSink {
public:
    void ShowOwnedBox(QWidget* owner, const std::string& text, const std::string& caption,
                      BoxIcon icon) override {
        shown.push_back({text, caption, icon,
                         QThread::currentThread() == QCoreApplication::instance()->thread(),
                         owner});
    }
    std::vector<Box> shown;
};

class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        App();
        std::filesystem::create_directory(cwd_.path() / "Logs");
        backend_.AddObserver([this](const std::string& path, bool arrived) {
            // Device notifications reach the window as messages on its own thread.
            if (form_ == nullptr)
                return;
            TForm1* form = form_.get();
            QMetaObject::invokeMethod(
                form,
                [form, path, arrived] {
                    form->WndProc(WindowMessage::DeviceChange(arrived, path));
                },
                Qt::QueuedConnection);
        });
    }
    ~WindowTest() override {
        if (form_) {
            PumpUntil([this] { return !form_->WorkerBusy(); });
            form_->WaitForUpdateThread();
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
        // The arrival's queries in place, so that a test sees their outcome at once; the
        // window's own thread for them has a test of its own.
        env.runArrival = [](const std::function<void()>& work) { work(); };
        env.boxes = &boxes_;
        env.modulePath = CurrentModuleFileName();
        env.instanceFolder = QString::fromStdString(cwd_.path().string());
        env.terminate = [this] { ++terminated_; };
        env.openDialog = [this]() -> std::optional<QString> { return chosenFile_; };
        return env;
    }

    // Builds the window and runs its start sequence.
    TForm1& Start() {
        form_ = std::make_unique<TForm1>(Env());
        form_->FormActivate();
        return *form_;
    }

    sim::DockSettings DockWith(const FirmwareVersion& version, int maxPowerWatts = 100) {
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

    // Runs the window's events until done() holds. The bound only keeps a hung test from
    // hanging the run; nothing here depends on how fast the machine is.
    template <typename Pred>
    static bool PumpUntil(Pred done) {
        QElapsedTimer safety;
        safety.start();
        while (!done() && safety.elapsed() < 120000)
            QTest::qWait(2);
        return done();
    }

    // Lets the update thread run to its final report.
    void FinishUpdate() {
        ASSERT_TRUE(PumpUntil([this] { return !form_->WorkerBusy(); }));
        form_->WaitForUpdateThread();
        QCoreApplication::processEvents();  // progress posted before the report
    }

    QStringList Memo() const { return form_->MemoLines(); }

    velkor::testing::ScopedRuntimeDir runtime_;  // the docks' locks of this test only
    velkor::testing::ScopedTempCwd cwd_;
    Clock clock_{Clock::Mode::Virtual};
    hid::InProcessBackend backend_{clock_};
    RecordingBoxes boxes_;
    int terminated_ = 0;
    std::optional<QString> chosenFile_;
    std::shared_ptr<sim::Dock> dock_;
    std::string path_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace velkor::app::testing
