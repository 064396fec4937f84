// velkorctl list and info run as processes against velkor-dock-sim in a process of its own,
// as a person or a script would run them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dock_process.hpp"

namespace {

using Result = velkor::testing::ProcessResult;

// Adds to DockProcessTest a way to run velkorctl. A test starts a dock in `dir`, runs a command to
// its end and checks its exit code and output; nothing passes `dir` on by itself, so a command
// that is to find the dock must be given --simulator.
class DockCommands : public velkor::testing::DockProcessTest {
protected:
    // This name hides the base's StartDock, so the call must be qualified: without that it would
    // call itself without end.
    void StartDock(const std::vector<std::string>& extra = {}) {
        DockProcessTest::StartDock(extra);
    }
    Result Ctl(const std::string& args) { return Run(VELKORCTL_PATH, args); }
};

TEST_F(DockCommands, InfoJsonThroughTheSocket) {
    StartDock();
    const Result r = Ctl("--simulator=" + dir + " info --json");
    // The run must have succeeded before its output is parsed, as parse throws on text that is not
    // JSON.
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["version"]["text"], "1.11.9_00.01");
    EXPECT_EQ(j["version"]["BaseMajor"], 1);
    // The text shows the hexadecimal digits: 0x11 is the number 17 in the JSON but "11" in
    // "1.11.9".
    EXPECT_EQ(j["version"]["BaseMinor"], 0x11);
    EXPECT_EQ(j["version"]["BaseSub"], 9);
    EXPECT_EQ(j["version"]["ExtendedMinor"], 1);
    EXPECT_EQ(j["max_power_w"], 100);
    // `j` is const, where an index past the end is undefined, so the size is asserted before [1]
    // is read. 20000 mV at 5000 mA is the 100 W expected above.
    ASSERT_EQ(j["pdos"].size(), 2u);
    EXPECT_EQ(j["pdos"][1]["millivolts"], 20000);
    EXPECT_EQ(j["pdos"][1]["milliamps"], 5000);
    EXPECT_EQ(j["virtual"], true);
#ifdef _WIN32
    EXPECT_NE(j["path"].get<std::string>().find("#dock0.pipe"), std::string::npos);
#else
    EXPECT_NE(j["path"].get<std::string>().find("#dock0.sock"), std::string::npos);
#endif
    EXPECT_EQ(j["device_flash_map"]["Region0Start"], 0x2000);
    EXPECT_EQ(j["device_flash_map"]["Region1Start"], 0x12000);
    // Region 0 ends at 0x2000 + 0xF514 = 0x11514, below the start of region 1 at 0x12000.
    EXPECT_EQ(j["device_flash_map"]["Region0Length"], 0xF514);
    EXPECT_TRUE(j["warnings"].empty());
}

TEST_F(DockCommands, InfoTextAndListWithTheOptionAfterTheCommand) {
    // The second offer sets the maximum: 20 V at 3.25 A is 65 W, against 15 W for 5 V at 3 A.
    StartDock({"--pdo", "5000:3000", "--pdo", "20000:3250", "--firmware-version", "1.12.0_02.16"});
    Result r = Ctl("info --simulator=" + dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Firmware version  1.12.0_02.16\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Maximum power     65W\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("20.00 V  3.25 A  65 W"), std::string::npos) << r.out;

    r = Ctl("--simulator=" + dir + " list --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["docks"].size(), 1u);
    EXPECT_EQ(j["docks"][0]["virtual"], true);
    // The expected id is cut from match_text in the same output, four characters from the fifth
    // on, so the two fields must agree whatever the id is.
    EXPECT_EQ(j["docks"][0]["vendor_id"], j["match_text"].get<std::string>().substr(4, 4));
}

TEST_F(DockCommands, QueriesThatFailGiveTheWindowsWarningsWordForWord) {
    StartDock({"--fault", "wrong-echo:code=0x14"});
    const Result r = Ctl("--simulator=" + dir + " info --json");
    EXPECT_EQ(r.exitCode, 6) << r.err;
    // Exit code 6 still comes with a whole JSON document: what could not be read is null, and the
    // reasons are in warnings.
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["version"], nullptr);
    EXPECT_EQ(j["max_power_w"], nullptr);
    // Arrays compare in order, so the power warning must come before the firmware one.
    EXPECT_EQ(j["warnings"],
              nlohmann::json({"WARNING: Failed to get the input maximum power of the device!",
                              "WARNING: Failed to get current firmware version!"}));
}

TEST_F(DockCommands, NoDockIsExitCodeFour) {
    std::filesystem::create_directory(dir);
    // No dock is started, so the test makes the folder itself. permissions replaces the mode,
    // which leaves the owner alone with access whatever the umask was.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    for (const char* command : {"info", "list"}) {
        const Result r = Ctl(std::string("--simulator=") + dir + " " + command);
        EXPECT_EQ(r.exitCode, 4) << command;
        EXPECT_NE(r.err.find("velkorctl: no dock found"), std::string::npos) << r.err;
    }
}

