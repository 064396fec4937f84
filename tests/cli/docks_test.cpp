// Several docks on one machine: naming one with --dock, listing them, and handling them all at
// once, with velkorctl and a hub of virtual docks (velkor-dock-sim --count) as processes of
// their own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dock_process.hpp"

namespace {

using Result = velkor::testing::ProcessResult;
using velkor::testing::ReadAll;

class Docks : public velkor::testing::DockProcessTest {
protected:
    void SetUp() override {
        DockProcessTest::SetUp();
        run = root + "/run";
        std::filesystem::create_directories(run + "/Logs");
        std::filesystem::copy_file(VELKOR_SAMPLE_CONFIG, run + "/config.ini");
    }
    // A hub of count instant docks dock0.., all with the firmware an update replaces.
    void StartHub(int count, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--time", "instant", "--reset-delay-ms", "0",
                                         "--count", std::to_string(count)};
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
        return dir + "/vid_" + MatchIds() + "#" + name + ".sock";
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

    std::string run;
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
        EXPECT_EQ(d["port_path"], nullptr);  // a virtual dock sits on no USB port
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
    EXPECT_EQ(lines[0].rfind("NAME   KIND     VID:PID    SERIAL   PORT  VERSION       POWER  PATH", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[2].rfind("dock1  virtual  ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("  SN-0042  -     1.11.9_00.01  100W   " + SocketOf("dock1")), std::string::npos)
        << lines[2];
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
        for (const std::string& args : {"--dock '" + c.id + "' info --json",
                                        "info --json --dock '" + c.id + "'"}) {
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
        EXPECT_EQ(r.exitCode, 14) << command << r.err;
        EXPECT_NE(r.err.find("velkorctl: '0001' names 2 docks (" + SocketOf("dock0") + ", " +
                             SocketOf("dock1") + ")"),
                  std::string::npos)
            << r.err;
        r = Ctl("--dock dock7 " + command);
        EXPECT_EQ(r.exitCode, 13) << command << r.err;
        EXPECT_NE(r.err.find("velkorctl: no dock named 'dock7' is present"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_EQ(State("dock0")["exchanges"], 0);
    EXPECT_EQ(State("dock1")["exchanges"], 0);
    EXPECT_FALSE(std::filesystem::exists(run + "/x.bin"));

    const Result help = Ctl("--help");
    EXPECT_NE(help.out.find("13 --dock ID names no dock that is present"), std::string::npos);
    EXPECT_NE(help.out.find("14 --dock ID names more than one dock"), std::string::npos);
}

TEST_F(Docks, VerifyAllReadsEveryDockAndFailsWhenOneDiffers) {
    // dock1 holds the embedded image, the others an older firmware.
    StartHub(3, {"--firmware-version-for", "dock1:1.12.0_02.16"});
    Result r = Ctl("verify --all");
    EXPECT_EQ(r.exitCode, 15) << r.err;
    std::set<std::string> lines(r.Lines().begin(), r.Lines().end());
    const std::string differs = "WARNING: Verify failed at 0x00012010 (region 1): flash 0x1E, image 0x42";
    EXPECT_EQ(lines, (std::set<std::string>{"dock0: " + differs, "dock2: " + differs,
                                            "dock1: Verify OK: 125496 bytes match the image.",
                                            "Verified 3 docks: 1 match, 2 failed (dock0, dock2)"}))
        << r.out;
    EXPECT_EQ(r.Lines().back(), "Verified 3 docks: 1 match, 2 failed (dock0, dock2)");

    r = Ctl("verify --all --json");
    EXPECT_EQ(r.exitCode, 15);
    std::set<std::string> results;
    for (const std::string& line : r.Lines()) {
        const auto j = nlohmann::json::parse(line);
        results.insert(j["dock"].get<std::string>() + " " + j["result"].get<std::string>() + " " +
                       std::to_string(j["exit_code"].get<int>()));
    }
    EXPECT_EQ(results, (std::set<std::string>{"dock0 differs 11", "dock1 match 0", "dock2 differs 11"}));

    // All of them matching is success.
    ASSERT_EQ(Ctl("update --dock dock0").exitCode, 0);
    ASSERT_EQ(Ctl("update --dock dock2").exitCode, 0);
    r = Ctl("verify --all");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines().back(), "Verified 3 docks: 3 match, 0 failed");

    EXPECT_EQ(Ctl("verify --all --dock dock0").exitCode, 2);
}

}  // namespace
