// velkorctl list and info run as processes against velkor-dock-sim in a process of its own,
// as a person or a script would run them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "../core/test_dir.hpp"

extern char** environ;

namespace {

using velkor::testing::ReadAll;

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class DockCommands : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/velkorctl-dock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root = templ;
        dir = root + "/sim";
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(root);
    }

    // Plugs a virtual dock in: velkor-dock-sim in its own process until the test ends.
    void StartDock(std::vector<std::string> extra = {}) {
        std::vector<std::string> all = {VELKOR_DOCK_SIM, "--dir", dir, "--name", "dock0"};
        all.insert(all.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&pid, VELKOR_DOCK_SIM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Its control socket comes after the dock's: once that is there, so is the dock.
        for (int i = 0; i < 3000; ++i) {
            if (std::filesystem::exists(dir + "/dock0.ctl"))
                return;
            ::usleep(10'000);
        }
        FAIL() << "velkor-dock-sim did not come up";
    }

    Result Ctl(const std::string& args) {
        const std::string out = root + "/out.txt", err = root + "/err.txt";
        const std::string cmd = std::string("'") + VELKORCTL_PATH + "' " + args + " >'" + out +
                                "' 2>'" + err + "'";
        const int status = std::system(cmd.c_str());
        Result r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    std::string root, dir;
    pid_t pid = -1;
};

TEST_F(DockCommands, InfoJsonThroughTheSocket) {
    StartDock();
    const Result r = Ctl("--simulator=" + dir + " info --json");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["version"]["text"], "1.11.9_00.01");
    EXPECT_EQ(j["version"]["BaseMajor"], 1);
    EXPECT_EQ(j["version"]["BaseMinor"], 0x11);
    EXPECT_EQ(j["version"]["BaseSub"], 9);
    EXPECT_EQ(j["version"]["ExtendedMinor"], 1);
    EXPECT_EQ(j["max_power_w"], 100);
    ASSERT_EQ(j["pdos"].size(), 2u);
    EXPECT_EQ(j["pdos"][1]["millivolts"], 20000);
    EXPECT_EQ(j["pdos"][1]["milliamps"], 5000);
    EXPECT_EQ(j["virtual"], true);
    EXPECT_NE(j["path"].get<std::string>().find("#dock0.sock"), std::string::npos);
    EXPECT_EQ(j["device_flash_map"]["Region0Start"], 0x2000);
    EXPECT_EQ(j["device_flash_map"]["Region1Start"], 0x12000);
    EXPECT_EQ(j["device_flash_map"]["Region0Length"], 0xF514);
    EXPECT_TRUE(j["warnings"].empty());
}

TEST_F(DockCommands, InfoTextAndListWithTheOptionAfterTheCommand) {
    StartDock({"--pdo", "5000:3000", "--pdo", "20000:3250", "--firmware-version", "1.12.0_02.16"});
    Result r = Ctl("info --simulator=" + dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Firmware version  1.12.0_02.16\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Maximum power     65W\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("20.00 V  3.25 A  65 W"), std::string::npos) << r.out;

    r = Ctl("--simulator=" + dir + " list --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["docks"].size(), 1u);
    EXPECT_EQ(j["docks"][0]["virtual"], true);
    EXPECT_EQ(j["docks"][0]["vendor_id"], j["match_text"].get<std::string>().substr(4, 4));
}

TEST_F(DockCommands, QueriesThatFailGiveTheWindowsWarningsWordForWord) {
    StartDock({"--fault", "wrong-echo:code=0x14"});
    const Result r = Ctl("--simulator=" + dir + " info --json");
    EXPECT_EQ(r.exitCode, 6) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["version"], nullptr);
    EXPECT_EQ(j["max_power_w"], nullptr);
    EXPECT_EQ(j["warnings"], nlohmann::json({"WARNING: Failed to get the input maximum power of the device!",
                                             "WARNING: Failed to get current firmware version!"}));
}

TEST_F(DockCommands, NoDockIsExitCodeFour) {
    std::filesystem::create_directory(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    for (const char* command : {"info", "list"}) {
        const Result r = Ctl(std::string("--simulator=") + dir + " " + command);
        EXPECT_EQ(r.exitCode, 4) << command;
        EXPECT_NE(r.err.find("velkorctl: no dock found"), std::string::npos) << r.err;
    }
}

TEST_F(DockCommands, HelpDocumentsTheExitCodes) {
    const Result r = Ctl("--help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* line : {"4  no dock found", "5  a dock is present but could not be opened",
                             "6  the dock did not answer every query", "--simulator"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

}  // namespace
