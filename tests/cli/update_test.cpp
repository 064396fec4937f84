// velkorctl update run as a process against velkor-dock-sim in a process of its own, from a run
// folder that holds config.ini and Logs/, as a technician or a script would run it.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dock_process.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/image/version_text.hpp"

namespace {

using Result = velkor::testing::ProcessResult;
using velkor::testing::Logged;
using velkor::testing::ReadAll;
using velkor::testing::WriteAll;

class UpdateCommand : public velkor::testing::DockProcessTest {
protected:
    void SetUp() override {
        DockProcessTest::SetUp();
        MakeRunFolder();
    }

    void StartDock(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> all = {"--time", "instant", "--firmware-version", "1.11.9_00.01"};
        all.insert(all.end(), extra.begin(), extra.end());
        DockProcessTest::StartDock(all);
    }
    Result Shell(const std::string& program, const std::string& args) {
        return Run(program, args, run);
    }
    Result Update(const std::string& args = "") {
        return Shell(VELKORCTL_PATH, "--simulator=" + dir + " update " + args);
    }
    nlohmann::json State() {
        const Result r = Shell(VELKOR_DOCK_SIM, "ctl --dir " + velkor::testing::ShellWord(dir) +
                                                    " --name dock0 state");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    std::string Log() {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(run + "/Logs"))
            all += ReadAll(e.path());
        return all;
    }
    // Sample images with a short body, so that an update takes a few hundred requests: the
    // new one as run/short.bin, the old one, for the dock, as root/old.bin.
    void WriteShortImages() {
        const auto image = velkor::MakeSampleImage(*velkor::ParseVersionText("1.12.0_02.16"),
                                                   velkor::kShortSampleBodyLength);
        WriteAll(run + "/short.bin", std::string(image.begin(), image.end()));
        const auto old = velkor::MakeSampleImage(*velkor::ParseVersionText("1.11.9_00.01"),
                                                 velkor::kShortSampleBodyLength);
        WriteAll(root + "/old.bin", std::string(old.begin(), old.end()));
    }
    void SetConfig(const std::string& from, const std::string& to) {
        std::string text = ReadAll(run + "/config.ini");
        text.replace(text.find(from), from.size(), to);
        WriteAll(run + "/config.ini", text);
    }
};

TEST_F(UpdateCommand, UpdatesASimulatedDockEndToEnd) {
    StartDock();
    Result r = Update();
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{"Updating...", "Updating region1...", "Updating region0...",
                                        "Updated.", "Start reset...", "Update Completed!"}));
    const auto state = State();
    EXPECT_EQ(state["version"], "1.12.0_02.16");
    EXPECT_EQ(state["booted_region"], 0);
    const std::string log = Log();
    EXPECT_NE(log.find(Logged("] 程式啟動" + std::string(64, '-') + "\r\n")), std::string::npos)
        << log;
    EXPECT_NE(log.find(Logged("WndProc] 更新完成\r\n")), std::string::npos) << log;

    // The dock came back with the configured version: nothing to do, and that is success.
    r = Update("--json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["result"], "not-needed");
    EXPECT_EQ(j["current_version"], "1.12.0_02.16");
    EXPECT_EQ(j["lines"], nlohmann::json({"No firmware update is needed and no action is "
                                          "performed due to firmware version is the same."}));
}

