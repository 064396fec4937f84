// A dock that replays a recording: matched requests answered with the recorded bytes, the
// first other request or one past the end takes it off the bus, a recorded reset takes it away
// and back, and the recorded pace. Recordings are written here by hand.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velkor/hid/in_process_backend.hpp"
#include "velkor/record/recording.hpp"
#include "velkor/sim/replay_script.hpp"

using namespace velkor;
using namespace velkor::sim;
using namespace std::chrono_literals;

namespace {

// Four requests: a short bridge-version request (the dock pads it), a flash read, the device
// reset (no answer), and the version again, answered twice.
const char* const kRecording = R"({
  "format": "velkor-recording", "version": 1,
  "program": {"name": "velkorctl", "version": "1.4.0", "command": ["info"]},
  "dock": {"path": "x", "vendor_id": "10c4", "product_id": "87e1", "serial_number": "VK7",
           "serial_blanked": false, "port_path": "", "kind": "virtual"},
  "events": [
    {"t_us":100,"kind":"open","status":"ok"},
    {"t_us":1000,"kind":"write","status":"ok","report":"0301"},
    {"t_us":2980,"kind":"read","status":"ok","report":"0301000078"},
    {"t_us":3000,"kind":"write","status":"ok","report":"031101040300001000"},
    {"t_us":6003000,"kind":"read","status":"timeout"},
    {"t_us":6004000,"kind":"read","status":"ok","report":"0311010403000010aa"},
    {"t_us":6005000,"kind":"write","status":"ok","report":"0316"},
    {"t_us":7000000,"kind":"close"},
    {"t_us":7100000,"kind":"open","status":"ok"},
    {"t_us":7200000,"kind":"write","status":"ok","report":"0301"},
    {"t_us":7200500,"kind":"read","status":"ok","report":"0301000078"},
    {"t_us":7201000,"kind":"read","status":"ok","report":"0301000079"}
  ]
})";

// Equality on a Report covers all its bytes, so the zero start matters: it stands for the padding.
// The list must fit in a Report.
Report R(std::initializer_list<std::uint8_t> bytes) {
    Report r{};
    std::copy(bytes.begin(), bytes.end(), r.begin());
    return r;
}

const Report kVersion = R({0x03, 0x01});
// The recording holds one more byte, 00, for this request; against zero padding the two are equal.
const Report kRead = R({0x03, 0x11, 0x01, 0x04, 0x03, 0x00, 0x00, 0x10});
const Report kReset = R({0x03, 0x16});
const Report kVersionAnswer = R({0x03, 0x01, 0x00, 0x00, 0x78});
const Report kReadAnswer = R({0x03, 0x11, 0x01, 0x04, 0x03, 0x00, 0x00, 0x10, 0xaa});

// Turns the recording into a script and hands it to the dock through its settings. The callback
// keeps the raw pointer told, so the vector has to exist whenever the replay stops.
DockSettings ReplaySettings(ReplayScript::Pace pace, std::vector<ReplayStatus>* told) {
    std::string error;
    const auto recording = record::FromJson(kRecording, &error);
    EXPECT_TRUE(recording) << error;
    auto script = ReplayScriptOf(*recording, pace, &error);
    EXPECT_TRUE(script) << error;
    DockSettings s;
    s.replay = *script;
    // Sets how long the dock stays away after the reset; the 100 ms between the recording's close
    // and open plays no part.
    s.reset_delay = 1200ms;
    s.on_replay_stop = [told](const ReplayStatus& status) { told->push_back(status); };
    return s;
}

// Holds one dock on a virtual clock, so the tests step through seconds of bus time without
// waiting.
struct Rig {
    explicit Rig(ReplayScript::Pace pace = ReplayScript::Pace::Fast)
        : clock(Clock::Mode::Virtual), dock(clock, ReplaySettings(pace, &told)) {}
    // The clock moves before the request goes out, so after Send now() is still the request's time
    // and ready_at - now() is the answer's delay. The whole 64-byte report is sent.
    Dock::Outcome Send(const Report& r) {
        clock.advance(1ms);
        return dock.Receive(r.data(), r.size());
    }
    // The version request, the read, the reset and its wait: the first three matched.
    void ThroughReset() {
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(Send(kVersion).answer);
        ASSERT_TRUE(Send(kRead).answer);
        ASSERT_TRUE(Send(kReset).gone);
        // Without this wait the dock would still be off the bus for the fourth request.
        clock.sleep_for(1200ms);
        ASSERT_TRUE(dock.Present());
    }
    // Declared in this order because dock takes the clock and the address of told when it is
    // built, and is destroyed before them.
    Clock clock;
    std::vector<ReplayStatus> told;
    Dock dock;
};

