// The socket transport in one process: the simulator's server on its thread, the backend as
// the host sees it.
#include "velkor/hid/socket_backend.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../sim/test_image.hpp"
#include "../sim/test_reports.hpp"
#include "velkor/build_config.hpp"
#include "velkor/sim/private_dir.hpp"
#include "velkor/sim/socket_server.hpp"

using namespace velkor;
using namespace velkor::hid;
using Bytes = std::vector<std::uint8_t>;

namespace {

using velkor::sim::test::ReadAt;
using velkor::sim::test::Request;

// mkdtemp writes the chosen name over the X's, so the template must be a writable array and not a
// literal. On failure the result is an empty string.
std::string MakeTempDir() {
    char templ[] = "/tmp/velkor-sock-test-XXXXXX";
    const char* d = ::mkdtemp(templ);
    return d ? std::string(d) : std::string();
}

// A simulated dock served from a socket in a temporary folder, and a backend that is given only
// that folder. The two sides share no object: whatever a test sees through the backend has passed
// through the socket.
class SocketTransport : public ::testing::Test {
protected:
    SocketTransport()
        : root(MakeTempDir()),
          dir(root + "/sim"),
          sim_clock(Clock::Mode::Instant),
          host_clock(Clock::Mode::Virtual),
          dock(sim_clock, Settings()),
          server(dock, dir, "dock0"),
          backend(host_clock, dir) {}

    // The server is stopped before its folder is deleted, so it does not work in a folder that is
    // vanishing. The server and dock objects themselves are destroyed only after this body.
    ~SocketTransport() override {
        server.Stop();
        std::filesystem::remove_all(root);
    }

    static sim::DockSettings Settings() {
        sim::DockSettings s;
        s.image = sim::test::TwoRegionImage(sim::test::Version(1, 0x11, 9, 0, 1),
                                            sim::test::Version(1, 0x10, 2, 0, 0));
        return s;
    }

    // The server starts here and not in the constructor because a fatal ASSERT returns from the
    // function, which a constructor does not allow.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        path = dir + "/" + sim::DockSocketFileName("dock0");
    }

    IoStatus Write(HidHandle h, const Report& r) {
        return backend.Write(h, r.data(), r.size(), 1000);
    }
    IoStatus Read(HidHandle h, Report& r, int timeout = 3000) {
        return backend.Read(h, r.data(), r.size(), timeout);
    }

    // Members are constructed in this order, whatever the initializer list says: dir is built from
    // root, the server from dock and dir. The two clocks are separate so that time spent by the
    // dock does not show on the host's.
    std::string root, dir, path;
    Clock sim_clock, host_clock;
    sim::Dock dock;
    sim::SocketDockServer server;
    SocketBackend backend;
};

TEST_F(SocketTransport, FolderIsPrivateAndSocketCarriesTheMatchText) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The constructor made only root, so the sim folder and its mode are the work of server.Start.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto list = backend.Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, path);
    EXPECT_NE(list[0].path.find(kMatchText), std::string::npos);
    EXPECT_EQ(list[0].vendor_id, kBridgeVendorId);
    EXPECT_EQ(list[0].product_id, kBridgeProductId);
}

// The request goes out on b, and a, which asked nothing, receives the same bytes.
TEST_F(SocketTransport, AnswersReachEveryConnection) {
    const HidHandle a = backend.Open(path);
    const HidHandle b = backend.Open(path);
    ASSERT_TRUE(IsValidHandle(a) && IsValidHandle(b));
    ASSERT_EQ(Write(b, Request({0x14, 0x05, 0x71, 0x0F})), IoStatus::Ok);
    Report ra{}, rb{};
    ASSERT_EQ(Read(a, ra), IoStatus::Ok);
    ASSERT_EQ(Read(b, rb), IoStatus::Ok);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(ra[6], 0x09);
    EXPECT_EQ(Read(a, ra, 20), IoStatus::Timeout);
    // Exactly 20 ms also means that the exchange before it cost the host's clock nothing; only the
    // time-out is charged.
    EXPECT_EQ(host_clock.now(), std::chrono::milliseconds(20))
        << "a time-out is charged to the host's clock";
}

