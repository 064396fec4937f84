#pragma once
// A window on the offscreen platform on the tests' rig (window_rig.hpp). Boxes are recorded
// and answered at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "form1.hpp"
#include "qt_message_boxes.hpp"
#include "velkor/sinks.hpp"
#include "window_rig.hpp"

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

class RecordingBoxes : public OwnedBoxSink<QWidget*> {
public:
    void ShowOwnedBox(QWidget* owner, const std::string& text, const std::string& caption,
                      BoxIcon icon) override {
        shown.push_back({text, caption, icon,
                         QThread::currentThread() == QCoreApplication::instance()->thread(),
                         owner});
    }
    std::vector<Box> shown;
};

class WindowTest : public WindowRig {
protected:
    WindowTest() {
        App();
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

    FormEnv Env() {
        FormEnv env = RigEnv<FormEnv>();
        env.boxes = &boxes_;
        env.instanceFolder = QString::fromStdString(cwd_.path().string());
        env.openDialog = [this]() -> std::optional<QString> { return chosenFile_; };
        return env;
    }

    // Builds the window and runs its start sequence.
    TForm1& Start() {
        form_ = std::make_unique<TForm1>(Env());
        form_->FormActivate();
        return *form_;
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

    RecordingBoxes boxes_;
    std::optional<QString> chosenFile_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace velkor::app::testing
