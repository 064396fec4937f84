// velkorctl update, update --all and repair end by a signal at several points of a real-time
// update against velkor-dock-sim: the update stops at a safe point, the controller is switched
// back on, the dock still starts a firmware, the command says "interrupted" (exit 19) and a
// second update succeeds. The points are found by watching the progress lines or the dock's
// state, never by waiting a fixed time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dock_process.hpp"

namespace {

using Result = velkor::testing::ProcessResult;
using velkor::testing::ReadAll;
using velkor::testing::ShellWord;

constexpr const char* kInterruptedLine =
    "WARNING: The update was interrupted! The device still starts a firmware; update it again.";
constexpr const char* kOldVersion = "1.11.9_00.01";
constexpr const char* kNewVersion = "1.12.0_02.16";

class SignalDuringUpdate : public velkor::testing::DockProcessTest {
protected:
    void SetUp() override {
        DockProcessTest::SetUp();
        MakeRunFolder();
    }
    void TearDown() override {
        if (ctl > 0) {
            ::kill(ctl, SIGKILL);
            ::waitpid(ctl, nullptr, 0);
        }
        DockProcessTest::TearDown();
    }

    nlohmann::json State() {
        const Result r = SimCtl("dock0", "state");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
    }

    // velkorctl with args in the run folder, in the background; its output goes to files.
    void StartCtl(const std::string& args) {
        const std::string line = "cd " + ShellWord(run) + " && exec " + ShellWord(VELKORCTL_PATH) +
                                 " --simulator=" + ShellWord(dir) + " " + args + " >" +
                                 ShellWord(OutPath()) + " 2>" + ShellWord(ErrPath());
        std::vector<std::string> all = {"/bin/sh", "-c", line};
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&ctl, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    }

