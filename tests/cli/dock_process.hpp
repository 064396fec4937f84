#pragma once
// velkorctl against velkor-dock-sim, both as processes of their own, as a person or a script
// runs them: a private folder per test, one virtual dock "dock0", commands through the shell.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "../core/test_dir.hpp"

#ifndef _WIN32
extern char** environ;
#endif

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
        root = MakeTempDir("velkorctl-test").string();
        dir = (std::filesystem::path(root) / "sim").string();
    }
    void TearDown() override {
        StopDock();
        std::filesystem::remove_all(root);
    }

    // Plugs dock0 in: velkor-dock-sim in its own process until StopDock or the test's end.
    void StartDock(const std::vector<std::string>& extra) {
        std::vector<std::string> all = {VELKOR_DOCK_SIM, "--dir", dir, "--name", "dock0"};
        all.insert(all.end(), extra.begin(), extra.end());
#ifdef _WIN32
        std::string line;
        for (const auto& a : all)
            line += (line.empty() ? "" : " ") + ShellWord(a);
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = nul;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        CloseHandle(nul);
        ASSERT_TRUE(started) << line;
        CloseHandle(pi.hThread);
        process = pi.hProcess;
#else
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&pid, VELKOR_DOCK_SIM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
#endif
        // Its control socket comes after the dock's: once the dock answers there, it is on
        // the bus. A file alone is not enough: it exists a moment before anyone listens.
        const std::string state = "ctl --dir " + ShellWord(dir) + " --name dock0 state";
        for (int i = 0; i < 3000; ++i) {
            if (std::filesystem::exists(std::filesystem::path(dir) / "dock0.ctl") &&
                Run(VELKOR_DOCK_SIM, state).exitCode == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "velkor-dock-sim did not come up";
    }
    // SIGTERM, then at most ten seconds for it to end before it is killed.
    void StopDock() {
#ifdef _WIN32
        if (process != nullptr) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
            process = nullptr;
        }
#else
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
#endif
    }

    // Runs program with args through the shell (in cwd when given), collecting its output.
    ProcessResult Run(const std::string& program, const std::string& args,
                      const std::string& cwd = "") {
        const std::string out = root + "/out.txt", err = root + "/err.txt";
        std::string cmd = ShellWord(program) + " " + args + " >" + ShellWord(out) + " 2>" + ShellWord(err);
#ifdef _WIN32
        if (!cwd.empty())
            cmd = "cd /d " + ShellWord(cwd) + " && " + cmd;
#else
        if (!cwd.empty())
            cmd = "cd " + ShellWord(cwd) + " && " + cmd;
#endif
        ProcessResult r;
        r.exitCode = RunShell(cmd);
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    std::string root, dir;
#ifdef _WIN32
    void* process = nullptr;
#else
    pid_t pid = -1;
#endif
};

}  // namespace velkor::testing
