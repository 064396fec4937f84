/*
 * Tests the settings from the bottom up: parsing and editing of INI text held in strings, then
 * whole records loaded from and saved to config.ini, then the file-system rules around that file.
 * Most file tests write a config.ini into a temporary working directory, call LoadSettings or one
 * of the Save functions on an IniFile, and compare status, values and the file's exact bytes. The
 * POSIX part covers what a save may replace, when it may write in place and what it must refuse.
 * Where permissions matter and the tests run as root, a forked child gives up root and does the
 * saving.
 */
#include "velkor/image/version_text.hpp"
#include "velkor/settings/profile.hpp"
#include "velkor/settings/settings.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using namespace velkor;
using velkor::testing::ReadAll;
using velkor::testing::ScopedTempCwd;
using velkor::testing::WriteAll;

namespace {

// Hex, marked by 0x, 0X or $, may use all 32 bits and is then read as signed, so 0xFFFFFFFF is -1.
// Decimal must fit a signed 32-bit value, so 4294967295 is rejected although it has the same bits.
// A sign is allowed on decimals only, and trailing letters reject the whole text. Leading zeros do
// not mean octal ("0010" is 10) and do not count towards a length limit, as the 32-digit "12"
// shows. A rejected text gives no value at all, which keeps it apart from a valid 0.
TEST(ProfileInteger, Rules) {
    const struct {
        const char* text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"18", 18},
        {"0x12", 18},
        {"0X12", 18},
        {"$12", 18},
        {"0x1f", 31},
        {"$FFFFFFFF", -1},
        {"0xFFFFFFFF", -1},
        {"0x100000000", {}},
        {"0x", {}},
        {"$", {}},
        {"0x1G", {}},
        {"-0x10", {}},
        {"+5", 5},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"2147483648", {}},
        {"-2147483648", INT32_MIN},
        {"-2147483649", {}},
        {"4294967295", {}},
        {"", {}},
        {"-", {}},
        {"1e3", {}},
        {"12abc", {}},
        {"true", {}},
        {"yes", {}},
        {"0010", 10},
        {"00000000000000000000000000000012", 12},
        {"0x0000000000FF", 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseProfileInteger(c.text), c.expected) << '"' << c.text << '"';
}

