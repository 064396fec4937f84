// A dock that is present but that this user may not open: the window says which rule to
// install, on arrival and when an update cannot open it.
#include "dock_doubles.hpp"
#include "window_fixture.hpp"

#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/link/permission_hint.hpp"

namespace velkor::app::testing {
namespace {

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
    GateBackend refusing_{backend_, OpenError::PermissionDenied};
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
