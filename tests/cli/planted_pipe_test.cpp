// Windows: a simulator's pipe name taken by someone else. The simulator is ended without its
// cleanup, so its listings stay and name pipes that no longer exist; this test then serves
// those very names itself, as another program could, and the clients must refuse them
// without sending a byte.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dock_process.hpp"

namespace {

using Result = velkor::testing::ProcessResult;

// A server under a name that was someone else's, waiting for one client.
class PlantedServer {
public:
    PlantedServer(const std::wstring& name, bool messages) {
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const DWORD mode = messages ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE : PIPE_TYPE_BYTE;
        pipe_ = CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            mode | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE)
            return;
        ov_.hEvent = event_;
        if (ConnectNamedPipe(pipe_, &ov_) || GetLastError() == ERROR_PIPE_CONNECTED)
            SetEvent(event_);
    }
    ~PlantedServer() {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CancelIoEx(pipe_, nullptr);
            CloseHandle(pipe_);
        }
        CloseHandle(event_);
    }
    bool listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
    // Whether a client opened it (ConnectNamedPipe completes on a client's open).
    bool reached() const { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
    // What the client wrote; it has ended, so whatever it sent is here by now.
    std::string Received() {
        std::string all;
        for (;;) {
            char buffer[256];
            OVERLAPPED ov{};
            ov.hEvent = event_;
            ResetEvent(event_);
            DWORD n = 0;
            if (!ReadFile(pipe_, buffer, sizeof buffer, nullptr, &ov)) {
                if (GetLastError() == ERROR_IO_PENDING) {
                    CancelIoEx(pipe_, &ov);
                    GetOverlappedResult(pipe_, &ov, &n, TRUE);
                } else if (GetLastError() != ERROR_MORE_DATA) {
                    return all;
                } else {
                    GetOverlappedResult(pipe_, &ov, &n, TRUE);
                }
            } else {
                GetOverlappedResult(pipe_, &ov, &n, TRUE);
            }
            if (n == 0)
                return all;
            all.append(buffer, n);
        }
    }

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED ov_{};
};

std::wstring PipeNameIn(const std::filesystem::path& listing) {
    std::ifstream in(listing, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::wstring(text.begin(), text.end());  // pipe names of the simulator are ASCII
}

class PlantedPipe : public velkor::testing::DockProcessTest {};

TEST_F(PlantedPipe, ClientsRefuseAServerThatTookTheSimulatorsName) {
    StartDock({});
    std::filesystem::path dock_listing;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().ends_with("#dock0.pipe"))
            dock_listing = entry.path();
    ASSERT_FALSE(dock_listing.empty());
    const std::filesystem::path ctl_listing = std::filesystem::path(dir) / "dock0.ctl";
    const std::wstring dock_pipe = PipeNameIn(dock_listing);
    const std::wstring ctl_pipe = PipeNameIn(ctl_listing);
    ASSERT_EQ(dock_pipe.rfind(L"\\\\.\\pipe\\", 0), 0u);
    ASSERT_EQ(ctl_pipe.rfind(L"\\\\.\\pipe\\", 0), 0u);

    StopDock();  // ended at once: the listings stay behind
    ASSERT_TRUE(std::filesystem::exists(dock_listing));
    ASSERT_TRUE(std::filesystem::exists(ctl_listing));

    const struct {
        const wchar_t* what;
        const std::wstring& pipe;
        bool messages;
        std::string program, args;
        int exit_code;    // the client's refusal
        const char* err;  // in its error output
    } cases[] = {
        {L"control", ctl_pipe, false, VELKOR_DOCK_SIM,
         "ctl --dir " + velkor::testing::ShellWord(dir) + " --name dock0 state", 1,
         "dock0.ctl: refused, "},
        {L"dock", dock_pipe, true, VELKORCTL_PATH, "--simulator=" + dir + " info", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)));
        PlantedServer planted(c.pipe, c.messages);
        ASSERT_TRUE(planted.listening()) << "the simulator's name is not free again";
        const Result r = Run(c.program, c.args);
        EXPECT_EQ(r.exitCode, c.exit_code) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_TRUE(planted.reached()) << "the client never opened the planted pipe";
        EXPECT_EQ(planted.Received(), "") << "the client spoke to the planted server";
    }
}

// A simulator's folder that others may add files to: whatever is listed there could be theirs,
// so neither velkorctl nor ctl looks at it.
TEST_F(PlantedPipe, AFolderOpenToOthersIsNotLookedAt) {
    StartDock({});
    ASSERT_EQ(Run(VELKORCTL_PATH, "--simulator=" + dir + " info").exitCode, 0);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
    CloseHandle(token);
    LPWSTR me = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &me));
    // The user as before, and everyone may add files (Wine keeps this much of an access list).
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(me) + L")(A;;0x1201bf;;;WD)";
    LocalFree(me);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr));
    ASSERT_TRUE(
        SetFileSecurityW(std::filesystem::path(dir).c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);

    const Result info = Run(VELKORCTL_PATH, "--simulator=" + dir + " info");
    EXPECT_EQ(info.exitCode, 4) << info.out << info.err;
    EXPECT_NE(info.err.find("velkorctl: no dock found"), std::string::npos) << info.err;
    const Result ctl = SimCtl("dock0", "state");
    EXPECT_EQ(ctl.exitCode, 1);
    EXPECT_NE(ctl.err.find(": open to other users"), std::string::npos) << ctl.err;
}

}  // namespace
