// The fault matrix over every exchange k of an update (the test suite samples a stride): the
// link lost, and the dock's power lost in the middle of the k-th exchange's flash work, for
// bridges below and from 113, on a dock whose firmware lies as in the image and on two docks
// whose layouts differ from it, and on a bridge that passes page programs on to a busy flash;
// then worn cells sampled over both regions and every byte of the locating words. For each
// point: was the failure reported soundly (no false "Completed"), does the dock boot a valid
// firmware after a power cycle, does a second update succeed. Points that leave the same flash
// behind share one second update (SecondUpdateCache in fault_matrix.hpp).
//
//   update_fault_matrix [--bridge N]... [--layout L]... [--fault F]... [--stride S]
//                       [--worn-stride W] [--jobs J] [--pipeline] [--fast]
//   update_fault_matrix --sequences [--grid G] [--bridge N]... [--layout L]... [--jobs J]
//
// --sequences runs fault sequences instead: a first update interrupted at i, a power cycle, a
// second update (from a fresh arrival) interrupted at j, a power cycle, then a third update
// with no fault, for every pair (i, j) of a grid (the first and last eight exchanges and G
// points spread between; j reaches past the first update's length, since the second update
// may check a region first) and every pair of link and power faults. For every point the dock
// must start after each power cycle, no update may report success over a flash that differs,
// the decision must not call a dock current whose flash differs from the image, and the third
// update must succeed.
//
// --pipeline runs every interrupted update with two requests in flight (the second update, the
// retry, stays lock-step) and adds the layout careless: the standard layout on a bridge that
// answers from the buffer a second report lands in, which fails every pipelined update.
// --fast writes the interrupted updates in full page programs (the retry stays as described).
//
// Layouts: standard, swapped, in-r1, drops (the standard layout on the busy-program bridge);
// faults: link, power, worn; all of them when none is named. --jobs runs J points at once (each
// point has its own dock and virtual clock). Exit status 0 when every point passed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fault_matrix.hpp"

using velkor::testing::DockLayoutKind;
using velkor::testing::FaultPoint;
using velkor::testing::MatrixDock;
using Kind = velkor::sim::Fault::Kind;

namespace {

struct Tally {
    int points = 0, sound = 0, falseCompleted = 0, boots = 0, bricked = 0, second = 0;
    int oldBoot = 0, newBoot = 0;
    int failures = 0;

    void Add(const FaultPoint& p) {
        ++points;
        sound += p.reportSound && p.faultHit;
        falseCompleted += p.falseCompleted;
        boots += p.bootsAfterCycle;
        bricked += p.Bricked();
        second += p.secondUpdateOk;
        oldBoot += p.versionAfterCycle == "1.11.9_00.01";
        newBoot += p.versionAfterCycle == velkor::testing::kNewVersionText;
        // A worn cell that the update never programs (the standard dock keeps its locating
        // words) is not met, and that is no failure.
        const bool missed = !p.faultHit && p.kind != Kind::StuckBit;
        if (!p.Ok() || p.falseCompleted || missed) {
            ++failures;
            std::printf(
                "  point %llu: hit %d sound %d false-completed %d boots %d (%s) second %d\n",
                static_cast<unsigned long long>(p.k), p.faultHit, p.reportSound, p.falseCompleted,
                p.bootsAfterCycle, p.versionAfterCycle.c_str(), p.secondUpdateOk);
        }
    }
};

const char* FaultName(Kind kind) {
    switch (kind) {
    case Kind::LinkLost:
        return "link";
    case Kind::PowerLost:
        return "power";
    case Kind::StuckBit:
        return "worn cell";
    default:
        return "?";
    }
}

struct SequenceTally {
    int points = 0, bootsFirst = 0, bootsSecond = 0, bricked = 0, falseCompleted = 0,
        falseNotNeeded = 0, secondHit = 0, third = 0, failures = 0;

    void Add(const velkor::testing::SequencePoint& p) {
        ++points;
        bootsFirst += p.bootsAfterFirst;
        bootsSecond += p.bootsAfterSecond;
        bricked += p.Bricked();
        falseCompleted += p.falseCompleted;
        falseNotNeeded += p.falseNotNeeded;
        secondHit += p.secondHit;
        third += p.thirdUpdateOk;
        if (!p.Ok()) {
            ++failures;
            std::printf(
                "  i %llu j %llu: boots %d/%d false-completed %d false-not-needed %d "
                "third %d\n",
                static_cast<unsigned long long>(p.i), static_cast<unsigned long long>(p.j),
                p.bootsAfterFirst, p.bootsAfterSecond, p.falseCompleted, p.falseNotNeeded,
                p.thirdUpdateOk);
        }
    }
};

void PrintRow(const MatrixDock& d, Kind kind, const Tally& t) {
    std::printf("%-6u %-8s %-5s %-10s %7d %7d %7d %7d %7d %7d %5d/%d\n", unsigned{d.bridge},
                d.overwritesBuffer ? "careless" : velkor::testing::LayoutName(d.layout),
                d.dropsBusyPrograms ? "drops" : "holds", FaultName(kind), t.points, t.sound,
                t.falseCompleted, t.boots, t.bricked, t.second, t.oldBoot, t.newBoot);
    std::fflush(stdout);
}

// Runs every job on `jobs` threads; results in the jobs' order.
template <class Point>
std::vector<Point> RunAll(const std::vector<std::function<Point()>>& work, int jobs) {
    std::vector<Point> out(work.size());
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j)
        threads.emplace_back([&, j] {
            for (std::size_t i = static_cast<std::size_t>(j); i < work.size();
                 i += static_cast<std::size_t>(jobs))
                out[i] = work[i]();
        });
    for (auto& t : threads)
        t.join();
    return out;
}