TEST(Replay, MatchedRequestsGetTheRecordedAnswers) {
    Rig rig;
    EXPECT_EQ(rig.dock.Replay()->state, ReplayStatus::State::Running);
    // Counts the writes of the recording, on both sides of its close and open.
    EXPECT_EQ(rig.dock.Replay()->of, 4u);
    // Sent as a whole report of 64 bytes, recorded as two: the padding is zeros on both sides.
    const auto first = rig.Send(kVersion);
    ASSERT_TRUE(first.answer);
    EXPECT_EQ(first.answer->report, kVersionAnswer);
    EXPECT_TRUE(first.more.empty());
    // A recorded time-out delivers nothing: the read's one answer is the later report.
    const auto second = rig.Send(kRead);
    ASSERT_TRUE(second.answer);
    EXPECT_EQ(second.answer->report, kReadAnswer);
    EXPECT_TRUE(second.more.empty());
    EXPECT_EQ(rig.dock.Replay()->matched, 2u);
    EXPECT_EQ(rig.dock.Replay()->state, ReplayStatus::State::Running);
    EXPECT_TRUE(rig.dock.Present());
    // The callback reports a stop, not progress.
    EXPECT_TRUE(rig.told.empty());
}

TEST(Replay, ARecordedResetTakesTheDockAwayForTheResetDelayAndBack) {
    Rig rig;
    rig.Send(kVersion);
    rig.Send(kRead);
    // Read before the reset: the generation goes up by one when the dock leaves.
    const std::uint64_t before = rig.dock.Generation();
    const auto out = rig.Send(kReset);
    EXPECT_TRUE(out.gone);
    EXPECT_FALSE(out.answer);
    EXPECT_FALSE(rig.dock.Present());
    EXPECT_EQ(rig.dock.Generation(), before + 1);
    // 1199 + 1 ms is exactly reset_delay: the dock is away one millisecond before it ends and back
    // when it does.
    rig.clock.sleep_for(1199ms);
    EXPECT_FALSE(rig.dock.Present());
    rig.clock.sleep_for(1ms);
    EXPECT_TRUE(rig.dock.Present());
    EXPECT_EQ(rig.dock.Replay()->state, ReplayStatus::State::Running);
}

TEST(Replay, EveryRequestMatchedCompletesWithAllTheAnswers) {
    Rig rig;
    rig.ThroughReset();
    const auto last = rig.Send(kVersion);
    ASSERT_TRUE(last.answer);
    EXPECT_EQ(last.answer->report, kVersionAnswer);
    // The recording has two reads after its last write; the first is the answer and the second
    // goes into more.
    ASSERT_EQ(last.more.size(), 1u);
    EXPECT_EQ(last.more[0].report, R({0x03, 0x01, 0x00, 0x00, 0x79}));
    const auto status = rig.dock.Replay();
    EXPECT_EQ(status->state, ReplayStatus::State::Complete);
    EXPECT_EQ(status->matched, 4u);
    // Completion alone does not take the dock away; the next request would.
    EXPECT_TRUE(rig.dock.Present());
    ASSERT_EQ(rig.told.size(), 1u);
    EXPECT_EQ(ReplayNotice(rig.told[0]), "replay complete: 4 requests matched");
    EXPECT_STREQ(ReplayStateText(status->state), "complete");
}

TEST(Replay, TheFirstDifferentRequestTakesTheDockAwayForGood) {
    Rig rig;
    rig.Send(kVersion);
    // The read of 0x000011 instead of 0x000010: request 2.
    const auto out = rig.Send(R({0x03, 0x11, 0x01, 0x04, 0x03, 0x00, 0x00, 0x11}));
    EXPECT_TRUE(out.gone);
    EXPECT_FALSE(out.answer);
    EXPECT_FALSE(rig.dock.Present());
    const auto status = rig.dock.Replay();
    EXPECT_EQ(status->state, ReplayStatus::State::Diverged);
    // matched counts the requests that fitted and report is the request's number from 1, so a
    // mismatch on the second gives 1 and 2.
    EXPECT_EQ(status->matched, 1u);
    EXPECT_EQ(status->report, 2u);
    // 64 bytes are 128 hex digits; the 8 bytes written out take 16, so 112 zeros follow.
    const std::string zeros(128 - 16, '0');
    EXPECT_EQ(HexText(*status->expected), "0311010403000010" + zeros);
    EXPECT_EQ(HexText(*status->received), "0311010403000011" + zeros);
    ASSERT_EQ(rig.told.size(), 1u);
    EXPECT_EQ(ReplayNotice(rig.told[0]),
              "replay diverged at request 2 of 4: expected 0311010403000010" + zeros +
                  ", received 0311010403000011" + zeros + "; the dock is gone");
    // Nothing brings it back: plugged again, it stays away.
    rig.dock.Plug();
    EXPECT_FALSE(rig.dock.Present());
    EXPECT_FALSE(rig.Send(kRead).answer);
}

