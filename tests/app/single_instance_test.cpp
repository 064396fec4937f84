// One window per user: a second process asks the first to come forward and leaves; of two
// started together exactly one stays; a lock that cannot be made stops the start.
#include <QProcess>

#include <unistd.h>

#include <filesystem>

#include "window_fixture.hpp"
#include "single_instance.hpp"

namespace velkor::app::testing {
namespace {

QString Probe() { return QString::fromLocal8Bit(VELKOR_PROBE_PATH); }

QString FirstLine(QProcess& p) {
    if (!p.canReadLine())
        p.waitForReadyRead(30000);
    return QString::fromLocal8Bit(p.readLine()).trimmed();
}

TEST(SingleInstanceProcesses, SecondStartAsksTheFirstToComeForward) {
    App();
    velkor::testing::ScopedTempCwd cwd;
    const QString folder = QString::fromStdString(cwd.path().string());
    QProcess first;
    first.start(Probe(), {folder, "60000"});
    ASSERT_EQ(FirstLine(first), "first");

    QProcess second;
    second.start(Probe(), {folder, "0"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardOutput()).trimmed(), "second");
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(FirstLine(first), "come-forward");

    first.kill();
    first.waitForFinished(30000);
}

TEST(SingleInstanceProcesses, TwoAtTheSameMomentLeaveOne) {
    App();
    velkor::testing::ScopedTempCwd cwd;
    const QString folder = QString::fromStdString(cwd.path().string());
    for (int round = 0; round < 5; ++round) {
        // The survivor holds on until both have answered, however slow the machine is.
        QProcess a, b;
        a.start(Probe(), {folder, "60000"});
        b.start(Probe(), {folder, "60000"});
        const QString ra = FirstLine(a), rb = FirstLine(b);
        EXPECT_EQ((ra == "first") + (rb == "first"), 1)
            << ra.toStdString() << " " << rb.toStdString();
        EXPECT_EQ((ra == "second") + (rb == "second"), 1);
        for (QProcess* p : {&a, &b}) {
            p->kill();
            p->waitForFinished(30000);
        }
    }
}

TEST_F(WindowTest, SecondWindowLeavesQuietly) {
    WriteSettings(DefaultSettings());
    SingleInstance running(QString::fromStdString(cwd_.path().string()), "Velkor updater");
    ASSERT_EQ(running.Check(), SingleInstance::Result::First);
    int cameForward = 0;
    running.OnComeForward([&] { ++cameForward; });
    const std::string before = ConfigText();

    TForm1& form = Start();
    EXPECT_FALSE(form.InstanceAllowed());
    EXPECT_TRUE(PumpUntil([&] { return cameForward == 1; }));
    EXPECT_TRUE(std::filesystem::is_empty(cwd_.path() / "Logs"));  // nothing logged
    EXPECT_EQ(ConfigText(), before);
    EXPECT_EQ(form.sttOrgVersion->Caption(), "1.12.0_02.16");  // settings never read
    EXPECT_TRUE(boxes_.shown.empty());
}

// Looked up by its start-up title "Velkor updater" (case aside): a window the settings
// renamed stays minimised.
TEST_F(WindowTest, SecondStartRestoresOnlyAWindowWithItsStartUpTitle) {
    const struct {
        const char* caption;
        bool restored;
    } cases[] = {{"Velkor Updater", true}, {"Dock tool", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        Settings settings = DefaultSettings();
        settings[{"LAYOUT", "Caption"}] = c.caption;
        WriteSettings(settings);
        TForm1& form = Start();
        ASSERT_TRUE(form.InstanceAllowed());
        form.showMinimized();
        ASSERT_TRUE(PumpUntil([&] { return form.isMinimized(); }));
        SingleInstance second(QString::fromStdString(cwd_.path().string()), "Velkor updater");
        EXPECT_EQ(second.Check(), SingleInstance::Result::Second);
        // A restore comes at once; a window left alone gets a short while to show it stays.
        for (int i = 0; i < 100 && form.isMinimized(); ++i)
            QTest::qWait(5);
        EXPECT_EQ(!form.isMinimized(), c.restored);
        form_.reset();
    }
}

TEST_F(WindowTest, LockThatCannotBeMadeStops) {
    velkor::testing::WriteAll(cwd_.path() / "plain-file", "x");
    FormEnv env = Env();
    env.instanceFolder = QString::fromStdString((cwd_.path() / "plain-file").string());
    TForm1 form(env);
    EXPECT_FALSE(form.InstanceAllowed());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Create mutex failed!");
    EXPECT_EQ(boxes_.shown[0].caption, "STOP");
    EXPECT_EQ(boxes_.shown[0].icon, BoxIcon::Error);
    EXPECT_EQ(boxes_.shown[0].owner, nullptr);
}

// Under /tmp another user can make the folder first: with a link for the lock (the window would
// create the link's target) or holding the lock so that the window never starts. Only a folder
// of the user's own, closed to others, is used, and the lock is never opened through a link.
TEST(SingleInstanceFolder, AFolderThatCannotBeTrustedIsRefused) {
    App();
    velkor::testing::ScopedTempCwd cwd;
    namespace fs = std::filesystem;
    const fs::path root = cwd.path();
    fs::create_directory(root / "private");
    fs::permissions(root / "private", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(root / "open");
    fs::permissions(root / "open", fs::perms::all, fs::perm_options::replace);
    fs::create_directory_symlink(root / "private", root / "linked");
    fs::create_directory(root / "planted");
    fs::permissions(root / "planted", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(root / "victim", root / "planted" / "Velkor_updater.lock");
    fs::create_directory(root / "others");
    fs::permissions(root / "others", fs::perms::owner_all, fs::perm_options::replace);
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        ASSERT_EQ(::chown((root / "others").c_str(), 65534, 65534), 0);
    }

    const struct {
        const char* folder;
        const char* why;  // empty: accepted
    } cases[] = {
        {"private", ""},
        {"open", "open to other users"},
        {"linked", "not a directory"},
        {"planted", "Velkor_updater.lock"},
        {"others", "belongs to another user"},
    };
    for (const auto& c : cases) {
        if (std::string(c.folder) == "others" && !root_user)
            continue;  // only root can give a folder away
        SingleInstance instance(QString::fromStdString((root / c.folder).string()),
                                "Velkor updater");
        const SingleInstance::Result r = instance.Check();
        if (*c.why == '\0') {
            EXPECT_EQ(r, SingleInstance::Result::First) << c.folder;
            continue;
        }
        EXPECT_EQ(r, SingleInstance::Result::LockFailed) << c.folder;
        EXPECT_NE(instance.Problem().toStdString().find(c.why), std::string::npos)
            << c.folder << ": " << instance.Problem().toStdString();
    }
    EXPECT_FALSE(fs::exists(root / "victim"));  // the link's target was never created
}

}  // namespace
}  // namespace velkor::app::testing
