// Dock arrival and removal as the monitors report them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../core/test_dir.hpp"
#include "velkor/monitor/device_monitor.hpp"
#include "velkor/monitor/hidraw_node_names.hpp"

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

// The parent hid device's HID_ID, as udev gives it for USB and Bluetooth devices.
TEST(HidrawNodeNames, HidIdGivesVendorAndProduct) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t vendor, product;
    };
    for (const Case& c : {Case{"0003:000010C4:000087E1", true, 0x10C4, 0x87E1},
                          Case{"0005:0000046D:0000B33D", true, 0x046D, 0xB33D},
                          Case{"3:10c4:87e1", true, 0x10C4, 0x87E1}, Case{nullptr, false, 0, 0},
                          Case{"", false, 0, 0}, Case{"0003:000010C4", false, 0, 0},
                          Case{"usb:dock:one", false, 0, 0}}) {
        std::uint16_t vendor = 0, product = 0;
        EXPECT_EQ(ParseHidId(c.text, vendor, product), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(vendor, c.vendor);
        EXPECT_EQ(product, c.product);
    }
}

std::string Named(const std::string& node, std::uint16_t vendor, std::uint16_t product) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "|%04x:%04x", unsigned{vendor}, unsigned{product});
    return node + ids;
}

TEST(HidrawNodeNames, RemovalCarriesTheNameOfTheArrivalOrTheScan) {
    HidrawNodeNames names(&Named);
    // Found at start; its parent is gone when it leaves, so the removal has no HID_ID.
    names.Present("/dev/hidraw0", "0003:000010C4:000087E1");
    auto e = names.Event("remove", "/dev/hidraw0", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, DeviceEvent::Kind::Removal);
    EXPECT_EQ(e->path, "/dev/hidraw0|10c4:87e1");

    e = names.Event("add", "/dev/hidraw3", "0003:000010C4:000087E1");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, DeviceEvent::Kind::Arrival);
    EXPECT_EQ(e->path, "/dev/hidraw3|10c4:87e1");
    EXPECT_FALSE(names.Event("change", "/dev/hidraw3", "0003:000010C4:000087E1"));
    e = names.Event("remove", "/dev/hidraw3", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path, "/dev/hidraw3|10c4:87e1");

    // Forgotten once removed; a node never seen is named by its node alone.
    e = names.Event("remove", "/dev/hidraw3", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path, "/dev/hidraw3");
    // A node whose parent has no readable HID_ID is named with ids 0.
    e = names.Event("add", "/dev/hidraw4", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path, "/dev/hidraw4|0000:0000");
}

TEST(HidrawNodeNames, WithoutAFormatterTheNodeIsTheName) {
    HidrawNodeNames names(nullptr);
    const auto e = names.Event("add", "/dev/hidraw1", "0003:000010C4:000087E1");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path, "/dev/hidraw1");
}

// Where udev can be reached (not in every container), the monitor opens and has nothing to say
// while nothing happens; where it cannot, it says why. A machine without udev skips the first
// half instead of passing it.
TEST(UdevHidrawMonitor, OpensAndStaysQuietOrSaysWhy) {
    std::string error;
    auto monitor = MakeUdevHidrawMonitor(nullptr, &error);
    if (!monitor) {
        EXPECT_FALSE(error.empty());
        GTEST_SKIP() << "udev unavailable: " << error;
    }
    EXPECT_TRUE(error.empty());
    EXPECT_GE(monitor->fd(), 0);
    (void)monitor->ReadEvents();  // returns at once: the socket does not block
}

}  // namespace
}  // namespace velkor
