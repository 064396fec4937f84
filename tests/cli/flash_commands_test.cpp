// velkorctl read-flash and verify as processes against velkor-dock-sim in a process of its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "dock_process.hpp"

namespace {

using Result = velkor::testing::ProcessResult;

std::vector<char> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class FlashCommands : public velkor::testing::DockProcessTest {
protected:
    void StartDock(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> all = {"--time", "instant"};
        all.insert(all.end(), extra.begin(), extra.end());
        DockProcessTest::StartDock(all);
    }
    Result Ctl(const std::string& args) {
        return Run(VELKORCTL_PATH, "--simulator=" + dir + " " + args);
    }
    std::vector<char> DockFlash() {
        const std::string file = root + "/dump.bin";
        EXPECT_EQ(
            Run(VELKOR_DOCK_SIM, "ctl --dir " + dir + " --name dock0 dump-flash " + file).exitCode,
            0);
        return Bytes(file);
    }
};

TEST_F(FlashCommands, ReadFlashKeepsTheWholeFlashOrARange) {
    StartDock();
    const std::vector<char> flash = DockFlash();
    ASSERT_EQ(flash.size(), 0x100000u);

    Result r = Ctl("read-flash --out " + root + "/all.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Read 1048576 bytes of flash from 0x000000 into " + root + "/all.bin\n");
    EXPECT_NE(r.err.find("100%"), std::string::npos);  // progress, on stderr
    EXPECT_EQ(Bytes(root + "/all.bin"), flash);

    r = Ctl("read-flash --out " + root + "/part.bin --start 0x1ffe --length 61");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Bytes(root + "/part.bin"),
              std::vector<char>(flash.begin() + 0x1FFE, flash.begin() + 0x1FFE + 61));

    r = Ctl("read-flash --out " + root + "/tail.bin --start 0xFFFF0");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Bytes(root + "/tail.bin").size(), 16u);
}

TEST_F(FlashCommands, ReadFlashRefusesWhatCannotBeDone) {
    StartDock();
    struct Case {
        std::string args;
        int exitCode;
    };
    const Case cases[] = {
        {"read-flash --out " + root + "/x.bin --start 0xFFFF0 --length 17", 2},
        {"read-flash --out " + root + "/x.bin --start 0x100000", 2},
        {"read-flash --out " + root + "/x.bin --length 0", 2},
        {"read-flash", 2},
        {"read-flash --out " + root + "/no/such/folder/x.bin --length 56", 12},
    };
    for (const Case& c : cases) {
        const Result r = Ctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("velkorctl: ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(root + "/x.bin"));
}

TEST_F(FlashCommands, AFlashReadThatFailsLeavesNoFile) {
    StartDock({"--fault", "no-answer:code=0x11"});
    Result r = Ctl("read-flash --out " + root + "/x.bin --length 100");
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_NE(r.err.find("velkorctl: reading the flash failed at 0x000000"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(root + "/x.bin"));
    r = Ctl("verify");
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.out,
              "WARNING: Verify failed: cannot read the flash at 0x00000000 (Region0Pointer)\n");
}

#ifndef _WIN32  // POSIX file kinds and limits
// An earlier copy is the user's backup: a run that cannot read the flash leaves it as it was, a
// link named as the output has its target left alone, and nothing but the program's own new
// file is ever removed.
TEST_F(FlashCommands, ReadFlashNeverDestroysWhatWasThere) {
    namespace fs = std::filesystem;
    const std::string backup = root + "/backup.bin", victim = root + "/victim.bin",
                      link = root + "/link.bin", fifo = root + "/fifo.bin";
    velkor::testing::WriteAll(backup, "earlier copy");
    velkor::testing::WriteAll(victim, "another file of the user");
    fs::create_symlink(victim, link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto hidden = [&] {  // where a new file beside the output would be
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().front() == '.')
                names.push_back(e.path().filename().string());
        return names;
    };
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);

    // No dock at all.
    for (const std::string& out : {backup, link}) {
        const Result r = Ctl("read-flash --out " + out + " --length 64");
        EXPECT_EQ(r.exitCode, 4) << r.err;
    }
    // A FIFO (as a device node would be) is no file to replace, and is left in place.
    Result r = Ctl("read-flash --out " + fifo + " --length 64");
    EXPECT_EQ(r.exitCode, 12) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    // A dock whose flash cannot be read.
    StartDock({"--fault", "no-answer:code=0x11"});
    r = Ctl("read-flash --out " + backup + " --length 64");
    EXPECT_EQ(r.exitCode, 10) << r.err;
    StopDock();

    EXPECT_EQ(velkor::testing::ReadAll(backup), "earlier copy");
    EXPECT_EQ(velkor::testing::ReadAll(victim), "another file of the user");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(hidden(), std::vector<std::string>{});  // no file of the program's left behind

    // A read that works replaces the file whole; through the link's name, the link is replaced
    // and its target untouched.
    StartDock();
    ASSERT_EQ(Ctl("read-flash --out " + backup + " --length 64").exitCode, 0);
    EXPECT_EQ(Bytes(backup).size(), 64u);
    ASSERT_EQ(Ctl("read-flash --out " + link + " --length 64").exitCode, 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Bytes(link).size(), 64u);
    EXPECT_EQ(velkor::testing::ReadAll(victim), "another file of the user");
}

// What read-flash refuses to replace is told before the dock is even looked for: the flash is
// never read for a copy that could not be kept, and nothing is left beside the name.
TEST_F(FlashCommands, ReadFlashRefusesAPlantedOutputBeforeReading) {
    namespace fs = std::filesystem;
    StartDock();
    auto exchanges = [&] {
        const Result s = SimCtl("dock0", "state");
        return s.exitCode == 0 ? nlohmann::json::parse(s.out)["exchanges"] : nlohmann::json();
    };
    const nlohmann::json before = exchanges();
    ASSERT_TRUE(before.is_number());
    const std::string folder = root + "/folder.bin", fifo = root + "/fifo.bin";
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& out : {folder, fifo, folder + "/"}) {
        const Result r = Ctl("read-flash --out " + out);
        EXPECT_EQ(r.exitCode, 12) << out << "\n" << r.err;
        EXPECT_EQ(r.err, "velkorctl: cannot write " + out + ": not a regular file\n");
    }
    EXPECT_EQ(exchanges(), before);
    EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
    EXPECT_TRUE(fs::is_fifo(fifo));

    // Another user's file in a sticky folder (as /tmp is): only its owner may replace it. Root
    // may replace anything, so as root the command runs as another user.
    if (::geteuid() != 0)
        return;  // another user's file needs root to be made
    fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
    const std::string shared = root + "/shared", theirs = shared + "/theirs.bin";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    velkor::testing::WriteAll(theirs, "their file");
    const std::string mine = root + "/mine";  // the other user's simulator folder, empty
    fs::create_directory(mine);
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    const Result r =
        Run("/usr/bin/setpriv", "--reuid=65534 --regid=65534 --clear-groups " +
                                    velkor::testing::ShellWord(VELKORCTL_PATH) +
                                    " --simulator=" + mine + " read-flash --out " + theirs);
    EXPECT_EQ(r.exitCode, 12) << r.err;
    EXPECT_EQ(r.err, "velkorctl: cannot write " + theirs +
                         ": it belongs to another user in a folder where only its owner may "
                         "replace it\n");
    EXPECT_EQ(velkor::testing::ReadAll(theirs), "their file");
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
}

