// The native Windows HID backend against a scripted device behind its Win32 seam, and the real
// calls under whatever HID devices this Windows (or Wine) has.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "velkor/build_config.hpp"
#include "velkor/clock.hpp"
#include "velkor/hid/win32_hid_backend.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/link/report_channel.hpp"
#include "velkor/sinks.hpp"

namespace velkor::hid {
namespace {

// What one WriteFile or ReadFile meets.
struct Transfer {
    // How the starting call returns: true for CompletesAtOnce, false with ERROR_IO_PENDING for
    // Pending, false with fail_error for Fails. A default Transfer succeeds at once.
    enum Outcome { CompletesAtOnce, Pending, Fails } outcome = CompletesAtOnce;
    DWORD fail_error = ERROR_DEVICE_NOT_CONNECTED;  // Fails: the call's error
    bool signalled = true;                          // Pending: the event is set in time
    DWORD result_error = 0;                         // Pending: non-zero, the transfer's error
    std::vector<std::uint8_t> answer;               // a read's report
};

Transfer AtOnce() { return Transfer{}; }
// With signalled false the wait times out. With signalled true the wait succeeds, and result_error
// then decides whether the transfer itself did.
Transfer Pending(bool signalled, DWORD result_error = 0, std::vector<std::uint8_t> answer = {}) {
    Transfer t;
    t.outcome = Transfer::Pending;
    t.signalled = signalled;
    t.result_error = result_error;
    t.answer = std::move(answer);
    return t;
}
Transfer Fails() {
    Transfer t;
    t.outcome = Transfer::Fails;
    return t;
}

// Stands in for Windows and follows one transfer at a time. WriteFile and ReadFile go through
// Start, which takes the next script entry as current_; the wait, the result and the cancel that
// follow are answered from it. calls keeps their order for the tests to compare.
class ScriptedApi : public Win32HidApi {
public:
    // An empty list means there are no devices; nullopt means that no list could be made.
    std::optional<std::vector<std::wstring>> paths = std::vector<std::wstring>{};
    DWORD open_error = 0;  // non-zero: CreateFile fails with it
    std::deque<Transfer> script;
    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> written;
    std::vector<DWORD> waits;
    // Files and events are counted together, so zero at the end of a test shows that both kinds
    // were released.
    int open_handles = 0;

