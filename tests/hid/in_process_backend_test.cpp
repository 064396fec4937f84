// The in-process backend: every handle a connection, answers to every open handle, newest 64
// kept, time-outs charged to the clock, unplug and reset seen by observers.
#include "velkor/hid/in_process_backend.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sim/test_image.hpp"
#include "../sim/test_reports.hpp"
#include "velkor/build_config.hpp"

using namespace velkor;
using namespace velkor::hid;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

using velkor::sim::test::ReadAt;
using velkor::sim::test::Request;

// The observer's calls in the order they came: the path, then true for an arrival or false for a
// removal.
struct Events {
    std::vector<std::pair<std::string, bool>> seen;
};

// One simulated dock behind the in-process backend, on a virtual clock that moves only when
// something is charged to it or a test sleeps on it. That is why these tests can compare times
// exactly.
class InProcess : public ::testing::Test {
protected:
    InProcess() : clock(Clock::Mode::Virtual), backend(clock) {
        // The observer is added before the dock, so the dock's own arrival is already the first
        // event when a test body starts. Counts of events below include it.
        observer = backend.AddObserver(
            [this](const std::string& p, bool arrived) { events.seen.emplace_back(p, arrived); });
        sim::DockSettings s;
        s.image = sim::test::TwoRegionImage(sim::test::Version(1, 0x11, 9, 0, 1),
                                            sim::test::Version(1, 0x10, 2, 0, 0));
        // ResetReenumeratesAfterTheDelayOnTheClock splits this delay into 1100 ms and 100 ms;
        // change them together.
        s.reset_delay = 1200ms;
        dock = backend.AddDock("dock0", s);
        path = VirtualDockPath("dock0");
    }

    IoStatus Write(HidHandle h, const Report& r) {
        return backend.Write(h, r.data(), r.size(), 1000);
    }
    IoStatus Read(HidHandle h, Report& r, int timeout = 3000) {
        return backend.Read(h, r.data(), r.size(), timeout);
    }

    // Declared before the backend, which is constructed from it.
    Clock clock;
    InProcessBackend backend;
    std::shared_ptr<sim::Dock> dock;
    std::string path;
    Events events;
    int observer = 0;
};

TEST_F(InProcess, PathCarriesTheMatchText) {
    EXPECT_EQ(path, std::string(kMatchText) + "#dock0");
    const auto list = backend.Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, path);
    EXPECT_EQ(list[0].vendor_id, kBridgeVendorId);
    EXPECT_EQ(list[0].product_id, kBridgeProductId);
    ASSERT_EQ(events.seen.size(), 1u);
    EXPECT_EQ(events.seen[0], std::make_pair(path, true));
    OpenError error = OpenError::None;
    // One character more than a listed path must not match: a path is compared whole, not by its
    // beginning.
    EXPECT_EQ(backend.Open(path + "x", &error), kInvalidHidHandle);
    EXPECT_EQ(error, OpenError::NotFound);
}

// Only a writes, yet b reads the answer first and a still gets its own copy: reading on one handle
// takes nothing from another.
TEST_F(InProcess, AnswerGoesToEveryOpenHandle) {
    const HidHandle a = backend.Open(path);
    const HidHandle b = backend.Open(path);
    ASSERT_TRUE(IsValidHandle(a) && IsValidHandle(b));
    ASSERT_EQ(Write(a, ReadAt(0x2034)), IoStatus::Ok);
    Report ra{}, rb{};
    ASSERT_EQ(Read(b, rb), IoStatus::Ok);
    ASSERT_EQ(Read(a, ra), IoStatus::Ok);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(rb[8], 0x09);
    // A handle opened after the answer does not get it.
    const HidHandle c = backend.Open(path);
    Report rc{};
    EXPECT_EQ(Read(c, rc, 10), IoStatus::Timeout);
}