TEST(Replay, ARequestPastTheEndIsALostLink) {
    Rig rig;
    rig.ThroughReset();
    rig.Send(kVersion);
    // The bytes equal the request before it, yet nothing recorded is left to compare with, so
    // expected stays empty.
    const auto out = rig.Send(kVersion);
    EXPECT_TRUE(out.gone);
    EXPECT_FALSE(out.answer);
    EXPECT_FALSE(rig.dock.Present());
    const auto status = rig.dock.Replay();
    EXPECT_EQ(status->state, ReplayStatus::State::Ended);
    EXPECT_EQ(status->report, 5u);
    EXPECT_FALSE(status->expected);
    // The fourth match brought the first notice, complete; the fifth request adds the second.
    ASSERT_EQ(rig.told.size(), 2u);
    EXPECT_EQ(ReplayNotice(rig.told[1]),
              "replay ended: request 5 came after the recording's 4 requests; the dock is gone");
    EXPECT_STREQ(ReplayStateText(status->state), "ended");
}

TEST(Replay, TheRecordedPaceMakesEachAnswerReadableAtItsRecordedTime) {
    Rig rig(ReplayScript::Pace::Recorded);
    const auto first = rig.Send(kVersion);
    ASSERT_TRUE(first.answer);
    // Delays count from the recorded write: 2980 - 1000 = 1980 us. The flash read gives 6004000 -
    // 3000 = 6001000 us, its time-out adding nothing of its own, and the last two answers 500 and
    // 1000 us, both from the same write.
    EXPECT_EQ(first.answer->ready_at - rig.clock.now(), 1980us);
    const auto second = rig.Send(kRead);
    ASSERT_TRUE(second.answer);
    EXPECT_EQ(second.answer->ready_at - rig.clock.now(), 6001000us);
    // Lets the read's answer fall due before the reset goes out, as in the recording.
    rig.clock.sleep_for(second.answer->ready_at - rig.clock.now());
    rig.Send(kReset);
    rig.clock.sleep_for(1200ms);
    ASSERT_TRUE(rig.dock.Present());
    const auto last = rig.Send(kVersion);
    ASSERT_EQ(last.more.size(), 1u);
    EXPECT_EQ(last.answer->ready_at - rig.clock.now(), 500us);
    EXPECT_EQ(last.more[0].ready_at - rig.clock.now(), 1000us);
}

TEST(Replay, FastPaceAnswersOneFrameAfterTheRequest) {
    Rig rig;
    const auto first = rig.Send(kVersion);
    ASSERT_TRUE(first.answer);
    // The recorded gap of 1980 us is ignored.
    EXPECT_EQ(first.answer->ready_at - rig.clock.now(), 1ms);
}

// Through the in-process backend, as the update engine's tests reach a dock.
TEST(Replay, TheInProcessBackendDeliversTheAnswersAndLosesTheDock) {
    Clock clock(Clock::Mode::Virtual);
    hid::InProcessBackend backend(clock);
    std::vector<ReplayStatus> told;
    backend.AddDock("dock0", ReplaySettings(ReplayScript::Pace::Fast, &told));
    const std::string path = hid::VirtualDockPath("dock0");
    const HidHandle h = backend.Open(path);
    ASSERT_NE(h, kInvalidHidHandle);
    Report answer{};
    // Just two bytes, which still match the recorded request because the rest counts as zeros.
    ASSERT_EQ(backend.Write(h, kVersion.data(), 2, 1000), IoStatus::Ok);
    ASSERT_EQ(backend.Read(h, answer.data(), answer.size(), 3000), IoStatus::Ok);
    EXPECT_EQ(answer, kVersionAnswer);
    // The version again where the read was recorded: the handle dies with the dock.
    ASSERT_EQ(backend.Write(h, kVersion.data(), kVersion.size(), 1000), IoStatus::Ok);
    // The diverging write itself still returns Ok; the loss shows up at the next read.
    EXPECT_EQ(backend.Read(h, answer.data(), answer.size(), 3000), IoStatus::Error);
    EXPECT_TRUE(backend.Enumerate().empty());
    EXPECT_EQ(backend.Open(path), kInvalidHidHandle);
}

TEST(Replay, ARecordedReportLongerThan64BytesIsRefused) {
    record::Recording r;
    // One byte over the limit. The refusal comes when the script is built, before there is a dock,
    // and the error counts requests from 1.
    r.events.push_back({record::Event::Kind::Write,
                        1,
                        record::Event::Status::Ok,
                        std::vector<std::uint8_t>(65, 0x03),
                        {}});
    std::string error;
    EXPECT_FALSE(ReplayScriptOf(r, ReplayScript::Pace::Fast, &error));
    EXPECT_EQ(error, "request 1 is longer than 64 bytes");
}

}  // namespace
