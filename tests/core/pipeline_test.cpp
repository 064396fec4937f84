// Updates with two requests in flight against the in-process dock: only the next piece of a run
// of page programs or flash reads goes ahead of an answer, and a bridge that mishandles the
// second request fails the update, leaves a dock that starts, and lock-step then succeeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_matrix.hpp"
#include "update_rig.hpp"
#include "velkor/link/bridge.hpp"

namespace velkor::testing {
namespace {

// Forwards to the docks and notes every request with the number of answers still unread.
class WatchingBackend : public HidBackend {
public:
    struct Sent {
        Report request{};
        int outstanding = 0;
    };
    explicit WatchingBackend(HidBackend& inner) : inner_(inner) {}
    std::vector<HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
    HidHandle Open(const std::string& path, OpenError* error) override {
        return inner_.Open(path, error);
    }
    void Close(HidHandle h) override { inner_.Close(h); }
    IoStatus Write(HidHandle h, const std::uint8_t* data, std::size_t len, int t) override {
        Sent s;
        std::copy_n(data, std::min(len, kReportSize), s.request.begin());
        s.outstanding = outstanding_;
        const IoStatus status = inner_.Write(h, data, len, t);
        if (status == IoStatus::Ok) {
            sent.push_back(s);
            // A device reset has no answer.
            outstanding_ += s.request[1] == 0x16 ? 0 : 1;
        }
        return status;
    }
    IoStatus Read(HidHandle h, std::uint8_t* data, std::size_t len, int t) override {
        const IoStatus status = inner_.Read(h, data, len, t);
        if (status == IoStatus::Ok && outstanding_ > 0)
            --outstanding_;
        return status;
    }
    std::vector<Sent> sent;

private:
    HidBackend& inner_;
    int outstanding_ = 0;
};

bool IsProgram(const Report& r) { return r[1] == 0x12 && r[4] == 0x02; }
bool IsFlashRead(const Report& r) { return r[1] == 0x11 && r[4] == 0x03; }
std::uint32_t Address(const Report& r) {
    return (std::uint32_t{r[5]} << 16) | (std::uint32_t{r[6]} << 8) | r[7];
}

struct Run {
    std::uint16_t bridge;
    bool fast;
};

class PipelinedUpdate : public ::testing::TestWithParam<Run> {};

TEST_P(PipelinedUpdate, OnlyTheNextPieceOfARunGoesAheadOfAnAnswer) {
    UpdateRig rig(DockWithOldFirmware(GetParam().bridge));
    WatchingBackend watch(rig.backend);
    rig.env.backend = &watch;
    ASSERT_TRUE(rig.QueryDevice());
    ASSERT_EQ(rig.Run({.autoReset = true, .fastWrite = GetParam().fast, .pipeline = true}),
              kReportSucceeded);
    EXPECT_TRUE(rig.FlashHoldsImage());

    // Requests that wait for the last answer, by their bytes: command, and the flash opcode.
    struct Kind {
        const char* name;
        std::uint8_t command;
        int opcode;  // -1: any
    };
    std::vector<Kind> mustWait = {{"status read (busy wait, write enable check)", 0x11, 0x05},
                                  {"write enable", 0x12, 0x06},
                                  {"sector erase", 0x12, 0x20},
                                  {"power control", 0x13, -1},
                                  {"device reset", 0x16, -1}};
    if (GetParam().bridge >= 113)
        mustWait.push_back({"region copy", 0x15, -1});
    for (const Kind& kind : mustWait) {
        int seen = 0;
        for (const auto& s : watch.sent) {
            if (s.request[1] != kind.command || (kind.opcode >= 0 && s.request[4] != kind.opcode))
                continue;
            ++seen;
            EXPECT_EQ(s.outstanding, 0) << kind.name;
        }
        EXPECT_GT(seen, 0) << kind.name;
    }
    // A program or read goes ahead of an answer only as the next piece of the same run: the
    // request before it of the same kind, ending where it starts. A read whose answer decides
    // what comes next (a region's header, the locating words) starts a run of its own.
    int ahead = 0;
    for (std::size_t i = 0; i < watch.sent.size(); ++i) {
        const Report& r = watch.sent[i].request;
        if (watch.sent[i].outstanding == 0)
            continue;
        ++ahead;
        ASSERT_EQ(watch.sent[i].outstanding, 1);
        ASSERT_TRUE(IsProgram(r) || IsFlashRead(r)) << "request " << i;
        const Report& before = watch.sent[i - 1].request;
        EXPECT_EQ(IsProgram(before), IsProgram(r)) << "request " << i;
        EXPECT_EQ(Address(before) + before[2], Address(r)) << "request " << i;
    }
    EXPECT_GT(ahead, 1000);
    rig.SettleReset();
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);