TEST_F(UpdateCommand, EveryAutomaticResetReachesTheDock) {
    // velkorctl writes the reset on the handle it never reads and closes it at once; the dock
    // must still get it, every time, and come back on the bus. The short sample keeps each
    // update to a few hundred requests: the reset at its end is what is tried, many times.
    WriteShortImages();
    DockProcessTest::StartDock(
        {"--time", "instant", "--image", root + "/old.bin", "--reset-delay-ms", "20"});
    const std::string ctl = "ctl --dir " + velkor::testing::ShellWord(dir) + " --name dock0 ";
#ifdef _WIN32
    const int updates = 5;  // each program start under Wine takes a second or two
#else
    const int updates = 20;
#endif
    for (int n = 1; n <= updates; ++n) {
        SCOPED_TRACE("update " + std::to_string(n));
        const Result r = Update("--image short.bin --force --reset");
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const auto exchanges = Shell(VELKOR_DOCK_SIM, ctl + "exchanges").Lines();
        ASSERT_FALSE(exchanges.empty());
        ASSERT_EQ(exchanges.back().substr(0, 19), "> 03 16 80 40 00 00") << exchanges.back();
        bool back = false;
        for (int i = 0; i < 500 && !back; ++i) {
            const auto state = State();
            back = state["plugged"] == true && state["departures"] == n;
            if (!back)
                ::usleep(10'000);
        }
        ASSERT_TRUE(back) << State().dump();
    }
}

TEST_F(UpdateCommand, FastWriteLeavesTheSameFlashWithFewerPagePrograms) {
    // Two docks with the same firmware, each in a simulator of its own: one updated with fast
    // write, one as described.
    struct Outcome {
        std::string sha;
        std::size_t pagePrograms = 0;
    };
    auto updateOne = [&](const std::string& folder, const std::string& args) {
        dir = root + "/" + folder;
        StartDock();
        const Result r = Update(args);
        EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
        Outcome o;
        o.sha = State()["flash_sha256"];
        const Result log = Shell(VELKOR_DOCK_SIM, "ctl --dir " + velkor::testing::ShellWord(dir) +
                                                      " --name dock0 exchanges");
        std::istringstream lines(log.out);
        for (std::string line; std::getline(lines, line);)
            o.pagePrograms += line.rfind("> 03 12 ", 0) == 0 && line.substr(14, 2) == "02";
        StopDock();
        return o;
    };
    const Outcome fast = updateOne("fast", "--fast --no-reset");
    const Outcome described = updateOne("described", "--no-reset");
    EXPECT_EQ(fast.sha, described.sha);
    ASSERT_GT(described.pagePrograms, 0u);
    EXPECT_LE(fast.pagePrograms * 100, described.pagePrograms * 65)
        << fast.pagePrograms << " page programs against " << described.pagePrograms;
}

TEST_F(UpdateCommand, APipelinedUpdateThatFailsOnADockIsRememberedWithHowToSwitchItOff) {
    const std::string hint =
        "This update ran with two requests in flight (--pipeline, or Pipeline=1 under [VALUE] in "
        "config.ini). Run it again without: velkorctl update --no-pipeline, or set Pipeline=0.";
    const std::string before =
        "An update of this dock with two requests in flight failed before; should this one fail "
        "too, switch them off: velkorctl update --no-pipeline, or Pipeline=0 under [VALUE] in "
        "config.ini.";
    auto expectSafeFailure = [&](const Result& r) {
        EXPECT_EQ(r.exitCode, 7) << r.err << r.out;
        for (const std::string& line : r.Lines())
            EXPECT_EQ(line.find("Completed"), std::string::npos) << line;
        ASSERT_GE(r.Lines().size(), 2u) << r.out;
        EXPECT_EQ(r.Lines().end()[-2], "Update Failed!");
        EXPECT_EQ(r.Lines().back(), hint);
        // The old firmware still starts, on a powered controller.
        const auto state = State();
        EXPECT_EQ(state["version"], "1.11.9_00.01");
        EXPECT_EQ(state["booted_region"], 0);
        EXPECT_EQ(state["power_on"], true);
    };

    // Short images keep each update to a few hundred requests: in real time, since only there
    // does a second request reach the bridge before the first one's answer has left.
    WriteShortImages();
    auto plug = [&](std::vector<std::string> faults) {
        std::vector<std::string> args = {"--image", root + "/old.bin"};
        args.insert(args.end(), faults.begin(), faults.end());
        DockProcessTest::StartDock(args);
    };
    auto update = [&](const std::string& args) {
        return Update("--image short.bin --force --fast --no-reset " + args);
    };

    // A bridge that takes the second request into the buffer it still answers from. Its SPI
    // writes answer late, so that the second request is there before the first one's answer
    // has left on any host, however slowly it sends (under Wine a write takes about a frame).
    plug({"--fault", "buffer-overwritten", "--fault", "slow:ms=20,code=0x12"});
    Result r = update("--pipeline");
    expectSafeFailure(r);
    EXPECT_EQ(r.Lines().front(), "Updating...");

    // The dock is remembered: said before the next pipelined update starts, also by --all.
    r = update("--pipeline");
    expectSafeFailure(r);
    EXPECT_EQ(r.Lines().front(), before);
    r = update("--all --pipeline --json");
    EXPECT_EQ(r.exitCode, 16) << r.err << r.out;
    const auto all = nlohmann::json::parse(r.Lines().front());
    ASSERT_GE(all["lines"].size(), 3u) << r.out;
    EXPECT_EQ(all["lines"].front(), before);
    EXPECT_EQ(all["lines"].back(), hint);

    // Lock-step then succeeds.
    r = update("--no-pipeline");
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.Lines().back(), "Update Completed!");

    // The standard bridge, same dock, old firmware again: the pipelined update completes with
    // the flash equal to the image, and that clears the mark.
    StopDock();
    plug({});
    r = update("--pipeline --verify");
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.Lines().front(), before);
    const std::vector<std::string> lines = r.Lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("Verify OK: ", 0) == 0; }),
              lines.end())
        << r.out;
    EXPECT_EQ(lines.back(), "Update Completed!");
    EXPECT_EQ(State()["version"], "1.12.0_02.16");
    r = update("--pipeline");
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.Lines().front(), "Updating...");
}

