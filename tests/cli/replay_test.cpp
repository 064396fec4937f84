// Recordings replayed by velkor-dock-sim --replay against velkorctl, both as processes: an
// update recorded with --record replays whole, another wire sequence stops at its first
// different report as an unplugged dock would, a recording cut short is a lost link, and the
// golden recordings of tests/fixtures/recordings still match what velkorctl sends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "dock_process.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/record/recording.hpp"

namespace {

using Result = velkor::testing::ProcessResult;
using velkor::record::Event;
using velkor::record::Recording;
using velkor::testing::ShellWord;

std::string Hex64(std::vector<std::uint8_t> report) {
    report.resize(64, 0);
    std::string text;
    char buf[3];
    for (auto b : report) {
        std::snprintf(buf, sizeof buf, "%02x", unsigned{b});
        text += buf;
    }
    return text;
}

// The lines of an update, but whether the lost dock failed a write or the read after it: the
// socket's two connections (the write and the read handle) close one after the other, so the
// host's next write may still go out before its read fails, on a replay as on the model.
std::vector<std::string> LostLines(std::vector<std::string> lines) {
    for (auto& line : lines) {
        for (const std::string way : {" write fail!", " read fail!"}) {
            const auto at = line.find(way);
            if (at != std::string::npos && at + way.size() == line.size()) {
                line.replace(at, way.size(), " write or read fail!");
                break;
            }
        }
    }
    return lines;
}

std::vector<std::vector<std::uint8_t>> Requests(const Recording& r) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : r.events)
        if (e.kind == Event::Kind::Write)
            out.push_back(e.report);
    return out;
}

class Replay : public velkor::testing::DockProcessTest {
protected:
    void SetUp() override {
        DockProcessTest::SetUp();
        MakeRunFolder();
        // The short sample, as the golden recordings were made with (scripts/regen-recordings.sh).
        const auto image = velkor::MakeSampleImage(*velkor::ParseVersionText("1.12.0_02.16"),
                                                   velkor::kShortSampleBodyLength);
        velkor::testing::WriteAll(run + "/short.bin", std::string(image.begin(), image.end()));
        const auto old = velkor::MakeSampleImage(*velkor::ParseVersionText("1.11.9_00.01"),
                                                 velkor::kShortSampleBodyLength);
        velkor::testing::WriteAll(root + "/old.bin", std::string(old.begin(), old.end()));
    }

    // A fresh folder per simulator: each run below plugs a dock of its own.
    void Plug(const std::string& folder, std::vector<std::string> args) {
        StopDock();
        dir = root + "/" + folder;
        args.insert(args.begin(), {"--time", "instant"});
        StartDock(args);
    }
    void PlugModel(const std::string& folder, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--image", root + "/old.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        Plug(folder, args);
    }
    void PlugReplay(const std::string& folder, const std::string& file) {
        Plug(folder, {"--replay", file});
    }
    Result Velkorctl(const std::string& args) {
        return Run(VELKORCTL_PATH, "--simulator=" + ShellWord(dir) + " " + args, run);
    }
    nlohmann::json ReplayState() {
        const Result r = SimCtl("dock0", "state");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out)["replay"];
    }
    Recording Load(const std::string& file) {
        std::string error;
        auto r = velkor::record::LoadRecording(file, &error);
        EXPECT_TRUE(r) << error;
        return r ? *r : Recording{};
    }
    // An update of the model dock recorded into file.
    Result RecordUpdate(const std::string& folder, const std::string& file,
                        const std::string& options = "") {
        PlugModel(folder);
        return Velkorctl("--record " + ShellWord(file) + " update --image short.bin " + options);
    }
};

TEST_F(Replay, ARecordedUpdateReplaysWithTheSameLines) {
    const std::string file = root + "/update.json";
    const Result recorded = RecordUpdate("model", file);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    ASSERT_EQ(recorded.Lines(),
              (std::vector<std::string>{"Updating...", "Updating region1...", "Updating region0...",
                                        "Updated.", "Start reset...", "Update Completed!"}));
    PlugReplay("replay", file);
    const Result replayed = Velkorctl("update --image short.bin");
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_EQ(replayed.Lines(), recorded.Lines());
    const auto state = ReplayState();
    EXPECT_EQ(state["state"], "complete");
    EXPECT_EQ(state["matched"], Requests(Load(file)).size());
    EXPECT_EQ(state["of"], Requests(Load(file)).size());
}

