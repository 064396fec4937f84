#pragma once
// velkorctl against velkor-dock-sim, both as processes of their own, as a person or a script
// runs them: a private folder per test, one virtual dock "dock0", commands through the shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../core/test_dir.hpp"

extern char** environ;

namespace velkor::testing {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

class DockProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/velkorctl-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root = templ;
        dir = root + "/sim";
    }
    void TearDown() override {
        StopDock();
        for (pid_t p : sims) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
        std::filesystem::remove_all(root);
    }

    // Runs velkor-dock-sim with args (after --dir) in a process of its own until the test's
    // end, and waits until the dock named last answers on its control socket (each dock's
    // comes after its own socket, and a hub plugs its docks in order).
    pid_t StartSim(const std::vector<std::string>& args, const std::string& last) {
        std::vector<std::string> all = {VELKOR_DOCK_SIM, "--dir", dir};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t p = -1;
        EXPECT_EQ(posix_spawn(&p, VELKOR_DOCK_SIM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (p > 0)
            sims.push_back(p);
        for (int i = 0; i < 3000; ++i) {
            if (std::filesystem::exists(dir + "/" + last + ".ctl") &&
                SimCtl(last, "state").exitCode == 0)
                return p;
            ::usleep(10'000);
        }
        ADD_FAILURE() << "velkor-dock-sim did not come up";
        return p;
    }

    // velkor-dock-sim ctl for one dock.
    ProcessResult SimCtl(const std::string& name, const std::string& command) {
        return Run(VELKOR_DOCK_SIM, "ctl --dir '" + dir + "' --name " + name + " " + command, "",
                   "ctl-");
    }

    // Plugs dock0 in: velkor-dock-sim in its own process until StopDock or the test's end.
    void StartDock(const std::vector<std::string>& extra) {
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
        // Its control socket comes after the dock's: once the dock answers there, it is on
        // the bus. A file alone is not enough: it exists a moment before anyone listens.
        const std::string state = "ctl --dir '" + dir + "' --name dock0 state";
        for (int i = 0; i < 3000; ++i) {
            if (std::filesystem::exists(dir + "/dock0.ctl") &&
                Run(VELKOR_DOCK_SIM, state).exitCode == 0)
                return;
            ::usleep(10'000);
        }
        FAIL() << "velkor-dock-sim did not come up";
    }
    // SIGTERM, then at most ten seconds for it to end before it is killed.
    void StopDock() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
            if (waited >= 10'000) {
                ADD_FAILURE() << "velkor-dock-sim did not stop on SIGTERM";
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            ::usleep(10'000);
        }
        pid = -1;
    }

    // Runs program with args through the shell (in cwd when given), collecting its output.
    ProcessResult Run(const std::string& program, const std::string& args,
                      const std::string& cwd = "", const std::string& prefix = "") {
        const std::string out = root + "/" + prefix + "out.txt",
                          err = root + "/" + prefix + "err.txt";
        std::string cmd = "'" + program + "' " + args + " >'" + out + "' 2>'" + err + "'";
        if (!cwd.empty())
            cmd = "cd '" + cwd + "' && " + cmd;
        const int status = std::system(cmd.c_str());
        ProcessResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    std::string root, dir;
    pid_t pid = -1;
    std::vector<pid_t> sims;  // started by StartSim
};

}  // namespace velkor::testing
