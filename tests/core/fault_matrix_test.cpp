// Interruptions at a stride of points across whole updates (bench/ runs every point), on docks
// whose firmware lies as in the image or elsewhere, and worn cells over both regions and the
// locating words: the failure is reported (or the flash verified), nothing crashes or hangs,
// the dock still boots after a power cycle (the old firmware until the update has completed a
// region of the new one where the controller looks first, then the new one) and a second
// update succeeds.
#include <gtest/gtest.h>

#include "fault_matrix.hpp"

namespace velkor::testing {
namespace {

struct MatrixCase {
    MatrixDock dock;
    sim::Fault::Kind kind;
    std::uint64_t stride;
};

std::string CaseName(const MatrixCase& c) {
    std::string name = std::string(c.kind == sim::Fault::Kind::LinkLost    ? "LinkLost"
                                   : c.kind == sim::Fault::Kind::PowerLost ? "PowerLost"
                                                                           : "WornCell") +
                       "_bridge" + std::to_string(c.dock.bridge) + "_" +
                       (c.dock.layout == DockLayoutKind::Standard  ? "Standard"
                        : c.dock.layout == DockLayoutKind::Swapped ? "Swapped"
                                                                   : "InRegion1Span");
    return c.dock.dropsBusyPrograms ? name + "_DropsBusyPrograms" : name;
}

// `starts`: the version that must start after the power cycle (empty: either).
void Check(const FaultPoint& p, bool hit, const std::string& starts, int& bricked,
           int& falseCompleted) {
    EXPECT_EQ(p.faultHit, hit);
    EXPECT_TRUE(p.reportSound);
    EXPECT_FALSE(p.falseCompleted);
    EXPECT_LT(p.firstDuration, std::chrono::minutes(5));
    EXPECT_TRUE(p.bootsAfterCycle) << "bricked";
    if (!starts.empty()) {
        EXPECT_EQ(p.versionAfterCycle, starts);
    }
    EXPECT_TRUE(p.secondQueryOk) << "the dock could not be read after the power cycle";
    EXPECT_TRUE(p.secondUpdateOk);
    bricked += p.Bricked() ? 1 : 0;
    falseCompleted += p.falseCompleted ? 1 : 0;
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(FaultMatrix, EveryPointRecovers) {
    const MatrixCase c = GetParam();
    int bricked = 0, falseCompleted = 0;
    std::size_t points = 0;
    if (c.kind == sim::Fault::Kind::StuckBit) {
        UpdateRig rig;
        const auto addresses =
            WornCellAddresses(rig.image, rig.imageMap, static_cast<std::uint32_t>(c.stride));
        ASSERT_GT(addresses.size(), 16u);
        for (std::uint32_t address : addresses) {
            SCOPED_TRACE(::testing::Message() << "worn cell at 0x" << std::hex << address);
            // The standard dock's locating words are those of the image: never rewritten.
            const bool words = address < 0x2000;
            Check(RunWornCellPoint(c.dock, address),
                  !(words && c.dock.layout == DockLayoutKind::Standard),
                  VersionAfterWornCell(c.dock.layout, address, rig.imageMap), bricked,
                  falseCompleted);
        }
        points = addresses.size();
    } else {
        const std::uint64_t n = UpdateExchangeCount(c.dock);
        ASSERT_GT(n, 1900u);
        const std::uint64_t newFirmware = NewFirmwareExchange(c.dock);
        ASSERT_GT(newFirmware, 0u);
        // A prime stride so the points fall on every kind of exchange, plus both ends.
        std::vector<std::uint64_t> ks;
        for (std::uint64_t k = 1; k <= n; k += c.stride)
            ks.push_back(k);
        ks.push_back(n - 1);
        ks.push_back(n);
        for (std::uint64_t k : ks) {
            SCOPED_TRACE(::testing::Message() << "k=" << k << " of " << n);
            Check(RunFaultPoint(c.dock, c.kind, k), true, VersionAfterInterruption(k, newFirmware),
                  bricked, falseCompleted);
        }
        points = ks.size();
    }
    RecordProperty("points", static_cast<int>(points));
    RecordProperty("bricked", bricked);
    EXPECT_EQ(bricked, 0);
    EXPECT_EQ(falseCompleted, 0);
}

using K = sim::Fault::Kind;
using L = DockLayoutKind;

INSTANTIATE_TEST_SUITE_P(Interruptions, FaultMatrix,
                         ::testing::Values(MatrixCase{{112, L::Standard}, K::LinkLost, 251},
                                           MatrixCase{{112, L::Standard}, K::PowerLost, 251},
                                           MatrixCase{{120, L::Standard}, K::LinkLost, 251},
                                           MatrixCase{{120, L::Standard}, K::PowerLost, 251},
                                           MatrixCase{{112, L::Swapped}, K::PowerLost, 797},
                                           MatrixCase{{120, L::Swapped}, K::PowerLost, 797},
                                           MatrixCase{{112, L::InRegion1Span}, K::PowerLost, 797},
                                           MatrixCase{{120, L::InRegion1Span}, K::PowerLost, 797},
                                           MatrixCase{{112, L::Standard, true}, K::PowerLost, 797},
                                           MatrixCase{{120, L::Standard, true}, K::LinkLost, 797}),
                         [](const auto& p) { return CaseName(p.param); });

INSTANTIATE_TEST_SUITE_P(WornCells, FaultMatrix,
                         ::testing::Values(MatrixCase{{112, L::Standard}, K::StuckBit, 0x2F01},
                                           MatrixCase{{120, L::Standard}, K::StuckBit, 0x2F01},
                                           MatrixCase{{120, L::Swapped}, K::StuckBit, 0x5F01},
                                           MatrixCase{
                                               {112, L::InRegion1Span}, K::StuckBit, 0x5F01}),
                         [](const auto& p) { return CaseName(p.param); });

// Two interruptions in a row (bench/ runs the whole grid): a first update cut off at i, the
// next one at j, over points spread across both updates; then a third with no fault.
struct SequenceCase {
    MatrixDock dock;
    sim::Fault::Kind first;
    sim::Fault::Kind second;
};

class FaultSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(FaultSequences, EveryPairRecovers) {
    const SequenceCase c = GetParam();
    const std::uint64_t n = UpdateExchangeCount(c.dock);
    ASSERT_GT(n, 1900u);
    const std::uint64_t newFirmware = NewFirmwareExchange(c.dock);
    ASSERT_GT(newFirmware, 0u);
    // Points spread over the update; the second update may be longer (it may check a region
    // first), so its points reach past n.
    std::vector<std::uint64_t> is, js;
    for (std::uint64_t m = 0; m < 6; ++m) {
        is.push_back(1 + m * n / 6 + m * 37);
        js.push_back(1 + m * (n + 1200) / 6 + m * 41);
    }
    SecondUpdateCache cache;
    for (std::uint64_t i : is)
        for (std::uint64_t j : js) {
            SCOPED_TRACE(::testing::Message() << "i=" << i << " j=" << j << " of " << n);
            const SequencePoint p = RunFaultSequence(c.dock, c.first, i, c.second, j, &cache);
            EXPECT_TRUE(p.bootsAfterFirst) << "bricked by the first interruption";
            if (const std::string starts = VersionAfterInterruption(i, newFirmware);
                !starts.empty()) {
                EXPECT_EQ(p.versionAfterFirst, starts);
            }
            EXPECT_TRUE(p.bootsAfterSecond) << "bricked by the second interruption";
            EXPECT_FALSE(p.falseCompleted);
            EXPECT_FALSE(p.falseNotNeeded);
            EXPECT_TRUE(p.thirdUpdateOk);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FaultSequences,
    ::testing::Values(SequenceCase{{112, L::Standard}, K::LinkLost, K::PowerLost},
                      SequenceCase{{120, L::Standard}, K::PowerLost, K::PowerLost},
                      SequenceCase{{120, L::Swapped}, K::LinkLost, K::PowerLost},
                      SequenceCase{{112, L::InRegion1Span}, K::PowerLost, K::LinkLost}),
    [](const auto& p) {
        const SequenceCase& c = p.param;
        std::string layout = LayoutName(c.dock.layout);
        std::erase(layout, '-');
        return std::string(c.first == K::LinkLost ? "Link" : "Power") + "Then" +
               (c.second == K::LinkLost ? "Link" : "Power") + "_bridge" +
               std::to_string(c.dock.bridge) + "_" + layout;
    });

}  // namespace
}  // namespace velkor::testing