    std::optional<std::vector<std::wstring>> InterfacePaths() override { return paths; }
    // Kept so that a test can tell which devices were asked and which were left alone.
    std::vector<std::wstring> serials_asked;
    std::wstring SerialNumber(const std::wstring& path) override {
        serials_asked.push_back(path);
        return L"SN-\u00e9";  // é: the serial comes back as UTF-8
    }
    HANDLE OpenOverlapped(const std::wstring&, DWORD* error) override {
        calls.push_back("CreateFile");
        if (open_error != 0) {
            *error = open_error;
            return INVALID_HANDLE_VALUE;
        }
        ++open_handles;
        // Only a token: it must be neither null nor INVALID_HANDLE_VALUE, and nothing is ever done
        // through it.
        return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x100 + open_handles));
    }
    void CloseHandle(HANDLE) override { --open_handles; }
    HANDLE CreateManualResetEvent() override {
        ++open_handles;
        return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x900 + open_handles));
    }
    bool WriteFile(HANDLE, const void* data, DWORD size, OVERLAPPED* ov, DWORD* error) override {
        calls.push_back("WriteFile");
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The bytes are copied during the call, so a test can still compare them after the
        // caller's buffer has changed.
        written.emplace_back(bytes, bytes + size);
        // A null target marks a write: GetOverlappedResult then copies nothing and reports the
        // requested size as transferred.
        return Start(ov, error, nullptr, size);
    }
    bool ReadFile(HANDLE, void* data, DWORD size, OVERLAPPED* ov, DWORD* error) override {
        calls.push_back("ReadFile");
        return Start(ov, error, static_cast<std::uint8_t*>(data), size);
    }
    // Does not really wait. The script decides the result at once, and the time-out asked for is
    // only recorded.
    DWORD WaitForSingleObject(HANDLE event, DWORD timeout_ms) override {
        calls.push_back("Wait");
        waits.push_back(timeout_ms);
        EXPECT_EQ(event, current_event_);
        return current_.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    bool GetOverlappedResult(HANDLE, OVERLAPPED* ov, DWORD* bytes, bool wait,
                             DWORD* error) override {
        calls.push_back(wait ? "GetOverlappedResult(wait)" : "GetOverlappedResult");
        EXPECT_EQ(ov, current_ov_);
        // Cancelling comes before anything scripted: the transfer then ends with
        // ERROR_OPERATION_ABORTED, as a cancelled one does in Windows.
        if (cancelled_) {
            *error = ERROR_OPERATION_ABORTED;
            return false;
        }
        if (current_.result_error != 0) {
            *error = current_.result_error;
            return false;
        }
        // A read's bytes reach the caller's buffer only here, not when ReadFile returns, so a
        // backend that looked earlier would find the old contents. The whole answer is copied, so
        // a scripted one must fit the buffer given to ReadFile.
        if (target_ != nullptr)
            std::copy(current_.answer.begin(), current_.answer.end(), target_);
        *bytes = static_cast<DWORD>(target_ != nullptr ? current_.answer.size() : size_);
        return true;
    }
    void CancelIo(HANDLE) override {
        calls.push_back("CancelIo");
        // The transfer is only marked. It still has to be collected through GetOverlappedResult.
        cancelled_ = true;
    }

private:
    // Begins a transfer for both directions and forgets the previous one, including its cancel.
    // When the script is empty, the transfer succeeds at once, so a test scripts only what should
    // differ.
    bool Start(OVERLAPPED* ov, DWORD* error, std::uint8_t* target, DWORD size) {
        EXPECT_NE(ov, nullptr);
        EXPECT_NE(ov->hEvent, nullptr);  // waited on its own event
        current_ = script.empty() ? Transfer{} : script.front();
        if (!script.empty())
            script.pop_front();
        current_ov_ = ov;
        current_event_ = ov->hEvent;
        cancelled_ = false;
        target_ = target;
        size_ = size;
        switch (current_.outcome) {
        case Transfer::CompletesAtOnce:
            return true;
        case Transfer::Pending:
            *error = ERROR_IO_PENDING;
            return false;
        case Transfer::Fails:
            *error = current_.fail_error;
            return false;
        }
        return false;
    }
    Transfer current_;
    OVERLAPPED* current_ov_ = nullptr;
    HANDLE current_event_ = nullptr;
    bool cancelled_ = false;
    std::uint8_t* target_ = nullptr;
    DWORD size_ = 0;
};

// In lower case, as Windows gives such paths; the search for kMatchText depends on it.
const std::wstring kDockPath =
    L"\\\\?\\hid#vid_10c4&pid_87e1#7&1f2e3d4c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

class Win32BackendTest : public ::testing::Test {
protected:
    Win32BackendTest() {
        auto owned = std::make_unique<ScriptedApi>();
        // The backend owns the api. This plain pointer lets a test script and inspect it, and
        // holds only as long as the backend lives.
        api = owned.get();
        backend = std::make_unique<Win32HidBackend>(std::move(owned));
    }
    HidHandle OpenDock() {
        api->paths = std::vector<std::wstring>{kDockPath};
        const auto list = backend->Enumerate();
        EXPECT_EQ(list.size(), 1u);
        // at() throws on an empty list; the EXPECT above it would let the test run on into a
        // missing element.
        return backend->Open(list.at(0).path);
    }
    ScriptedApi* api = nullptr;
    std::unique_ptr<Win32HidBackend> backend;
};

TEST_F(Win32BackendTest, InterfacePathsAreFoundByTheMatchText) {
    api->paths = std::vector<std::wstring>{
        L"\\\\?\\hid#vid_046d&pid_c52b&mi_00#8&2a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        L"\\\\?\\hid#VID_10C4&PID_87E1#upper#{4d1e55b2-f16f-11cf-88cb-001111000030}", kDockPath};
    const auto list = backend->Enumerate();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].vendor_id, 0x046d);
    EXPECT_EQ(list[0].product_id, 0xc52b);
    EXPECT_EQ(
        list[2].path,
        "\\\\?\\hid#vid_10c4&pid_87e1#7&1f2e3d4c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    // Only devices with the dock's ids are asked for a serial; Windows tells no port.
    EXPECT_EQ(list[0].serial_number, "");
    // U+00E9 is one wide character but two bytes in UTF-8, C3 A9.
    EXPECT_EQ(list[2].serial_number, "SN-\xC3\xA9");
    // Two, not one: the upper-case path is asked too, so the ids are read in either case.
    EXPECT_EQ(api->serials_asked.size(), 2u);
    for (const auto& d : list)
        EXPECT_EQ(d.port_path, "");

    // Through discovery: the upper-case path is passed over, as Windows' own paths are lower case.
    Clock clock(Clock::Mode::Instant);
    LinkEnv env;
    env.backend = backend.get();
    env.clock = &clock;
    std::string path;
    ASSERT_TRUE(HID(env).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatchText));
    EXPECT_EQ(path, list[2].path);
}