    // Waits until ready() holds while velkorctl runs; false when it ended first.
    bool WaitWhileRunning(const std::function<bool()>& ready) {
        // The bound only keeps a hung test from hanging the run.
        for (int i = 0; i < 12'000; ++i) {
            if (ready())
                return true;
            int status = 0;
            if (::waitpid(ctl, &status, WNOHANG) == ctl) {
                ctl = -1;
                ADD_FAILURE() << "velkorctl ended before the point: " << ReadAll(ErrPath());
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the point never came: " << ReadAll(ErrPath());
        return false;
    }

    // velkorctl's exit code after its end; -1 when a signal ended it.
    int Reap() {
        int status = 0;
        EXPECT_EQ(::waitpid(ctl, &status, 0), ctl);
        ctl = -1;
        if (WIFSIGNALED(status))
            ADD_FAILURE() << "velkorctl was ended by signal " << WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool ErrHas(const std::string& text) const {
        return ReadAll(ErrPath()).find(text) != std::string::npos;
    }
    std::string OutPath() const { return root + "/ctl-out.txt"; }
    std::string ErrPath() const { return root + "/ctl-err.txt"; }
    std::string Out() const { return ReadAll(OutPath()); }

    // What every interrupted run leaves: a powered controller that starts a firmware, and a
    // dock that a second update brings to the new version.
    void ExpectDockStartsAndUpdatesAgain() {
        // A completed update may have reset the dock: it is read once it is back.
        for (int i = 0; i < 1500 && State()["plugged"] != true; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const nlohmann::json state = State();
        EXPECT_EQ(state["plugged"], true) << state.dump();
        EXPECT_EQ(state["power_on"], true) << state.dump();
        EXPECT_FALSE(state["booted_region"].is_null()) << state.dump();
        EXPECT_FALSE(state["version"].is_null()) << state.dump();
        const Result again =
            Run(VELKORCTL_PATH, "--simulator=" + ShellWord(dir) + " update --fast", run);
        EXPECT_EQ(again.exitCode, 0) << again.err << again.out;
        EXPECT_EQ(State()["version"], kNewVersion);
    }

    pid_t ctl = -1;
};

struct PointCase {
    const char* name;
    int signal;
    const char* progressLine;  // on stderr: the signal goes once it is there
    int exitCode;              // 0: past the last safe point, the update completes
    const char* bridge;        // the bridge's version: 112 has no region copy
};

class SignalAtPoint : public SignalDuringUpdate, public ::testing::WithParamInterface<PointCase> {};

TEST_P(SignalAtPoint, StopsAtASafePointWithTheControllerOn) {
    const PointCase& c = GetParam();
    StartDock({"--firmware-version", kOldVersion, "--bridge-version", c.bridge});
    StartCtl("update");
    ASSERT_TRUE(WaitWhileRunning([&] { return ErrHas(std::string(c.progressLine) + "\n"); }));
    ASSERT_EQ(::kill(ctl, c.signal), 0);
    const int rc = Reap();
    const std::string out = Out();
    EXPECT_EQ(rc, c.exitCode) << ReadAll(ErrPath()) << out;
    if (c.exitCode == 0) {
        EXPECT_NE(out.find("Update Completed!"), std::string::npos) << out;
        EXPECT_EQ(out.find(kInterruptedLine), std::string::npos) << out;
    } else {
        EXPECT_NE(out.find(std::string(kInterruptedLine) + "\nUpdate Failed!\n"), std::string::npos)
            << out;
        EXPECT_TRUE(ErrHas("velkorctl: stopping at the next safe point")) << ReadAll(ErrPath());
    }
    ExpectDockStartsAndUpdatesAgain();
}

// Each signal at least once, in every phase of both bridge generations (each case is a real-time
// update and a second one).
INSTANTIATE_TEST_SUITE_P(
    Points, SignalAtPoint,
    ::testing::Values(PointCase{"IntDuringTheCheck", SIGINT, "checking the dock 50%", 19, "120"},
                      PointCase{"TermDuringTheErase", SIGTERM, "erasing 0%", 19, "120"},
                      PointCase{"HupDuringRegion1", SIGHUP, "writing region 1 50%", 19, "120"},
                      PointCase{"TermDuringRegion1", SIGTERM, "writing region 1 90%", 19, "112"},
                      PointCase{"TermDuringTheCopy", SIGTERM, "copying region 0 0%", 0, "120"},
                      PointCase{"HupDuringRegion0", SIGHUP, "writing region 0 70%", 0, "112"}),
    [](const ::testing::TestParamInfo<PointCase>& p) { return std::string(p.param.name); });

TEST_F(SignalDuringUpdate, SignalDuringTheArrivalLeavesTheDockUntouched) {
    // The arrival's first answer comes late: the signal lands while the dock is being read.
    StartDock({"--firmware-version", kOldVersion, "--fault", "slow:ms=600,report=1"});
    const nlohmann::json before = State();
    StartCtl("update --json");
    ASSERT_TRUE(WaitWhileRunning([&] { return State()["exchanges"] >= 1; }));
    ASSERT_EQ(::kill(ctl, SIGTERM), 0);
    EXPECT_EQ(Reap(), 19) << ReadAll(ErrPath());
    const nlohmann::json j = nlohmann::json::parse(Out());
    EXPECT_EQ(j["result"], "interrupted");
    EXPECT_EQ(j["exit_code"], 19);
    // The update never started: no "Updating...", only why nothing was written.
    EXPECT_EQ(j["lines"], nlohmann::json({"WARNING: The update was interrupted before anything "
                                          "was written!"}))
        << j.dump();
    const nlohmann::json after = State();
    EXPECT_EQ(after["flash_sha256"], before["flash_sha256"]);
    EXPECT_EQ(after["power_on"], true);
    EXPECT_EQ(after["version"], kOldVersion);
    ExpectDockStartsAndUpdatesAgain();
}

TEST_F(SignalDuringUpdate, RepairStopsWithTheControllerOnAndRepairsAgain) {
    // A flash that holds nothing: the controller starts no firmware and only a repair helps.
    const std::string blank = root + "/blank.bin";
    velkor::testing::WriteAll(blank, std::string(1 << 20, '\xFF'));
    StartDock({"--image", blank});
    StartCtl("repair");
    ASSERT_TRUE(WaitWhileRunning([&] { return ErrHas("writing region 1 50%\n"); }));
    ASSERT_EQ(::kill(ctl, SIGTERM), 0);
    EXPECT_EQ(Reap(), 19) << ReadAll(ErrPath());
    const std::string out = Out();
    EXPECT_NE(out.find(std::string(kInterruptedLine) + "\nRepair Failed!\n"), std::string::npos)
        << out;
    EXPECT_EQ(State()["power_on"], true);
    const Result again = Run(VELKORCTL_PATH, "--simulator=" + ShellWord(dir) + " repair", run);
    EXPECT_EQ(again.exitCode, 0) << again.err << again.out;
    for (int i = 0; i < 1500 && State()["version"] != kNewVersion; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(State()["version"], kNewVersion);
}

// read-flash stopped part-way keeps nothing: neither the output nor the new file beside it.
class SignalDuringRead : public SignalDuringUpdate, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringRead, LeavesNoFile) {
    velkor::testing::WriteAll(run + "/before.bin", "earlier copy");
    StartDock({});
    for (const std::string out : {"new.bin", "before.bin"}) {
        std::filesystem::remove(ErrPath());  // the last run's progress is no point to wait for
        StartCtl("read-flash --out " + out);
        ASSERT_TRUE(WaitWhileRunning([&] { return ErrHas("Reading 10%\n"); }));
        ASSERT_EQ(::kill(ctl, GetParam()), 0);
        EXPECT_EQ(Reap(), 19) << ReadAll(ErrPath());
        EXPECT_TRUE(ErrHas("velkorctl: stopping the flash read")) << ReadAll(ErrPath());
        EXPECT_EQ(Out(), "");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(run))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Logs", "before.bin", "config.ini"}));
        EXPECT_EQ(ReadAll(run + "/before.bin"), "earlier copy");
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringRead, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(p.param == SIGINT    ? "Int"
                                                : p.param == SIGTERM ? "Term"
                                                                     : "Hup");
                         });

TEST_F(SignalDuringUpdate, UpdateAllSaysInterruptedPerDock) {
    StartDock({"--firmware-version", kOldVersion});
    StartCtl("update --all --json");
    // The flash is taken once the controller is off.
    ASSERT_TRUE(WaitWhileRunning([&] { return State()["power_on"] == false; }));
    ASSERT_EQ(::kill(ctl, SIGHUP), 0);
    EXPECT_EQ(Reap(), 19) << ReadAll(ErrPath());
    const nlohmann::json j = nlohmann::json::parse(Out());
    EXPECT_EQ(j["result"], "interrupted") << j.dump();
    EXPECT_EQ(j["exit_code"], 19);
    EXPECT_NE(j["lines"].dump().find(kInterruptedLine), std::string::npos) << j.dump();
    ExpectDockStartsAndUpdatesAgain();
}

}  // namespace
