// Interruptions at a stride of points across whole updates (bench/ runs every point): the
// failure is reported, nothing crashes or hangs, the dock still boots a valid firmware after a
// power cycle and a second update succeeds.
#include <gtest/gtest.h>

#include "fault_matrix.hpp"

namespace velkor::testing {
namespace {

struct MatrixCase {
    std::uint16_t bridgeVersion;
    sim::Fault::Kind kind;
};

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(FaultMatrix, EveryPointRecovers) {
    const MatrixCase c = GetParam();
    const std::uint64_t n = UpdateExchangeCount(c.bridgeVersion);
    ASSERT_GT(n, 1900u);
    // A prime stride so the points fall on every kind of exchange, plus both ends.
    std::vector<std::uint64_t> points;
    for (std::uint64_t k = 1; k <= n; k += 149)
        points.push_back(k);
    points.push_back(n - 1);
    points.push_back(n);
    int bricked = 0;
    for (std::uint64_t k : points) {
        const FaultPoint p = RunFaultPoint(c.bridgeVersion, c.kind, k);
        SCOPED_TRACE(::testing::Message() << "k=" << k << " of " << n);
        EXPECT_TRUE(p.faultHit);
        EXPECT_TRUE(p.reportSound);
        EXPECT_LT(p.firstDuration, std::chrono::minutes(5));
        EXPECT_TRUE(p.bootsAfterCycle) << "bricked";
        EXPECT_TRUE(p.secondQueryOk) << "the dock could not be read after the power cycle";
        EXPECT_TRUE(p.secondUpdateOk);
        bricked += p.Bricked() ? 1 : 0;
    }
    RecordProperty("points", static_cast<int>(points.size()));
    RecordProperty("bricked", bricked);
    EXPECT_EQ(bricked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Interruptions, FaultMatrix,
    ::testing::Values(MatrixCase{112, sim::Fault::Kind::LinkLost},
                      MatrixCase{112, sim::Fault::Kind::PowerLost},
                      MatrixCase{120, sim::Fault::Kind::LinkLost},
                      MatrixCase{120, sim::Fault::Kind::PowerLost}),
    [](const auto& p) {
        return std::string(p.param.kind == sim::Fault::Kind::LinkLost ? "LinkLost" : "PowerLost") +
               "_bridge" + std::to_string(p.param.bridgeVersion);
    });

}  // namespace
}  // namespace velkor::testing