TEST_F(Win32BackendTest, NoDeviceInformationSetIsNoList) {
    // TryEnumerate keeps the difference between no list and an empty one; Enumerate returns empty
    // for both.
    api->paths = std::nullopt;
    EXPECT_FALSE(backend->TryEnumerate().has_value());
    EXPECT_TRUE(backend->Enumerate().empty());
}

TEST_F(Win32BackendTest, OpenFailuresTellMissingFromRefused) {
    // A sharing violation counts as PermissionDenied because the device is there but held by
    // someone else. Codes that say neither missing nor refused become Other.
    const struct {
        DWORD code;
        OpenError expected;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, OpenError::NotFound},
        {ERROR_DEVICE_NOT_CONNECTED, OpenError::NotFound},
        {ERROR_ACCESS_DENIED, OpenError::PermissionDenied},
        {ERROR_SHARING_VIOLATION, OpenError::PermissionDenied},
        {ERROR_GEN_FAILURE, OpenError::Other},
    };
    for (const auto& c : cases) {
        api->open_error = c.code;
        OpenError error = OpenError::None;
        EXPECT_EQ(backend->Open("\\\\?\\hid#vid_10c4&pid_87e1#x", &error), kInvalidHidHandle);
        EXPECT_EQ(error, c.expected) << c.code;
    }
    // After five failed opens neither a file nor an event may be left.
    EXPECT_EQ(api->open_handles, 0);

    // What is not a device's name is never opened: a file would open as if it were a dock.
    api->open_error = 0;
    api->calls.clear();
    // All but the empty one contain the dock's ids, so the match text alone is not enough. What
    // they lack is the device prefix \\?\, and the empty call log shows that they are turned away
    // before CreateFile.
    for (const char* path : {"", "C:\\Users\\u\\velkor-sim\\vid_10c4&pid_87e1#dock0.pipe",
                             "vid_10c4&pid_87e1#dock0", "\\\\server\\share\\vid_10c4&pid_87e1"}) {
        OpenError error = OpenError::None;
        EXPECT_EQ(backend->Open(path, &error), kInvalidHidHandle) << path;
        EXPECT_EQ(error, OpenError::NotFound) << path;
    }
    EXPECT_TRUE(api->calls.empty());
}

TEST_F(Win32BackendTest, TwoHandlesOnOnePathAndCloseReleasesEverything) {
    const HidHandle a = OpenDock();
    const HidHandle b = OpenDock();
    ASSERT_TRUE(IsValidHandle(a));
    ASSERT_TRUE(IsValidHandle(b));
    EXPECT_NE(a, b);
    EXPECT_EQ(api->open_handles, 4);  // a file and an event each
    backend->Close(a);
    backend->Close(a);  // twice: nothing more
    backend->Close(b);
    EXPECT_EQ(api->open_handles, 0);
    EXPECT_EQ(backend->Write(a, Report{}.data(), kReportSize, 1000), IoStatus::Error);
}

