// Two requests in flight: the second goes out before the first answer is read, and every answer
// must echo its own request, in turn.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "velkor/clock.hpp"
#include "velkor/link/bridge.hpp"

namespace velkor::testing {
namespace {

// Echoes each request; the test may rearrange the answers once two are waiting.
class WireBackend : public HidBackend {
public:
    std::function<void(std::deque<Report>&)> arrange;
    std::deque<Report> answers;
    std::string calls;  // "W" and "R" in order

    explicit WireBackend(Clock& clock) : clock_(clock) {}
    std::vector<HidDeviceInfo> Enumerate() override { return {}; }
    HidHandle Open(const std::string&, OpenError*) override { return 1; }
    void Close(HidHandle) override {}
    IoStatus Write(HidHandle, const std::uint8_t* data, std::size_t len, int) override {
        calls += 'W';
        Report r{};
        std::copy_n(data, std::min(len, r.size()), r.begin());
        answers.push_back(r);
        if (answers.size() == 2 && arrange) {
            arrange(answers);
            arrange = nullptr;
        }
        return IoStatus::Ok;
    }
    IoStatus Read(HidHandle, std::uint8_t* data, std::size_t len, int timeout_ms) override {
        calls += 'R';
        if (answers.empty()) {
            clock_.sleep_ms(timeout_ms);
            return IoStatus::Timeout;
        }
        std::copy_n(answers.front().begin(), std::min(len, kReportSize), data);
        answers.pop_front();
        return IoStatus::Ok;
    }

private:
    Clock& clock_;
};

struct MatchCase {
    std::string name;
    std::function<void(std::deque<Report>&)> arrange;
    bool ok;
};

class AnswerMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AnswerMatching, EachAnswerEchoesItsOwnRequestInTurn) {
    Clock clock(Clock::Mode::Virtual);
    WireBackend wire(clock);
    wire.arrange = GetParam().arrange;
    LinkEnv env;
    env.backend = &wire;
    env.clock = &clock;
    Bridge bridge(BridgeIo{env, 1, 1, nullptr, 2});
    const std::uint8_t first[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    const std::uint8_t second[4] = {0x01, 0x02, 0x03, 0x04};
    bool ok = false;
    {
        RequestWindow window(bridge, 2);
        ASSERT_TRUE(window.PageProgram(0x012340, 4, first));
        ASSERT_TRUE(window.PageProgram(0x012344, 4, second));
        // Both requests left before any answer was read.
        EXPECT_EQ(wire.calls, "WW");
        ok = window.Finish();
    }
    EXPECT_EQ(ok, GetParam().ok);
    // Whatever happened, no answer is left for the next operation to take as its own.
    EXPECT_TRUE(wire.answers.empty());
}

// An answer to the first request at 0x012340, written out by hand.
Report FirstAnswer() {
    return Report{0x03, 0x12, 0x04, 0x08, 0x02, 0x01, 0x23, 0x40, 0xDE, 0xAD, 0xBE, 0xEF};
}

INSTANTIATE_TEST_SUITE_P(
    Window, AnswerMatching,
    ::testing::Values(
        MatchCase{"InTurn", [](std::deque<Report>& a) { ASSERT_EQ(a.front(), FirstAnswer()); },
                  true},
        MatchCase{"Reordered", [](std::deque<Report>& a) { std::swap(a[0], a[1]); }, false},
        MatchCase{"Missing", [](std::deque<Report>& a) { a.pop_back(); }, false},
        MatchCase{"FirstMissing", [](std::deque<Report>& a) { a.pop_front(); }, false},
        // An answer to a program at 0x012240: another request's.
        MatchCase{"Foreign", [](std::deque<Report>& a) { a[0][6] = 0x22; }, false},
        // The data echoed wrong: the bridge programmed other bytes.
        MatchCase{"ForeignData", [](std::deque<Report>& a) { a[1][11] = 0x00; }, false}),
    [](const auto& param) { return param.param.name; });

TEST(Window, OneRequestIsLockStep) {
    Clock clock(Clock::Mode::Virtual);
    WireBackend wire(clock);
    LinkEnv env;
    env.backend = &wire;
    env.clock = &clock;
    Bridge bridge(BridgeIo{env, 1, 1, nullptr, 1});
    std::uint8_t out[8] = {};
    RequestWindow window(bridge, 1);
    ASSERT_TRUE(window.Read(0x000100, 8, out));
    ASSERT_TRUE(window.Read(0x000108, 8, out));
    ASSERT_TRUE(window.Finish());
    EXPECT_EQ(wire.calls, "WRWR");
}

TEST(Window, AReadsDataIsTakenFromItsOwnAnswer) {
    Clock clock(Clock::Mode::Virtual);
    WireBackend wire(clock);
    // The dock's answers carry data after the echo: 0x5A for the first read, 0xA5 for the second.
    wire.arrange = [](std::deque<Report>& a) {
        a[0][8] = 0x5A;
        a[1][8] = 0xA5;
    };
    LinkEnv env;
    env.backend = &wire;
    env.clock = &clock;
    Bridge bridge(BridgeIo{env, 1, 1, nullptr, 2});
    std::uint8_t out[2] = {};
    RequestWindow window(bridge, 2);
    ASSERT_TRUE(window.Read(0x000100, 1, out));
    ASSERT_TRUE(window.Read(0x000101, 1, out + 1));
    ASSERT_TRUE(window.Finish());
    EXPECT_EQ(wire.calls, "WWRR");
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[1], 0xA5);
}

}  // namespace
}  // namespace velkor::testing
