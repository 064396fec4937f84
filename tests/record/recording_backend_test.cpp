// The recorder in front of the in-process dock simulator, on a virtual clock: each dock's
// events in the order they happened with their statuses, both handles of a pair and a dock that
// came back under another path in one recording, phases, an anonymous serial number.
#include "velkor/record/recording_backend.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../sim/test_image.hpp"
#include "../sim/test_reports.hpp"
#include "velkor/hid/in_process_backend.hpp"

using namespace velkor;
using namespace velkor::record;
using namespace std::chrono_literals;

namespace {

// The simulator's docks with the serial numbers and USB ports a real bus would give them.
class WithIds final : public HidBackend {
public:
    // The wrapped backend is kept by reference and not owned, so it has to outlive this object.
    explicit WithIds(HidBackend& inner) : inner_(inner) {}
    // A path without an entry here keeps the serial number and port that the inner backend listed.
    std::map<std::string, std::pair<std::string, std::string>> ids;  // path -> serial, port

    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> list = inner_.Enumerate();
        for (HidDeviceInfo& info : list)
            if (auto it = ids.find(info.path); it != ids.end()) {
                info.serial_number = it->second.first;
                info.port_path = it->second.second;
            }
        return list;
    }
    // Opening, closing and reports go straight to the inner backend; the added ids show up in
    // listings alone.
    HidHandle Open(const std::string& path, OpenError* error) override {
        return inner_.Open(path, error);
    }
    void Close(HidHandle h) override { inner_.Close(h); }
    IoStatus Write(HidHandle h, const std::uint8_t* d, std::size_t n, int t) override {
        return inner_.Write(h, d, n, t);
    }
    IoStatus Read(HidHandle h, std::uint8_t* d, std::size_t n, int t) override {
        return inner_.Read(h, d, n, t);
    }

private:
    HidBackend& inner_;
};

// Folds a recording into one line that a test can compare whole, such as "open:ok
// phase(Updating...) write:ok close". A close carries no status and a phase shows its text
// instead.
std::string Shape(const Recording& r) {
    std::string s;
    for (const Event& e : r.events) {
        s += s.empty() ? "" : " ";
        s += KindText(e.kind);
        if (e.kind == Event::Kind::Phase)
            s += "(" + e.text + ")";
        else if (e.kind != Event::Kind::Close)
            s += std::string(":") + StatusText(e.status);
    }
    return s;
}

class Recorder : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order written here: sim needs
    // the clock and ids needs sim, so clock, sim, ids must stay in that order below.
    Recorder() : clock(Clock::Mode::Virtual), sim(clock), ids(sim) {
        path0 = AddDock("dock0");
        path1 = AddDock("dock1");
    }

    std::string AddDock(const std::string& name) {
        // Both docks get the same image, so tests tell them apart by path and not by their
        // answers.
        sim::DockSettings s;
        s.image = sim::test::TwoRegionImage(sim::test::Version(1, 0x11, 9, 0, 1),
                                            sim::test::Version(1, 0x10, 2, 0, 0));
        sim.AddDock(name, s);
        return hid::VirtualDockPath(name);
    }

    std::unique_ptr<RecordingBackend> Make(bool anonymous = false) {
        // The recorder sits on ids rather than on sim, so entries a test puts into ids.ids reach
        // it. It shares the simulator's virtual clock, which makes the recorded times predictable.
        auto r = std::make_unique<RecordingBackend>(
            ids, clock, ProgramInfo{"velkorctl", "9.9.9", {"update", "--fast"}});
        r->SetAnonymous(anonymous);
        return r;
    }

    // One request and its answer: written on first, read on second, as the update thread does.
    void Exchange(HidBackend& b, const HidHandlePair& pair, std::uint32_t address) {
        // An ASSERT that fails in here returns from this helper only; the calling test goes on
        // with the failure noted.
        const Report request = sim::test::ReadAt(address);
        ASSERT_EQ(b.Write(pair.first, request.data(), request.size(), 1000), IoStatus::Ok);
        Report answer{};
        ASSERT_EQ(b.Read(pair.second, answer.data(), answer.size(), 3000), IoStatus::Ok);
    }

    // Braces evaluate their items from left to right, so the handle that ends up as first is also
    // opened first.
    HidHandlePair OpenPair(HidBackend& b, const std::string& path) {
        return {b.Open(path), b.Open(path)};
    }

    Clock clock;
    hid::InProcessBackend sim;
    WithIds ids;
    std::string path0, path1;
};

