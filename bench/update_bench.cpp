// A full update against the in-process dock in virtual time with the default timings: the
// simulated duration for bridges below and from 113, the floor of the same model (the data
// that must cross the link plus the flash's own erase and program times), their ratio, and the
// host's CPU time per exchange.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "update_rig.hpp"

namespace velkor::testing {
namespace {

double Ms(Clock::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Floor {
    double transferMs = 0, eraseMs = 0, programMs = 0;
    double Total() const { return transferMs + eraseMs + programMs; }
};

// The least the model allows: both regions erased sector by sector and programmed page by
// page, and the bytes the host must send (one region when the bridge copies the other) at one
// 64-byte report per USB frame.
Floor ModelFloor(const sim::DockSettings& s, const Tps65982FirmwareMap& m, bool bridgeCopies) {
    const double length = m.Region0Length;
    const double sectors = std::ceil(length / sim::Flash::kSectorSize);
    const double pages = std::ceil(length / sim::Flash::kPageSize);
    Floor f;
    f.transferMs = (bridgeCopies ? 1 : 2) * length / static_cast<double>(kReportSize) *
                   Ms(s.usb_out);
    f.eraseMs = 2 * sectors * Ms(s.flash_timings.sector_erase);
    f.programMs = 2 * pages * Ms(s.flash_timings.page_program);
    return f;
}

struct Run {
    double simulatedMs = 0;
    std::uint64_t exchanges = 0;
    bool ok = false;
};

Run OneUpdate(UpdateRig& rig) {
    Run r;
    if (!rig.QueryDevice())
        return r;
    const auto t0 = rig.clock.now();
    const std::uint64_t e0 = rig.dock->ExchangeCount();
    r.ok = rig.Run({.autoReset = true}) == kReportSucceeded;
    r.simulatedMs = Ms(rig.clock.now() - t0);
    r.exchanges = rig.dock->ExchangeCount() - e0;
    return r;
}

void PrintSummary() {
    std::printf("%-14s %10s %10s %12s %10s %8s\n", "bridge", "exchanges", "sim [s]",
                "floor [s]", "ratio", "ok");
    for (const std::uint16_t bridge : {std::uint16_t{112}, std::uint16_t{113}}) {
        UpdateRig rig(DockWithOldFirmware(bridge));
        const Run r = OneUpdate(rig);
        const Floor f = ModelFloor(rig.dock->settings(), rig.imageMap, bridge >= 113);
        std::printf("%-14s %10llu %10.3f %12.3f %10.2f %8s\n",
                    bridge >= 113 ? "from 113" : "below 113",
                    static_cast<unsigned long long>(r.exchanges), r.simulatedMs / 1000,
                    f.Total() / 1000, r.simulatedMs / f.Total(), r.ok ? "yes" : "NO");
        std::printf("  floor: transfer %.3f s, erase %.3f s, program %.3f s\n",
                    f.transferMs / 1000, f.eraseMs / 1000, f.programMs / 1000);
    }
    std::fflush(stdout);
}

// What the read-back inside the update costs: the simulated time of its flash reads (each read
// until the next request), against the update's whole time; the rest is what the same update
// would take without it. Its own floor is one request and one answer per 56 bytes read.
void PrintReadBackCost() {
    std::printf("\n%-14s %8s %12s %14s %14s %16s\n", "bridge", "reads", "with [s]",
                "without [s]", "read-back [s]", "read floor [s]");
    for (const std::uint16_t bridge : {std::uint16_t{112}, std::uint16_t{113}}) {
        UpdateRig rig(DockWithOldFirmware(bridge));
        if (!rig.QueryDevice())
            continue;
        const std::uint64_t e0 = rig.dock->ExchangeCount();
        const auto t0 = rig.clock.now();
        const bool ok = rig.Run({.autoReset = true}) == kReportSucceeded;
        const auto t1 = rig.clock.now();
        const auto exchanges = rig.ExchangesSince(e0);
        Clock::Duration readBack{};
        std::uint64_t reads = 0, bytes = 0;
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            const sim::Exchange& e = exchanges[i];
            if (!(e.request[1] == 0x11 && e.request[4] == 0x03))
                continue;
            ++reads;
            bytes += e.request[2];
            readBack += (i + 1 < exchanges.size() ? exchanges[i + 1].at : t1) - e.at;
        }
        const double floorMs = std::ceil(static_cast<double>(bytes) / kMaxFlashDataBytes) *
                               (Ms(rig.dock->settings().usb_out) + Ms(rig.dock->settings().usb_in));
        std::printf("%-14s %8llu %12.3f %14.3f %14.3f %16.3f%s\n",
                    bridge >= 113 ? "from 113" : "below 113",
                    static_cast<unsigned long long>(reads), Ms(t1 - t0) / 1000,
                    Ms(t1 - t0 - readBack) / 1000, Ms(readBack) / 1000, floorMs / 1000,
                    ok ? "" : "  (update FAILED)");
    }
    std::fflush(stdout);
}

// Host CPU per exchange, in process: each iteration is one whole update of a fresh dock.
void BM_FullUpdate(benchmark::State& state) {
    const auto bridge = static_cast<std::uint16_t>(state.range(0));
    std::uint64_t exchanges = 0;
    double simulated = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UpdateRig rig(DockWithOldFirmware(bridge));
        state.ResumeTiming();
        const Run r = OneUpdate(rig);
        if (!r.ok)
            state.SkipWithError("update failed");
        exchanges += r.exchanges;
        simulated = r.simulatedMs;
    }
    state.counters["exchanges"] =
        benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kAvgIterations);
    state.counters["cpu_per_exchange"] = benchmark::Counter(
        static_cast<double>(exchanges), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["simulated_s"] = simulated / 1000;
}
BENCHMARK(BM_FullUpdate)->Arg(112)->Arg(113)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkor::testing

int main(int argc, char** argv) {
    velkor::testing::PrintSummary();
    velkor::testing::PrintReadBackCost();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