#endif

TEST_F(FlashCommands, VerifyAcceptsADockThatHoldsTheImage) {
    StartDock({"--firmware-version", "1.12.0_02.16"});
    Result r = Ctl("verify");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Verify OK: 125496 bytes match the image.\n");
    r = Ctl("verify --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["result"], "match");
    EXPECT_EQ(j["bytes_compared"], 16 + 2 * 0xF514);
}

TEST_F(FlashCommands, VerifyNamesTheFirstDifferingAddress) {
    // A dock whose region 0 has one byte changed.
    StartDock({"--firmware-version", "1.12.0_02.16"});
    const std::string image = root + "/good.bin";
    ASSERT_EQ(Ctl("read-flash --out " + image).exitCode, 0);
    std::vector<char> bad = Bytes(image);
    bad[0x2345] = static_cast<char>(bad[0x2345] ^ 0x01);
    const std::string badFile = root + "/bad.bin";
    std::ofstream(badFile, std::ios::binary)
        .write(bad.data(), static_cast<std::streamsize>(bad.size()));
    StopDock();
    StartDock({"--image", badFile});

    Result r = Ctl("verify --image " + image);
    EXPECT_EQ(r.exitCode, 11) << r.err;
    char expected[96];
    std::snprintf(expected, sizeof expected,
                  "WARNING: Verify failed at 0x00002345 (region 0): flash 0x%02X, image 0x%02X\n",
                  static_cast<unsigned char>(bad[0x2345]),
                  static_cast<unsigned char>(bad[0x2345] ^ 0x01));
    EXPECT_EQ(r.out, expected);
    r = Ctl("verify --json");
    EXPECT_EQ(r.exitCode, 11);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["result"], "differs");
    EXPECT_EQ(j["address"], 0x2345);
    EXPECT_EQ(j["span"], "region 0");
}

TEST_F(FlashCommands, VerifyWithoutADockOrWithABadImage) {
    std::filesystem::create_directories(dir);
#ifndef _WIN32
    ::chmod(dir.c_str(), 0700);
#endif
    Result r = Ctl("verify");
    EXPECT_EQ(r.exitCode, 4) << r.err;
    r = Ctl("verify --image " + root + "/missing.bin");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    std::ofstream(root + "/short.bin", std::ios::binary) << std::string(100, '\xFF');
    r = Ctl("verify --image " + root + "/short.bin");
    EXPECT_EQ(r.exitCode, 1) << r.err;
}

}  // namespace