TEST_F(Recorder, EventsOfBothHandlesInOrderWithTheirStatuses) {
    const auto owned = Make();
    RecordingBackend& rec = *owned;
    rec.Enumerate();
    // Time passes between creating the recorder and the first open, so the first event must carry
    // 2 ms, which is 2000 us, and not zero.
    clock.advance(2ms);
    const HidHandlePair pair = OpenPair(rec, path0);
    ASSERT_TRUE(pair.IsOpen());
    const Report request = sim::test::ReadAt(0x2034);
    ASSERT_EQ(rec.Write(pair.first, request.data(), request.size(), 1000), IoStatus::Ok);
    Report answer{};
    ASSERT_EQ(rec.Read(pair.second, answer.data(), answer.size(), 3000), IoStatus::Ok);
    // Nothing more was asked: the next read waits its whole time-out.
    ASSERT_EQ(rec.Read(pair.second, answer.data(), answer.size(), 3000), IoStatus::Timeout);
    rec.Close(pair.second);
    // A closed handle goes to no dock: its failure is not the dock's.
    EXPECT_EQ(rec.Read(pair.second, answer.data(), answer.size(), 10), IoStatus::Error);
    rec.Close(pair.first);
    OpenError why = OpenError::None;
    EXPECT_EQ(rec.Open(path0 + "-gone", &why), kInvalidHidHandle);
    EXPECT_EQ(why, OpenError::NotFound);

    const std::vector<DockRecording> all = rec.EndAll();
    // One recording for path0 and one for the missing path. The second simulated dock was listed
    // but never opened, and it gets none.
    ASSERT_EQ(all.size(), 2u);
    const Recording& r = all[0].recording;
    // Seven events for eight calls on path0's handles: the read on the closed handle left no
    // trace.
    EXPECT_EQ(Shape(r), "open:ok open:ok write:ok read:ok read:timeout close close");
    EXPECT_EQ(r.events[0].t_us, 2000);  // from the recorder's start
    for (std::size_t i = 1; i < r.events.size(); ++i)
        EXPECT_LE(r.events[i - 1].t_us, r.events[i].t_us) << i;
    // Event 4 is the read that timed out and event 3 the one that was answered. The 3000 ms wait
    // lies between their times, so a read is stamped when it ends, not when it starts.
    EXPECT_GE(r.events[4].t_us - r.events[3].t_us, 3'000'000);
    // The bytes sent, and the answer: the read echoes the command (0x14, the address) and
    // holds region 0's version word 1.11.9 at its data bytes.
    EXPECT_EQ(r.events[2].report, std::vector<std::uint8_t>(request.begin(), request.end()));
    ASSERT_EQ(r.events[3].report.size(), 64u);
    EXPECT_EQ(r.events[3].report[0], 0x03);
    // The version word is stored lowest byte first, so the 9 of 1.11.9 is the first data byte.
    EXPECT_EQ(r.events[3].report[8], 0x09);
    EXPECT_TRUE(r.events[4].report.empty());
    EXPECT_EQ(r.dock.path, path0);
    EXPECT_EQ(r.dock.vendor_id, 0x10c4);
    EXPECT_EQ(r.dock.product_id, 0x87e1);
    EXPECT_EQ(r.program.name, "velkorctl");
    EXPECT_EQ(r.program.command, (std::vector<std::string>{"update", "--fast"}));

    // The path that was never there: its own recording, one failed open.
    EXPECT_EQ(all[1].key.Text(), "path:" + path0 + "-gone");
    EXPECT_EQ(Shape(all[1].recording), "open:not-found");
    EXPECT_EQ(all[1].recording.dock.path, path0 + "-gone");
}

TEST_F(Recorder, PhasesGoToTheirDockBetweenItsReports) {
    const auto owned = Make();
    RecordingBackend& rec = *owned;
    rec.Enumerate();
    const HidHandlePair pair = OpenPair(rec, path0);
    // This form takes no key, so the phase lands in path0's recording because that dock was opened
    // last.
    rec.Phase("Updating...");  // the dock opened last
    Exchange(rec, pair, 0x2034);
    // Stands for the sink that would show the lines to a user; it keeps them so the test can see
    // they were passed on.
    struct Shown : StatusSink {
        std::vector<std::string> lines;
        void ShowStatus(const std::string& line) override { lines.push_back(line); }
    } shown;
    // Does two jobs for each line: records it as a phase under the key it was given and hands it
    // on to the sink.
    PhaseRecorder phases(rec, rec.KeyOf(path0), &shown);
    phases.ShowStatus("Updating region1...");
    rec.Close(pair.first);
    rec.Close(pair.second);
    EXPECT_EQ(shown.lines, std::vector<std::string>{"Updating region1..."});
    const std::vector<DockRecording> all = rec.EndAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(Shape(all[0].recording),
              "open:ok open:ok phase(Updating...) write:ok read:ok "
              "phase(Updating region1...) close close");
}