TEST_F(UpdateCommand, FailureIsReportedWithTheWindowsLines) {
    StartDock({"--fault", "wrong-hwid"});
    const Result r = Update("--json");
    EXPECT_EQ(r.exitCode, 7) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["result"], "failed");
    EXPECT_EQ(j["lines"],
              nlohmann::json({"Updating...", "WARNING: The TI CHIP Hardware ID is not correct!",
                              "Update Failed!"}));
    EXPECT_NE(Log().find(Logged("WndProc] 更新失敗\r\n")), std::string::npos);
    EXPECT_EQ(State()["version"], "1.11.9_00.01");
}

TEST_F(UpdateCommand, PowerMismatchStopsUnlessForced) {
    StartDock();
    SetConfig("MaximumPower=100", "MaximumPower=65");
    Result r = Update("--no-reset");
    EXPECT_EQ(r.exitCode, 8) << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{
                             "WARNING: The maximum power of the device does not match the "
                             "firmware file!"}));
    r = Update("--force --no-reset");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Without the reset the window's second completion text, then the result.
    const auto lines = r.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "Please turn off the power and remove the device, then turn on the power and plug "
              "in the device to reset the device.");
    EXPECT_EQ(lines.back(), "Update Completed!");
    // The controller's power went off and on again, so it already boots the new firmware.
    EXPECT_EQ(State()["version"], "1.12.0_02.16");
}

TEST_F(UpdateCommand, RefusesBeforeTouchingTheDock) {
    StartDock();
    auto image = velkor::MakeSampleImage({1, 0x12, 0, 2, 0x16});
    image.resize(0x10000);
    WriteAll(run + "/short.bin", std::string(image.begin(), image.end()));
    Result r = Update("--image short.bin");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("velkorctl: image refused:"), std::string::npos) << r.err;
    r = Update("--image missing.bin");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(State()["exchanges"], 0);

    std::filesystem::remove(run + "/config.ini");
    r = Update();
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_NE(r.err.find("Can't find config.ini file!"), std::string::npos) << r.err;
}

