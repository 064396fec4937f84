/*
 * Pins down how CLogger names its day file, lays out an entry, converts text and refuses
 * unsuitable targets. A typical test creates Logs in a temporary working directory, hands the
 * logger a lambda as its clock, calls Open, logs, and reads the file back split at CRLF. Open has
 * to succeed before Log has any effect, and the file's name is settled at that moment. Because the
 * logger changes the process-wide locale and takes its choice from LC_ALL on POSIX, the fixture
 * sets that variable before a test and puts it back afterwards.
 */
#include "velkor/log/logger.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#ifdef _WIN32
#include <windows.h>
#endif
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using velkor::CLogger;
using velkor::testing::ReadAll;
using velkor::testing::ScopedTempCwd;

namespace {

// std::tm counts years from 1900 and months from 0, so 2024, 3, 7 is stored as tm_year 124 and
// tm_mon 2. The default time 9:05:01 has single digits in each field, which makes missing zero
// padding visible in the stamps. Weekday and day of the year stay 0, since nothing normalises the
// value.
std::tm MakeTm(int year, int month, int day, int hour = 9, int minute = 5, int second = 1) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Splits at CRLF pairs alone, so a bare line feed stays inside its line and shows up as a wrong
// count or ending. "a\r\nb\r\n" gives two lines: pos then equals the size and no empty third line
// is added. Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));  // unterminated: a fault the tests catch
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Runs each test with a chosen locale environment and restores the process locale after.
class LoggerTest : public ::testing::Test {
protected:
    // Fixes the locale environment before the test body builds a logger, because the constructor
    // looks at it. LC_ALL overrides LANG and the other LC_ variables, so setting this one is
    // enough whatever the machine uses.
    void SetUp() override {
#ifndef _WIN32
        // The pointer from getenv may become invalid once setenv changes the same variable, so the
        // value is copied into a string first. A separate flag keeps "was not set" apart from "was
        // set to nothing".
        const char* old = std::getenv("LC_ALL");
        had_lc_all_ = old != nullptr;
        if (had_lc_all_)
            old_lc_all_ = old;
        setenv("LC_ALL", "C.UTF-8", 1);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        if (had_lc_all_)
            setenv("LC_ALL", old_lc_all_.c_str(), 1);
        else
            unsetenv("LC_ALL");
#endif
        // Building a CLogger replaces the global C++ locale, which would otherwise carry over into
        // the next test of the same process.
        std::locale::global(std::locale::classic());
    }
    // As a member it exists before SetUp runs and goes after TearDown, so relative paths such as
    // Logs resolve inside it for the whole test.
    ScopedTempCwd cwd_;
    bool had_lc_all_ = false;
    std::string old_lc_all_;
};

// The source is right-aligned in 22 columns and the function in 37: "app/unit1.cpp" has 13
// characters and gets 9 spaces, "FormActivate" has 12 and gets 25.
TEST_F(LoggerTest, WindowActivationEntryHasTheDescribedLayout) {
    const std::string line =
        CLogger::FormatEntry(MakeTm(2024, 3, 7), "hello", "FormActivate", "app/unit1.cpp");
    EXPECT_EQ(line, "[2024-03-07 09:05:01  Info" + std::string(9, ' ') + "app/unit1.cpp 109" +
                        std::string(25, ' ') + "FormActivate] hello");
}

// The widths are minimums and nothing is cut. The 39-character source overflows its 22 columns and
// follows "Info" with no space between them; a function name of 37 letters touches the 109, one of
// 36 leaves one space, and one of 40 simply makes the line longer. An empty function still takes
// up 37 spaces.
TEST_F(LoggerTest, FieldWidthsApplyToEachItem) {
    struct Case {
        std::string function;
        std::string source;
        std::string expected_tail;  // from after the level to the end
    };
    const std::string f37(37, 'f'), f36(36, 'g'), f40(40, 'h');
    const std::string longSource = "core/src/update/thread_update_flash.cpp";
    const Case cases[] = {
        {f37, longSource, longSource + " 109" + f37 + "] m"},
        {f36, longSource, longSource + " 109 " + f36 + "] m"},
        {f40, longSource, longSource + " 109" + f40 + "] m"},
        {"Execute", "a.cpp",
         std::string(17, ' ') + "a.cpp 109" + std::string(30, ' ') + "Execute] m"},
        {"", std::string(22, 's'), std::string(22, 's') + " 109" + std::string(37, ' ') + "] m"},
    };
    for (const auto& c : cases) {
        const std::string line = CLogger::FormatEntry(MakeTm(2024, 12, 25, 23, 59, 58), "m",
                                                      c.function.c_str(), c.source.c_str());
        EXPECT_EQ(line, "[2024-12-25 23:59:58  Info" + c.expected_tail) << c.function;
    }
}

// The name and the stamp format the same date by different rules: 7 March gives "2024-3-7" in the
// name and "2024-03-07" in the stamp. Code that looks for a day's file has to use the unpadded
// form.
TEST_F(LoggerTest, FileNameHasNoLeadingZerosButTheStampHasThem) {
    const struct {
        std::tm date;
        const char* name;
        const char* stamp;
    } cases[] = {
        {MakeTm(2024, 3, 7), "log-2024-3-7.log", "[2024-03-07 09:05:01 "},
        {MakeTm(2024, 12, 25), "log-2024-12-25.log", "[2024-12-25 09:05:01 "},
        {MakeTm(2025, 1, 31), "log-2025-1-31.log", "[2025-01-31 09:05:01 "},
    };
    for (const auto& c : cases) {
        // On the second and third pass the folder already exists; create_directory then returns
        // false without throwing, and the three files end up side by side.
        fs::create_directory("Logs");
        CLogger logger([&] { return c.date; });
        ASSERT_TRUE(logger.Open());
        logger.Log("x", "F", "s.cpp");
        // The logger is still alive here, so an entry must have reached the file by the time Log
        // returns, not at destruction.
        const std::string text = ReadAll(fs::path("Logs") / c.name);
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // check.
        EXPECT_EQ(text.rfind(c.stamp, 0), 0u) << c.name;
    }
}

TEST_F(LoggerTest, EmptyMessageEndsInBracketSpaceCrLf) {
    fs::create_directory("Logs");
    CLogger logger([] { return MakeTm(2024, 3, 7); });
    ASSERT_TRUE(logger.Open());
    logger.Log("", "FormActivate", "app/unit1.cpp");
    const std::string text = ReadAll("Logs/log-2024-3-7.log");
    // With fewer than four bytes, size() - 4 would wrap around and substr would throw, so the test
    // stops here instead.
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "] \r\n");
    EXPECT_EQ(Lines(text).size(), 1u);
}