TEST_F(Replay, FastWriteDivergesAtItsFirstDifferentReportAsAnUnpluggedDock) {
    const std::string described = root + "/described.json", fast = root + "/fast.json";
    ASSERT_EQ(RecordUpdate("model", described).exitCode, 0);
    ASSERT_EQ(RecordUpdate("model-fast", fast, "--fast").exitCode, 0);
    // Where the two wire sequences part, from the recordings themselves.
    const auto want = Requests(Load(described)), got = Requests(Load(fast));
    std::size_t k = 0;
    while (k < want.size() && k < got.size() && Hex64(want[k]) == Hex64(got[k]))
        ++k;
    ASSERT_LT(k, want.size());
    ASSERT_LT(k, got.size());
    const std::size_t report = k + 1;

    PlugReplay("replay", described);
    const Result replayed = Velkorctl("update --image short.bin --fast");
    const auto state = ReplayState();
    EXPECT_EQ(state["state"], "diverged");
    EXPECT_EQ(state["report"], report);
    EXPECT_EQ(state["matched"], k);
    EXPECT_EQ(state["expected"], Hex64(want[k]));
    EXPECT_EQ(state["received"], Hex64(got[k]));

    // The same update on a dock whose link goes at that report.
    PlugModel("unplugged", {"--fault", "link-lost:after=" + std::to_string(report)});
    const Result unplugged = Velkorctl("update --image short.bin --fast");
    EXPECT_NE(unplugged.exitCode, 0);
    EXPECT_EQ(replayed.exitCode, unplugged.exitCode) << replayed.out << unplugged.out;
    EXPECT_EQ(LostLines(replayed.Lines()), LostLines(unplugged.Lines()));
}

TEST_F(Replay, ARecordingCutInTheMiddleOfAnUpdateIsALostLink) {
    const std::string whole = root + "/whole.json", cut = root + "/cut.json";
    ASSERT_EQ(RecordUpdate("model", whole).exitCode, 0);
    // Everything after the answer to the middle request is dropped.
    Recording r = Load(whole);
    const std::size_t keep = Requests(r).size() / 2;
    std::size_t writes = 0, end = 0;
    for (; end < r.events.size(); ++end) {
        const Event& e = r.events[end];
        if (e.kind == Event::Kind::Write && ++writes > keep)
            break;
    }
    r.events.resize(end);
    std::string error;
    ASSERT_TRUE(velkor::record::SaveRecording(cut, r, &error)) << error;

    PlugReplay("replay", cut);
    const Result replayed = Velkorctl("update --image short.bin");
    const auto state = ReplayState();
    EXPECT_EQ(state["state"], "ended");
    EXPECT_EQ(state["matched"], keep);
    EXPECT_EQ(state["report"], keep + 1);

    PlugModel("unplugged", {"--fault", "link-lost:after=" + std::to_string(keep + 1)});
    const Result unplugged = Velkorctl("update --image short.bin");
    EXPECT_NE(unplugged.exitCode, 0);
    EXPECT_EQ(replayed.exitCode, unplugged.exitCode) << replayed.out << unplugged.out;
    EXPECT_EQ(LostLines(replayed.Lines()), LostLines(unplugged.Lines()));
    EXPECT_EQ(replayed.Lines().back(), "Update Failed!");
}

// The golden master: each recording of the simulator's own updates, replayed with the update
// options it was recorded with, is matched to its last report and shows the recorded lines.
struct Golden {
    std::string file;
    int exitCode;
};
void PrintTo(const Golden& g, std::ostream* os) { *os << g.file; }

class GoldenReplay : public Replay, public ::testing::WithParamInterface<Golden> {};

TEST_P(GoldenReplay, VelkorctlStillSendsTheRecordedReports) {
    const std::string file = std::string(VELKOR_RECORDINGS_DIR) + "/" + GetParam().file;
    const Recording r = Load(file);
    std::string options;
    bool after_update = false;
    for (const auto& word : r.program.command) {
        if (after_update)
            options += " " + ShellWord(word);
        after_update = after_update || word == "update";
    }
    ASSERT_TRUE(after_update) << file;
    std::vector<std::string> lines;
    for (const auto& e : r.events)
        if (e.kind == Event::Kind::Phase)
            lines.push_back(e.text);

    PlugReplay("replay", file);
    const Result replayed = Velkorctl("update" + options);
    EXPECT_EQ(replayed.exitCode, GetParam().exitCode) << replayed.err;
    EXPECT_EQ(replayed.Lines(), lines);
    const auto state = ReplayState();
    EXPECT_EQ(state["state"], "complete") << state.dump();
    EXPECT_EQ(state["matched"], Requests(r).size());
}

INSTANTIATE_TEST_SUITE_P(Recordings, GoldenReplay,
                         ::testing::Values(Golden{"update-bridge120.json", 0},
                                           Golden{"update-bridge112.json", 0},
                                           Golden{"update-bridge120-fast.json", 0},
                                           Golden{"update-bridge112-fast.json", 0},
                                           Golden{"update-wrong-hardware-id.json", 7}),
                         [](const auto& param_info) {
                             std::string name =
                                 param_info.param.file.substr(0, param_info.param.file.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