    // Only sooner: the requests of the same update in lock-step, byte for byte and in order, so
    // the region check and the read-back read every piece they read in lock-step.
    UpdateRig lockStep(DockWithOldFirmware(GetParam().bridge));
    WatchingBackend lockStepWatch(lockStep.backend);
    lockStep.env.backend = &lockStepWatch;
    ASSERT_TRUE(lockStep.QueryDevice());
    ASSERT_EQ(lockStep.Run({.autoReset = true, .fastWrite = GetParam().fast}), kReportSucceeded);
    ASSERT_EQ(watch.sent.size(), lockStepWatch.sent.size());
    std::size_t reads = 0;
    for (std::size_t i = 0; i < watch.sent.size(); ++i) {
        ASSERT_EQ(watch.sent[i].request, lockStepWatch.sent[i].request) << "request " << i;
        EXPECT_EQ(lockStepWatch.sent[i].outstanding, 0) << "request " << i;
        reads += IsFlashRead(watch.sent[i].request);
    }
    EXPECT_GT(reads, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Bridges, PipelinedUpdate,
                         ::testing::Values(Run{112, true}, Run{120, false}), [](const auto& param) {
                             return "Bridge" + std::to_string(param.param.bridge) +
                                    (param.param.fast ? "Fast" : "Described");
                         });

// A bridge that answers from the buffer a second report lands in.
sim::DockSettings CarelessBridge(std::uint16_t bridge) {
    sim::DockSettings s = DockWithOldFirmware(bridge);
    s.faults.push_back(*sim::ParseFault("buffer-overwritten"));
    return s;
}

class CarelessBridge_ : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(CarelessBridge_, FailsLeavesADockThatStartsAndLockStepThenSucceeds) {
    UpdateRig rig(CarelessBridge(GetParam()));
    ASSERT_TRUE(rig.QueryDevice());
    EXPECT_EQ(rig.Run({.autoReset = true, .fastWrite = true, .pipeline = true}), kReportFailed);
    // The controller is switched back on and starts a region.
    EXPECT_TRUE(rig.dock->ControllerPowered());
    EXPECT_TRUE(rig.dock->BootedRegion().has_value());
    EXPECT_FALSE(rig.dock->VersionText().empty());
    for (const std::string& line : rig.owner.StatusLines())
        EXPECT_EQ(line.find("Completed"), std::string::npos) << line;

