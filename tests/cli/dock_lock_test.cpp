// One program per dock, as processes: a second velkorctl on a dock that another is updating is
// refused with the holder's own words and exit 18, list --query shows the dock busy without
// asking it, and the update that holds it ends well.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "dock_process.hpp"
#include "velkor/link/dock_lock.hpp"

extern char** environ;

namespace {

using Result = velkor::testing::ProcessResult;
using velkor::testing::ReadAll;

class DockInUse : public velkor::testing::DockProcessTest {
protected:
    Result Ctl(const std::string& args) {
        return Run(VELKORCTL_PATH, "--simulator=" + dir + " " + args, root);
    }
    nlohmann::json State(const std::string& name = "dock0") {
        const Result r = SimCtl(name, "state");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    // velkorctl with args in a process of its own; its output goes to first-out/err.txt.
    pid_t SpawnCtl(const std::vector<std::string>& args) {
        std::vector<std::string> all = {VELKORCTL_PATH, "--simulator=" + dir};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = root + "/first-out.txt", err = root + "/first-err.txt";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t p = -1;
        EXPECT_EQ(posix_spawn(&p, VELKORCTL_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return p;
    }
    static int WaitExit(pid_t p) {
        int status = 0;
        if (::waitpid(p, &status, 0) != p)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits until the dock has answered more than n reports: the command is writing by then.
    bool WaitForExchanges(int n, pid_t writer) {
        for (int i = 0; i < 6000; ++i) {
            if (State()["exchanges"].get<int>() > n)
                return true;
            int status = 0;
            if (::waitpid(writer, &status, WNOHANG) == writer)
                return false;  // it ended before it was seen at work
            ::usleep(5'000);
        }
        return false;
    }
};

TEST_F(DockInUse, SecondProgramIsRefusedAndTheUpdateEndsWell) {
    // Real time: the update takes long enough for others to come while it writes.
    StartDock({"--time", "real", "--firmware-version", "1.11.9_00.01", "--reset-delay-ms", "50"});
    const std::string config = root + "/config.ini";
    std::filesystem::copy_file(VELKOR_SAMPLE_CONFIG, config);
    const pid_t first = SpawnCtl({"update", "--config", config});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForExchanges(200, first)) << ReadAll(root + "/first-err.txt");
    const std::string holder = "velkorctl update, process " + std::to_string(first);

    // Every dock command of another program is refused, asking nothing of the dock.
    const int before = State()["exchanges"].get<int>();
    for (const std::string& command :
         {"update --config " + config, std::string("info"), std::string("verify"),
          "read-flash --out " + root + "/flash.bin", std::string("repair --config ") + config}) {
        const Result r = Ctl(command);
        EXPECT_EQ(r.exitCode, 18) << command << ": " << r.err << r.out;
        EXPECT_EQ(r.err, "velkorctl: the dock is in use by " + holder + "\n") << command;
    }

    // list --query names it busy, as text and as JSON.
    Result r = Ctl("list --query");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.Lines().size(), 2u) << r.out;
    EXPECT_NE(r.Lines()[1].find("  busy     busy   "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "velkorctl: dock0: the dock is in use by " + holder + "\n");
    r = Ctl("list --query --json");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto docks = nlohmann::json::parse(r.out)["docks"];
    ASSERT_EQ(docks.size(), 1u);
    EXPECT_EQ(docks[0]["busy"], true);
    EXPECT_EQ(docks[0]["in_use_by"], holder);
    EXPECT_TRUE(docks[0]["version"].is_null());
    // The refused commands' reports would have been few; the writer's go on meanwhile, so
    // only the first's completion shows that nothing crossed it.
    EXPECT_GE(State()["exchanges"].get<int>(), before);

    EXPECT_EQ(WaitExit(first), 0) << ReadAll(root + "/first-err.txt");
    EXPECT_NE(ReadAll(root + "/first-out.txt").find("Update Completed!"), std::string::npos);
    EXPECT_EQ(State()["version"], "1.12.0_02.16");

    // Free again, once back from its reset: the dock is asked once more.
    bool back = false;
    for (int i = 0; i < 1000 && !back; ++i) {
        const auto state = State();
        back = state["plugged"] == true && state["departures"] == 1;
        if (!back)
            ::usleep(5'000);
    }
    ASSERT_TRUE(back) << State().dump();
    r = Ctl("list --query --json");
    EXPECT_EQ(nlohmann::json::parse(r.out)["docks"][0]["busy"], false);
    EXPECT_EQ(nlohmann::json::parse(r.out)["docks"][0]["version"], "1.12.0_02.16");
}

TEST_F(DockInUse, ABusyDockIsItsOwnFailureInAnAllRun) {
    StartSim({"--count", "2", "--time", "instant", "--firmware-version", "1.11.9_00.01"}, "dock1");
    const std::string config = root + "/config.ini";
    std::filesystem::copy_file(VELKOR_SAMPLE_CONFIG, config);
    // This test holds dock1, as another program would.
    std::string heldBy;
    const auto lock = velkor::DockLock::TryTake({velkor::DockKey::Kind::Name, "dock1"},
                                                "velkor-updater", &heldBy);
    ASSERT_TRUE(lock);
    const std::string holder = "velkor-updater, process " + std::to_string(::getpid());

    Result r = Ctl("update --all --config " + config);
    EXPECT_EQ(r.exitCode, 16) << r.err << r.out;
    const std::vector<std::string> lines = r.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "dock1: WARNING: The device is in use by " + holder + "!"),
              lines.end())
        << r.out;
    EXPECT_EQ(lines.back(), "Summary: 2 docks: 1 updated, 0 already current, 1 failed (dock1)");
    EXPECT_EQ(State("dock0")["version"], "1.12.0_02.16");
    EXPECT_EQ(State("dock1")["version"], "1.11.9_00.01");
    EXPECT_EQ(State("dock1")["exchanges"], 0);

    r = Ctl("verify --all --json");
    EXPECT_EQ(r.exitCode, 16) << r.err << r.out;
    bool busyJson = false;
    for (const std::string& line : r.Lines()) {
        const auto j = nlohmann::json::parse(line);
        if (j["dock"] == "dock1") {
            busyJson = j["result"] == "busy" && j["exit_code"] == 18 &&
                       j["line"] == "the dock is in use by " + holder;
        }
    }
    EXPECT_TRUE(busyJson) << r.out;
    EXPECT_EQ(State("dock1")["exchanges"], 0);
}

}  // namespace
