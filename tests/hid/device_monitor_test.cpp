// Dock arrival and removal as the monitors report them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../core/test_dir.hpp"
#include "velkor/monitor/device_monitor.hpp"

namespace velkor {
namespace {

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// A listening Unix socket file, as the simulator makes for a dock.
int Bind(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

TEST(SocketFolderMonitor, ReportsSocketsComingAndGoing) {
    testing::ScopedTempCwd dir;
    const std::string folder = dir.path().string();
    std::string error;
    auto monitor = MakeSocketFolderMonitor(folder + "/", &error);
    ASSERT_TRUE(monitor) << error;
    EXPECT_FALSE(Readable(monitor->fd()));

    const std::string sock = folder + "/vid_10c4&pid_87e1#dock0.sock";
    const int fd = Bind(sock);
    std::ofstream(folder + "/notes.txt") << "not a dock";
    ASSERT_TRUE(Readable(monitor->fd()));
    auto events = monitor->ReadEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEvent::Kind::Arrival);
    EXPECT_EQ(events[0].path, sock);
    EXPECT_FALSE(Readable(monitor->fd()));

    ::close(fd);
    std::filesystem::remove(sock);
    events = monitor->ReadEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEvent::Kind::Removal);
    EXPECT_EQ(events[0].path, sock);
}

TEST(SocketFolderMonitor, MissingFolderIsAnError) {
    std::string error;
    EXPECT_FALSE(MakeSocketFolderMonitor("/nonexistent/velkor-sim", &error));
    EXPECT_FALSE(error.empty());
}

// Sockets in a folder another user may write into are not watched at all; in the user's own
// folder a new socket is reported without the monitor ever connecting to it (one that never
// answers would hold the window's thread).
TEST(SocketFolderMonitor, WatchesOnlyAPrivateFolderAndNeverConnects) {
    testing::ScopedTempCwd dir;
    namespace fs = std::filesystem;
    fs::create_directory(dir.path() / "open");
    fs::permissions(dir.path() / "open", fs::perms::all, fs::perm_options::replace);
    fs::create_directory_symlink(dir.path(), dir.path() / "linked");
    for (const char* folder : {"open", "linked"}) {
        std::string error;
        EXPECT_FALSE(MakeSocketFolderMonitor((dir.path() / folder).string(), &error)) << folder;
        EXPECT_FALSE(error.empty()) << folder;
    }

    auto monitor = MakeSocketFolderMonitor(dir.path().string());
    ASSERT_TRUE(monitor);
    const std::string sock = dir.path().string() + "/vid_10c4&pid_87e1#planted.sock";
    const int fd = Bind(sock);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_TRUE(Readable(monitor->fd()));
    const auto events = monitor->ReadEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEvent::Kind::Arrival);
    EXPECT_FALSE(Readable(fd)) << "the monitor connected to the new socket";
    ::close(fd);
}

TEST(CombinedMonitor, OneDescriptorForSeveral) {
    testing::ScopedTempCwd dir;
    const auto a = dir.path() / "a", b = dir.path() / "b";
    for (const auto& f : {a, b}) {
        std::filesystem::create_directory(f);
        std::filesystem::permissions(f, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    std::vector<std::unique_ptr<DeviceMonitor>> parts;
    parts.push_back(MakeSocketFolderMonitor(a.string()));
    parts.push_back(nullptr);
    parts.push_back(MakeSocketFolderMonitor(b.string()));
    auto combined = MakeCombinedMonitor(std::move(parts));
    ASSERT_TRUE(combined);
    EXPECT_FALSE(Readable(combined->fd()));
    std::ofstream((b / "x.sock").string()) << "";
    ASSERT_TRUE(Readable(combined->fd()));
    const auto events = combined->ReadEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path, (b / "x.sock").string());
    EXPECT_FALSE(Readable(combined->fd()));
}

TEST(UdevHidrawMonitor, OpensOrSaysWhy) {
    std::string error;
    auto monitor = MakeUdevHidrawMonitor(nullptr, &error);
    if (monitor) {
        EXPECT_GE(monitor->fd(), 0);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace velkor
