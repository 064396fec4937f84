// A full update against the in-process dock in virtual time with the default timings, for each
// bridge generation with the described chunking and with fast write: exchanges, page programs,
// the simulated time of the whole update and of its write phases, the floor of the same model
// (the data that must cross the link plus the flash's own erase and program times), and the
// ratios, the region check's share, and the protocol limit (each exchange at two USB frames,
// plus the flash's erase and program times and the bridge's copy) with the update's ratio to
// it. Then the host's CPU time per exchange (Google Benchmark). With --real-time, also one
// whole update against a dock served over its socket on a real clock, as velkor-dock-sim
// --time real serves it, beside the modelled time of the same update.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "update_rig.hpp"
#include "velkor/record/recording_backend.hpp"
#include "velkor/hid/socket_backend.hpp"
#include "velkor/sim/private_dir.hpp"
#include "velkor/sim/socket_server.hpp"

namespace velkor::testing {
namespace {

constexpr std::uint16_t kBelowCopy = 112;
constexpr std::uint16_t kFromCopy = 113;

double Ms(Clock::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Floor {
    double transferMs = 0, eraseMs = 0, programMs = 0;
    double Total() const { return transferMs + eraseMs + programMs; }
};

// The least the model allows: the bytes of the `sent` regions that the host sends, at one
// 64-byte report per USB frame, and the `flashed` regions erased sector by sector and
// programmed in whole pages (a copying bridge erases and programs region 0 itself).
Floor ModelFloor(const sim::DockSettings& s, const Tps65982FirmwareMap& m, int sent, int flashed,
                 bool withErase) {
    const double length = m.Region0Length;
    const double sectors = std::ceil(length / sim::Flash::kSectorSize);
    const double pages = std::ceil(length / sim::Flash::kPageSize);
    Floor f;
    f.transferMs = sent * length / static_cast<double>(kReportSize) * Ms(s.usb_out);
    f.eraseMs = withErase ? flashed * sectors * Ms(s.flash_timings.sector_erase) : 0;
    f.programMs = flashed * pages * Ms(s.flash_timings.PageProgram(sim::Flash::kPageSize));
    return f;
}

struct Run {
    double simulatedMs = 0;
    double readBackMs = 0;  // the flash reads inside the update, each until the next request
    double checkMs = 0;     // the region check's reads before the first write, the same way
    double limitMs = 0;     // the protocol limit of this update's exchanges (ProtocolLimitMs)
    std::uint64_t exchanges = 0;
    std::uint64_t pagePrograms = 0;
    bool ok = false;
};

// A flash read through the bridge (command 0x11, SPI read 0x03).
bool IsSpiRead(const sim::Exchange& e) { return e.request[1] == 0x11 && e.request[4] == 0x03; }

std::uint64_t PagePrograms(const std::vector<sim::Exchange>& log) {
    std::uint64_t n = 0;
    for (const auto& e : log)
        n += IsSpiWrite(e, 0x02) ? 1u : 0u;
    return n;
}

// What the lock-step protocol cannot go below for these exchanges: two USB frames each (the
// request out, the answer in), plus the flash's own work that the bridge waits for or the
// host must wait out: each page program, each sector erased, and the bridge's region copy (its
// erase and its page programs).
double ProtocolLimitMs(const std::vector<sim::Exchange>& log, const sim::DockSettings& s) {
    const sim::FlashTimings& t = s.flash_timings;
    double ms = static_cast<double>(log.size()) * (Ms(s.usb_out) + Ms(s.usb_in));
    for (const sim::Exchange& e : log) {
        if (IsSpiWrite(e, 0x02))
            ms += Ms(t.PageProgram(e.request[3] - 4u));
        else if (IsSpiWrite(e, 0x20))
            ms += e.request[2] * Ms(t.sector_erase);
        else if (IsCode(e, 0x15))
            ms += e.request[2] * Ms(t.sector_erase) +
                  e.request[3] * (sim::Flash::kSectorSize / sim::Flash::kPageSize) *
                      Ms(t.PageProgram(sim::Flash::kPageSize));
    }
    return ms;
}

// The region check: the flash reads before the first write, less the six that read the
// locating words and the two headers.
double CheckMs(const std::vector<sim::Exchange>& log, Clock::Duration end) {
    constexpr std::size_t kLayoutReads = 6;
    double ms = 0;
    std::size_t reads = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (IsSpiWrite(log[i], 0x02) || IsSpiWrite(log[i], 0x20) || IsCode(log[i], 0x15))
            break;
        if (IsSpiRead(log[i]) && ++reads > kLayoutReads)
            ms += Ms((i + 1 < log.size() ? log[i + 1].at : end) - log[i].at);
    }
    return ms;
}

Run OneUpdate(UpdateRig& rig, bool fast, bool pipeline = false) {
    Run r;
    if (!rig.QueryDevice())
        return r;
    const auto t0 = rig.clock.now();
    const std::uint64_t e0 = rig.dock->ExchangeCount();
    r.ok =
        rig.Run({.autoReset = true, .fastWrite = fast, .pipeline = pipeline}) == kReportSucceeded;
    const auto t1 = rig.clock.now();
    r.simulatedMs = Ms(t1 - t0);
    const auto log = rig.ExchangesSince(e0);
    r.exchanges = log.size();
    r.pagePrograms = PagePrograms(log);
    for (std::size_t i = 0; i < log.size(); ++i)
        if (IsSpiRead(log[i]))
            r.readBackMs += Ms((i + 1 < log.size() ? log[i + 1].at : t1) - log[i].at);
    r.checkMs = CheckMs(log, t1);
    r.limitMs = ProtocolLimitMs(log, rig.dock->settings());
    return r;
}

// The write phases alone: the regions that the host programs, on an erased flash.
Run WritePhases(std::uint16_t bridge, bool fast) {
    sim::DockSettings s = DockWithOldFirmware(bridge);
    s.image.clear();
    UpdateRig rig(s);
    Run r;
    if (!rig.Open())
        return r;
    auto thread = rig.MakeThread({.fastWrite = fast});
    const auto t0 = rig.clock.now();
    const std::uint64_t e0 = rig.dock->ExchangeCount();
    const auto& m = rig.imageMap;
    r.ok = thread->ProgramRange(rig.image.data(), m.Region0Length, m.Region1Start);
    if (bridge < kFirstBridgeWithRegionCopy)
        r.ok = r.ok && thread->ProgramRange(rig.image.data(), m.Region0Length, m.Region0Start);
    r.simulatedMs = Ms(rig.clock.now() - t0);
    r.exchanges = rig.dock->ExchangeCount() - e0;
    r.pagePrograms = r.exchanges;
    rig.Close();
    return r;
}

void PrintSummary() {
    std::printf("%-10s %-9s %9s %8s %9s %9s %8s %8s %6s %8s %6s %8s %8s %6s %9s %9s\n", "bridge",
                "write", "exchanges", "programs", "update[s]", "no-rb[s]", "check[s]", "limit[s]",
                "/limit", "floor[s]", "/floor", "write[s]", "floor[s]", "/floor", "fast/desc",
                "/desc-rb");
    bool ok = true;
    for (const std::uint16_t bridge : {kBelowCopy, kFromCopy}) {
        const bool copies = bridge >= kFirstBridgeWithRegionCopy;
        const int regions = copies ? 1 : 2;
        Run described, describedWrite;
        for (const bool fast : {false, true}) {
            UpdateRig rig(DockWithOldFirmware(bridge));
            const Run u = OneUpdate(rig, fast);
            const Run w = WritePhases(bridge, fast);
            ok = ok && u.ok && w.ok;
            if (!fast) {
                described = u;
                describedWrite = w;
            }
            const sim::DockSettings& s = rig.dock->settings();
            const Floor uf = ModelFloor(s, rig.imageMap, regions, 2, true);
            const Floor wf = ModelFloor(s, rig.imageMap, regions, regions, false);
            // fast/desc: the write phases; /desc-rb: the whole update with its read-back over
            // the described update without it.
            std::printf(
                "%-10s %-9s %9llu %8llu %9.3f %9.3f %8.3f %8.3f %6.3f %8.3f %6.2f %8.3f %8.3f "
                "%6.2f %9.3f %9.3f%s\n",
                copies ? "from 113" : "below 113", fast ? "fast" : "described",
                static_cast<unsigned long long>(u.exchanges),
                static_cast<unsigned long long>(u.pagePrograms), u.simulatedMs / 1000,
                (u.simulatedMs - u.readBackMs) / 1000, u.checkMs / 1000, u.limitMs / 1000,
                u.simulatedMs / u.limitMs, uf.Total() / 1000, u.simulatedMs / uf.Total(),
                w.simulatedMs / 1000, wf.Total() / 1000, w.simulatedMs / wf.Total(),
                w.simulatedMs / describedWrite.simulatedMs,
                u.simulatedMs / (described.simulatedMs - described.readBackMs),
                u.ok && w.ok ? "" : "  FAILED");
        }
    }
    if (!ok)
        std::printf("an update FAILED: the figures above are not valid\n");
    std::fflush(stdout);
}

// The same updates with two requests in flight (--pipeline) beside lock-step, each with its
// read-back, and whether both leave the same flash.
void PrintPipelined() {
    std::printf("\ntwo requests in flight (--pipeline), whole update with its read-back:\n");
    std::printf("%-10s %-9s %9s %12s %13s %9s %10s %10s\n", "bridge", "write", "exchanges",
                "lockstep[s]", "pipelined[s]", "pipe/lock", "read-back", "same flash");
    for (const std::uint16_t bridge : {kBelowCopy, kFromCopy}) {
        for (const bool fast : {false, true}) {
            UpdateRig lockStep(DockWithOldFirmware(bridge));
            UpdateRig pipelined(DockWithOldFirmware(bridge));
            const Run l = OneUpdate(lockStep, fast);
            const Run p = OneUpdate(pipelined, fast, true);
            const bool same = lockStep.dock->FlashBytes() == pipelined.dock->FlashBytes();
            std::printf("%-10s %-9s %9llu %12.3f %13.3f %9.3f %8.3f s %10s%s\n",
                        bridge >= kFirstBridgeWithRegionCopy ? "from 113" : "below 113",
                        fast ? "fast" : "described", static_cast<unsigned long long>(p.exchanges),
                        l.simulatedMs / 1000, p.simulatedMs / 1000, p.simulatedMs / l.simulatedMs,
                        p.readBackMs / 1000, same ? "yes" : "NO", l.ok && p.ok ? "" : "  FAILED");
        }
    }
    std::fflush(stdout);
}

// The host's cost of one whole update with and without the recorder in front of the dock (the
// same updates in the same run, alternating): CPU and wall time per update (the median of
// kRounds), the modelled time (the same either way), and what ending the session costs: the
// recording's JSON text and its size.
struct HostCost {
    double cpuMs = 0, wallMs = 0, simulatedMs = 0, jsonMs = 0;
    std::size_t events = 0, jsonBytes = 0;
    bool ok = true;
};

double CpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

HostCost OneHostUpdate(bool fast, bool record) {
    UpdateRig rig(DockWithOldFirmware(kFromCopy));
    std::unique_ptr<record::RecordingBackend> recorder;
    if (record) {
        recorder = std::make_unique<record::RecordingBackend>(
            rig.backend, rig.clock, record::ProgramInfo{"update_bench", "", {}});
        rig.env.backend = recorder.get();
    }
    HostCost c;
    c.ok = rig.QueryDevice();
    const auto t0 = rig.clock.now();
    const double cpu0 = CpuMs();
    const auto wall0 = std::chrono::steady_clock::now();
    c.ok = c.ok && rig.Run({.autoReset = true, .fastWrite = fast}) == kReportSucceeded;
    c.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    c.cpuMs = CpuMs() - cpu0;
    c.simulatedMs = Ms(rig.clock.now() - t0);
    if (recorder) {
        const auto j0 = std::chrono::steady_clock::now();
        for (const record::DockRecording& r : recorder->EndAll()) {
            c.events += r.recording.events.size();
            c.jsonBytes += record::ToJson(r.recording).size();
        }
        c.jsonMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - j0)
                       .count();
    }
    return c;
}

void PrintRecordingCost() {
    constexpr int kRounds = 7;
    std::printf(
        "\nrecorder (velkorctl --record), bridge %u, host time per whole update "
        "(median of %d):\n",
        unsigned{kFromCopy}, kRounds);
    std::printf("%-10s %-6s %12s %9s %9s %8s %9s %10s %9s\n", "write", "record", "modelled[s]",
                "cpu[ms]", "wall[ms]", "cpu/off", "events", "json[MiB]", "json[ms]");
    for (const bool fast : {false, true}) {
        std::vector<HostCost> off, on;
        for (int i = 0; i < kRounds; ++i) {
            off.push_back(OneHostUpdate(fast, false));
            on.push_back(OneHostUpdate(fast, true));
        }
        auto median = [](std::vector<HostCost> v, double HostCost::*field) {
            std::sort(v.begin(), v.end(), [field](const HostCost& a, const HostCost& b) {
                return a.*field < b.*field;
            });
            return v[v.size() / 2].*field;
        };
        const double offCpu = median(off, &HostCost::cpuMs);
        for (const bool record : {false, true}) {
            const std::vector<HostCost>& v = record ? on : off;
            const bool ok = std::all_of(v.begin(), v.end(), [](const HostCost& c) { return c.ok; });
            std::printf("%-10s %-6s %12.3f %9.2f %9.2f %8.3f %9zu %10.2f %9.2f%s\n",
                        fast ? "fast" : "described", record ? "on" : "off", v[0].simulatedMs / 1000,
                        median(v, &HostCost::cpuMs), median(v, &HostCost::wallMs),
                        median(v, &HostCost::cpuMs) / offCpu, v[0].events,
                        static_cast<double>(v[0].jsonBytes) / (1 << 20),
                        median(v, &HostCost::jsonMs), ok ? "" : "  FAILED");
        }
    }
    std::fflush(stdout);
}

// The update over the socket in real time, as velkor-dock-sim --time real serves it.
double RealTimeUpdateMs(std::uint16_t bridge, bool fast, bool pipeline, bool* ok) {
    char templ[] = "/tmp/velkor-bench-XXXXXX";
    *ok = ::mkdtemp(templ) != nullptr;
    if (!*ok)
        return 0;
    const std::string root = templ;
    const std::string dir = root + "/sim";
    double wallMs = 0;
    {
        Clock dockClock(Clock::Mode::Real);
        sim::Dock dock(dockClock, DockWithOldFirmware(bridge));
        sim::SocketDockServer server(dock, dir, "dock0");
        *ok = server.Start();
        Clock hostClock(Clock::Mode::Real);
        hid::SocketBackend backend(hostClock, dir);
        CLogger logger;
        RecordingOwner owner(logger, 64);
        DiscardMemo memo;
        ControllerFigures figures;
        LinkEnv env;
        env.backend = &backend;
        env.clock = &hostClock;
        env.logger = &logger;
        const std::string path = dir + "/" + sim::DockSocketFileName("dock0");
        HidHandlePair query, handles;
        const auto bytes = MakeSampleImage(kNewVersion);
        const auto image = UpdateImage::Parse(bytes.data(), bytes.size());
        *ok = *ok && image &&
              ControllerQueries(env, memo, figures, query, path).QueryControllerFirmware();
        const auto t0 = std::chrono::steady_clock::now();
        *ok = *ok && HID(env).OpenOverlapped(handles, path);
        if (*ok) {
            ThreadUpdateFlash thread(*image,
                                     {.autoReset = true, .fastWrite = fast, .pipeline = pipeline},
                                     handles, figures.DeviceFlashMap, owner, env);
            *ok = thread.Execute() == kReportSucceeded;
        }
        HID(env).Close(handles);
        wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
        server.Stop();
    }
    std::filesystem::remove_all(root);
    return wallMs;
}

void PrintRealTime() {
    std::printf("\nreal time over the socket (velkor-dock-sim --time real), bridge %u:\n",
                unsigned{kFromCopy});
    std::printf("%-10s %-9s %12s %12s %8s\n", "write", "pipeline", "modelled[s]", "wall[s]",
                "wall/mod");
    double wallFast[2] = {0, 0}, modelFast[2] = {0, 0};
    for (const bool fast : {false, true}) {
        for (const bool pipeline : {false, true}) {
            UpdateRig rig(DockWithOldFirmware(kFromCopy));
            const Run modelled = OneUpdate(rig, fast, pipeline);
            bool ok = false;
            const double wallMs = RealTimeUpdateMs(kFromCopy, fast, pipeline, &ok);
            if (fast) {
                wallFast[pipeline ? 1 : 0] = wallMs;
                modelFast[pipeline ? 1 : 0] = modelled.simulatedMs;
            }
            std::printf("%-10s %-9s %12.3f %12.3f %8.3f%s\n", fast ? "fast" : "described",
                        pipeline ? "yes" : "no", modelled.simulatedMs / 1000, wallMs / 1000,
                        wallMs / modelled.simulatedMs, ok && modelled.ok ? "" : "  FAILED");
            std::fflush(stdout);
        }
    }
    // The pipelined fast update over lock-step, on the wall and in the model.
    std::printf("fast, pipelined over lock-step: wall %.3f, modelled %.3f\n",
                wallFast[1] / wallFast[0], modelFast[1] / modelFast[0]);
}

// Host CPU per exchange, in process: each iteration is one whole update of a fresh dock.
void BM_FullUpdate(benchmark::State& state) {
    const auto bridge = static_cast<std::uint16_t>(state.range(0));
    const bool fast = state.range(1) != 0;
    std::uint64_t exchanges = 0;
    double simulated = 0;
    // One dock for every round, so that only the update is timed: the dock's exchange log
    // keeps its room between rounds (a fresh log grew by reallocation into fresh pages inside
    // the timed part), and counting and reading the log happen outside it.
    UpdateRig rig(DockWithOldFirmware(bridge));
    for (auto _ : state) {
        state.PauseTiming();
        rig.dock->ClearExchanges();
        rig.owner.Clear();  // the test owner's record of reports, kept only for tests
        if (!rig.QueryDevice())
            state.SkipWithError("dock not read");
        const auto t0 = rig.clock.now();
        state.ResumeTiming();
        const bool ok = rig.Run({.autoReset = true, .fastWrite = fast}) == kReportSucceeded;
        state.PauseTiming();
        if (!ok)
            state.SkipWithError("update failed");
        exchanges += rig.dock->ExchangeCount();
        simulated = Ms(rig.clock.now() - t0);
        rig.SettleReset();
        state.ResumeTiming();
    }
    state.counters["exchanges"] =
        benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kAvgIterations);
    state.counters["cpu_per_exchange"] = benchmark::Counter(
        static_cast<double>(exchanges), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["simulated_s"] = simulated / 1000;
}
BENCHMARK(BM_FullUpdate)
    ->ArgNames({"bridge", "fast"})
    ->Args({kBelowCopy, 0})
    ->Args({kFromCopy, 0})
    ->Args({kFromCopy, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkor::testing

int main(int argc, char** argv) {
    // Our own flags go before Google Benchmark sees the rest.
    bool realTime = false, tableOnly = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--real-time") == 0)
            realTime = true;
        else if (std::strcmp(argv[i], "--table-only") == 0)
            tableOnly = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    velkor::testing::PrintSummary();
    velkor::testing::PrintPipelined();
    velkor::testing::PrintRecordingCost();
    if (realTime)
        velkor::testing::PrintRealTime();
    if (tableOnly)
        return 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
