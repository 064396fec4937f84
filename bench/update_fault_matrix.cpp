// The fault matrix over every exchange k of an update (the test suite samples a stride): the
// link lost, and the dock's power lost in the middle of the k-th exchange's flash work. For
// each point: was the failure reported soundly, does the dock boot a valid firmware after a
// power cycle, does a second update succeed.
//
//   update_fault_matrix [--bridge N]... [--stride S]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fault_matrix.hpp"

using velkor::testing::FaultPoint;
using Kind = velkor::sim::Fault::Kind;

int main(int argc, char** argv) {
    std::vector<std::uint16_t> bridges;
    std::uint64_t stride = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bridge") == 0)
            bridges.push_back(static_cast<std::uint16_t>(std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--stride") == 0)
            stride = std::max<std::uint64_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    }
    if (bridges.empty())
        bridges = {112, 120};

    int failures = 0;
    std::printf("%-8s %-10s %8s %8s %10s %8s %10s %8s\n", "bridge", "fault", "points",
                "sound", "boots", "bricked", "2nd ok", "old/new");
    for (std::uint16_t bridge : bridges) {
        const std::uint64_t n = velkor::testing::UpdateExchangeCount(bridge);
        for (Kind kind : {Kind::LinkLost, Kind::PowerLost}) {
            int points = 0, sound = 0, boots = 0, bricked = 0, second = 0, oldBoot = 0, newBoot = 0;
            for (std::uint64_t k = 1; k <= n; k += stride) {
                const FaultPoint p = velkor::testing::RunFaultPoint(bridge, kind, k);
                ++points;
                sound += p.reportSound && p.faultHit;
                boots += p.bootsAfterCycle;
                bricked += p.Bricked();
                second += p.secondUpdateOk;
                oldBoot += p.versionAfterCycle == "1.11.9_00.01";
                newBoot += p.versionAfterCycle == velkor::testing::kNewVersionText;
                if (!p.Ok()) {
                    ++failures;
                    std::printf("  k=%llu: sound %d boots %d (%s) second %d\n",
                                static_cast<unsigned long long>(k), p.reportSound,
                                p.bootsAfterCycle, p.versionAfterCycle.c_str(), p.secondUpdateOk);
                }
            }
            std::printf("%-8u %-10s %8d %8d %10d %8d %10d %4d/%d\n", unsigned{bridge},
                        kind == Kind::LinkLost ? "link" : "power", points, sound, boots, bricked,
                        second, oldBoot, newBoot);
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
