// SIGTERM to the window program: with an update running, the update stops at its next safe
// point and the window closes once the thread has reported, the dock's controller switched back
// on; with none, the window closes at once. The signal goes to the process and reaches the
// window through its self-pipe.
#include <QMetaObject>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "velkor/hid_backend.hpp"
#include "window_fixture.hpp"

namespace velkor::app::testing {
namespace {

constexpr const char* kInterrupted =
    "WARNING: The update was interrupted! The device still starts a firmware; update it again.";

// The dock's backend, with SIGTERM sent to the process after the n-th page program (03 12 n k
// 02 ...). The writing thread, the update's, then waits until the window has asked the update
// to stop, so that the stop lands in the middle of the writes, at a known place.
class SignalAfterPagePrograms final : public HidBackend {
public:
    SignalAfterPagePrograms(HidBackend& inner, int after, std::function<bool()> stopSeen)
        : inner_(inner), after_(after), stopSeen_(std::move(stopSeen)) {}

    std::vector<HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
    HidHandle Open(const std::string& path, OpenError* error) override {
        return inner_.Open(path, error);
    }
    void Close(HidHandle handle) override { inner_.Close(handle); }
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override {
        return inner_.Read(handle, data, len, timeout_ms);
    }
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override {
        const IoStatus status = inner_.Write(handle, data, len, timeout_ms);
        const bool pageProgram = len > 4 && data[1] == 0x12 && data[4] == 0x02;
        if (pageProgram && ++programs_ == after_) {
            sent = true;
            ::kill(::getpid(), SIGTERM);
            // Bounded, so that a window that never hears the signal fails the test.
            for (int i = 0; i < 6000 && !stopSeen_(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status;
    }

    std::atomic<bool> sent{false};

private:
    HidBackend& inner_;
    int after_;
    std::function<bool()> stopSeen_;
    int programs_ = 0;
};

class SignalWindowTest : public WindowTest {
protected:
    TForm1& StartCatching(HidBackend* backend) {
        FormEnv env = Env();
        env.backend = backend;
        env.endOnSignals = true;
        form_ = std::make_unique<TForm1>(env);
        form_->show();
        form_->FormActivate();
        return *form_;
    }
};

TEST_F(SignalWindowTest, SigtermDuringAnUpdateStopsItAndClosesAfterTheReport) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "1"}, {{"VALUE", "DelayUpdate"}, "0"}});
    AddDock(DockWith(kOlder));
    SignalAfterPagePrograms backend(backend_, 20,
                                    [this] { return form_ != nullptr && form_->StopAsked(); });
    TForm1& form = StartCatching(&backend);
    ASSERT_TRUE(form.WorkerBusy());

    ASSERT_TRUE(PumpUntil([&] { return form.StopAsked(); }));
    EXPECT_TRUE(backend.sent);
    // The thread has yet to report: the window waits for it.
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(dock_->ControllerPowered());  // mid write, the flash taken

    ASSERT_TRUE(PumpUntil([&] { return !form.isVisible(); }));
    EXPECT_FALSE(form.WorkerBusy());
    EXPECT_TRUE(Memo().contains(QString::fromUtf8(kInterrupted)))
        << Memo().join("\n").toStdString();
    EXPECT_TRUE(dock_->ControllerPowered());
    EXPECT_TRUE(dock_->BootedRegion().has_value());
    EXPECT_EQ(dock_->VersionText(), "1.11.9_00.01");
    // No box asked the person to wait: the close waited by itself.
    for (const Box& box : boxes_.shown)
        EXPECT_EQ(box.text.find("An update is running"), std::string::npos) << box.text;
}

TEST_F(SignalWindowTest, SigtermWithNoUpdateClosesAtOnce) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "0"}});
    AddDock(DockWith(kOlder));
    TForm1& form = StartCatching(&backend_);
    ASSERT_FALSE(form.WorkerBusy());
    ASSERT_TRUE(form.isVisible());
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return !form.isVisible(); }));
    EXPECT_FALSE(form.StopAsked());
    EXPECT_TRUE(dock_->ControllerPowered());
    EXPECT_EQ(dock_->VersionText(), "1.11.9_00.01");
}

}  // namespace
}  // namespace velkor::app::testing
