// Several docks updated at once, N = 1, 2, 4 and 8, against one dock's time:
//  - in process, virtual time: N in-process docks, each on its own virtual clock and its own
//    thread; the simulated time of the slowest (what the docks themselves take when the host
//    keeps up) and the host's wall time for the whole batch;
//  - real time, through the socket simulator: velkor-dock-sim --count N --time real and
//    velkorctl --simulator update --all, timed on the wall clock.
//  - station, real time: velkor-dock-sim --count N (1, 4, 8, 16) and velkorctl watch --serve,
//    with a client that fetches the page and holds its live stream open; the time until the N
//    results and the station's CPU time.
// Usage: docks_bench [virtual|real|station] (virtual and real by default).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "update_rig.hpp"

extern char** environ;

namespace {

using WallClock = std::chrono::steady_clock;
// Starts with 1 because main divides each row by the figures of the N = 1 batch.
constexpr int kCounts[] = {1, 2, 4, 8};

double Seconds(WallClock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Batch {
    double simulatedS = 0;  // the slowest dock, virtual time
    double wallS = 0;       // the host, for the whole batch
    int ok = 0;
};

Batch VirtualBatch(int n) {
    using velkor::testing::UpdateRig;
    // The rigs are built before t0, so making the docks and their firmware is not part of the wall
    // time.
    std::vector<std::unique_ptr<UpdateRig>> rigs;
    for (int i = 0; i < n; ++i)
        rigs.push_back(std::make_unique<UpdateRig>(velkor::testing::DockWithOldFirmware(120)));
    // Sized up front so that each thread writes only its own element and no lock is needed. The
    // flags are int because neighbouring vector<bool> elements share storage and could not be
    // written from different threads.
    std::vector<double> simulated(static_cast<std::size_t>(n));
    std::vector<int> ok(static_cast<std::size_t>(n));
    const auto t0 = WallClock::now();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        // The index is captured by value, since the loop moves on while the thread runs; the
        // vectors are shared by reference and outlive the join.
        threads.emplace_back([&, i] {
            UpdateRig& rig = *rigs[i];
            const auto s0 = rig.clock.now();
            ok[i] = rig.QueryDevice() && rig.Run({.autoReset = true}) == velkor::kReportSucceeded;
            simulated[i] = std::chrono::duration<double>(rig.clock.now() - s0).count();
        });
    }
    for (auto& t : threads)
        t.join();
    Batch b;
    b.wallS = Seconds(WallClock::now() - t0);
    // max_element needs at least one element, so n must be 1 or more.
    b.simulatedS = *std::max_element(simulated.begin(), simulated.end());
    for (int v : ok)
        b.ok += v;
    return b;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out,
            const std::string& err = "") {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Batch RealBatch(int n, const std::string& root) {
    const std::string simDir = root + "/sim-" + std::to_string(n);
    const pid_t sim =
        Spawn({VELKOR_DOCK_SIM, "--dir", simDir, "--count", std::to_string(n), "--time", "real"},
              "/dev/null");
    Batch b;
    // The simulator did not start: the batch stays at zero and its row shows 0 of n docks updated.
    if (sim < 0)
        return b;
    // The last dock's control socket comes last.
    const std::string last = simDir + "/dock" + std::to_string(n - 1) + ".ctl";
    // Polls every 10 ms, at most 3000 times, so for about 30 s; with n = 4 it looks for dock3.ctl.
    // After that the update is tried regardless.
    for (int i = 0; i < 3000 && !std::filesystem::exists(last); ++i)
        ::usleep(10'000);
    const std::string out = root + "/out-" + std::to_string(n) + ".json";
    // Timing begins once the sockets are there, so the simulator's start is left out, while
    // velkorctl's own start and exit are included.
    const auto t0 = WallClock::now();
    const pid_t ctl = Spawn({VELKORCTL_PATH, "--simulator=" + simDir, "update", "--all", "--json",
                             "--config", root + "/config.ini"},
                            out);
    int status = 0;
    if (ctl > 0)
        ::waitpid(ctl, &status, 0);
    // Taken before the simulator is stopped, so its shutdown does not count. The simulator is then
    // reaped before the next batch starts its own.
    b.wallS = Seconds(WallClock::now() - t0);
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    std::ifstream in(out);
    // Success is judged from the output, not the exit status: each line with a completed result
    // adds one, which relies on velkorctl writing one dock's result per line.
    for (std::string line; std::getline(in, line);)
        b.ok += line.find("\"result\":\"completed\"") != std::string::npos;
    return b;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The CPU time of a process so far (user and system), in seconds.
double CpuSeconds(pid_t pid) {
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// What a browser showing the page does: the page and its files, then its live stream, read
// until it ends (with the station) or stop is set.
void PageReader(int port, const std::atomic<bool>* stop) {
    httplib::Client client("127.0.0.1", port);
    for (const char* path : {"/", "/station.css", "/station.js"})
        client.Get(path);
    client.Get("/events", [stop](const char*, std::size_t) { return !stop->load(); });
}

struct StationRun {
    double wallS = 0;  // from the station's start to its N-th result
    double cpuS = 0;   // the station's CPU time meanwhile
    int ok = 0;
};

StationRun StationBatch(int n, const std::string& root) {
    const std::string simDir = root + "/station-" + std::to_string(n);
    const pid_t sim =
        Spawn({VELKOR_DOCK_SIM, "--dir", simDir, "--count", std::to_string(n), "--time", "real"},
              "/dev/null");
    StationRun r;
    if (sim < 0)
        return r;
    const std::string last = simDir + "/dock" + std::to_string(n - 1) + ".ctl";
    for (int i = 0; i < 3000 && !std::filesystem::exists(last); ++i)
        ::usleep(10'000);
    const std::string out = root + "/station-" + std::to_string(n) + ".json";
    const std::string err = root + "/station-" + std::to_string(n) + ".err";
    const auto t0 = WallClock::now();
    const pid_t ctl = Spawn({VELKORCTL_PATH, "--simulator=" + simDir, "watch", "--json", "--config",
                             root + "/config.ini", "--serve", "127.0.0.1:0"},
                            out, err);
    int port = 0;
    for (int i = 0; i < 3000 && port == 0; ++i) {
        const std::string e = ReadAll(err);
        const auto at = e.find("http://127.0.0.1:");
        if (at != std::string::npos)
            port = std::atoi(e.c_str() + at + 17);
        else
            ::usleep(10'000);
    }
    std::atomic<bool> stop{false};
    std::thread reader(PageReader, port, &stop);
    for (int i = 0; i < 60'000; ++i) {
        const std::string o = ReadAll(out);
        if (std::count(o.begin(), o.end(), '\n') >= n)
            break;
        ::usleep(10'000);
    }
    r.wallS = Seconds(WallClock::now() - t0);
    r.cpuS = CpuSeconds(ctl);
    ::kill(ctl, SIGTERM);
    ::waitpid(ctl, nullptr, 0);
    stop = true;
    reader.join();  // the stream ends with the station
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        r.ok += line.find("\"result\":\"completed\"") != std::string::npos;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "both";
    if (what == "virtual" || what == "both") {
        std::printf("In process, virtual time (bridge 120, automatic reset)\n");
        std::printf("%4s %14s %10s %12s %10s %6s\n", "N", "simulated [s]", "ratio", "host wall [s]",
                    "ratio", "ok");
        Batch one{};
        for (const int n : kCounts) {
            const Batch b = VirtualBatch(n);
            if (n == 1)
                one = b;
            std::printf("%4d %14.3f %10.2f %12.3f %10.2f %3d/%d\n", n, b.simulatedS,
                        b.simulatedS / one.simulatedS, b.wallS, b.wallS / one.wallS, b.ok, n);
            std::fflush(stdout);
        }
    }
    if (what == "real" || what == "both") {
        char templ[] = "/tmp/velkor-docks-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr)
            return 1;
        const std::string root = templ;
        std::filesystem::copy_file(VELKOR_SAMPLE_CONFIG, root + "/config.ini");
        std::printf("Real time, velkor-dock-sim over sockets, velkorctl update --all\n");
        std::printf("%4s %12s %10s %6s\n", "N", "wall [s]", "ratio", "ok");
        Batch one{};
        for (const int n : kCounts) {
            const Batch b = RealBatch(n, root);
            if (n == 1)
                one = b;
            std::printf("%4d %12.3f %10.2f %3d/%d\n", n, b.wallS, b.wallS / one.wallS, b.ok, n);
            std::fflush(stdout);
        }
        std::filesystem::remove_all(root);
    }
    if (what == "station") {
        char templ[] = "/tmp/velkor-docks-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr)
            return 1;
        const std::string root = templ;
        std::filesystem::copy_file(VELKOR_SAMPLE_CONFIG, root + "/config.ini");
        std::printf(
            "Real time, velkor-dock-sim over sockets, velkorctl watch --serve with a live "
            "page\n");
        std::printf("%4s %12s %10s %12s %6s\n", "N", "wall [s]", "ratio", "CPU [s]", "ok");
        StationRun one{};
        for (const int n : {1, 4, 8, 16}) {
            const StationRun r = StationBatch(n, root);
            if (n == 1)
                one = r;
            std::printf("%4d %12.3f %10.2f %12.3f %3d/%d\n", n, r.wallS, r.wallS / one.wallS,
                        r.cpuS, r.ok, n);
            std::fflush(stdout);
        }
        std::filesystem::remove_all(root);
    }
    return 0;
}