TEST_F(Win32BackendTest, TransfersAgainstTheScriptedDock) {
    // Every byte of both reports its own, and the two apart: a byte lost, moved or left as it
    // was shows.
    std::vector<std::uint8_t> sent(64), answer(64);
    // sent runs from 0x40 to 0x7F and answer from 0xC0 to 0xFF, so no value is in both. Byte 1,
    // for example, is 0x41 in one and 0xC1 in the other. Byte 0 then becomes the report id, 3, in
    // both.
    for (std::size_t i = 0; i < 64; ++i) {
        sent[i] = static_cast<std::uint8_t>(0x40 + i);
        answer[i] = static_cast<std::uint8_t>(0xC0 + i);
    }
    sent[0] = answer[0] = 0x03;
    // The order of calls is part of what is expected. After a time-out, CancelIo only asks for an
    // end, so the waiting GetOverlappedResult must follow: until it returns, the system may still
    // use the buffer and the OVERLAPPED. A transfer that never started has nothing to collect.
    const struct {
        const char* name;
        bool write;
        Transfer transfer;
        IoStatus expected;
        std::vector<std::string> calls;
    } cases[] = {
        {"write completes at once",
         true,
         AtOnce(),
         IoStatus::Ok,
         {"WriteFile", "GetOverlappedResult"}},
        {"write completes in time",
         true,
         Pending(true),
         IoStatus::Ok,
         {"WriteFile", "Wait", "GetOverlappedResult"}},
        {"write times out",
         true,
         Pending(false),
         IoStatus::Timeout,
         {"WriteFile", "Wait", "CancelIo", "GetOverlappedResult(wait)"}},
        {"write to an unplugged dock", true, Fails(), IoStatus::Error, {"WriteFile"}},
        {"read returns",
         false,
         Pending(true, 0, answer),
         IoStatus::Ok,
         {"ReadFile", "Wait", "GetOverlappedResult"}},
        {"read times out",
         false,
         Pending(false),
         IoStatus::Timeout,
         {"ReadFile", "Wait", "CancelIo", "GetOverlappedResult(wait)"}},
        {"dock vanishes mid-read",
         false,
         Pending(true, ERROR_DEVICE_NOT_CONNECTED),
         IoStatus::Error,
         {"ReadFile", "Wait", "GetOverlappedResult"}},
    };
    for (const auto& c : cases) {
        const HidHandle h = OpenDock();
        ASSERT_TRUE(IsValidHandle(h));
        // Cleared after OpenDock, whose CreateFile would otherwise stand first in the log.
        api->calls.clear();
        api->waits.clear();
        api->written.clear();
        api->script = {c.transfer};
        Report report{};
        // Reads start from this pattern as well, so a read that reports Ok without delivering
        // leaves the bytes of sent and fails the comparison with answer.
        std::copy(sent.begin(), sent.end(), report.begin());
        const IoStatus got = c.write ? backend->Write(h, report.data(), report.size(), 1000)
                                     : backend->Read(h, report.data(), report.size(), 3000);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(api->calls, c.calls) << c.name;
        // A transfer that completed at once has no waits, and then nothing is checked here.
        for (DWORD w : api->waits)
            EXPECT_EQ(w, c.write ? 1000u : 3000u) << c.name;
        if (c.write) {
            ASSERT_EQ(api->written.size(), 1u) << c.name;
            EXPECT_EQ(api->written[0], sent) << c.name;  // the whole report, id first
        } else if (got == IoStatus::Ok) {
            EXPECT_EQ(std::vector<std::uint8_t>(report.begin(), report.end()), answer) << c.name;
        }
        backend->Close(h);
    }
    EXPECT_EQ(api->open_handles, 0);
}

// The report channel's retries over the seam: three write attempts of 1000 ms, each cancelled.
TEST_F(Win32BackendTest, ChannelRetriesTimedOutWritesThreeTimes) {
    const HidHandle h = OpenDock();
    // Exactly three entries: a fourth attempt would meet an empty script and succeed, and
    // WriteReport would return true.
    api->script = {Pending(false), Pending(false), Pending(false)};
    ReportChannel channel(*backend);
    EXPECT_FALSE(channel.WriteReport(h, 3, 1000));
    EXPECT_EQ(std::count(api->calls.begin(), api->calls.end(), "CancelIo"), 3);
    // Each attempt gets the full 1000 ms; it is not one budget shared by the three.
    EXPECT_EQ(api->waits, (std::vector<DWORD>{1000, 1000, 1000}));
    backend->Close(h);
}

// The real calls: Wine has no dock (and a Windows test machine should have none either).
TEST(Win32SystemBackend, EnumeratesToNoDockCleanly) {
    Win32HidBackend backend;
    const auto list = backend.TryEnumerate();
    // An empty list is fine here, but a missing one is not: without any device the real calls must
    // still give a list.
    ASSERT_TRUE(list.has_value());
    for (const auto& info : *list)
        EXPECT_EQ(info.path.find(kMatchText), std::string::npos) << info.path;
    Clock clock(Clock::Mode::Instant);
    LinkEnv env;
    env.backend = &backend;
    env.clock = &clock;
    std::string path;
    EXPECT_FALSE(HID(env).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatchText));
    OpenError error = OpenError::None;
    EXPECT_EQ(
        backend.Open("\\\\?\\hid#vid_10c4&pid_87e1#nowhere#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                     &error),
        kInvalidHidHandle);
    // The path has the form of a device's name, so it is not refused for its form. Which reason
    // comes back depends on the system, so the test asks only that one is given.
    EXPECT_NE(error, OpenError::None);
}

}  // namespace
}  // namespace velkor::hid