TEST_F(DockCommands, HelpDocumentsTheExitCodes) {
    const Result r = Ctl("--help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* line : {"4  no dock found", "5  a dock is present but could not be opened",
                             "6  the dock did not answer every query", "--simulator"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

using CodeTable = std::vector<std::pair<int, std::string>>;

// The rows of the guide's "| Code | Meaning |" table.
CodeTable GuideTable(const std::string& guide) {
    CodeTable rows;
    std::istringstream in(guide);
    std::string line;
    // Without the heading this reads to the end, the reads below fail too, and the table comes
    // back empty.
    while (std::getline(in, line) && line != "| Code | Meaning |") {
    }
    std::getline(in, line);  // | --- | --- |
    while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
        // For "| 4 | no dock found |" the search from 2 gives bar = 3: the code is the one
        // character at 2, the meaning the 21 - 3 - 5 = 13 characters from 6.
        const std::size_t bar = line.find(" | ", 2);
        // The size check keeps the unsigned length below from wrapping round: " | " takes three
        // characters and the closing " |" two.
        if (bar == std::string::npos || line.size() < bar + 5 ||
            line.substr(line.size() - 2) != " |")
            break;
        rows.emplace_back(std::stoi(line.substr(2, bar - 2)),
                          line.substr(bar + 3, line.size() - bar - 5));
    }
    return rows;
}

// The rows after "Exit codes:" in --help: "  NN meaning", wrapped lines indented by five.
CodeTable HelpTable(const std::string& help) {
    CodeTable rows;
    // If the heading is missing, find gives npos; min turns that into the size, so substr gives an
    // empty string instead of throwing.
    std::istringstream in(help.substr(std::min(help.find("Exit codes:\n"), help.size())));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        // "  4  no dock found" and "  12 read-flash: ..." both have their meaning at column 5. A
        // wrapped line is joined to the row before it with one space, and the first line of
        // neither shape ends the table.
        if (line.rfind("     ", 0) == 0 && !rows.empty())
            rows.back().second += " " + line.substr(5);
        else if (line.size() > 5 && line.rfind("  ", 0) == 0 && std::isdigit(line[2]))
            rows.emplace_back(std::stoi(line.substr(2, 3)), line.substr(5));
        else
            break;
    }
    return rows;
}

// The guide's table of exit codes is the one --help prints: neither can change alone.
TEST_F(DockCommands, TheGuideListsTheExitCodesOfHelp) {
    const Result r = Ctl("--help");
    ASSERT_EQ(r.exitCode, 0);
    const CodeTable help = HelpTable(r.out);
    const CodeTable guide = GuideTable(velkor::testing::ReadAll(VELKOR_USER_GUIDE));
    // Codes, wording and order must all match. Two empty tables would be equal as well, which the
    // size check below rules out; it also makes front() valid.
    EXPECT_EQ(guide, help);
    // What the commands return, as the guide describes it.
    ASSERT_GE(help.size(), 20u) << r.out;
    EXPECT_EQ(help.front().first, 0);
    for (const auto& [code, text] :
         {std::pair<int, std::string>{15, "--dock ID names more than one dock"},
          {16, "--all, watch: at least one dock did not end well"},
          {12, "read-flash: the output file cannot be written"},
          {19, "stopped by a signal"}}) {
        bool found = false;
        for (const auto& row : help)
            found = found || (row.first == code && row.second.rfind(text, 0) == 0);
        // Only the start of a meaning is compared, so a row may say more after these words.
        EXPECT_TRUE(found) << code << " " << text;
    }
}

// Each system's help speaks of what that system uses: Unix sockets in a folder of mode 0700, or
// named pipes listed in a folder whose owner and access list are checked.
TEST_F(DockCommands, TheSimulatorsHelpNamesWhatThisSystemUses) {
    const Result r = Run(VELKOR_DOCK_SIM, "--help");
    ASSERT_EQ(r.exitCode, 0) << r.err;
#ifdef _WIN32
    // import reads captures with libpcap, which the Windows build has not.
    const std::vector<std::string> said = {"named pipes", "#NAME.pipe", "access list"};
    const std::vector<std::string> unsaid = {"Unix", "socket", "0700", "import"};
#else
    const std::vector<std::string> said = {"Unix sockets", "#NAME.sock", "mode 0700", "  import "};
    // These are found inside longer words too: "pipe" also rules out "pipes".
    const std::vector<std::string> unsaid = {"pipe", "access list"};
#endif
    for (const std::string& text : said)
        EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    for (const std::string& text : unsaid)
        EXPECT_EQ(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
}

// --dock takes what this system tells of a dock: Windows tells no USB port.
TEST_F(DockCommands, TheHelpOffersTheDockIdsThisSystemHas) {
    // The option's line in the help, and list's description, which names what --dock takes.
    for (const auto& [args, start] : {std::pair<const char*, const char*>{"--help", "  --dock ID"},
                                      {"list --help", "List the docks present"}}) {
        const Result r = Ctl(args);
        ASSERT_EQ(r.exitCode, 0) << args << ": " << r.err;
        const std::size_t at = r.out.find(start);
        ASSERT_NE(at, std::string::npos) << args << "\n" << r.out;
        // The line ends before its newline. If there is none, the count is larger than what is
        // left and substr stops at the end of the text.
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find("USB serial number"), std::string::npos) << line;
#ifdef _WIN32
        // A plain substring search, so even a word such as "support" in this line would fail the
        // test.
        EXPECT_EQ(line.find("port"), std::string::npos) << line;
#else
        EXPECT_NE(line.find("USB port path"), std::string::npos) << line;
#endif
    }
}

}  // namespace