// The logger of the first pass is destroyed before the second one is built, as with two runs of a
// program. Open must therefore append to a file that exists; truncating it would leave one line.
TEST_F(LoggerTest, SecondRunOfTheDayAppends) {
    fs::create_directory("Logs");
    for (const char* message : {"first run", "second run"}) {
        CLogger logger([] { return MakeTm(2024, 3, 7); });
        ASSERT_TRUE(logger.Open());
        logger.Log(message, "Run", "s.cpp");
    }
    const auto lines = Lines(ReadAll("Logs/log-2024-3-7.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("] first run"));
    EXPECT_TRUE(lines[1].ends_with("] second run"));
}

TEST_F(LoggerTest, FileIsNamedAtOpenEvenPastMidnight) {
    fs::create_directory("Logs");
    // The clock lambda holds a reference to this variable, so assigning to it moves the logger's
    // time forward.
    std::tm now = MakeTm(2024, 3, 7, 23, 59, 0);
    CLogger logger([&] { return now; });
    ASSERT_TRUE(logger.Open());
    logger.Log("before", "F", "s.cpp");
    now = MakeTm(2024, 3, 8, 0, 1, 0);
    logger.Log("after", "F", "s.cpp");
    // The second entry goes to the file of 7 March but carries the stamp of 8 March: the name is
    // taken once at Open, the stamp anew for each entry.
    EXPECT_FALSE(fs::exists("Logs/log-2024-3-8.log"));
    const auto lines = Lines(ReadAll("Logs/log-2024-3-7.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[2024-03-08 00:01:00 ", 0), 0u);
}

// Creating the folder is left to the user: without it Open returns false, and a later Log does
// nothing rather than fail. The empty working directory shows that neither folder nor file was
// made.
TEST_F(LoggerTest, WithoutLogsFolderNothingIsCreatedAndLoggingGoesOn) {
    CLogger logger([] { return MakeTm(2024, 3, 7); });
    EXPECT_FALSE(logger.Open());
    logger.Log("dropped", "F", "s.cpp");
    EXPECT_TRUE(fs::is_empty(cwd_.path()));
}

// A link, FIFO or folder planted under the day's name: the log is not opened, and the link's
// target is never written.
TEST_F(LoggerTest, OnlyARegularFileIsAppendedTo) {
    fs::create_directory("Logs");
    velkor::testing::WriteAll("victim.txt", "another file of the user\n");
    // Link targets resolve from the folder that holds the link, so "../victim.txt" in Logs means
    // the victim.txt written above. The dangling link covers creation: an open that follows it and
    // may create files would bring created.txt into being. A FIFO opened for writing normally
    // blocks until a reader comes, so a logger that opened it that way would hang this test.
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
#ifndef _WIN32  // links need a privilege on Windows, and there are no FIFOs
        {"link", [] { fs::create_symlink("../victim.txt", "Logs/log-2024-3-7.log"); }},
        {"dangling link", [] { fs::create_symlink("../created.txt", "Logs/log-2024-3-7.log"); }},
        {"fifo", [] { ASSERT_EQ(::mkfifo("Logs/log-2024-3-7.log", 0600), 0); }},
#endif
        {"folder", [] { fs::create_directory("Logs/log-2024-3-7.log"); }},
    };
    for (const auto& c : cases) {
        // remove_all deletes a link itself and does not follow it, so victim.txt survives from one
        // case to the next.
        fs::remove_all("Logs/log-2024-3-7.log");
        c.plant();
        CLogger logger([] { return MakeTm(2024, 3, 7); });
        EXPECT_FALSE(logger.Open()) << c.what;
        logger.Log("must go nowhere", "F", "s.cpp");
    }
    EXPECT_EQ(ReadAll("victim.txt"), "another file of the user\n");
    EXPECT_FALSE(fs::exists("created.txt"));
}

