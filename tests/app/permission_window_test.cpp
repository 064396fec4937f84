// A dock that is present but that this user may not open: the window says which rule to
// install, on arrival and when an update cannot open it.
#include "window_fixture.hpp"

#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/link/permission_hint.hpp"

namespace velkor::app::testing {
namespace {

// Lists the simulator's docks but refuses every open as the kernel does for a node without
// access (or, once allowed, opens as the simulator does).
class PermissionBackend : public HidBackend {
public:
    explicit PermissionBackend(HidBackend& inner) : inner_(inner) {}
    std::vector<HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
    HidHandle Open(const std::string& path, OpenError* error = nullptr) override {
        if (!allowed) {
            if (error != nullptr)
                *error = OpenError::PermissionDenied;
            return kInvalidHidHandle;
        }
        return inner_.Open(path, error);
    }
    void Close(HidHandle h) override { inner_.Close(h); }
    IoStatus Write(HidHandle h, const std::uint8_t* d, std::size_t n, int t) override {
        return inner_.Write(h, d, n, t);
    }
    IoStatus Read(HidHandle h, std::uint8_t* d, std::size_t n, int t) override {
        return inner_.Read(h, d, n, t);
    }
    bool allowed = false;

private:
    HidBackend& inner_;
};

class PermissionWindowTest : public WindowTest {
protected:
    TForm1& StartRefusing() {
        FormEnv env = Env();
        env.backend = &refusing_;
        form_ = std::make_unique<TForm1>(env);
        form_->FormActivate();
        return *form_;
    }
    bool MemoHasHint() const {
        const QStringList memo = Memo();
        for (const std::string& line : PermissionDeniedLines(hid::HidrawNode(path_)))
            if (!memo.contains(QString::fromStdString(line)))
                return false;
        return true;
    }
    PermissionBackend refusing_{backend_};
};

TEST_F(PermissionWindowTest, ArrivalOfADockThisUserMayNotOpenNamesTheRule) {
    WriteSettings(DefaultSettings());
    AddDock(DockWith(kOlder));
    StartRefusing();
    EXPECT_TRUE(MemoHasHint()) << Memo().join("\n").toStdString();
    EXPECT_TRUE(Memo().join("\n").contains(kUdevRuleName));
}

TEST_F(PermissionWindowTest, AnUpdateThatCannotOpenTheDockNamesTheRule) {
    WriteSettings(DefaultSettings());
    AddDock(DockWith(kOlder));
    refusing_.allowed = true;
    TForm1& form = StartRefusing();
    ASSERT_TRUE(form.btnManualUpdate->isEnabled());  // an update is offered
    EXPECT_FALSE(MemoHasHint());
    refusing_.allowed = false;  // the rule was taken away meanwhile
    form.btnManualUpdate->click();
    EXPECT_TRUE(MemoHasHint()) << Memo().join("\n").toStdString();
    EXPECT_FALSE(form.UpdateRunning);
}

}  // namespace
}  // namespace velkor::app::testing
