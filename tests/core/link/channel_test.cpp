/*
 * Runs a ReportChannel against the scripted backend and judges it by the result it returns, the
 * calls the backend recorded and the time on the clock. Together these tell apart a request
 * refused before it reached the backend, one that failed at once and one that timed out. The
 * script must be set before the call it affects, and the record keeps growing, so a count covers
 * the whole test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "link_fixture.hpp"
#include "velkor/link/report_channel.hpp"

namespace velkor::testing {
namespace {

using Kind = FakeBackend::Call::Kind;

class ChannelTest : public LinkTest {};

TEST_F(ChannelTest, BuffersAreFreshAndZeroedAndReleaseIsRepeatable) {
    ReportChannel channel(backend);
    ASSERT_NE(channel.Out(), nullptr);
    ASSERT_NE(channel.In(), nullptr);
    EXPECT_TRUE(
        std::all_of(channel.Out(), channel.Out() + kReportSize, [](auto b) { return b == 0; }));
    EXPECT_TRUE(
        std::all_of(channel.In(), channel.In() + kReportSize, [](auto b) { return b == 0; }));
    channel.Release();
    EXPECT_EQ(channel.Out(), nullptr);
    EXPECT_EQ(channel.In(), nullptr);
    channel.Release();
    // The handle is a plausible one, so the failure comes from the released buffers; the empty
    // record shows that the backend was not reached.
    EXPECT_FALSE(channel.WriteReport(7, kWriteAttempts, kWriteTimeoutMs));
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(ChannelTest, WriteThatCompletesAtOnceCostsNoTime) {
    ReportChannel channel(backend);
    EXPECT_TRUE(channel.WriteReport(5, kWriteAttempts, kWriteTimeoutMs));
    EXPECT_EQ(backend.Count(Kind::Write), 1);
    EXPECT_EQ(clock.now_ms(), 0);
}

TEST_F(ChannelTest, DockThatNeverAnswersCostsThreeReadTimeOuts) {
    backend.respond = [](const Report&) { return std::optional<Report>(); };
    ReportChannel channel(backend);
    ASSERT_TRUE(channel.WriteReport(5, kWriteAttempts, kWriteTimeoutMs));
    // The write succeeded but queued no answer, so each read finds nothing pending, sleeps its
    // full time-out and is tried again: 3 times 3000 gives 9000 ms.
    EXPECT_FALSE(channel.ReadReport(6, kReadAttempts, kReadTimeoutMs));
    EXPECT_EQ(backend.Count(Kind::Read), 3);
    EXPECT_EQ(clock.now_ms(), 3 * 3000);
    for (const auto& call : backend.calls) {
        if (call.kind == Kind::Read) {
            EXPECT_EQ(call.timeout_ms, 3000);
        }
    }
}

TEST_F(ChannelTest, DockThatIsGoneUsesUpTheAttemptsWithoutWaiting) {
    // The backend now returns an error before it sleeps, so both calls make their three attempts
    // while the clock stays at 0.
    backend.gone = true;
    ReportChannel channel(backend);
    EXPECT_FALSE(channel.WriteReport(5, kWriteAttempts, kWriteTimeoutMs));
    EXPECT_FALSE(channel.ReadReport(6, kReadAttempts, kReadTimeoutMs));
    EXPECT_EQ(backend.Count(Kind::Write), 3);
    EXPECT_EQ(backend.Count(Kind::Read), 3);
    EXPECT_EQ(clock.now_ms(), 0);
}

TEST_F(ChannelTest, ClosedOrInvalidHandleFailsWithoutACall) {
    for (HidHandle handle : {HidHandle{0}, kInvalidHidHandle}) {
        ReportChannel channel(backend);
        EXPECT_FALSE(channel.WriteReport(handle, kWriteAttempts, kWriteTimeoutMs));
        EXPECT_FALSE(channel.ReadReport(handle, kReadAttempts, kReadTimeoutMs));
    }
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_EQ(clock.now_ms(), 0);
}

}  // namespace
}  // namespace velkor::testing
