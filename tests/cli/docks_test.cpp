// Several docks on one machine: naming one with --dock, listing them, and handling them all at
// once, with velkorctl and a hub of virtual docks (velkor-dock-sim --count) as processes of
// their own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dock_process.hpp"

#ifndef _WIN32
#include <httplib.h>
#endif

namespace {

using Result = velkor::testing::ProcessResult;
using velkor::testing::Logged;
using velkor::testing::ReadAll;

class Docks : public velkor::testing::DockProcessTest {
protected:
    void SetUp() override {
        DockProcessTest::SetUp();
        MakeRunFolder();
    }
    // A hub of count instant docks dock0.., all with the firmware an update replaces.
    void StartHub(int count, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--time", "instant", "--reset-delay-ms",
                                         "0",      "--count", std::to_string(count)};
        args.insert(args.end(), extra.begin(), extra.end());
        StartSim(args, "dock" + std::to_string(count - 1));
    }
    Result Ctl(const std::string& args) {
        return Run(VELKORCTL_PATH, "--simulator=" + dir + " " + args, run);
    }
    nlohmann::json State(const std::string& name) {
        const Result r = SimCtl(name, "state");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    std::string SocketOf(const std::string& name) {
#ifdef _WIN32
        return dir + "\\vid_" + MatchIds() + "#" + name + ".pipe";
#else
        return dir + "/vid_" + MatchIds() + "#" + name + ".sock";
#endif
    }
    std::string MatchIds() {
        const auto j = nlohmann::json::parse(Ctl("list --json").out);
        const std::string match = j["match_text"];  // "vid_xxxx&pid_yyyy"
        return match.substr(4);
    }
    std::string Log() {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(run + "/Logs"))
            all += ReadAll(e.path());
        return all;
    }
};