TEST_F(SocketTransport, ConnectionThatDoesNotReadKeepsNewest64) {
    const HidHandle writer = backend.Open(path);
    const HidHandle idle = backend.Open(path);
    Report r{};
    for (std::uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(Write(writer, ReadAt(i)), IoStatus::Ok);
        ASSERT_EQ(Read(writer, r), IoStatus::Ok);  // the writer keeps up, so the dock never stalls
        ASSERT_EQ(r[7], static_cast<std::uint8_t>(i));
    }
    // Of 200 answers the newest 64 are kept, and 200 - 64 = 136 is the first one the idle
    // connection still finds. All numbers stay below 256, so the byte compared identifies each
    // answer.
    for (std::uint32_t i = 136; i < 200; ++i) {
        ASSERT_EQ(Read(idle, r), IoStatus::Ok);
        EXPECT_EQ(r[7], static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(Read(idle, r, 20), IoStatus::Timeout);
}

TEST_F(SocketTransport, UnplugRemovesTheSocketAndDropsConnections) {
    const HidHandle h = backend.Open(path);
    ASSERT_EQ(Write(h, Request({0x01})), IoStatus::Ok);
    Report r{};
    ASSERT_EQ(Read(h, r), IoStatus::Ok);
    server.Unplug();
    // The dropped connection has to show as Error. A Timeout here would mean that the host still
    // believes the dock is there.
    EXPECT_EQ(Read(h, r, 2000), IoStatus::Error);
    EXPECT_TRUE(backend.Enumerate().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    OpenError error = OpenError::None;
    EXPECT_EQ(backend.Open(path, &error), kInvalidHidHandle);
    EXPECT_EQ(error, OpenError::NotFound);
    server.Plug();
    // The socket may not be back yet when Plug returns, so the test looks again every millisecond,
    // for about two seconds at most.
    for (int i = 0; i < 2000 && backend.Enumerate().empty(); ++i)
        ::usleep(1000);
    const HidHandle again = backend.Open(path);
    ASSERT_TRUE(IsValidHandle(again));
    ASSERT_EQ(Write(again, Request({0x01})), IoStatus::Ok);
    ASSERT_EQ(Read(again, r), IoStatus::Ok);
    EXPECT_EQ(r[4], 120);
}

TEST_F(SocketTransport, ResetDropsConnectionsAndTheDockComesBack) {
    const HidHandle h = backend.Open(path);
    ASSERT_EQ(Write(h, Request({0x16, 0x80, 0x40, 0x00, 0x00})), IoStatus::Ok);
    Report r{};
    EXPECT_EQ(Read(h, r, 2000), IoStatus::Error);
    HidHandle again = kInvalidHidHandle;
    // After a reset the way back is found by trying: a failed Open is repeated after 1 ms, up to
    // 2000 times, and the loop ends at the first valid handle.
    for (int i = 0; i < 2000 && !IsValidHandle(again); ++i) {
        again = backend.Open(path);
        if (!IsValidHandle(again))
            ::usleep(1000);
    }
    ASSERT_TRUE(IsValidHandle(again));
    ASSERT_EQ(Write(again, Request({0x01})), IoStatus::Ok);
    EXPECT_EQ(Read(again, r), IoStatus::Ok);
}

TEST(SocketFolder, RefusesFolderOpenToOthers) {
    const std::string root = MakeTempDir();
    const std::string dir = root + "/open";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // mkdir's mode is cut by the umask; chmod sets exactly 0755, so the folder is open to others
    // on every machine.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    std::string error;
    EXPECT_FALSE(sim::EnsurePrivateDir(dir, &error));
    // The folder is refused, not quietly tightened, and the message names the mode it needs.
    EXPECT_NE(error.find("0700"), std::string::npos);
    Clock clock(Clock::Mode::Instant);
    sim::Dock dock(clock, sim::DockSettings{});
    sim::SocketDockServer server(dock, dir, "dock0");
    EXPECT_FALSE(server.Start(&error));
    SocketBackend backend(clock, dir);
    EXPECT_TRUE(backend.Enumerate().empty());
    const std::string link = root + "/link";
    ASSERT_EQ(::symlink(root.c_str(), link.c_str()), 0);
    // The link points at root, which mkdtemp made with mode 0700. Its target would pass, so the
    // refusal is for being a link.
    EXPECT_FALSE(sim::CheckPrivateDir(link, &error));
    std::filesystem::remove_all(root);
}

TEST(SocketFolder, DefaultFolderFollowsTheRuntimeDir) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the pointer from getenv may not outlive the setenv below. The
    // variable belongs to the whole process and is put back for the tests that follow; if it was
    // unset, it stays unset.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(sim::DefaultSimulatorDir(), "/run/user/4242/velkor-sim");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(sim::DefaultSimulatorDir(), "/tmp/velkor-sim-" + std::to_string(::getuid()));
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST(SocketFolder, SocketPathsTooLongForAnAddressAreRefusedNotCut) {
    sockaddr_un addr;
    const std::size_t room = sizeof addr.sun_path;  // the terminating zero needs one byte
    // A slash and room - 2 letters make room - 1 characters, and the terminating zero fills the
    // last byte. On Linux, where room is 108, that is 107 characters; one more leaves no place for
    // the zero.
    const std::string fits = "/" + std::string(room - 2, 'a');
    ASSERT_TRUE(sim::UnixSocketAddress(fits, addr));
    EXPECT_EQ(std::string(addr.sun_path), fits);
    EXPECT_FALSE(sim::UnixSocketAddress(fits + "b", addr));

    // A dock whose socket would be cut short is neither offered nor reached.
    Clock clock(Clock::Mode::Instant);
    const std::string root = MakeTempDir();
    const std::string deep = root + "/" + std::string(room, 'd');  // private, but too deep
    // Mode 0700 passes the check for a private folder, so only the length is left as a reason to
    // refuse.
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    sim::Dock dock(clock, sim::DockSettings{});
    sim::SocketDockServer server(dock, deep, "dock0");
    std::string error;
    EXPECT_FALSE(server.Start(&error));
    EXPECT_NE(error.find("path too long for a socket"), std::string::npos) << error;
    SocketBackend backend(clock, deep);
    // Starts as Other so that NotFound below can only have been set by Open.
    OpenError why = OpenError::Other;
    EXPECT_EQ(backend.Open(deep + "/x.sock", &why), kInvalidHidHandle);
    EXPECT_EQ(why, OpenError::NotFound);
    std::filesystem::remove_all(root);
}

}  // namespace
