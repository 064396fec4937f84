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
        for (auto p : sims)
            Stop(p, false);
        std::filesystem::remove_all(root);
    }

    // A run folder as a technician's: config.ini from the sample and an empty Logs/.
    void MakeRunFolder() {
        run = root + "/run";
        std::filesystem::create_directories(run + "/Logs");
        std::filesystem::copy_file(VELKOR_SAMPLE_CONFIG, run + "/config.ini");
    }

#ifdef _WIN32
    using Process = HANDLE;
    static constexpr Process kNoProcess = nullptr;
#else
    using Process = pid_t;
    static constexpr Process kNoProcess = -1;
#endif

    // velkor-dock-sim with args (after --dir) in a process of its own, its output thrown away.
    Process Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> all = {VELKOR_DOCK_SIM, "--dir", dir};
        all.insert(all.end(), args.begin(), args.end());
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
        const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &si, &pi);
        CloseHandle(nul);
        if (!started) {
            ADD_FAILURE() << "cannot start " << line;
            return kNoProcess;
        }
        CloseHandle(pi.hThread);
        return pi.hProcess;
#else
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
        return p > 0 ? p : kNoProcess;
#endif
    }

    // Ends a simulator: SIGTERM, then at most ten seconds before it is killed (Windows: ended
    // at once). `patient`: a simulator that outlives SIGTERM fails the test.
    void Stop(Process& p, bool patient) {
        if (p == kNoProcess)
            return;
#ifdef _WIN32
        (void)patient;
        TerminateProcess(p, 1);
        WaitForSingleObject(p, INFINITE);
        CloseHandle(p);
#else
        ::kill(p, SIGTERM);
        int status = 0;
        for (int waited = 0; ::waitpid(p, &status, WNOHANG) == 0; waited += 10) {
            if (waited >= 10'000) {
                if (patient)
                    ADD_FAILURE() << "velkor-dock-sim did not stop on SIGTERM";
                ::kill(p, SIGKILL);
                ::waitpid(p, &status, 0);
                break;
            }
            ::usleep(10'000);
        }
#endif
        p = kNoProcess;
    }

    // Waits until the dock `name` answers on its control channel (it comes after the dock's
    // own, and a hub plugs its docks in order). A file alone is not enough: it exists a
    // moment before anyone listens.
    bool WaitForDock(const std::string& name) {
        for (int i = 0; i < 3000; ++i) {
            if (std::filesystem::exists(std::filesystem::path(dir) / (name + ".ctl")) &&
                SimCtl(name, "state").exitCode == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Runs velkor-dock-sim with args (after --dir) until the test's end, and waits until the
    // dock named last is on the bus.
    Process StartSim(const std::vector<std::string>& args, const std::string& last) {
        const Process p = Spawn(args);
        if (p != kNoProcess)
            sims.push_back(p);
        if (!WaitForDock(last))
            ADD_FAILURE() << "velkor-dock-sim did not come up";
        return p;
    }

    // velkor-dock-sim ctl for one dock.
    ProcessResult SimCtl(const std::string& name, const std::string& command) {
        return Run(VELKOR_DOCK_SIM,
                   "ctl --dir " + ShellWord(dir) + " --name " + name + " " + command, "", "ctl-");
    }

    // Plugs dock0 in: velkor-dock-sim in its own process until StopDock or the test's end.
    void StartDock(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--name", "dock0"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = Spawn(args);
        ASSERT_NE(process, kNoProcess);
        if (!WaitForDock("dock0"))
            FAIL() << "velkor-dock-sim did not come up";
    }
    void StopDock() { Stop(process, true); }

    // Runs program with args through the shell (in cwd when given), collecting its output.
    ProcessResult Run(const std::string& program, const std::string& args,
                      const std::string& cwd = "", const std::string& prefix = "") {
        const std::string out = root + "/" + prefix + "out.txt",
                          err = root + "/" + prefix + "err.txt";
        std::string cmd =
            ShellWord(program) + " " + args + " >" + ShellWord(out) + " 2>" + ShellWord(err);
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

    ScopedRuntimeDir runtime;  // the docks' locks of this test only
    std::string root, dir;
    std::string run;               // MakeRunFolder's
    Process process = kNoProcess;  // StartDock's
    std::vector<Process> sims;     // started by StartSim
};

}  // namespace velkor::testing