// A FIFO in the place of the settings or the image returns at once with the reason; an image
// larger than the flash is refused unread. The dock is never touched.
TEST_F(UpdateCommand, RefusesAFifoOrAHugeFileAtOnce) {
    StartDock();
    WriteAll(run + "/big.bin", std::string(0x100001, '\xFF'));
    Result r;
#ifndef _WIN32
    velkor::testing::FifoGuard config(run + "/fifo.ini"), image(run + "/fifo.bin");
    r = Update("--config fifo.ini");
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_NE(r.err.find("Failed to open the config.ini file! fifo.ini is not a regular file."),
              std::string::npos)
        << r.err;
    r = Update("--image fifo.bin");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("fifo.bin is not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(config.Release()) << "update waited on the FIFO given as --config";
    EXPECT_FALSE(image.Release()) << "update waited on the FIFO given as --image";
#endif
    r = Update("--image big.bin");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("big.bin is larger than 1048576 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(State()["exchanges"], 0);
}

TEST_F(UpdateCommand, OptionalImageAndNoDock) {
    std::filesystem::create_directory(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    Result r = Update();
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("no dock found"), std::string::npos);

    StartDock({"--board", "32"});  // another board: only an optional image may go on it
    r = Update();
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_NE(r.out.find("WARNING: MODE PIN is not correct! Birch\n"), std::string::npos) << r.out;
    const auto image = velkor::MakeSampleImage({1, 0x12, 0, 2, 0x16});
    WriteAll(run + "/new.bin", std::string(image.begin(), image.end()));
    r = Update("--image new.bin");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(State()["version"], "1.12.0_02.16");
}

TEST_F(UpdateCommand, VerifyReadsWhatWasWrittenBack) {
    StartDock();
    Result r = Update("--verify --no-reset");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    auto lines = r.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Verify OK: 125496 bytes match the image.");
    EXPECT_EQ(lines.back(), "Update Completed!");

    // After a reset the dock is read again once it is back.
    r = Update("--verify --force --reset --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["result"], "completed");
    EXPECT_EQ(j["verify"]["result"], "match");
    EXPECT_EQ(j["verify"]["bytes_compared"], 125496);
    EXPECT_EQ(j["lines"][j["lines"].size() - 2], "Verify OK: 125496 bytes match the image.");
}

TEST_F(UpdateCommand, AnUpdateTheFlashDidNotTakeFailsBeforeTheOldFirmwareIsTouched) {
    // A worn cell in region 1: the part programs without complaint and the bit stays set. The
    // update reads region 1 back before anything touches region 0, with or without --verify.
    constexpr std::uint32_t kWorn = 0x12345;
    const auto image = velkor::MakeSampleImage({1, 0x12, 0, 2, 0x16});
    ASSERT_EQ(image[kWorn] & 0x80, 0);
    StartDock({"--fault", "stuck-bit:address=0x12345,bit=7"});

    const Result r = Update("--verify");
    EXPECT_EQ(r.exitCode, 7) << r.err;
    char expected[80];
    std::snprintf(expected, sizeof expected,
                  "WARNING: Verify failed at 0x00012345 (region 1): flash 0x%02X, image 0x%02X",
                  image[kWorn] | 0x80, image[kWorn]);
    const auto lines = r.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], expected) << r.out;
    EXPECT_EQ(lines.back(), "Update Failed!");
    EXPECT_NE(Log().find(std::string("ReadBack] ") + expected + "\r\n"), std::string::npos);
    // Region 0 still holds the old firmware, which the controller boots again.
    const auto state = State();
    EXPECT_EQ(state["version"], "1.11.9_00.01");
    EXPECT_EQ(state["booted_region"], 0);
}

TEST_F(UpdateCommand, RepairBringsBackADockThatBootsNothing) {
    // An erased flash: the controller boots nothing, so it cannot say who it is.
    const std::string erased = root + "/erased.bin";
    WriteAll(erased, std::string(0x100000, '\xFF'));
    DockProcessTest::StartDock({"--time", "instant", "--image", erased});
    EXPECT_TRUE(State()["booted_region"].is_null());
    // An update cannot write it, forced or not: the line names the command that can.
    Result r = Update("--force");
    EXPECT_EQ(r.exitCode, 20) << r.err;
    ASSERT_FALSE(r.Lines().empty()) << r.out;
    EXPECT_EQ(r.Lines().back(),
              "WARNING: The device's controller starts no firmware! Repair it with: velkorctl "
              "repair");
    EXPECT_TRUE(State()["booted_region"].is_null());  // nothing was written

    r = Shell(VELKORCTL_PATH, "--simulator=" + dir + " repair");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{"Updating...", "Updating region1...", "Updating region0...",
                                        "Updated.", "Start reset...", "Repair Completed!"}));
    const auto state = State();
    EXPECT_EQ(state["booted_region"], 0);
    EXPECT_EQ(state["version"], "1.12.0_02.16");

    // Now that it boots, a repair is refused and points to update.
    r = Shell(VELKORCTL_PATH, "--simulator=" + dir + " repair");
    EXPECT_EQ(r.exitCode, 13);
    EXPECT_NE(r.err.find("use `velkorctl update`"), std::string::npos) << r.err;

    // Forced, with fast write: the same flash as the described chunking left.
    r = Shell(VELKORCTL_PATH, "--simulator=" + dir + " repair --force --fast");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(State()["flash_sha256"], state["flash_sha256"]);
}

// The dock that an update cut off in region 0 leaves: the new version runs from region 1, and
// region 0's header stands over a damaged body. Equal versions are not "no update needed":
// info shows the damage, update names it and mends it, and verify then agrees.
TEST_F(UpdateCommand, ADamagedRegionBehindEqualVersionsIsNamedAndMended) {
    std::vector<std::uint8_t> flash = velkor::MakeSampleImage({1, 0x12, 0, 2, 0x16});
    std::fill(flash.begin() + 0x6000, flash.begin() + 0x6100, 0x00);
    const std::string file = root + "/damaged.bin";
    WriteAll(file, std::string(flash.begin(), flash.end()));
    DockProcessTest::StartDock({"--time", "instant", "--image", file});
    EXPECT_EQ(State()["booted_region"], 1);

    Result r = Shell(VELKORCTL_PATH, "--simulator=" + dir + " info --json");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    auto info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["regions"][0]["state"], "damaged");
    EXPECT_EQ(info["regions"][1]["state"], "starts");

    r = Update();
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{
                  "WARNING: The device runs its backup firmware, its main firmware region is "
                  "damaged! Press Update to mend it.",
                  "Updating...", "Updating region0...", "Updating region1...", "Updated.",
                  "Start reset...", "Update Completed!"}));
    EXPECT_EQ(State()["booted_region"], 0);
    r = Shell(VELKORCTL_PATH, "--simulator=" + dir + " verify");
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    r = Shell(VELKORCTL_PATH, "--simulator=" + dir + " info --json");
    info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["regions"][0]["state"], "starts");
    EXPECT_EQ(info["regions"][1]["state"], "starts");
    // Now it is current.
    r = Update();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"No firmware update is needed and no action "
                                                   "is performed due to firmware version is "
                                                   "the same."}));
}

}  // namespace