// The 70 answers are 6 more than the 64 that are kept, so answers 0 to 5 are gone and the first
// read gives 6. The address asked for comes back in byte 7, which numbers the answers.
TEST_F(InProcess, HandleThatDoesNotReadKeepsNewest64) {
    const HidHandle writer = backend.Open(path);
    const HidHandle reader = backend.Open(path);
    for (std::uint32_t i = 0; i < 70; ++i) {
        ASSERT_EQ(Write(writer, ReadAt(i)), IoStatus::Ok);
    }
    Report r{};
    for (std::uint32_t i = 6; i < 70; ++i) {
        ASSERT_EQ(Read(reader, r), IoStatus::Ok) << i;
        EXPECT_EQ(r[7], i) << "answers come oldest first, the first six dropped";
    }
    EXPECT_EQ(Read(reader, r, 50), IoStatus::Timeout);
}

// Each frame costs 1 ms: the write ends at 1 ms and the read at 2 ms. A read that finds nothing
// moves the clock by its full time-out.
TEST_F(InProcess, ExchangeCostsTwoFramesAndTimeoutIsChargedWhole) {
    const HidHandle h = backend.Open(path);
    Report r{};
    const auto t0 = clock.now();
    ASSERT_EQ(Write(h, Request({0x01})), IoStatus::Ok);
    EXPECT_EQ(clock.now() - t0, 1ms);
    ASSERT_EQ(Read(h, r), IoStatus::Ok);
    EXPECT_EQ(clock.now() - t0, 2ms);
    const auto t1 = clock.now();
    EXPECT_EQ(Read(h, r, 3000), IoStatus::Timeout);
    EXPECT_EQ(clock.now() - t1, 3000ms);
}

// The write ends at 1 ms, so the answer is ready at 4001 ms. The first read gives up at 3001 ms
// without losing it; the second waits 1000 ms more and pays 1 ms for the frame, which makes 4002
// ms.
TEST_F(InProcess, SlowAnswerBecomesReadableAtItsReadyTime) {
    dock->AddFault(*sim::ParseFault("slow:ms=4000,code=0x01"));
    const HidHandle h = backend.Open(path);
    Report r{};
    const auto t0 = clock.now();
    ASSERT_EQ(Write(h, Request({0x01})), IoStatus::Ok);
    EXPECT_EQ(Read(h, r, 3000), IoStatus::Timeout);
    EXPECT_EQ(clock.now() - t0, 3001ms);
    EXPECT_EQ(Read(h, r, 3000), IoStatus::Ok);
    EXPECT_EQ(clock.now() - t0, 4002ms);
    EXPECT_EQ(r[4], 120);
}

// A dead handle is an error, not a time-out, and costs no time: the clock must stand where it
// stood.
TEST_F(InProcess, UnpluggedDockFailsAtOnceAndLeavesTheList) {
    const HidHandle h = backend.Open(path);
    backend.Unplug(path);
    Report r{};
    const auto t0 = clock.now();
    EXPECT_EQ(Write(h, Request({0x01})), IoStatus::Error);
    EXPECT_EQ(Read(h, r), IoStatus::Error);
    EXPECT_EQ(clock.now(), t0);
    EXPECT_TRUE(backend.Enumerate().empty());
    EXPECT_EQ(backend.Open(path), kInvalidHidHandle);
    backend.Plug(path);
    EXPECT_EQ(backend.Enumerate().size(), 1u);
    EXPECT_EQ(Write(h, Request({0x01})), IoStatus::Error)
        << "a handle of the old device stays dead";
    const HidHandle fresh = backend.Open(path);
    EXPECT_EQ(Write(fresh, Request({0x01})), IoStatus::Ok);
    // The first arrival is from the fixture's constructor, the other two events from Unplug and
    // Plug.
    const std::vector<std::pair<std::string, bool>> expected = {
        {path, true}, {path, false}, {path, true}};
    EXPECT_EQ(events.seen, expected);
}

