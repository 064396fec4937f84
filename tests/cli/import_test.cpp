// velkor-dock-sim import as a person runs it: a capture file in, a recording out, or a refusal
// with its reason and a failing exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../record/capture_files.hpp"
#include "dock_process.hpp"
#include "velkor/record/recording.hpp"

namespace {

using namespace velkor::testing::capture;
using velkor::testing::ShellWord;

class DockSimImport : public velkor::testing::DockProcessTest {
protected:
    velkor::testing::ProcessResult Import(const std::string& args) {
        return Run(VELKOR_DOCK_SIM, "import " + args);
    }
};

TEST_F(DockSimImport, WritesTheRecordingOfTheDockInACapture) {
    // The bridge (10c4:87e1) enumerated at 3:12, one request and its answer.
    const std::string capture = root + "/session.pcap";
    WriteFile(
        capture,
        Pcap(189,
             UsbmonPackets({{Transfer::DeviceDescriptor, 7'000'000, 3, 12,
                             FromHex("12 01 00 02 00 00 00 40 c4 10 e1 87 00 01 01 02 03 01")},
                            {Transfer::Out, 7'000'500, 3, 12, FromHex(ReportHex("03 01"))},
                            {Transfer::In, 7'001'700, 3, 12, FromHex(ReportHex("03 01 00 00 78"))}},
                           48)));
    const std::string out = root + "/session.json";
    const auto r = Import(ShellWord(capture) + " -o " + ShellWord(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1 requests and 1 answers of the dock at 3:12"), std::string::npos)
        << r.out;

    std::string error;
    const auto recording = velkor::record::LoadRecording(out, &error);
    ASSERT_TRUE(recording) << error;
    EXPECT_EQ(recording->program.name, "velkor-dock-sim import");
    EXPECT_EQ(recording->program.command, (std::vector<std::string>{"import", capture, "-o", out}));
    EXPECT_EQ(recording->dock.kind, "capture");
    ASSERT_EQ(recording->events.size(), 2u);
    EXPECT_EQ(recording->events[1].t_us, 1200);
}

TEST_F(DockSimImport, RefusesWithItsReasonAndWritesNothing) {
    const std::string text = root + "/notes.txt";
    WriteFile(text, FromHex("6e 6f 74 20 61 20 63 61 70 74 75 72 65 0a 00 00 00 00 00 00 00 00"));
    const std::string ethernet = root + "/ethernet.pcap";
    WriteFile(ethernet, Pcap(1, {{5, Bytes(60, 0xab)}}));
    const std::string out = root + "/out.json";
    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {ShellWord(text) + " -o " + ShellWord(out), "not a capture libpcap can read"},
        {ShellWord(ethernet) + " -o " + ShellWord(out), "not of USB"},
        {ShellWord(ethernet) + " -o " + ShellWord(out) + " --device 1-5",
         "--device 1-5: expected BUS:ADDR"},
    };
    for (const auto& c : cases) {
        const auto r = Import(c.args);
        EXPECT_NE(r.exitCode, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
    }
}

TEST_F(DockSimImport, IsListedInTheHelp) {
    const auto r = Run(VELKOR_DOCK_SIM, "--help");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("import"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("USB capture"), std::string::npos) << r.out;
}

}  // namespace

// The reports of a recording's writes and successful reads, "> " and "< " and their bytes.
std::vector<std::string> Reports(const std::string& path) {
    std::string error;
    const auto recording = velkor::record::LoadRecording(path, &error);
    EXPECT_TRUE(recording) << error;
    std::vector<std::string> reports;
    if (!recording)
        return reports;
    for (const auto& e : recording->events) {
        using Kind = velkor::record::Event::Kind;
        if ((e.kind == Kind::Write || e.kind == Kind::Read) &&
            e.status == velkor::record::Event::Status::Ok) {
            std::string line = e.kind == Kind::Write ? ">" : "<";
            for (auto b : e.report) {
                static const char* digits = "0123456789abcdef";
                line += ' ';
                line += digits[b >> 4];
                line += digits[b & 15];
            }
            reports.push_back(line);
        }
    }
    return reports;
}

// Where two lists of reports part, or nothing when they are the same (a whole session's lists
// are too long to print).
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return "report " + std::to_string(i + 1) + ": " + a[i] + " / " + b[i];
    if (a.size() != b.size())
        return std::to_string(a.size()) + " reports / " + std::to_string(b.size());
    return "";
}

// A live update of a simulated dock, captured as usbmon would have seen it (built from the
// simulator's own log of the session), imported and replayed: velkorctl says the same to the
// replay as to the live dock.
TEST_F(DockSimImport, AReplayOfTheImportedCaptureAnswersTheUpdateAsTheLiveDockDid) {
    MakeRunFolder();
    StartDock({"--time", "instant", "--firmware-version", "1.11.9_00.01"});
    const std::string hostSide = root + "/live.json";
    const auto live =
        Run(VELKORCTL_PATH,
            "--simulator=" + ShellWord(dir) + " --record " + ShellWord(hostSide) + " update", run);
    ASSERT_EQ(live.exitCode, 0) << live.err << live.out;
    const auto exchanges = SimCtl("dock0", "exchanges");
    ASSERT_EQ(exchanges.exitCode, 0) << exchanges.err;
    StopDock();

    // The bridge enumerated at 2:9, then one transfer per line: "> " requests, "< " answers.
    std::vector<Transfer> transfers = {
        {Transfer::DeviceDescriptor, 5'000'000, 2, 9,
         FromHex("12 01 00 02 00 00 00 40 c4 10 e1 87 00 01 01 02 03 01")}};
    std::int64_t t = 5'001'000;
    std::size_t requests = 0;
    for (const auto& line : exchanges.Lines()) {
        ASSERT_GE(line.size(), 2u) << line;
        ASSERT_TRUE(line[0] == '>' || line[0] == '<') << line;
        requests += line[0] == '>';
        t += 100;
        transfers.push_back(
            {line[0] == '>' ? Transfer::Out : Transfer::In, t, 2, 9, FromHex(line.substr(2))});
    }
    ASSERT_GT(requests, 100u);
    const std::string capture = root + "/update.pcap";
    WriteFile(capture, Pcap(220, UsbmonPackets(transfers, 64)));
    const std::string recording = root + "/update.json";
    const auto imported = Import(ShellWord(capture) + " -o " + ShellWord(recording));
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // The import holds the session's reports in their order, as the simulator logged them and
    // as velkorctl's own recording of the session holds them.
    EXPECT_EQ(FirstDifference(Reports(recording), exchanges.Lines()), "");
    EXPECT_EQ(FirstDifference(Reports(hostSide), exchanges.Lines()), "");

    // The same update, from a run folder of its own, against the replay.
    dir = root + "/replay-sim";
    StartDock({"--replay", recording});
    run = root + "/run-replay";
    std::filesystem::create_directories(run + "/Logs");
    std::filesystem::copy_file(VELKOR_SAMPLE_CONFIG, run + "/config.ini");
    const auto replayed = Run(VELKORCTL_PATH, "--simulator=" + ShellWord(dir) + " update", run);
    EXPECT_EQ(replayed.exitCode, live.exitCode) << replayed.err;
    EXPECT_EQ(replayed.Lines(), live.Lines()) << replayed.err;
    // Every request of the capture was asked for, in its order.
    const auto state = SimCtl("dock0", "state");
    ASSERT_EQ(state.exitCode, 0) << state.err;
    const auto replay = nlohmann::json::parse(state.out)["replay"];
    EXPECT_EQ(replay["state"], "complete") << state.out;
    EXPECT_EQ(replay["matched"], requests) << state.out;
}