TEST_F(Docks, ListShowsEveryNameADockCanBeChosenBy) {
    StartHub(3, {"--serial-for", "dock1:SN-0042", "--firmware-version-for", "dock2:1.12.0_02.16"});
    Result r = Ctl("list --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["docks"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& d = j["docks"][i];
        EXPECT_EQ(d["name"], "dock" + std::to_string(i));
        EXPECT_EQ(d["path"], SocketOf("dock" + std::to_string(i)));
        EXPECT_EQ(d["virtual"], true);
        EXPECT_EQ(d["port_path"], nullptr);   // a virtual dock sits on no USB port
        EXPECT_FALSE(d.contains("version"));  // only with --query
    }
    EXPECT_EQ(j["docks"][0]["serial"], nullptr);
    EXPECT_EQ(j["docks"][1]["serial"], "SN-0042");

    // --query reads what each controller runs and offers.
    r = Ctl("list --query --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["docks"][0]["version"], "1.11.9_00.01");
    EXPECT_EQ(j["docks"][2]["version"], "1.12.0_02.16");
    EXPECT_EQ(j["docks"][1]["max_power_w"], 100);

    // The table: a header, then one row per dock.
    r = Ctl("list --query");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = r.Lines();
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(
        lines[0].rfind("NAME   KIND     VID:PID    SERIAL   PORT  VERSION       POWER  PATH", 0),
        0u)
        << lines[0];
    EXPECT_EQ(lines[2].rfind("dock1  virtual  ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("  SN-0042  -     1.11.9_00.01  100W   " + SocketOf("dock1")),
              std::string::npos)
        << lines[2];
}

// A dock's serial number is text from outside: on the terminal its control characters and
// bytes that are not UTF-8 are shown escaped, and JSON output carries it without failing.
TEST_F(Docks, AHostileSerialNumberIsShownEscapedAndNeverBreaksJson) {
    StartHub(1);
    // The simulator takes printable serials only; a dock's own bytes are what it writes here.
    velkor::testing::WriteAll(dir + "/dock0.serial", "SN\x1b[2J\xff-\xc3\xa9\n");
    Result r = Ctl("list");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SN\\x1B[2J\\xFF-\xc3\xa9"), std::string::npos) << r.out;  // é stays
    r = Ctl("list --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["docks"][0]["serial"], "SN\x1b[2J\xef\xbf\xbd-\xc3\xa9");  // U+FFFD for 0xFF
}

// The dock's path reaches info's and update's lines escaped as list shows it: here a simulator
// folder whose name holds control characters (ESC c resets a terminal); UTF-8 text stays.
TEST_F(Docks, InfoAndUpdateShowTheDockEscaped) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows file name holds no control characters";
#endif
    dir = root + "/sim\x1b" + "c\x07\xc3\xa9";
    StartHub(1);
    velkor::testing::WriteAll(dir + "/dock0.serial", "SN\x1b[2J\xff\n");
    const std::string shown = root + "/sim\\x1Bc\\x07\xc3\xa9/";
    Result r = Ctl("info");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Bridge path       " + shown), std::string::npos) << r.out;
    r = Ctl("update");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("Dock: " + shown), std::string::npos) << r.err;
}

TEST_F(Docks, DockIsChosenByPathByNameOrBySerial) {
    StartHub(3, {"--serial-for", "dock0:SN-7", "--firmware-version-for", "dock1:1.12.0_02.16",
                 "--firmware-version-for", "dock2:1.0.0_00.01"});
    struct Case {
        std::string id;
        std::string version;
    };
    const Case cases[] = {
        {"dock1", "1.12.0_02.16"},
        {SocketOf("dock2"), "1.0.0_00.01"},
        {"SN-7", "1.11.9_00.01"},
    };
    for (const Case& c : cases) {
        // Before or after the command's name, as --simulator.
        for (const std::string& args :
             {"--dock " + velkor::testing::ShellWord(c.id) + " info --json",
              "info --json --dock " + velkor::testing::ShellWord(c.id)}) {
            const Result r = Ctl(args);
            ASSERT_EQ(r.exitCode, 0) << args << r.err;
            EXPECT_EQ(nlohmann::json::parse(r.out)["version"]["text"], c.version) << args;
        }
    }
    // verify and read-flash read the chosen dock, not the first one.
    Result r = Ctl("verify --dock dock1 --json");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["dock"], SocketOf("dock1"));
    r = Ctl("verify --dock dock0");
    EXPECT_EQ(r.exitCode, 11) << r.err;  // dock0 holds the older firmware

    // update writes the chosen dock only.
    const auto before = State("dock0")["exchanges"];
    r = Ctl("update --dock dock2");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(State("dock2")["version"], "1.12.0_02.16");
    EXPECT_EQ(State("dock0")["version"], "1.11.9_00.01");
    EXPECT_EQ(State("dock0")["exchanges"], before);
}

TEST_F(Docks, AnUnknownOrAmbiguousIdIsAClearErrorOfItsOwn) {
    // Cheap bridges often report the same serial number.
    StartHub(2, {"--serial", "0001"});
    for (const std::string command : {"info", "update", "verify", "read-flash --out x.bin"}) {
        Result r = Ctl("--dock 0001 " + command);
        EXPECT_EQ(r.exitCode, 15) << command << r.err;
        EXPECT_NE(r.err.find("velkorctl: '0001' names 2 docks (" + SocketOf("dock0") + ", " +
                             SocketOf("dock1") + ")"),
                  std::string::npos)
            << r.err;
        r = Ctl("--dock dock7 " + command);
        EXPECT_EQ(r.exitCode, 14) << command << r.err;
        EXPECT_NE(r.err.find("velkorctl: no dock named 'dock7' is present"), std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        // An empty ID names no dock, not the first one.
        r = Ctl("--dock " + velkor::testing::ShellWord("") + " " + command);
        EXPECT_EQ(r.exitCode, 14) << command << r.err;
        EXPECT_NE(r.err.find("velkorctl: --dock: an empty ID names no dock"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(State("dock0")["exchanges"], 0);
    EXPECT_EQ(State("dock1")["exchanges"], 0);
    EXPECT_FALSE(std::filesystem::exists(run + "/x.bin"));

    const Result help = Ctl("--help");
    EXPECT_NE(help.out.find("14 --dock ID names no dock that is present"), std::string::npos);
    EXPECT_NE(help.out.find("15 --dock ID names more than one dock"), std::string::npos);
}

TEST_F(Docks, VerifyAllReadsEveryDockAndFailsWhenOneDiffers) {
    // dock1 holds the embedded image, the others an older firmware.
    StartHub(3, {"--firmware-version-for", "dock1:1.12.0_02.16"});
    Result r = Ctl("verify --all");
    EXPECT_EQ(r.exitCode, 16) << r.err;
    const std::vector<std::string> all = r.Lines();
    const std::set<std::string> lines(all.begin(), all.end());
    const std::string differs =
        "WARNING: Verify failed at 0x00012010 (region 1): flash 0x1E, image 0x42";
    EXPECT_EQ(lines, (std::set<std::string>{"dock0: " + differs, "dock2: " + differs,
                                            "dock1: Verify OK: 125496 bytes match the image.",
                                            "Verified 3 docks: 1 match, 2 failed (dock0, dock2)"}))
        << r.out;
    EXPECT_EQ(r.Lines().back(), "Verified 3 docks: 1 match, 2 failed (dock0, dock2)");

    r = Ctl("verify --all --json");
    EXPECT_EQ(r.exitCode, 16);
    std::set<std::string> results;
    for (const std::string& line : r.Lines()) {
        const auto j = nlohmann::json::parse(line);
        results.insert(j["dock"].get<std::string>() + " " + j["result"].get<std::string>() + " " +
                       std::to_string(j["exit_code"].get<int>()));
    }
    EXPECT_EQ(results,
              (std::set<std::string>{"dock0 differs 11", "dock1 match 0", "dock2 differs 11"}));

    // All of them matching is success.
    ASSERT_EQ(Ctl("update --dock dock0").exitCode, 0);
    ASSERT_EQ(Ctl("update --dock dock2").exitCode, 0);
    r = Ctl("verify --all");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines().back(), "Verified 3 docks: 3 match, 0 failed");

    EXPECT_EQ(Ctl("verify --all --dock dock0").exitCode, 2);
}

TEST_F(Docks, UpdateAllUpdatesEveryDockAndReportsTheFaultyOne) {
    // dock2's bridge answers every flash write with a wrong echo; dock3 drops off the bus in the
    // middle of its update.
    StartHub(4, {"--fault-for", "dock2:wrong-echo:code=0x12", "--fault-for",
                 "dock3:link-lost:after=400"});
    Result r = Ctl("update --all");
    EXPECT_EQ(r.exitCode, 16) << r.err << r.out;
    for (const char* name : {"dock0", "dock1"}) {
        EXPECT_EQ(State(name)["version"], "1.12.0_02.16") << name;
        EXPECT_EQ(State(name)["booted_region"], 0) << name;
    }
    EXPECT_NE(State("dock2")["version"], "1.12.0_02.16");
    EXPECT_EQ(r.Lines().back(),
              "Summary: 4 docks: 2 updated, 0 already current, 2 failed (dock2, dock3)");

    // Every status line carries its dock's name; each dock's own lines keep their order.
    std::map<std::string, std::vector<std::string>> byDock;
    for (const std::string& line : r.Lines()) {
        const auto colon = line.find(": ");
        if (line.rfind("Summary: ", 0) == 0)
            continue;
        ASSERT_NE(colon, std::string::npos) << line;
        byDock[line.substr(0, colon)].push_back(line.substr(colon + 2));
    }
    EXPECT_EQ(byDock["dock0"],
              (std::vector<std::string>{"Updating...", "Updating region1...", "Updating region0...",
                                        "Updated.", "Start reset...", "Update Completed!"}));
    EXPECT_EQ(byDock["dock1"], byDock["dock0"]);
    ASSERT_FALSE(byDock["dock2"].empty());
    EXPECT_EQ(byDock["dock2"].back(), "Update Failed!");
    EXPECT_EQ(byDock["dock3"].back(), "Update Failed!");

    // The log: every entry of a dock's session starts with its tag.
    const std::string log = Log();
    for (const char* name : {"dock0", "dock1"})
        EXPECT_NE(log.find(Logged("WndProc] [" + std::string(name) + "] 更新完成\r\n")),
                  std::string::npos)
            << log;
    EXPECT_NE(log.find(Logged("WndProc] [dock2] 更新失敗\r\n")), std::string::npos) << log;
    EXPECT_EQ(log.find(Logged("WndProc] 更新")), std::string::npos) << log;  // nothing untagged

    // Again: two are current now, dock2 fails again, dock3 is off the bus; one JSON object per
    // dock.
    r = Ctl("update --all --json");
    EXPECT_EQ(r.exitCode, 16) << r.err;
    std::map<std::string, nlohmann::json> results;
    for (const std::string& line : r.Lines()) {
        const auto j = nlohmann::json::parse(line);
        results[j["dock"]] = j;
    }
    ASSERT_EQ(results.size(), 3u) << r.out;
    EXPECT_EQ(results.count("dock3"), 0u);
    EXPECT_EQ(results["dock0"]["result"], "not-needed");
    EXPECT_EQ(results["dock0"]["exit_code"], 0);
    EXPECT_EQ(results["dock0"]["version_before"], "1.12.0_02.16");
    // dock2 did not end well again (its controller may have been left unpowered by the
    // failed update, so the power is unknown now and the update is refused).
    EXPECT_NE(results["dock2"]["result"], "completed");
    EXPECT_NE(results["dock2"]["result"], "not-needed");
    EXPECT_NE(results["dock2"]["exit_code"], 0);
}

// After its reset the updated dock is awaited by its name only: another dock whose serial
// number reads as that name (and that is listed first) is not the one read back.
TEST_F(Docks, TheDockReadAfterAResetIsTheOneThatWasWritten) {
    StartSim({"--time", "instant", "--name", "zdock"}, "zdock");
    StartSim({"--time", "instant", "--name", "adock", "--serial", "zdock", "--firmware-version",
              "1.12.0_02.16"},
             "adock");
    // "zdock" names both; the path names one.
    const Result r = Ctl("update --dock " + velkor::testing::ShellWord(SocketOf("zdock")) +
                         " --reset --verify --json");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["result"], "completed");
    EXPECT_EQ(j["dock"], SocketOf("zdock"));  // where it was read back
    EXPECT_EQ(j["verify"]["result"], "match");
    EXPECT_EQ(State("zdock")["version"], "1.12.0_02.16");
}

TEST_F(Docks, UpdateAllIsSuccessOnlyWhenEveryDockEndsWell) {
    StartHub(2, {"--firmware-version-for", "dock1:1.12.0_02.16"});
    Result r = Ctl("update --all --json");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    std::map<std::string, nlohmann::json> results;
    for (const std::string& line : r.Lines()) {
        const auto j = nlohmann::json::parse(line);
        results[j["dock"]] = j;
    }
    EXPECT_EQ(results["dock0"]["result"], "completed");
    EXPECT_EQ(results["dock0"]["version_before"], "1.11.9_00.01");
    EXPECT_EQ(results["dock0"]["version_after"], "1.12.0_02.16");
    EXPECT_EQ(results["dock1"]["result"], "not-needed");

    EXPECT_EQ(Ctl("update --all --dock dock0").exitCode, 2);
}

// repair --all writes every dock that boots nothing and refuses the others; repair --dock
// picks one.
TEST_F(Docks, RepairAllWritesTheDocksThatBootNothing) {
    const std::string erased = root + "/erased.bin";
    velkor::testing::WriteAll(erased, std::string(0x100000, '\xFF'));
    StartHub(2, {"--image", erased});
    Result r = Ctl("repair --all --json");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    ASSERT_EQ(r.Lines().size(), 2u) << r.out;
    for (const std::string& line : r.Lines()) {
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["result"], "completed") << line;
        EXPECT_EQ(j["lines"].back(), "Repair Completed!") << line;
    }
    for (const char* name : {"dock0", "dock1"}) {
        EXPECT_EQ(State(name)["version"], "1.12.0_02.16") << name;
        EXPECT_EQ(State(name)["booted_region"], 0) << name;
    }

    // Now both boot: each is refused, alone or all together.
    r = Ctl("repair --dock dock1");
    EXPECT_EQ(r.exitCode, 13) << r.err;
    r = Ctl("repair --all");
    EXPECT_EQ(r.exitCode, 16) << r.err << r.out;
    EXPECT_NE(r.out.find("2 failed"), std::string::npos) << r.out;
}

// The station's page refused at the start, with why and the usage exit code: a listener beyond
// loopback without a token, a token file that holds none or cannot be read.
TEST_F(Docks, ServeRefusesToStartWithoutAUsableToken) {
    const std::string empty = root + "/empty.token", blank = root + "/blank.token";
    { std::ofstream(empty) << ""; }
    { std::ofstream(blank) << "  \t\r\nsecond-line-is-not-read\n"; }
    const struct {
        std::string args, says;
    } cases[] = {
        {"watch --serve 0.0.0.0:0", "needs --serve-token"},
        {"watch --serve 127.0.0.1:0 --serve-token-file " + velkor::testing::ShellWord(empty),
         "is empty"},
        {"watch --serve 127.0.0.1:0 --serve-token-file " + velkor::testing::ShellWord(blank),
         "is empty"},
        {"watch --serve 127.0.0.1:0 --serve-token-file " +
             velkor::testing::ShellWord(root + "/none.token"),
         "cannot read"},
        {"watch --serve 127.0.0.1:0 --serve-token " + velkor::testing::ShellWord(""),
         "token is empty"},
    };
    for (const auto& c : cases) {
        const Result r = Ctl(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find("station page at"), std::string::npos) << c.args << ": " << r.err;
    }
}

#ifndef _WIN32  // the station is stopped with SIGTERM here
// velkorctl watch as a station: docks are plugged in one after another, each from a simulator
// process of its own.
class Watch : public Docks {
protected:
    void StartWatch(const std::string& args = "") {
        const std::string cmd = "cd '" + run + "' && exec '" + std::string(VELKORCTL_PATH) +
                                "' --simulator='" + dir + "' watch --json " + args + " >'" + root +
                                "/watch.out' 2>'" + root + "/watch.err'";
        std::vector<std::string> all = {"/bin/sh", "-c", cmd};
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&watch, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    }
    void TearDown() override {
        if (watch > 0) {
            ::kill(watch, SIGKILL);
            ::waitpid(watch, nullptr, 0);
        }
        Docks::TearDown();
    }
    std::vector<nlohmann::json> Results() {
        std::vector<nlohmann::json> out;
        std::istringstream in(ReadAll(root + "/watch.out"));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // Waits for the station's n-th result line (it answers each dock once).
    std::vector<nlohmann::json> WaitForResults(std::size_t n) {
        for (int i = 0; i < 6000; ++i) {
            const std::string out = ReadAll(root + "/watch.out");
            if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= n)
                return Results();
            ::usleep(10'000);
        }
        ADD_FAILURE() << "no result " << n << ": " << ReadAll(root + "/watch.err");
        return Results();
    }
    void PlugDock(const std::string& name, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--time", "instant", "--reset-delay-ms",
                                         "0",      "--name",  name};
        args.insert(args.end(), extra.begin(), extra.end());
        StartSim(args, name);
    }
    // The signal (SIGTERM unless said), then the station's exit code; a station that does not
    // end within two minutes fails the test with what it printed instead of hanging it.
    int StopWatch(int signal = SIGTERM) {
        ::kill(watch, signal);
        int status = 0;
        for (int i = 0; i < 12000; ++i) {
            if (::waitpid(watch, &status, WNOHANG) == watch) {
                watch = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10'000);
        }
        ADD_FAILURE() << "watch did not end after SIGTERM: " << ReadAll(root + "/watch.err")
                      << ReadAll(root + "/watch.out");
        return -1;  // TearDown kills it
    }

    pid_t watch = -1;
};

TEST_F(Watch, UpdatesEachArrivingDockOnceAndSumsUpOnSigterm) {
    StartWatch();
    PlugDock("bay1");
    auto results = WaitForResults(1);
    EXPECT_EQ(results[0]["dock"], "bay1");
    EXPECT_EQ(results[0]["result"], "completed");
    EXPECT_EQ(results[0]["version_before"], "1.11.9_00.01");
    EXPECT_GE(results[0]["duration_ms"], 0);
    EXPECT_EQ(State("bay1")["version"], "1.12.0_02.16");

    // A dock that already runs the firmware is only counted.
    PlugDock("bay2", {"--firmware-version", "1.12.0_02.16"});
    results = WaitForResults(2);
    EXPECT_EQ(results[1]["dock"], "bay2");
    EXPECT_EQ(results[1]["result"], "not-needed");

    // A dock that drops off the bus in the middle of its update fails; the station goes on.
    PlugDock("bay3", {"--fault", "link-lost:after=300"});
    results = WaitForResults(3);
    EXPECT_EQ(results[2]["dock"], "bay3");
    EXPECT_EQ(results[2]["result"], "failed");
    EXPECT_EQ(State("bay3")["plugged"], false);

    // Plugged in again, bay3 is a new arrival and is handled again; bay1 came back from its
    // reset long ago and was not handled twice.
    ASSERT_EQ(SimCtl("bay3", "plug").exitCode, 0);
    results = WaitForResults(4);
    EXPECT_EQ(results[3]["dock"], "bay3");

    ASSERT_EQ(StopWatch(), 16) << ReadAll(root + "/watch.err");  // bay3 failed at least once
    results = Results();
    ASSERT_EQ(results.size(), 5u);
    int bay1 = 0;
    for (const auto& j : results)
        bay1 += j.contains("dock") && j["dock"] == "bay1";
    EXPECT_EQ(bay1, 1);
    EXPECT_EQ(results[4]["summary"]["already_current"], 1);
    EXPECT_GE(results[4]["summary"]["updated"], 1);
    EXPECT_GE(results[4]["summary"]["failed"], 1);
}

// Ctrl-C, a service stop and a closed terminal alike.
class WatchStop : public Watch, public ::testing::WithParamInterface<int> {};

TEST_P(WatchStop, SignalLetsTheUpdateInProgressFinish) {
    StartWatch("--no-reset");
    PlugDock("bay1");
    // Once the station writes the flash, ask it to stop.
    for (int i = 0; i < 6000 && State("bay1")["exchanges"].get<int>() < 100; ++i)
        ::usleep(5'000);
    ASSERT_EQ(StopWatch(GetParam()), 0) << ReadAll(root + "/watch.err");
    const auto results = Results();
    ASSERT_EQ(results.size(), 2u) << ReadAll(root + "/watch.out");
    EXPECT_EQ(results[0]["result"], "completed");
    EXPECT_EQ(results[0]["version_after"],
              nullptr);  // no reset: the new firmware runs after a power cycle
    EXPECT_EQ(results[1]["summary"]["updated"], 1);
    // The whole image is in the flash: the dock boots it once powered again.
    ASSERT_EQ(SimCtl("bay1", "unplug").exitCode, 0);
    ASSERT_EQ(SimCtl("bay1", "plug").exitCode, 0);
    EXPECT_EQ(State("bay1")["version"], "1.12.0_02.16");
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchStop, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(p.param == SIGTERM  ? "Sigterm"
                                                : p.param == SIGINT ? "Sigint"
                                                                    : "Sighup");
                         });

// The station's page address that watch printed ("" until it did).
std::string PageUrl(const std::string& err) {
    const std::string lead = "velkorctl: station page at ";
    const auto at = err.find(lead);
    if (at == std::string::npos)
        return {};
    const auto end = err.find('\n', at);
    return end == std::string::npos ? std::string()
                                    : err.substr(at + lead.size(), end - at - lead.size());
}

// A token is a secret: a recording of the station (sent with problem reports) and what the
// station prints hold a placeholder instead, in both spellings of the option.
class WatchToken : public Watch, public ::testing::WithParamInterface<std::string> {};

TEST_P(WatchToken, StaysOutOfRecordingsAndOutput) {
    const std::string token = "tok-9f2e61c4";
    const std::string folder = root + "/recordings";
    StartWatch("--record '" + folder + "' --serve 127.0.0.1:0 " + GetParam() + token);
    PlugDock("bay1");
    ASSERT_EQ(WaitForResults(1).size(), 1u);
    ASSERT_EQ(StopWatch(), 0) << ReadAll(root + "/watch.err");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        const std::string text = ReadAll(entry.path());
        EXPECT_EQ(text.find(token), std::string::npos) << entry.path();
        const auto command = nlohmann::json::parse(text)["program"]["command"];
        const std::string redacted =
            GetParam().back() == '=' ? "--serve-token=<redacted>" : "<redacted>";
        EXPECT_NE(std::find(command.begin(), command.end(), redacted), command.end()) << command;
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(ReadAll(root + "/watch.err").find(token), std::string::npos);
    EXPECT_EQ(ReadAll(root + "/watch.out").find(token), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Spellings, WatchToken,
                         ::testing::Values("--serve-token ", "--serve-token="),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             return std::string(p.param.back() == '=' ? "Joined" : "Apart");
                         });

// The first line of a token file, without the spaces around it, is the token asked of every
// request.
TEST_F(Watch, TokenFromAFileIsAsked) {
    const std::string file = root + "/station.token";
    { std::ofstream(file) << "  from-file-77 \r\nnot this\n"; }
    StartWatch("--serve 127.0.0.1:0 --serve-token-file '" + file + "'");
    std::string url;
    for (int i = 0; i < 3000 && url.empty(); ++i) {
        url = PageUrl(ReadAll(root + "/watch.err"));
        ::usleep(10'000);
    }
    ASSERT_FALSE(url.empty()) << ReadAll(root + "/watch.err");
    httplib::Client client(url.substr(0, url.size() - 1));  // without the last "/"
    const struct {
        httplib::Headers headers;
        int status;
    } cases[] = {
        {{}, 401},
        {{{"Authorization", "Bearer not this"}}, 401},
        {{{"Authorization", "Bearer from-file-77"}}, 200},
    };
    for (const auto& c : cases) {
        const auto res = client.Get("/api/docks", c.headers);
        ASSERT_TRUE(res) << url;
        EXPECT_EQ(res->status, c.status) << (c.headers.empty() ? "" : c.headers.begin()->second);
    }
    EXPECT_EQ(StopWatch(), 0) << ReadAll(root + "/watch.err");
}

#endif

}  // namespace