TEST_F(Recorder, SerialNumberIsKeptOrBlanked) {
    ids.ids[path0] = {"VK0001", ""};
    // Each pass builds a new recorder, so the second cannot inherit a serial number from the
    // first.
    for (const bool anonymous : {false, true}) {
        const auto owned = Make(anonymous);
        RecordingBackend& rec = *owned;
        // WithIds adds the serial number to listings alone, so a listing has to pass through the
        // recorder for it to be learned.
        rec.Enumerate();
        rec.Close(rec.Open(path0));
        const std::vector<DockRecording> all = rec.EndAll();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].recording.dock.serial_number, anonymous ? "" : "VK0001");
        EXPECT_EQ(all[0].recording.dock.serial_blanked, anonymous);
        // The key holds the real serial number even in an anonymous recording; blanking touches
        // the dock's fields in the recording, not the key beside it.
        EXPECT_EQ(all[0].key.Text(), "serial:VK0001");
    }
}

TEST_F(Recorder, TwoDocksOnTwoThreadsMakeTwoRecordings) {
    const auto owned = Make();
    RecordingBackend& rec = *owned;
    rec.Enumerate();
    // The counts differ on purpose: an exchange filed under the wrong dock changes both totals.
    const std::vector<std::pair<std::string, int>> docks = {{path0, 7}, {path1, 4}};
    std::vector<std::thread> threads;
    // C++17 lambdas cannot capture structured bindings, so path and n are copied into captures of
    // their own.
    for (const auto& [path, n] : docks)
        threads.emplace_back([&, path = path, n = n] {
            const HidHandlePair pair = OpenPair(rec, path);
            for (int i = 0; i < n; ++i)
                Exchange(rec, pair, 0x2034);
            rec.Close(pair.first);
            rec.Close(pair.second);
        });
    // EndAll must come after the joins, or a thread could still be adding events while the
    // recordings are taken.
    for (std::thread& t : threads)
        t.join();
    const std::vector<DockRecording> all = rec.EndAll();
    ASSERT_EQ(all.size(), 2u);
    for (const DockRecording& r : all) {
        // The order of the recordings may depend on which thread opened its dock first, so the
        // expected count is chosen by path.
        const int expected = r.recording.dock.path == path0 ? 7 : 4;
        int writes = 0, reads = 0;
        for (const Event& e : r.recording.events) {
            // The comparison adds 1 when it holds and 0 when it does not.
            writes += e.kind == Event::Kind::Write;
            reads += e.kind == Event::Kind::Read;
        }
        EXPECT_EQ(writes, expected) << r.recording.dock.path;
        EXPECT_EQ(reads, expected) << r.recording.dock.path;
    }
    // Without this, two recordings of the same dock with matching counts would pass the loop
    // above.
    EXPECT_NE(all[0].recording.dock.path, all[1].recording.dock.path);
}

TEST_F(Recorder, DockBackUnderAnotherPathStaysOneRecording) {
    // The same USB port: a reset dock that the system lists under a new node.
    ids.ids[path0] = {"", "1-4.2"};
    // Both serial numbers are empty, which leaves the port as what the two paths have in common.
    ids.ids[path1] = {"", "1-4.2"};
    // Path1 is off the bus before the recorder first lists it, as a node that does not exist yet.
    sim.Unplug(path1);
    const auto owned = Make();
    RecordingBackend& rec = *owned;
    rec.Enumerate();
    rec.Close(rec.Open(path0));
    sim.Unplug(path0);
    sim.Plug(path1);
    // The new listing shows the recorder path1 with the port it already knows, before that path is
    // opened.
    rec.Enumerate();
    rec.Close(rec.Open(path1));
    const std::vector<DockRecording> all = rec.EndAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key.Text(), "port:1-4.2");
    EXPECT_EQ(Shape(all[0].recording), "open:ok close open:ok close");
    // The recording keeps the path it began with, although its last two events came through path1.
    EXPECT_EQ(all[0].recording.dock.path, path0);
}

TEST_F(Recorder, EndedDockStartsAFreshRecording) {
    const auto owned = Make();
    RecordingBackend& rec = *owned;
    rec.Enumerate();
    rec.Close(rec.Open(path0));
    // These five seconds belong to the first recording; if the second counted from the recorder's
    // start, its first event would be at 5,001,000 us.
    clock.advance(5s);
    const DockKey key = rec.KeyOf(path0);
    // End takes one dock's recording out by key, and the recorder stays usable for the same dock
    // afterwards.
    const std::vector<DockRecording> first = rec.End(key);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Shape(first[0].recording), "open:ok close");
    clock.advance(1ms);
    rec.Close(rec.Open(path0));
    const std::vector<DockRecording> second = rec.EndAll();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(Shape(second[0].recording), "open:ok close");
    // Its time counts from the end of the first.
    EXPECT_EQ(second[0].recording.events[0].t_us, 1000);
}

}  // namespace
