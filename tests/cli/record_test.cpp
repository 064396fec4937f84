// velkorctl --record against velkor-dock-sim in a process of its own: the file of an update
// names the dock, the command and the phases as printed, and holds every request the dock saw.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dock_process.hpp"

namespace {

using Result = velkor::testing::ProcessResult;
using velkor::testing::ReadAll;
using velkor::testing::ShellWord;

// Runs velkorctl as a child process in the run folder, loads the JSON it wrote and checks it
// against two other witnesses: the lines velkorctl printed and the exchange log kept by the
// simulator. The static helpers only read a loaded recording, while Requests() asks the live
// simulator, so it has to be called before the dock is stopped. The counts agree only if each
// logged request was recorded once as a completed write.
class RecordOption : public velkor::testing::DockProcessTest {
protected:
    void SetUp() override {
        DockProcessTest::SetUp();
        MakeRunFolder();
    }
    Result Velkorctl(const std::string& args) {
        return Run(VELKORCTL_PATH, "--simulator=" + ShellWord(dir) + " " + args, run);
    }
    // The requests the simulated dock logged ("> " lines).
    int Requests(const std::string& name) {
        const Result r =
            Run(VELKOR_DOCK_SIM, "ctl --dir " + ShellWord(dir) + " --name " + name + " exchanges",
                run, "ctl-");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        int n = 0;
        // rfind from position 0 matches only at the start of the line, so "> 01" adds 1, while "<
        // 01" or a ">" further along adds 0.
        for (const std::string& line : r.Lines())
            n += line.rfind("> ", 0) == 0;
        return n;
    }
    static nlohmann::json Load(const std::string& path) {
        // Text that is empty or not JSON makes parse throw, which ends the test as failed.
        return nlohmann::json::parse(ReadAll(path));
    }
    static int Count(const nlohmann::json& rec, const std::string& kind) {
        int n = 0;
        for (const auto& e : rec["events"])
            n += e["kind"] == kind;
        return n;
    }
    // The writes that completed: one that failed or timed out (a loaded machine's full socket,
    // a dock away in its reset) never reached the dock's log.
    static int Sent(const nlohmann::json& rec) {
        int n = 0;
        // The kind is tested first, so "status" is read only from writes; other events need not
        // carry one.
        for (const auto& e : rec["events"])
            n += e["kind"] == "write" && e["status"] == "ok";
        return n;
    }
    // The writes' statuses and counts, to say what differed when a count does.
    static std::string WriteStatuses(const nlohmann::json& rec) {
        // The map sorts by status, which keeps the text the same from run to run: three completed
        // writes give "writes: ok 3", no writes just "writes:".
        std::map<std::string, int> counts;
        for (const auto& e : rec["events"])
            if (e["kind"] == "write")
                ++counts[e["status"].get<std::string>()];
        std::string text = "writes:";
        for (const auto& [status, n] : counts)
            text += " " + status + " " + std::to_string(n);
        return text;
    }
    // Keeps the order of the events, so the result can be compared directly with the printed
    // lines.
    static std::vector<std::string> Phases(const nlohmann::json& rec) {
        std::vector<std::string> lines;
        for (const auto& e : rec["events"])
            if (e["kind"] == "phase")
                lines.push_back(e["text"]);
        return lines;
    }
};

TEST_F(RecordOption, UpdateOfOneDockIsRecordedWhole) {
    StartDock({"--time", "instant", "--firmware-version", "1.11.9_00.01", "--serial", "VK7"});
    const std::string file = root + "/update.json";
    const Result r = Velkorctl("update --fast --record " + ShellWord(file));
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;

    const nlohmann::json rec = Load(file);
    EXPECT_EQ(rec["format"], "velkor-recording");
    EXPECT_EQ(rec["version"], 1);
    EXPECT_EQ(rec["program"]["name"], "velkorctl");
    // The recorded words are those velkorctl received: the shell has already removed ShellWord's
    // quoting, and the program's own name is left out.
    EXPECT_EQ(rec["program"]["command"], (std::vector<std::string>{"--simulator=" + dir, "update",
                                                                   "--fast", "--record", file}));
    EXPECT_EQ(rec["dock"]["vendor_id"], "10c4");
    EXPECT_EQ(rec["dock"]["product_id"], "87e1");
    EXPECT_EQ(rec["dock"]["serial_number"], "VK7");
    EXPECT_EQ(rec["dock"]["serial_blanked"], false);
    EXPECT_EQ(rec["dock"]["kind"], "virtual");
    EXPECT_NE(rec["dock"]["path"].get<std::string>().find("#dock0"), std::string::npos);
    EXPECT_EQ(Phases(rec), r.Lines());
    // Two empty lists would also be equal above; the fixed count rules that out.
    EXPECT_EQ(r.Lines().size(), 6u);
    EXPECT_EQ(rec["events"][0]["kind"], "open");
    // Every request the dock saw, the reset's way back included, was recorded once.
    EXPECT_EQ(Sent(rec), Requests("dock0")) << WriteStatuses(rec);
    // Likewise, 0 recorded and 0 logged would match, so a real update's worth of writes is
    // required.
    EXPECT_GT(Count(rec, "write"), 100);
}

TEST_F(RecordOption, UpdateOfEveryDockGivesAFilePerDock) {
    process = Spawn({"--count", "2", "--time", "instant", "--firmware-version", "1.11.9_00.01",
                     "--serial-for", "dock0:AA1", "--serial-for", "dock1:BB2"});
    // Both docks must be up before the update, or --all could find only one of them.
    ASSERT_TRUE(WaitForDock("dock0") && WaitForDock("dock1"));
    const std::string folder = root + "/recordings";  // made by velkorctl
    const Result r =
        Velkorctl("update --all --record " + ShellWord(folder) + " --record-anonymous");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    // Comparing whole sets ignores the directory's order and also catches a stray extra file.
    // Neither name contains a serial, as the recordings are anonymous.
    EXPECT_EQ(names, (std::set<std::string>{"name_dock0.json", "name_dock1.json"}));
    for (const std::string dock : {"dock0", "dock1"}) {
        const nlohmann::json rec = Load(folder + "/name_" + dock + ".json");
        // Ties each file to its own dock, so two swapped recordings would fail here.
        EXPECT_NE(rec["dock"]["path"].get<std::string>().find("#" + dock), std::string::npos);
        EXPECT_EQ(rec["dock"]["serial_number"], "");
        EXPECT_EQ(rec["dock"]["serial_blanked"], true);
        EXPECT_EQ(Sent(rec), Requests(dock)) << dock << " " << WriteStatuses(rec);
        const std::vector<std::string> phases = Phases(rec);
        // back() needs a non-empty vector, hence the order of the two conditions.
        EXPECT_TRUE(!phases.empty() && phases.back() == "Update Completed!") << dock;
    }
}

TEST_F(RecordOption, NoDockNoFileAndTheResultStands) {
    const std::string file = root + "/none.json";
    // No simulator was started, so the exit code is that of info finding no dock, and --record
    // must not leave an empty file behind.
    const Result r = Velkorctl("info --record " + ShellWord(file));
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(r.err.find("nothing recorded"), std::string::npos) << r.err;
}

TEST_F(RecordOption, AFileThatCannotBeWrittenIsSaidAndChangesNothing) {
    StartDock({"--time", "instant"});
    // The parent folder is missing, so the file cannot be created; info itself still succeeds and
    // keeps exit code 0, with the failure reported only on stderr.
    const std::string file = root + "/no-such-folder/info.json";
    const Result r = Velkorctl("info --record " + ShellWord(file));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(r.err.find("velkorctl: the recording could not be written: "), std::string::npos)
        << r.err;
}

}  // namespace