    ASSERT_TRUE(rig.QueryDevice());
    EXPECT_EQ(rig.Run({.autoReset = true, .fastWrite = true}), kReportSucceeded);
    EXPECT_TRUE(rig.FlashHoldsImage());
    rig.SettleReset();
    EXPECT_EQ(rig.dock->VersionText(), kNewVersionText);
}

INSTANTIATE_TEST_SUITE_P(Bridges, CarelessBridge_, ::testing::Values(112, 120));

// Interruptions on top: the link or the power lost at a few exchanges of a pipelined update,
// on the standard bridge and on the careless one (which fails at its first overlapping
// programs anyway). Never a dock that starts nothing, never a false "Completed", and the
// lock-step retry after the power cycle succeeds.
struct InterruptedCase {
    bool careless;
    sim::Fault::Kind kind;
    std::uint64_t k;
};

class InterruptedPipeline : public ::testing::TestWithParam<InterruptedCase> {};

TEST_P(InterruptedPipeline, LeavesADockThatStartsAndALockStepRetrySucceeds) {
    const InterruptedCase c = GetParam();
    const MatrixDock d{120, DockLayoutKind::Standard, false, true, c.careless};
    const FaultPoint p = RunFaultPoint(d, c.kind, c.k);
    EXPECT_TRUE(p.faultHit);
    EXPECT_TRUE(p.reportSound);
    EXPECT_FALSE(p.falseCompleted);
    EXPECT_TRUE(p.bootsAfterCycle);
    EXPECT_TRUE(p.secondUpdateOk);
}

INSTANTIATE_TEST_SUITE_P(
    Points, InterruptedPipeline,
    ::testing::Values(
        // Standard bridge: in the region check's reads, in region 1's programs, in the
        // read-back of region 1, in the region copy's read-back.
        InterruptedCase{false, sim::Fault::Kind::LinkLost, 700},
        InterruptedCase{false, sim::Fault::Kind::PowerLost, 1500},
        InterruptedCase{false, sim::Fault::Kind::PowerLost, 3000},
        InterruptedCase{false, sim::Fault::Kind::LinkLost, 5000},
        // Careless bridge: early, and at the last exchanges before its failure.
        InterruptedCase{true, sim::Fault::Kind::PowerLost, 20},
        InterruptedCase{true, sim::Fault::Kind::LinkLost, 1276},
        InterruptedCase{true, sim::Fault::Kind::PowerLost, 1277}));

// The echo is what catches the careless bridge at the first overlapping program: without it the
// window takes both answers and the first program holds the second's bytes.
TEST(CarelessBridgeWindow, TheEchoCatchesTheSecondRequestsBytesInTheFirstsAnswer) {
    sim::DockSettings s;
    s.faults.push_back(*sim::ParseFault("buffer-overwritten"));
    UpdateRig rig(s);
    ASSERT_TRUE(rig.Open());
    Bridge bridge(BridgeIo{rig.env, rig.handles.second, rig.handles.first, nullptr, 2});
    std::vector<std::uint8_t> first(56, 0x3C), second(56, 0xA5);
    bool ok = false;
    {
        RequestWindow window(bridge, 2);
        ASSERT_TRUE(window.PageProgram(0x030000, 56, first.data()));
        ASSERT_TRUE(window.PageProgram(0x030038, 56, second.data()));
        ok = window.Finish();
    }
    rig.Close();
    EXPECT_FALSE(ok);
    // What the echo saw: the first program finished with the second's bytes (0x3C & 0xA5).
    EXPECT_EQ(rig.dock->FlashBytes()[0x030000], 0x24);
}

// The read-back is the second line of defence: with the echo match off, the window takes the
// careless bridge's answers as they come, and still the update fails, on reading the flash
// back, before anything the dock starts from is touched.
TEST(CarelessBridgeWindow, WithoutTheEchoMatchTheReadBackStillFailsTheUpdate) {
    struct EchoOff {
        EchoOff() { RequestWindow::SetEchoCheckForTests(false); }
        ~EchoOff() { RequestWindow::SetEchoCheckForTests(true); }
    } echoOff;
    UpdateRig rig(CarelessBridge(120));
    ASSERT_TRUE(rig.QueryDevice());
    EXPECT_EQ(rig.Run({.autoReset = true, .fastWrite = true, .pipeline = true}), kReportFailed);
    EXPECT_TRUE(rig.dock->ControllerPowered());
    EXPECT_EQ(rig.dock->VersionText(), "1.11.9_00.01");
    bool readBack = false;
    for (const std::string& line : rig.owner.StatusLines()) {
        EXPECT_EQ(line.find("Completed"), std::string::npos) << line;
        readBack = readBack || line.rfind("WARNING: Verify failed", 0) == 0;
    }
    EXPECT_TRUE(readBack);
}

}  // namespace
}  // namespace velkor::testing