#ifndef _WIN32
// The folder itself: a Logs that is a link, another user's, or open to other users' writes
// means no log, with the reason; the log never lands in a file someone else chose.
TEST_F(LoggerTest, OnlyTheUsersOwnLogsFolderIsWrittenTo) {
    fs::create_directory("elsewhere");
    const bool root = ::geteuid() == 0;
    // An empty problem text means the folder is acceptable and Open must succeed. The last case
    // expects that when the tests do not run as root, since the folder then stays the user's own.
    const struct {
        const char* what;
        std::function<void()> plant;
        const char* problem;
    } cases[] = {
        {"link", [] { fs::create_directory_symlink("elsewhere", "Logs"); },
         "Logs is a symbolic link"},
        {"file", [] { velkor::testing::WriteAll("Logs", "x"); }, "Logs is not a folder"},
        {"open to others",
         [] {
             fs::create_directory("Logs");
             // Setting the mode explicitly gives 0777 whatever the umask took away when the folder
             // was created.
             fs::permissions("Logs", fs::perms::all, fs::perm_options::replace);
         },
         "Logs may be written by other users"},
        {"another user's",
         [root] {
             fs::create_directory("Logs");
             // Only root can give a folder away; for others this case is the user's own.
             if (root) {
                 ASSERT_EQ(::chown("Logs", 65534, 65534), 0);
             }
         },
         root ? "Logs belongs to another user" : ""},
    };
    for (const auto& c : cases) {
        fs::remove_all("Logs");
        c.plant();
        CLogger logger([] { return MakeTm(2024, 3, 7); });
        const bool opened = logger.Open();
        EXPECT_EQ(opened, *c.problem == '\0') << c.what;
        EXPECT_EQ(logger.OpenProblem(), c.problem) << c.what;
        logger.Log("must go nowhere", "F", "s.cpp");
    }
    // Only the link case leads here, so any file in this folder would mean that the logger had
    // followed the link.
    EXPECT_TRUE(fs::is_empty("elsewhere"));
    // Missing: no log, and no reason to give.
    fs::remove_all("Logs");
    CLogger missing([] { return MakeTm(2024, 3, 7); });
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.OpenProblem(), "");
    EXPECT_FALSE(fs::exists("Logs"));
}
#endif