TEST_F(InProcess, ResetReenumeratesAfterTheDelayOnTheClock) {
    const HidHandle h = backend.Open(path);
    // The request itself is delivered, so the write is Ok. It is the following read that fails,
    // with Error and not Timeout, because the dock has left.
    ASSERT_EQ(Write(h, Request({0x16, 0x80, 0x40, 0x00, 0x00})), IoStatus::Ok);
    Report r{};
    EXPECT_EQ(Read(h, r, 10), IoStatus::Error);
    EXPECT_TRUE(backend.Enumerate().empty());
    ASSERT_EQ(events.seen.size(), 2u);
    EXPECT_EQ(events.seen[1], std::make_pair(path, false));
    // 1100 ms is short of the 1200 ms delay, so this Poll reports nothing; the 100 ms after it
    // reach the delay and the next Poll reports the arrival.
    clock.sleep_for(1100ms);
    backend.Poll();
    EXPECT_EQ(events.seen.size(), 2u);
    clock.sleep_for(100ms);
    backend.Poll();
    ASSERT_EQ(events.seen.size(), 3u);
    EXPECT_EQ(events.seen[2], std::make_pair(path, true));
    const HidHandle again = backend.Open(path);
    ASSERT_EQ(Write(again, Request({0x14, 0x05, 0x71, 0x0F})), IoStatus::Ok);
    ASSERT_EQ(Read(again, r), IoStatus::Ok);
    EXPECT_EQ(r[6], 0x09);
}

TEST_F(InProcess, LinkLostDropsTheAnswerAndTheDock) {
    // With after=2 the first exchange is whole. The second write is still taken, but its answer
    // never comes and the dock leaves the list. It keeps its power, which sets a lost link apart
    // from a dock that is off.
    dock->AddFault(*sim::ParseFault("link-lost:after=2"));
    const HidHandle h = backend.Open(path);
    Report r{};
    ASSERT_EQ(Write(h, Request({0x01})), IoStatus::Ok);
    ASSERT_EQ(Read(h, r), IoStatus::Ok);
    ASSERT_EQ(Write(h, Request({0x01})), IoStatus::Ok);
    EXPECT_EQ(Read(h, r), IoStatus::Error);
    EXPECT_TRUE(backend.Enumerate().empty());
    EXPECT_TRUE(dock->Powered());
}

TEST_F(InProcess, RejectsBadHandlesAndSizes) {
    Report r{};
    EXPECT_EQ(Write(0, Request({0x01})), IoStatus::Error);
    EXPECT_EQ(Write(kInvalidHidHandle, Request({0x01})), IoStatus::Error);
    EXPECT_EQ(Read(12345, r), IoStatus::Error);
    const HidHandle h = backend.Open(path);
    // One byte more than a 64-byte report is refused outright, while the first two bytes alone are
    // accepted.
    const std::uint8_t big[65] = {0x03, 0x01};
    EXPECT_EQ(backend.Write(h, big, sizeof big, 1000), IoStatus::Error);
    EXPECT_EQ(backend.Write(h, big, 2, 1000), IoStatus::Ok) << "a short report is padded";
    backend.Close(h);
    EXPECT_EQ(Write(h, Request({0x01})), IoStatus::Error);
}

// Built without the fixture because that one's clock is virtual. Here time-outs really pass, so
// the read that must fail waits only 5 ms.
TEST(InProcessReal, RealTimeAnswersAndTimesOut) {
    Clock clock(Clock::Mode::Real);
    InProcessBackend backend(clock);
    backend.AddDock("real", sim::DockSettings{});
    const HidHandle h = backend.Open(VirtualDockPath("real"));
    const Report req = Request({0x01});
    ASSERT_EQ(backend.Write(h, req.data(), req.size(), 1000), IoStatus::Ok);
    Report r{};
    ASSERT_EQ(backend.Read(h, r.data(), r.size(), 2000), IoStatus::Ok);
    EXPECT_EQ(r[4], 120);
    EXPECT_EQ(backend.Read(h, r.data(), r.size(), 5), IoStatus::Timeout);
}

}  // namespace