struct LayoutChoice {
    const char* name;
    DockLayoutKind layout;
    bool drops;
};
constexpr LayoutChoice kLayouts[] = {{"standard", DockLayoutKind::Standard, false},
                                     {"swapped", DockLayoutKind::Swapped, false},
                                     {"in-r1", DockLayoutKind::InRegion1Span, false},
                                     {"drops", DockLayoutKind::Standard, true}};

int RunSequences(const std::vector<std::uint16_t>& bridges, const std::vector<std::string>& layouts,
                 std::uint64_t grid, int jobs) {
    std::printf("%-6s %-8s %-5s %-12s %7s %7s %7s %7s %7s %7s %7s\n", "bridge", "layout", "busy",
                "faults", "points", "boots1", "boots2", "bricked", "false-C", "false-N", "3rd ok");
    SequenceTally all;
    for (const LayoutChoice& choice : kLayouts) {
        if (!layouts.empty() &&
            std::find(layouts.begin(), layouts.end(), choice.name) == layouts.end())
            continue;
        for (std::uint16_t bridge : bridges) {
            const MatrixDock d{bridge, choice.layout, choice.drops};
            const std::uint64_t n = velkor::testing::UpdateExchangeCount(d);
            if (n == 0) {
                std::printf("%u %s: the uninterrupted update failed\n", unsigned{bridge},
                            choice.name);
                ++all.failures;
                continue;
            }
            const auto is = velkor::testing::SequenceGrid(n, grid);
            const auto js = velkor::testing::SequenceGrid(n + 1200, grid);
            for (Kind first : {Kind::LinkLost, Kind::PowerLost})
                for (Kind second : {Kind::LinkLost, Kind::PowerLost}) {
                    velkor::testing::SecondUpdateCache cache;
                    std::vector<std::function<velkor::testing::SequencePoint()>> work;
                    for (std::uint64_t i : is)
                        for (std::uint64_t j : js)
                            work.push_back([d, first, i, second, j, &cache] {
                                return velkor::testing::RunFaultSequence(d, first, i, second, j,
                                                                         &cache);
                            });
                    SequenceTally t;
                    for (const auto& p : RunAll(work, jobs))
                        t.Add(p);
                    const std::string faults =
                        std::string(FaultName(first)) + "+" + FaultName(second);
                    std::printf("%-6u %-8s %-5s %-12s %7d %7d %7d %7d %7d %7d %7d\n",
                                unsigned{bridge}, velkor::testing::LayoutName(choice.layout),
                                choice.drops ? "drops" : "holds", faults.c_str(), t.points,
                                t.bootsFirst, t.bootsSecond, t.bricked, t.falseCompleted,
                                t.falseNotNeeded, t.third);
                    std::fflush(stdout);
                    all.points += t.points;
                    all.bricked += t.bricked;
                    all.falseCompleted += t.falseCompleted;
                    all.falseNotNeeded += t.falseNotNeeded;
                    all.third += t.third;
                    all.failures += t.failures;
                }
        }
    }
    std::printf(
        "total: %d points, %d bricked, %d false Completed, %d false no update needed, "
        "%d third updates succeeded, %d points failed a check\n",
        all.points, all.bricked, all.falseCompleted, all.falseNotNeeded, all.third, all.failures);
    return all.failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint16_t> bridges;
    std::uint64_t stride = 1;
    std::uint32_t wornStride = 0x101;
    std::vector<std::string> layouts, faults;
    int jobs = 1;
    bool sequences = false;
    bool pipeline = false;
    bool fast = false;
    std::uint64_t grid = 24;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--sequences") == 0)
            sequences = true;
        else if (std::strcmp(argv[i], "--pipeline") == 0)
            pipeline = true;
        else if (std::strcmp(argv[i], "--fast") == 0)
            fast = true;
        else if (hasValue && std::strcmp(argv[i], "--grid") == 0)
            grid = std::strtoull(argv[++i], nullptr, 10);
        else if (hasValue && std::strcmp(argv[i], "--layout") == 0)
            layouts.emplace_back(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--fault") == 0)
            faults.emplace_back(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--jobs") == 0)
            jobs = std::max(1, std::atoi(argv[++i]));
        else if (hasValue && std::strcmp(argv[i], "--bridge") == 0)
            bridges.push_back(static_cast<std::uint16_t>(std::atoi(argv[++i])));
        else if (hasValue && std::strcmp(argv[i], "--stride") == 0)
            stride = std::max<std::uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
        else if (hasValue && std::strcmp(argv[i], "--worn-stride") == 0)
            wornStride = static_cast<std::uint32_t>(
                std::max<unsigned long long>(1, std::strtoull(argv[++i], nullptr, 0)));
        else {
            // An option not understood must not start the whole matrix (an hour of work).
            std::fprintf(stderr,
                         "usage: %s [--bridge N]... [--layout standard|swapped|in-r1|drops]... "
                         "[--fault link|power|worn]... [--stride S] [--worn-stride W] "
                         "[--jobs J] [--pipeline] [--fast] [--sequences [--grid G]]\n",
                         argv[0]);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    if (bridges.empty())
        bridges = {112, 120};
    if (sequences)
        return RunSequences(bridges, layouts, grid, jobs);

    // The rows in order of weight: the standard dock, then the docks whose layout differs,
    // then worn cells, then the bridge that drops busy programs.
    struct Row {
        MatrixDock dock;
        Kind kind;
    };
    std::vector<Row> rows;
    auto wanted = [](const std::vector<std::string>& list, const char* name) {
        return list.empty() || std::find(list.begin(), list.end(), name) != list.end();
    };
    auto add = [&](const char* layoutName, DockLayoutKind layout, bool drops,
                   std::initializer_list<Kind> kinds, bool careless = false) {
        if (!wanted(layouts, layoutName))
            return;
        for (std::uint16_t bridge : bridges)
            for (Kind kind : kinds)
                if (wanted(faults, kind == Kind::LinkLost    ? "link"
                                   : kind == Kind::PowerLost ? "power"
                                                             : "worn"))
                    rows.push_back({{bridge, layout, drops, pipeline, careless, fast}, kind});
    };
    add("standard", DockLayoutKind::Standard, false, {Kind::LinkLost, Kind::PowerLost});
    add("swapped", DockLayoutKind::Swapped, false, {Kind::LinkLost, Kind::PowerLost});
    add("in-r1", DockLayoutKind::InRegion1Span, false, {Kind::LinkLost, Kind::PowerLost});
    add("standard", DockLayoutKind::Standard, false, {Kind::StuckBit});
    add("swapped", DockLayoutKind::Swapped, false, {Kind::StuckBit});
    add("in-r1", DockLayoutKind::InRegion1Span, false, {Kind::StuckBit});
    add("drops", DockLayoutKind::Standard, true, {Kind::LinkLost, Kind::PowerLost});
    if (pipeline)
        add("careless", DockLayoutKind::Standard, false,
            {Kind::LinkLost, Kind::PowerLost, Kind::StuckBit}, true);

    // One cache of second updates per kind of dock.
    std::map<std::tuple<std::uint16_t, int, bool, bool>, velkor::testing::SecondUpdateCache> caches;
    Tally all;
    if (pipeline || fast)
        std::printf("interrupted updates%s%s; retries lock-step and as described\n",
                    pipeline ? " with two requests in flight" : "",
                    fast ? (pipeline ? " and fast write" : " with fast write") : "");
    std::printf("%-6s %-8s %-5s %-10s %7s %7s %7s %7s %7s %7s %s\n", "bridge", "layout", "busy",
                "fault", "points", "sound", "false-C", "boots", "bricked", "2nd ok", "old/new");
    for (const Row& row : rows) {
        const MatrixDock d = row.dock;
        const Kind kind = row.kind;
        velkor::testing::SecondUpdateCache* cache = &caches[{
            d.bridge, static_cast<int>(d.layout), d.dropsBusyPrograms, d.overwritesBuffer}];
        std::vector<std::function<FaultPoint()>> work;
        if (kind == Kind::StuckBit) {
            velkor::testing::UpdateRig rig;
            for (std::uint32_t address :
                 velkor::testing::WornCellAddresses(rig.image, rig.imageMap, wornStride))
                work.push_back([d, address, cache] {
                    return velkor::testing::RunWornCellPoint(d, address, cache);
                });
        } else {
            const std::uint64_t n = velkor::testing::UpdateExchangeCount(d);
            if (n == 0) {
                std::printf("%u %s: the uninterrupted update failed\n", unsigned{d.bridge},
                            velkor::testing::LayoutName(d.layout));
                ++all.failures;
                continue;
            }
            for (std::uint64_t k = 1; k <= n; k += stride)
                work.push_back([d, kind, k, cache] {
                    return velkor::testing::RunFaultPoint(d, kind, k, cache);
                });
        }
        Tally t;
        for (const FaultPoint& p : RunAll(work, jobs))
            t.Add(p);
        PrintRow(d, kind, t);
        all.points += t.points;
        all.falseCompleted += t.falseCompleted;
        all.bricked += t.bricked;
        all.second += t.second;
        all.failures += t.failures;
    }
    std::printf(
        "total: %d points, %d bricked, %d false Completed, %d second updates "
        "succeeded, %d points failed a check\n",
        all.points, all.bricked, all.falseCompleted, all.second, all.failures);
    return all.failures == 0 ? 0 : 1;
}