// Entries are not held back for a later Open: the first one is dropped for good, and the file
// starts with the second.
TEST_F(LoggerTest, EntriesBeforeOpenAreLost) {
    fs::create_directory("Logs");
    CLogger logger([] { return MakeTm(2024, 3, 7); });
    logger.Log("too early", "F", "s.cpp");
    ASSERT_TRUE(logger.Open());
    logger.Log("kept", "F", "s.cpp");
    const auto lines = Lines(ReadAll("Logs/log-2024-3-7.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] kept"));
}

TEST_F(LoggerTest, TwoThreadsWriteWholeLines) {
    fs::create_directory("Logs");
    CLogger logger([] { return MakeTm(2024, 3, 7); });
    ASSERT_TRUE(logger.Open());
    constexpr int kPerThread = 200;
    // Both threads share one logger without a lock of their own, so keeping entries whole is the
    // logger's job. Their order in the file is left open; the checks below look at the shape and
    // number of lines.
    auto writer = [&](const char* function) {
        for (int i = 0; i < kPerThread; ++i)
            logger.Log(std::string(function) + " entry " + std::to_string(i), function, "s.cpp");
    };
    std::thread window(writer, "FormActivate");
    std::thread worker(writer, "Execute");
    // Both joins come before the read, so all 400 entries have been logged when the file is
    // examined.
    window.join();
    worker.join();
    const auto lines = Lines(ReadAll("Logs/log-2024-3-7.log"));
    ASSERT_EQ(lines.size(), 2u * kPerThread);
    int window_count = 0;
    for (const auto& line : lines) {
        // Anything without "FormActivate]" counts as Execute, so a torn or mixed line lands there
        // and fails the pattern below, which needs the padding, the name and the message of the
        // same thread: 25 spaces for FormActivate, 30 for Execute.
        const std::string fn =
            line.find("FormActivate]") != std::string::npos ? "FormActivate" : "Execute";
        window_count += fn == "FormActivate";
        EXPECT_EQ(line.rfind("[2024-03-07 09:05:01  Info", 0), 0u) << line;
        EXPECT_NE(line.find(std::string(" 109") + std::string(37 - fn.size(), ' ') + fn + "] " +
                            fn + " entry "),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(window_count, kPerThread);
}

TEST_F(LoggerTest, DockViewsTagTheirEntriesAndTheLoggerItselfDoesNot) {
    fs::create_directory("Logs");
    CLogger logger([] { return MakeTm(2024, 3, 7); });
    ASSERT_TRUE(logger.Open());
    // A view changes no locale: the one the logger set stays.
    std::locale::global(std::locale::classic());
    // A view is built from an existing logger plus a tag and writes to that logger's file. It has
    // no Open of its own to get right: it reports true here because the logger is open, and false
    // in the test of an unopened logger.
    CLogger dock0(logger, "dock0");
    CLogger bay(logger, "1-4.2");
    EXPECT_EQ(std::locale().name(), std::locale::classic().name());
    EXPECT_TRUE(dock0.Open());

    constexpr int kPerThread = 100;
    auto writer = [](CLogger& to, int n) {
        for (int i = 0; i < n; ++i)
            to.Log("entry " + std::to_string(i), "writer", "s.cpp");
    };
    // std::thread copies its arguments, and a copy could not bind to the CLogger& parameter;
    // std::ref passes the view itself.
    std::thread a(writer, std::ref(dock0), kPerThread);
    std::thread b(writer, std::ref(bay), kPerThread);
    a.join();
    b.join();
    // Logged after both joins, so it is the last line, which the loop below leaves out by stopping
    // at i + 1 < size.
    logger.Log("\xE6\x9B\xB4\xE6\x96\xB0\xE5\xAE\x8C\xE6\x88\x90", "WndProc", "s.cpp");

    const auto lines = Lines(ReadAll("Logs/log-2024-3-7.log"));
    ASSERT_EQ(lines.size(), 2u * kPerThread + 1);
    // One counter per view: the two views may interleave freely, but the entries of one thread
    // must appear in the order 0, 1, 2 and so on. EXPECT_TRUE evaluates its condition once, so the
    // increment inside it counts once per line.
    int next0 = 0, nextBay = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        // The tag starts the message; the fixed columns are untouched.
        EXPECT_EQ(line.rfind("[2024-03-07 09:05:01  Info", 0), 0u) << line;
        // "writer" has 6 letters, so 31 spaces fill the 37 columns. The tag follows the closing
        // bracket and is thus part of the message.
        EXPECT_NE(line.find(std::string(37 - 6, ' ') + "writer] ["), std::string::npos) << line;
        if (line.find("] [dock0] entry ") != std::string::npos)
            EXPECT_TRUE(line.ends_with("] [dock0] entry " + std::to_string(next0++))) << line;
        else
            EXPECT_TRUE(line.ends_with("] [1-4.2] entry " + std::to_string(nextBay++))) << line;
    }
    EXPECT_EQ(next0, kPerThread);
    EXPECT_EQ(nextBay, kPerThread);
    // The logger's own entries stay exactly as they were.
    EXPECT_TRUE(lines.back().ends_with(
        std::string(30, ' ') +
        velkor::testing::Logged("WndProc] \xE6\x9B\xB4\xE6\x96\xB0\xE5\xAE\x8C\xE6\x88\x90")))
        << lines.back();
}

TEST_F(LoggerTest, AViewOfAnUnopenedLoggerLosesItsEntriesLikeTheLogger) {
    CLogger logger([] { return MakeTm(2024, 3, 7); });
    CLogger view(logger, "dock0");
    EXPECT_FALSE(view.Open());
    view.Log("lost", "f", "s.cpp");
    EXPECT_FALSE(fs::exists("Logs"));
}

#ifdef _WIN32
// Windows: the file's bytes are in the ANSI code page; the byte values below are those of the
// code pages' published tables (windows-1252, GBK).
TEST_F(LoggerTest, AnsiCodePageBytesAndQuestionMarks) {
    const std::string chinese = "\xE7\xA8\x8B\xE5\xBC\x8F";  // 程式
    const std::string e_acute = "\xC3\xA9";                  // é
    const std::string a_macron = "\xC4\x81";                 // ā: no best-fit 'a'
    const std::string euro = "\xE2\x82\xAC";                 // €
    const std::string emoji = "\xF0\x9F\x98\x80";            // outside the BMP
    // Replacement goes by character: two Chinese characters, the a with macron and the emoji give
    // four question marks, although the emoji takes two UTF-16 units. Malformed input goes by byte
    // in these cases: the stray FF gives one mark and the cut-off E7 A8 gives two. Code page 65001
    // is UTF-8, so its text comes back unchanged.
    const struct {
        unsigned code_page;
        std::string message;
        std::string expected;
    } cases[] = {
        {1252, e_acute + euro + "-ok", "\xE9\x80-ok"},
        {1252, chinese + a_macron + emoji, "????"},
        {936, chinese, "\xB3\xCC\xCA\xBD"},
        {936,
         "a\xFF"
         "b\xE7\xA8",
         "a?b??"},  // malformed UTF-8
        {65001, chinese + emoji, chinese + emoji},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLogger::ToCodePage(c.message, c.code_page), c.expected) << c.code_page;
}

TEST_F(LoggerTest, EntriesAreWrittenInTheAnsiCodePage) {
    fs::create_directory("Logs");
    CLogger logger([] { return MakeTm(2024, 3, 7); });
    ASSERT_TRUE(logger.Open());
    const std::string chinese = "\xE7\xA8\x8B\xE5\xBC\x8F\xE5\x95\x9F\xE5\x8B\x95";
    logger.Log(chinese + "-ok", "F", "s.cpp");
    const auto lines = Lines(ReadAll("Logs/log-2024-3-7.log"));
    ASSERT_EQ(lines.size(), 1u);
    // The ANSI code page differs between machines, so the expected bytes are computed with
    // GetACP() instead of being written out.
    EXPECT_TRUE(lines[0].ends_with("] " + CLogger::ToCodePage(chinese, GetACP()) + "-ok"))
        << lines[0];
}
#else
TEST_F(LoggerTest, ConstructionSwitchesTheProcessLocale) {
    // Gives PreviousLocale a known value, "C", to report. FileLocale then follows the LC_ALL that
    // SetUp put in place.
    std::locale::global(std::locale::classic());
    CLogger logger;
    EXPECT_EQ(logger.PreviousLocale().name(), "C");
    EXPECT_EQ(std::locale().name(), logger.FileLocale().name());
    EXPECT_EQ(logger.FileLocale().name(), "C.UTF-8");
}

TEST_F(LoggerTest, MissingUserLocaleFallsBack) {
    // std::locale throws for a name the system does not know. The constructor has to absorb that
    // and settle on C.UTF-8, or a wrong environment would stop the program at startup.
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    std::unique_ptr<CLogger> logger;
    ASSERT_NO_THROW(logger = std::make_unique<CLogger>());
    EXPECT_EQ(logger->FileLocale().name(), "C.UTF-8");
}

TEST_F(LoggerTest, UnrepresentableCharactersBecomeQuestionMarks) {
    const std::string chinese = "\xE7\xA8\x8B\xE5\xBC\x8F\xE5\x95\x9F\xE5\x8B\x95";  // 程式啟動
    const struct {
        const char* lc_all;
        std::string expected;
    } cases[] = {
        {"C.UTF-8", chinese + "-ok"},
        {"C",
         "?"
         "?"
         "?"
         "?-ok"},
    };
    for (const auto& c : cases) {
        fs::remove_all("Logs");
        fs::create_directory("Logs");
        // The constructor picks the locale, so the variable has to change before the logger is
        // built.
        setenv("LC_ALL", c.lc_all, 1);
        CLogger logger([] { return MakeTm(2024, 3, 7); });
        ASSERT_TRUE(logger.Open());
        logger.Log(chinese + "-ok", "F", "s.cpp");
        // A second entry shows that a character the locale cannot express does not leave the file
        // unusable for what follows.
        logger.Log("after", "F", "s.cpp");
        const auto lines = Lines(ReadAll("Logs/log-2024-3-7.log"));
        ASSERT_EQ(lines.size(), 2u) << c.lc_all;
        EXPECT_TRUE(lines[0].ends_with("] " + c.expected)) << c.lc_all << ": " << lines[0];
        EXPECT_TRUE(lines[1].ends_with("] after")) << c.lc_all;
    }
}

TEST_F(LoggerTest, MalformedUtf8BecomesQuestionMarks) {
    const std::locale utf8("C.UTF-8");
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and the letter b is one. Expected are one mark for FF and two for the truncated E7 A8, the
    // same as on Windows.
    EXPECT_EQ(CLogger::ToCodeset("a\xFF"
                                 "b\xE7\xA8",
                                 utf8),
              "a?b??");
    // Here two bytes give a single mark, unlike the truncated sequence above, so the count of
    // marks is not simply the count of bad bytes.
    EXPECT_EQ(CLogger::ToCodeset("\xC0\x80", utf8), "?");  // overlong form
}

#endif

TEST_F(LoggerTest, MacroPassesCallerAndProjectRelativePath) {
    fs::create_directory("Logs");
    CLogger logger([] { return MakeTm(2024, 3, 7); });
    ASSERT_TRUE(logger.Open());
    // GoogleTest puts the test's code in a method called TestBody, which is the function name
    // expected below. The path is 26 characters long and overflows its 22 columns, so it follows
    // "Info" directly; moving or renaming this source file changes the expected text.
    VELKOR_LOG(logger, "via macro");
    const auto lines = Lines(ReadAll("Logs/log-2024-3-7.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" Infotests/core/logger_test.cpp 109"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("TestBody] via macro"), std::string::npos) << lines[0];
}

}  // namespace
