// One window per session: a second start of the program brings the first window forward and
// exits; a name taken by another kind of object gives the described STOP box.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../core/test_dir.hpp"
#include "form1.hpp"
#include "window_fixture.hpp"

namespace velkor::app::testing {
namespace {

// Starts the built program as a child process and calls CheckSingleInstance directly, to check
// what a second start does. Process owns the child's handles: StartWindowProgram fills it in,
// WaitForWindow uses its process id to find the window, and its destructor ends a child that is
// still running, so a failed assertion leaves no program behind. It must not be copied, as two
// copies would close the same handles. The started programs work in a temporary folder with their
// own settings and log.
struct Process {
    PROCESS_INFORMATION info{};
    ~Process() {
        if (info.hProcess != nullptr) {
            if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(info.hProcess, 1);
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    bool Running() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT; }
    // Gives the exit code, or STILL_ACTIVE (259) when the time runs out, so comparing the result
    // with 0 also fails for a program that hangs.
    DWORD Wait(DWORD ms) const {
        if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        return code;
    }
};

bool StartWindowProgram(Process& p, const std::filesystem::path& folder) {
    // Quoted so that a path with spaces stays one argument, and not const because CreateProcessW
    // may write into the command line it is given.
    std::wstring command = L"\"" + Utf8ToWide(VELKOR_UPDATER_PATH) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // The folder becomes the child's working directory, which is where it finds the test's
    // config.ini and Logs.
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.wstring().c_str(), &si, &p.info) != FALSE;
}

// The first window, by the class and the settings' caption.
HWND WaitForWindow(DWORD process, const std::string& title) {
    // Looks every 50 ms for up to 60 seconds and returns null after that, so the caller has to
    // check the result.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        HWND w = nullptr;
        // Passing the last window found continues the search behind it, so windows of the same
        // class that belong to other processes are stepped over.
        while ((w = FindWindowExW(nullptr, w, L"TForm1", nullptr)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            // The title is compared too: a window that does not carry the caption yet is passed
            // over and found in a later round.
            if (owner == process && WindowText(w) == title)
                return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// --help and --version print where the output goes and exit, with no window.
struct AnswerCase {
    const wchar_t* argument;
    const char* start;  // what the output begins with
};

class TerminalAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TerminalAnswer, PrintsAndExitsWithoutAWindow) {
    const velkor::testing::ScopedTempCwd folder;
    const std::filesystem::path outPath = folder.path() / "out.txt";
    // The TRUE makes the file's handle inheritable; the child gets it only because CreateProcessW
    // below is also told to pass handles on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    std::wstring command = L"\"" + Utf8ToWide(VELKOR_UPDATER_PATH) + L"\" " + GetParam().argument;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without this flag Windows ignores the output handles set below.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    Process p;
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.path().wstring().c_str(), &si, &p.info));
    // The child has its own copy; this one is closed so that the test holds no write handle when
    // it reads the file.
    CloseHandle(out);
    EXPECT_EQ(p.Wait(60000), 0U);
    const std::string text = velkor::testing::ReadAll(outPath);
    // rfind from position 0 can match only at the very start, so it gives 0 for the right
    // beginning and npos for anything else.
    EXPECT_EQ(text.rfind(GetParam().start, 0), 0U) << text;
}

INSTANTIATE_TEST_SUITE_P(Arguments, TerminalAnswer,
                         ::testing::Values(AnswerCase{L"--version", "velkor-updater "},
                                           AnswerCase{L"--help", "velkor-updater "},
                                           AnswerCase{L"-h", "velkor-updater "}));

// The second start looks the first window up by its start-up title "Velkor updater" (the
// lookup ignores case): a window the settings renamed stays where it is.
TEST(SingleInstance, SecondStartBringsTheFirstWindowBackAndExits) {
    const struct {
        const char* caption;  // from the settings
        bool restored;
    } cases[] = {{"Velkor Updater", true}, {"Dock tool", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        velkor::testing::ScopedTempCwd cwd;
        // Made beforehand because the directory listing further down throws if the folder does not
        // exist.
        std::filesystem::create_directory(cwd.path() / "Logs");
        Settings settings = DefaultSettings();
        settings[{"LAYOUT", "Caption"}] = c.caption;
        velkor::testing::WriteAll(cwd.path() / "config.ini", IniText(settings));

        Process first;
        ASSERT_TRUE(StartWindowProgram(first, cwd.path()));
        const HWND window = WaitForWindow(first.info.dwProcessId, c.caption);
        ASSERT_NE(window, nullptr) << "the first window never showed";
        // Minimized first, so that being brought back can be seen: IsIconic turns false.
        ShowWindow(window, SW_MINIMIZE);
        ASSERT_TRUE(IsIconic(window));

        Process second;
        ASSERT_TRUE(StartWindowProgram(second, cwd.path()));
        EXPECT_EQ(second.Wait(60000), 0u) << "the second start must end by itself, with 0";
        // The window may come back a little after the second program has ended, so this waits up
        // to 100 times 50 ms, 5 seconds. Where no return is expected the loop is skipped.
        for (int i = 0; i < 100 && IsIconic(window) && c.restored; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(!IsIconic(window), c.restored);
        EXPECT_TRUE(first.Running());

        // Only the first start wrote to the log.
        std::string log;
        for (const auto& e : std::filesystem::directory_iterator(cwd.path() / "Logs"))
            log += velkor::testing::ReadAll(e.path());
        EXPECT_EQ(Count(log, velkor::testing::Logged("程式啟動")), 1u);

        // Asks the program to close in the normal way, so that its exit code can be checked; the
        // destructor would end it by force with 1.
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(first.Wait(60000), 0u);
    }
}

TEST(SingleInstance, NameTakenByAnotherObjectGivesTheStopBox) {
    // The process id keeps test runs at the same time from taking each other's name.
    const std::wstring name = L"velkor-test-taken-" + std::to_wstring(GetCurrentProcessId());
    // Events and mutexes share one set of names in Windows, so while this event exists no mutex
    // can be created under its name. That is a different failure from a mutex that already exists.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    RecordingBoxes boxes;
    HANDLE mutex = nullptr;
    EXPECT_FALSE(CheckSingleInstance(nullptr, L"TForm1", name.c_str(), &mutex, &boxes));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Create mutex failed!");
    EXPECT_EQ(boxes.shown[0].caption, "STOP");
    EXPECT_EQ(boxes.shown[0].icon, BoxIcon::Error);
    EXPECT_EQ(boxes.shown[0].owner, nullptr);
    EXPECT_EQ(mutex, nullptr);
    // The last handle to the event: closing it frees the name for the checks below.
    CloseHandle(event);

    // Free now: the first check may run and keeps the mutex; the next one may not.
    EXPECT_TRUE(CheckSingleInstance(nullptr, L"TForm1", name.c_str(), &mutex, &boxes));
    HANDLE again = nullptr;
    EXPECT_FALSE(CheckSingleInstance(nullptr, L"TForm1", name.c_str(), &again, &boxes));
    // Still the one box from the event's case: a refusal because the mutex already exists shows
    // none.
    EXPECT_EQ(boxes.shown.size(), 1u);
    CloseHandle(mutex);
}

}  // namespace
}  // namespace velkor::app::testing
