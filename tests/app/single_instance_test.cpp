// One window per user: a second process asks the first to come forward and leaves; of two
// started together exactly one stays; a lock that cannot be made stops the start.
#include <QProcess>

#include <filesystem>

#include "window_fixture.hpp"
#include "single_instance.hpp"

namespace velkor::app::testing {
namespace {

QString Probe() { return QString::fromLocal8Bit(VELKOR_PROBE_PATH); }

QString FirstLine(QProcess& p) {
    if (!p.canReadLine()) p.waitForReadyRead(30000);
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
        EXPECT_EQ((ra == "first") + (rb == "first"), 1) << ra.toStdString() << " " << rb.toStdString();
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
}

}  // namespace
}  // namespace velkor::app::testing
