// velkor-dock-sim import as a person runs it: a capture file in, a recording out, or a refusal
// with its reason and a failing exit code.
#include <gtest/gtest.h>

#include <filesystem>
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