// Section and key names match without regard to case and with the blanks around them removed. One
// pair of matching quotes is stripped from a value and protects the blanks inside it, while a lone
// quote is kept. The value starts after the first equals sign, so "Eq=a=b" gives "a=b".
TEST(ProfileLookup, NamesValuesAndLines) {
    const std::string text =
        "\xEF\xBB\xBF"  // a byte-order mark is not part of the first line
        "[Pcb]\r\n"
        "pcb_number_id = 64 \r\n"
        "; Caption=commented out\r\n"
        "NoEquals\r\n"
        "\r\n"
        "[  LAYOUT  ]\r\n"
        "\tCaption\t=\t  My Dock  \t\r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Single='x'\r\n"
        "Half=\"x\r\n"
        "Empty=\r\n"
        "Eq=a=b\r\n"
        "Caption=second\r\n"
        "[layout]\r\n"
        "Origin=from the duplicate section\r\n"
        "[MODE]\n"
        "AutoUpdate=1";  // no line end at the very end
    // An empty string and nullopt differ: "Empty=" is a key that exists with no text, while a
    // missing key, a commented line or a line without an equals sign gives nullopt.
    const struct {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"PCB", "PCB_NUMBER_ID", "64"},
        {"pcb", "Pcb_Number_Id", "64"},
        {"LAYOUT", "Caption", "My Dock"},  // the first key of a name counts
        {"LAYOUT", "Quoted", "  spaced  "},
        {"LAYOUT", "Single", "x"},
        {"LAYOUT", "Half", "\"x"},
        {"LAYOUT", "Empty", ""},
        {"LAYOUT", "Eq", "a=b"},
        {"LAYOUT", "Origin", std::nullopt},  // only the first section of a name counts
        {"PCB", "; Caption", std::nullopt},
        {"PCB", "NoEquals", std::nullopt},
        {"MODE", "AutoUpdate", "1"},
        {"MODE", "Missing", std::nullopt},
        {"NOSECTION", "AutoUpdate", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileLookup(text, c.section, c.key), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(ProfileLookup("Key=before any section\n[S]\n", "S", "Key"), std::nullopt);
}

// A longer value is cut, not refused: 3000 characters come back as the first 2047, while a value
// of exactly 2047 comes back whole.
TEST(ProfileLookup, ValuesAreReadUpTo2047Characters) {
    const std::string longValue(3000, 'v');
    EXPECT_EQ(ProfileLookup("[S]\nK=" + longValue + "\n", "S", "K"), std::string(2047, 'v'));
    EXPECT_EQ(ProfileLookup("[S]\nK=" + std::string(2047, 'w') + "\n", "S", "K"),
              std::string(2047, 'w'));
}

// An edit touches one line and keeps all other bytes, including comments, blank lines and
// spelling. In "  forcedupdate =  1   " everything up to the equals sign stays and the rest is
// replaced, giving "  forcedupdate =0". A new key goes before the blank line that ends its
// section, so it stays visually in that section. Added lines use the CRLF that the text already
// has.
TEST(ProfileWrite, ChangesOneLineOrAddsOne) {
    const std::string base =
        "; sample\r\n"
        "[LAYOUT]\r\n"
        "ForcedUpdate=1\r\n"
        "\r\n"
        "[ mode ]\r\n"
        "  forcedupdate =  1   \r\n"
        "AutoUpdate=0\r\n"
        "\r\n"
        "[VALUE]\r\n"
        "DelayUpdate=12";
    const struct {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    } cases[] = {
        {"in place, other section's same key untouched", "MODE", "ForcedUpdate", "0",
         "; sample\r\n[LAYOUT]\r\nForcedUpdate=1\r\n\r\n[ mode ]\r\n  forcedupdate =0\r\n"
         "AutoUpdate=0\r\n\r\n[VALUE]\r\nDelayUpdate=12"},
        {"last line without line end", "VALUE", "DelayUpdate", "3",
         "; sample\r\n[LAYOUT]\r\nForcedUpdate=1\r\n\r\n[ mode ]\r\n  forcedupdate =  1   \r\n"
         "AutoUpdate=0\r\n\r\n[VALUE]\r\nDelayUpdate=3"},
        {"missing key goes after the section's last entry", "MODE", "ForcePowerOff", "1",
         "; sample\r\n[LAYOUT]\r\nForcedUpdate=1\r\n\r\n[ mode ]\r\n  forcedupdate =  1   \r\n"
         "AutoUpdate=0\r\nForcePowerOff=1\r\n\r\n[VALUE]\r\nDelayUpdate=12"},
        {"missing key in a last section without line end", "VALUE", "AutoReset", "1",
         "; sample\r\n[LAYOUT]\r\nForcedUpdate=1\r\n\r\n[ mode ]\r\n  forcedupdate =  1   \r\n"
         "AutoUpdate=0\r\n\r\n[VALUE]\r\nDelayUpdate=12\r\nAutoReset=1\r\n"},
        {"missing section goes at the end", "PCB", "PCB_NUMBER_ID", "64",
         "; sample\r\n[LAYOUT]\r\nForcedUpdate=1\r\n\r\n[ mode ]\r\n  forcedupdate =  1   \r\n"
         "AutoUpdate=0\r\n\r\n[VALUE]\r\nDelayUpdate=12\r\n[PCB]\r\nPCB_NUMBER_ID=64\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileWrite(base, c.section, c.key, c.value), c.expected) << c.name;
    // With no line end to copy, "\n" is used. A header that lacks its line end gets one first;
    // otherwise the key would run on in the same line as "[MODE]".
    EXPECT_EQ(ProfileWrite("", "MODE", "AutoUpdate", "1"), "[MODE]\nAutoUpdate=1\n");
    EXPECT_EQ(ProfileWrite("[MODE]\n", "MODE", "AutoUpdate", "1"), "[MODE]\nAutoUpdate=1\n");
    EXPECT_EQ(ProfileWrite("[MODE]", "MODE", "AutoUpdate", "1"), "[MODE]\nAutoUpdate=1\n");
}

// Each test starts in a fresh working directory without a config.ini, so a test that needs one
// writes it first.
class SettingsFileTest : public ::testing::Test {
protected:
    ScopedTempCwd cwd_;
    IniFile file_;  // ./config.ini
};

TEST_F(SettingsFileTest, EmptyFileGivesEveryDefault) {
    WriteAll("config.ini", "");
    Settings s;
    // Both fields get values other than their defaults beforehand, which shows that a load resets
    // keys the file does not mention instead of leaving them alone.
    s.Caption = "changed";
    s.ModeForcePowerOff = false;
    ASSERT_EQ(LoadSettings(file_, &s), IniStatus::Ok);
    EXPECT_EQ(s.PcbNumberId, 0);
    EXPECT_EQ(s.MaximumPower, 0);
    EXPECT_EQ(FormatExpectedVersion(s.ExpectedVersion), "0.0.0_00.00");
    EXPECT_EQ(s.Caption, "Velkor Updater");
    EXPECT_EQ(s.Origin, "");
    EXPECT_EQ(s.Width, 641);
    EXPECT_EQ(s.Height, 601);
    EXPECT_EQ(s.DelayUpdate, 0);
    EXPECT_FALSE(s.ModeAutoUpdate || s.LayoutAutoUpdate || s.AutoUpdateEnabled ||
                 s.ModeForcedUpdate || s.LayoutForcedUpdate || s.ForcedUpdateEnabled ||
                 s.LayoutForcePowerOff || s.ForcePowerOffEnabled || s.OptionalFirmware ||
                 s.AutoReset || s.FastWrite);
    // The only flag in this list whose default is true; code that assumes "absent means false"
    // would get it wrong.
    EXPECT_TRUE(s.ModeForcePowerOff);
    // Each key's default from the table agrees with the record's.
    for (const auto& k : kSettingKeys) {
        // Text defaults are compared exactly, the others only as zero or non-zero, because one
        // check covers both numbers and flags. The exact numbers, such as 641 and 601, are
        // therefore pinned down by the lines above.
        if (k.type == SettingType::Text)
            EXPECT_EQ(ReadSettingText(file_, k.id), k.defaultText) << k.key;
        else
            EXPECT_EQ(ReadSettingNumber(file_, k.id) != 0 || ReadSettingBool(file_, k.id),
                      k.defaultNumber != 0)
                << k.key;
    }
}

// Version parts and the board number keep their low byte instead of being clamped: 300 is 0x12c
// and shows as "2c", -1 shows as "ff", and 320 is 0x140 and becomes 64. The version is printed in
// hex, so BaseMinor=18 appears as "12" and 10 as "a". A flag is read as a number: 2 counts as
// true, while the word "true" is no number and leaves the default, false.
TEST_F(SettingsFileTest, ValueEdgeCases) {
    const struct {
        const char* content;
        std::string version;  // the settings caption of ExpectedVersion
        std::uint8_t pcb;
        bool modeAutoUpdate;
        std::int32_t delay;
    } cases[] = {
        {"[FIRMWARE]\nBaseMinor=0x12\n", "0.12.0_00.00", 0, false, 0},
        {"[FIRMWARE]\nBaseMinor=$12\n", "0.12.0_00.00", 0, false, 0},
        {"[FIRMWARE]\nBaseMinor=18\n", "0.12.0_00.00", 0, false, 0},
        {"[FIRMWARE]\nBaseSub=10\n", "0.0.10_00.00", 0, false, 0},
        {"[FIRMWARE]\nBaseMinor=10\n", "0.a.0_00.00", 0, false, 0},
        {"[FIRMWARE]\nBaseMinor=300\n", "0.2c.0_00.00", 0, false, 0},
        {"[FIRMWARE]\nBaseMajor=0x10001\nExtendedMinor=-1\n", "1.0.0_00.ff", 0, false, 0},
        {"[FIRMWARE]\nBaseMajor=1\nBaseMinor=18\nBaseSub=0\nExtendedMajor=2\nExtendedMinor=22\n",
         "1.12.0_02.16", 0, false, 0},
        {"[PCB]\nPCB_NUMBER_ID=320\n", "0.0.0_00.00", 64, false, 0},
        {"[MODE]\nAutoUpdate=true\n", "0.0.0_00.00", 0, false, 0},
        {"[MODE]\nAutoUpdate=2\n", "0.0.0_00.00", 0, true, 0},
        {"[LAYOUT]\nAutoUpdate=1\n", "0.0.0_00.00", 0, false, 0},
        {"[VALUE]\nDelayUpdate=12\n", "0.0.0_00.00", 0, false, 12},
        {"[value]\ndelayupdate = 0x5 \n", "0.0.0_00.00", 0, false, 5},
    };
    for (const auto& c : cases) {
        WriteAll("config.ini", c.content);
        Settings s;
        ASSERT_EQ(LoadSettings(file_, &s), IniStatus::Ok);
        EXPECT_EQ(FormatExpectedVersion(s.ExpectedVersion), c.version) << c.content;
        EXPECT_EQ(s.PcbNumberId, c.pcb) << c.content;
        EXPECT_EQ(s.ModeAutoUpdate, c.modeAutoUpdate) << c.content;
        EXPECT_EQ(s.DelayUpdate, c.delay) << c.content;
    }
}

// Names repeat between sections and resemble one another within one, so each of these keys must
// reach its own field. [MODE] has no AutoUpdate here and must stay false although [LAYOUT] sets
// the same name to 1.
TEST_F(SettingsFileTest, LayoutAndModeKeysAreDistinct) {
    WriteAll(
        "config.ini",
        "[LAYOUT]\nAutoUpdate=1\nAutoUpdateEnabled=0\nForcePowerOff=1\n[MODE]\nForcePowerOff=0\n");
    Settings s;
    ASSERT_EQ(LoadSettings(file_, &s), IniStatus::Ok);
    EXPECT_TRUE(s.LayoutAutoUpdate);
    EXPECT_FALSE(s.AutoUpdateEnabled);
    EXPECT_FALSE(s.ModeAutoUpdate);
    EXPECT_TRUE(s.LayoutForcePowerOff);
    EXPECT_FALSE(s.ModeForcePowerOff);
}

TEST_F(SettingsFileTest, SaversWriteOneLineEach) {
    const std::string original =
        "[LAYOUT]\r\nForcedUpdate=1\r\nAutoUpdate=1\r\n[MODE]\r\nForcedUpdate=1\r\n"
        "AutoUpdate=0\r\nForcePowerOff=1\r\n[VALUE]\r\nDelayUpdate=0\r\n";
    const struct {
        const char* name;
        // A callable rather than a status, so that the save runs inside the loop, after the file
        // has been put back to its original text.
        std::function<IniStatus()> save;
        std::string expected;
    } cases[] = {
        {"ForcedUpdate", [&] { return SaveForcedUpdate(file_, false); },
         "[LAYOUT]\r\nForcedUpdate=1\r\nAutoUpdate=1\r\n[MODE]\r\nForcedUpdate=0\r\n"
         "AutoUpdate=0\r\nForcePowerOff=1\r\n[VALUE]\r\nDelayUpdate=0\r\n"},
        {"AutoUpdate", [&] { return SaveAutoUpdate(file_, true); },
         "[LAYOUT]\r\nForcedUpdate=1\r\nAutoUpdate=1\r\n[MODE]\r\nForcedUpdate=1\r\n"
         "AutoUpdate=1\r\nForcePowerOff=1\r\n[VALUE]\r\nDelayUpdate=0\r\n"},
        {"DelayUpdate", [&] { return SaveDelayUpdate(file_, 9); },
         "[LAYOUT]\r\nForcedUpdate=1\r\nAutoUpdate=1\r\n[MODE]\r\nForcedUpdate=1\r\n"
         "AutoUpdate=0\r\nForcePowerOff=1\r\n[VALUE]\r\nDelayUpdate=9\r\n"},
        {"ForcePowerOff", [&] { return SaveForcePowerOff(file_, false); },
         "[LAYOUT]\r\nForcedUpdate=1\r\nAutoUpdate=1\r\n[MODE]\r\nForcedUpdate=1\r\n"
         "AutoUpdate=0\r\nForcePowerOff=0\r\n[VALUE]\r\nDelayUpdate=0\r\n"},
    };
    for (const auto& c : cases) {
        WriteAll("config.ini", original);
        EXPECT_EQ(c.save(), IniStatus::Ok) << c.name;
        // Comparing all bytes shows that the [LAYOUT] key of the same name is left alone and that
        // the CRLF line ends survive.
        EXPECT_EQ(ReadAll("config.ini"), c.expected) << c.name;
    }
    // A shorter value leaves no stale bytes at the end.
    WriteAll("config.ini", "[VALUE]\nDelayUpdate=123456\n");
    ASSERT_EQ(SaveDelayUpdate(file_, 1), IniStatus::Ok);
    EXPECT_EQ(ReadAll("config.ini"), "[VALUE]\nDelayUpdate=1\n");
}

// One IniFile object follows the working directory: it reads 1 in a, then 2 in b, and the save
// goes to b. Storing an absolute path or the file's contents at construction would break this.
TEST_F(SettingsFileTest, PathIsResolvedAtEachAccess) {
    fs::create_directories("a");
    fs::create_directories("b");
    WriteAll("a/config.ini", "[VALUE]\nDelayUpdate=1\n");
    WriteAll("b/config.ini", "[VALUE]\nDelayUpdate=2\n");
    fs::current_path("a");
    EXPECT_EQ(ReadSettingNumber(file_, Setting::DelayUpdate), 1);
    fs::current_path("../b");
    EXPECT_EQ(ReadSettingNumber(file_, Setting::DelayUpdate), 2);
    ASSERT_EQ(SaveDelayUpdate(file_, 7), IniStatus::Ok);
    EXPECT_EQ(ReadAll("config.ini"), "[VALUE]\nDelayUpdate=7\n");
    EXPECT_EQ(ReadAll("../a/config.ini"), "[VALUE]\nDelayUpdate=1\n");
}

TEST_F(SettingsFileTest, FailuresAreDistinguishable) {
    Settings untouched;
    // A marker value: a failed load must leave the caller's record as it was, so callers may keep
    // using their old settings after an error.
    untouched.Caption = "kept";
    // Missing file: reads, loads and saves fail alike, and no file is created.
    Settings s = untouched;
    EXPECT_EQ(file_.Check(), IniStatus::MissingFile);
    EXPECT_EQ(LoadSettings(file_, &s), IniStatus::MissingFile);
    EXPECT_EQ(s.Caption, "kept");
    EXPECT_EQ(SaveAutoUpdate(file_, true), IniStatus::MissingFile);
    EXPECT_FALSE(fs::exists("config.ini"));
    EXPECT_EQ(IniStatusText(IniStatus::MissingFile, file_.Path()), "Can't find config.ini file!");

    // Cannot be opened: a folder of that name, which is no regular file.
    fs::create_directory("config.ini");
    EXPECT_EQ(LoadSettings(file_, &s), IniStatus::NotRegular);
    EXPECT_EQ(SaveForcedUpdate(file_, true), IniStatus::NotRegular);
    // CannotOpen and NotRegular share the short text shown to the user; the difference is found in
    // IniStatusReason.
    EXPECT_EQ(IniStatusText(IniStatus::CannotOpen, file_.Path()),
              "Failed to open the config.ini file!");
    EXPECT_EQ(IniStatusText(IniStatus::NotRegular, file_.Path()),
              "Failed to open the config.ini file!");
    EXPECT_EQ(IniStatusReason(IniStatus::NotRegular, file_.Path()),
              "./config.ini is not a regular file.");

    EXPECT_EQ(IniStatusText(IniStatus::WriteRefused, file_.Path()),
              "Unable to write to ./config.ini");
#ifndef _WIN32
    // Write refused: the file keeps its old value.
    const IniFile refusing("/proc/version");
    const std::string before = ReadAll("/proc/version");
    EXPECT_EQ(refusing.WriteString("MODE", "AutoUpdate", "1"), IniStatus::WriteRefused);
    EXPECT_EQ(ReadAll("/proc/version"), before);
    EXPECT_EQ(IniStatusText(IniStatus::WriteRefused, file_.Path()),
              "Unable to write to ./config.ini");
    // A read-only file in the user's own folder, which would take a new file in its place.
    // Permissions bind everyone but root: as root, the writer is another uid in a child.
    {
        const bool root = ::geteuid() == 0;
        constexpr uid_t kUser = 65534;
        const uid_t user = root ? kUser : ::geteuid();
        // The user could create and rename files in this folder, which is mode 0700 and the user's
        // own. The file's mode 0400 is thus the only thing that forbids the change, and the save
        // must respect it instead of replacing the file.
        const fs::path dir = fs::absolute("own");
        const fs::path ini = dir / "config.ini";
        fs::create_directory(dir);
        WriteAll(ini, "[MODE]\nAutoUpdate=0\n");
        if (root) {
            // Lets the child's uid pass through the working directory to reach the folder, without
            // being able to list it.
            fs::permissions(".", fs::perms(0711), fs::perm_options::replace);
            ASSERT_EQ(::chown(dir.c_str(), user, user), 0);
            ASSERT_EQ(::chown(ini.c_str(), user, user), 0);
        }
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(ini.c_str(), 0400), 0);
        // Changing the uid cannot be undone once the saved uid is gone too, so it happens in a
        // child; the parent stays root and can still clean up.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (root && ::setresuid(user, user, user) != 0)
                _exit(3);
            // The exit code carries the result to the parent: 0 for the expected status, 1 for
            // another, 3 if the uid could not be changed. _exit skips exit handlers and the
            // flushing of buffers inherited from the test process, which belong to the parent.
            _exit(SaveAutoUpdate(IniFile(ini.string()), true) == IniStatus::WriteRefused ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadAll(ini), "[MODE]\nAutoUpdate=0\n");
        // Exactly one entry means that the refused save left no temporary file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    }
#endif
}

TEST_F(SettingsFileTest, DeletedWhileRunning) {
    WriteAll("config.ini", "[MODE]\nAutoUpdate=0\n");
    Settings s;
    ASSERT_EQ(LoadSettings(file_, &s), IniStatus::Ok);
    fs::remove("config.ini");
    // A save needs the file to exist and does not bring it back, even after an earlier load
    // succeeded. The read below falls back to the key's default, false.
    EXPECT_EQ(SaveAutoUpdate(file_, true), IniStatus::MissingFile);
    EXPECT_FALSE(ReadSettingBool(file_, Setting::ModeAutoUpdate));
}

// A FIFO, a device or a huge file in the settings' place: refused at once, unread.
TEST_F(SettingsFileTest, OnlyABoundedRegularFileIsRead) {
    Settings s;
#ifndef _WIN32
    // Opening a FIFO for reading normally waits for a writer, so code that opened it without
    // checking its type would hang. Check, load and save each have to see the type first.
    velkor::testing::FifoGuard guard("fifo.ini");
    const IniFile fifo("fifo.ini");
    s.Caption = "kept";
    EXPECT_EQ(fifo.Check(), IniStatus::NotRegular);
    EXPECT_EQ(LoadSettings(fifo, &s), IniStatus::NotRegular);
    EXPECT_EQ(SaveAutoUpdate(fifo, true), IniStatus::NotRegular);
    // The default of this key is true, so the result cannot be mistaken for a failed read that
    // returns false.
    EXPECT_TRUE(ReadSettingBool(fifo, Setting::ModeForcePowerOff));  // its default, unread
    EXPECT_FALSE(guard.Release()) << "a read of the FIFO waited for a writer";
    EXPECT_TRUE(fs::is_fifo("fifo.ini"));

    // A read of this device has no end, so a reader that waits for the end of the file would not
    // return.
    EXPECT_EQ(LoadSettings(IniFile("/dev/zero"), &s), IniStatus::NotRegular);
    EXPECT_EQ(s.Caption, "kept");
#endif

    // 1 MiB is taken; one byte more is not.
    std::string big = "[LAYOUT]\nCaption=big\n;";
    // Pads to exactly 1048576 bytes. The text ends in ";", so the filler becomes one long comment
    // and Caption is still found. The next file, one byte longer, is refused by Check, load and
    // save.
    big.resize(1024 * 1024, 'x');
    WriteAll("config.ini", big);
    ASSERT_EQ(LoadSettings(file_, &s), IniStatus::Ok);
    EXPECT_EQ(s.Caption, "big");
    WriteAll("config.ini", big + "x");
    s.Caption = "kept";
    EXPECT_EQ(file_.Check(), IniStatus::TooLarge);
    EXPECT_EQ(LoadSettings(file_, &s), IniStatus::TooLarge);
    EXPECT_EQ(SaveAutoUpdate(file_, true), IniStatus::TooLarge);
    EXPECT_EQ(s.Caption, "kept");
    EXPECT_EQ(IniStatusReason(IniStatus::TooLarge, "./config.ini"),
              "./config.ini is larger than 1048576 bytes.");
}

#ifndef _WIN32  // POSIX file kinds and limits
// A load opens the file once, however many keys it takes.
TEST_F(SettingsFileTest, ALoadReadsTheFileOnce) {
    fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "resources/config.ini", "config.ini");
    // The watch starts after the copy, so opens made by copy_file are not counted. In non-blocking
    // mode the read loop below ends when no events are left, instead of waiting for more.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, "config.ini", IN_OPEN), 0);
    Settings s;
    ASSERT_EQ(LoadSettings(file_, &s), IniStatus::Ok);
    EXPECT_EQ(s.PcbNumberId, 64);
    int opens = 0;
    // The bytes are read through an inotify_event pointer, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buf[4096];
    // One read may return several events. Their size varies, since each header is followed by
    // `len` bytes of name, and the step has to add both.
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;
             p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            ++opens;
    ::close(watch);
    EXPECT_EQ(opens, 1);
}

// A write goes to a new file that replaces the old one whole: a full disk (here: a file size
// limit) leaves the old file as it was, and the mode is kept; through a link named config.ini,
// the file it names is replaced the same way.
TEST_F(SettingsFileTest, AWriteNeverLeavesAHalfWrittenFile) {
    // The text is 223 bytes long, well past the 64-byte limit set below, so writing it whole must
    // fail part of the way through.
    const std::string text = "[MODE]\nAutoUpdate=0\n; " + std::string(200, 'c') + "\n";
    WriteAll("config.ini", text);
    {
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        // Only the soft limit goes down. Lowering the hard limit could not be undone by a process
        // without privileges.
        small.rlim_cur = 64;
        // By default the signal for exceeding the size limit ends the process; once it is ignored,
        // the write returns an error that the code can handle.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The status is stored and checked only after limit and signal handler are restored, so
        // that the test program's own output is not subject to the limit.
        const IniStatus status = SaveAutoUpdate(file_, true);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(status, IniStatus::WriteRefused);
    }
    EXPECT_EQ(ReadAll("config.ini"), text);
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_EQ(e.path().filename(), "config.ini");  // nothing left beside it

    // A replacement is a new file with its own mode, so 0640 has to be carried over from the old
    // one explicitly; otherwise a save could widen or narrow who can read the settings.
    fs::permissions("config.ini",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    ASSERT_EQ(SaveAutoUpdate(file_, true), IniStatus::Ok);
    EXPECT_EQ(ReadAll("config.ini"), "[MODE]\nAutoUpdate=1\n; " + std::string(200, 'c') + "\n");
    EXPECT_EQ(fs::status("config.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Likewise for the owner: a file created by root would belong to root, and the user could lose
    // access to their own settings.
    if (::geteuid() == 0) {  // root saving a user's file leaves it the user's
        ASSERT_EQ(::chown("config.ini", 65534, 65534), 0);
        ASSERT_EQ(SaveAutoUpdate(file_, false), IniStatus::Ok);
        struct stat st {};
        ASSERT_EQ(::stat("config.ini", &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
    }

    WriteAll("elsewhere.ini", "[MODE]\nAutoUpdate=0\n");
    // create_symlink fails if the name is taken, so the regular file has to go first.
    fs::remove("config.ini");
    fs::create_symlink("elsewhere.ini", "config.ini");
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat("elsewhere.ini", &before), 0);
    ASSERT_EQ(SaveAutoUpdate(file_, true), IniStatus::Ok);
    // Renaming the new file over config.ini itself would destroy the link. The link has to be
    // resolved first and the file it names replaced, which the changed inode number confirms.
    EXPECT_TRUE(fs::is_symlink("config.ini"));
    EXPECT_EQ(ReadAll("elsewhere.ini"), "[MODE]\nAutoUpdate=1\n");
    ASSERT_EQ(::stat("elsewhere.ini", &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file, not the old one rewritten
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_TRUE(e.path().filename() == "config.ini" || e.path().filename() == "elsewhere.ini")
            << e.path();
}

// Another user's link: a config.ini that is a link is written through only in a folder that
// nobody else may change; in a shared folder the link may have been put there to make the
// user's program overwrite a file of the user's.
TEST_F(SettingsFileTest, ALinkInAFolderOthersMayChangeIsNotWrittenThrough) {
    // The victim belongs to the same user who saves, so its own permissions would allow the write;
    // only the folder that holds the link gives a reason to refuse.
    WriteAll("victim.ini", "[MODE]\nAutoUpdate=0\n");
    fs::create_directory("shared");
    fs::permissions("shared", fs::perms::all, fs::perm_options::replace);  // 0777
    fs::create_symlink("../victim.ini", "shared/config.ini");
    const IniFile shared("shared/config.ini");
    EXPECT_EQ(SaveAutoUpdate(shared, true), IniStatus::WriteRefused);
    EXPECT_EQ(ReadAll("victim.ini"), "[MODE]\nAutoUpdate=0\n");
}

// A folder that takes no new file from the user: config.ini is written in place, and only where
// nobody but the user and root may change the folder's names. Run as root, the writer is another
// uid in a child, so that permissions bind it.
TEST_F(SettingsFileTest, InPlaceOnlyInAFolderNobodyElseChanges) {
    // Saving normally creates a new file and renames it, which needs write permission on the
    // folder. These cases take that permission away from the writer, leaving a choice between
    // writing in place and refusing.
    const bool root = ::geteuid() == 0;
    constexpr uid_t kUser = 65534;   // the writer when the tests run as root
    constexpr uid_t kOther = 65533;  // another user
    const uid_t user = root ? kUser : ::geteuid();
    if (root)
        fs::permissions(".", fs::perms(0711), fs::perm_options::replace);
    struct Case {
        const char* name;
        mode_t mode;
        bool othersFolder;  // owned by another user (root only)
        bool written;
    };
    // The file is writable by the user in all three cases, so the folder decides. With 0555 nobody
    // but the owner or root can change its names, and the write goes ahead in place. With 0577 the
    // owner cannot add files but others can, and with another owner that person controls the
    // names; both are refused.
    const Case cases[] = {
        {"the user's own folder, closed", 0555, false, true},
        {"a folder others may write", 0577, false, false},
        {"another user's folder", 0755, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.othersFolder && !root)
            continue;  // only root can give a folder away
        // `c` refers to an element of the array itself, so the pointer difference is its index and
        // the folders are named f0, f1 and f2.
        const fs::path dir = fs::absolute(std::string("f") + std::to_string(&c - cases));
        fs::create_directory(dir);
        const fs::path ini = dir / "config.ini";
        WriteAll(ini, "[MODE]\nAutoUpdate=0\n");
        if (root) {
            ASSERT_EQ(::chown(ini.c_str(), user, user), 0);
            // Ownership and mode are set after the file has been written: once the folder is 0555,
            // a test running without root could no longer create a file in it.
            ASSERT_EQ(::chown(dir.c_str(), c.othersFolder ? kOther : user, user), 0);
        }
        ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(ini.c_str(), &before), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (root && ::setresuid(user, user, user) != 0)
                _exit(3);
            const IniStatus status = SaveAutoUpdate(IniFile(ini.string()), true);
            // Codes as in the read-only test above: 0 for the expected status, 1 for any other, 3
            // for a failed change of uid.
            _exit(status == (c.written ? IniStatus::Ok : IniStatus::WriteRefused) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::chmod(dir.c_str(), 0755);
        // The exit code means something only if the child ended normally, so a child killed by a
        // signal stops the test here. The folder's mode was opened up before this point, so that
        // it can be removed even then.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadAll(ini), c.written ? "[MODE]\nAutoUpdate=1\n" : "[MODE]\nAutoUpdate=0\n");
        struct stat after {};
        ASSERT_EQ(::stat(ini.c_str(), &after), 0);
        // Holds for the refused cases as well, where the file must be left alone. A different
        // inode number would mean that the file had been replaced.
        EXPECT_EQ(after.st_ino, before.st_ino);  // in place: the same file
    }
}

#endif

// Ties the values in resources/config.ini to the code: editing that file means editing these
// lines, and the board number 64 is also expected by the test that counts file opens. The version
// is in hex, so "1.12.0_02.16" stands for the decimal parts 1, 18, 0, 2 and 22.
TEST_F(SettingsFileTest, SampleConfigMatchesTheSampleImage) {
    fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "resources/config.ini", "config.ini");
    Settings s;
    ASSERT_EQ(LoadSettings(file_, &s), IniStatus::Ok);
    EXPECT_EQ(s.PcbNumberId, 64);
    EXPECT_EQ(s.MaximumPower, 100);
    EXPECT_EQ(FormatExpectedVersion(s.ExpectedVersion), "1.12.0_02.16");
    // False although the [LAYOUT] key of the same name is true: the sample uses both, so swapping
    // the sections in the loader would show here.
    EXPECT_FALSE(s.ModeAutoUpdate);
    EXPECT_TRUE(s.AutoReset);
    EXPECT_TRUE(s.LayoutAutoUpdate && s.AutoUpdateEnabled && s.LayoutForcedUpdate &&
                s.ForcedUpdateEnabled && s.LayoutForcePowerOff && s.ForcePowerOffEnabled &&
                s.OptionalFirmware);
}

}  // namespace
