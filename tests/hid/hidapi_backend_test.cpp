// The hidraw backend's path form and how it tells a missing dock from one the user may not
// open. (The machines that run the tests have no dock; the hardware paths need one.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "velkor/build_config.hpp"
#include "velkor/hid/hidapi_backend.hpp"

namespace velkor::hid {
namespace {

TEST(HidapiPath, NodeCarriesItsOwnIdsAndOpenStripsThem) {
    const std::string path = DecorateHidrawPath("/dev/hidraw3", 0x10C4, 0x87E1);
    EXPECT_EQ(path, "/dev/hidraw3#vid_10c4&pid_87e1");
    EXPECT_EQ(HidrawNode(path), "/dev/hidraw3");
    EXPECT_EQ(HidrawNode("/dev/hidraw3"), "/dev/hidraw3");
}

TEST(HidapiPath, TheBuildsDockMatchesByItsIdsAndNothingElseDoes) {
    const std::string dock = DecorateHidrawPath("/dev/hidraw0", kBridgeVendorId, kBridgeProductId);
    EXPECT_NE(dock.find(kMatchText), std::string::npos);
    const std::string other = DecorateHidrawPath("/dev/hidraw1", kBridgeVendorId,
                                                 static_cast<std::uint16_t>(kBridgeProductId + 1));
    EXPECT_EQ(other.find(kMatchText), std::string::npos);
}

TEST(HidapiBackendTest, EnumeratesWithoutADock) {
    HidapiBackend backend;
    ASSERT_TRUE(backend.Available());
    for (const HidDeviceInfo& info : backend.Enumerate())
        EXPECT_NE(info.path.find("#vid_"), std::string::npos) << info.path;
}

TEST(HidapiBackendTest, MissingNodeIsNotFoundAndAFileThatIsNoHidrawNodeFails) {
    HidapiBackend backend;
    OpenError error = OpenError::None;
    EXPECT_EQ(backend.Open("/dev/hidraw-none#vid_10c4&pid_87e1", &error), kInvalidHidHandle);
    EXPECT_EQ(error, OpenError::NotFound);
    EXPECT_EQ(backend.Open("", &error), kInvalidHidHandle);
    EXPECT_EQ(error, OpenError::NotFound);

    const auto file =
        std::filesystem::temp_directory_path() / ("velkor-hidraw-" + std::to_string(getpid()));
    std::ofstream(file) << "not a device";
    EXPECT_EQ(backend.Open(file.string() + "#vid_10c4&pid_87e1", &error), kInvalidHidHandle);
    EXPECT_EQ(error, OpenError::Other);
    std::filesystem::remove(file);
}

// What the backend says of a node by the rights an ordinary user has on it: without them the
// dock is there but may not be opened; with them the node is opened (and, being no hidraw node
// here, fails otherwise). Runs in a child as an ordinary user: root may open anything, so as
// root the child takes the nobody account and the file is handed to it.
TEST(HidapiBackendTest, NodeTheUserMayNotOpenIsPermissionDenied) {
    struct Case {
        mode_t mode;
        OpenError expected;
    };
    for (const Case c : {Case{0000, OpenError::PermissionDenied},
                         Case{0200, OpenError::PermissionDenied}, Case{0600, OpenError::Other}}) {
        const auto file = std::filesystem::temp_directory_path() /
                          ("velkor-hidraw-ro-" + std::to_string(getpid()));
        std::ofstream(file) << "x";
        const bool root = geteuid() == 0;
        constexpr uid_t kNobody = 65534;
        if (root) {
            ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (root && setresuid(kNobody, kNobody, kNobody) != 0)
                _exit(3);
            HidapiBackend backend;
            OpenError error = OpenError::None;
            const HidHandle h = backend.Open(file.string() + "#vid_10c4&pid_87e1", &error);
            _exit(h == kInvalidHidHandle && error == c.expected ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        std::filesystem::remove(file);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "mode " << std::oct << c.mode;
    }
}

TEST(HidapiBackendTest, UnknownHandlesFailAtOnce) {
    HidapiBackend backend;
    std::uint8_t report[64] = {3};
    EXPECT_EQ(backend.Write(42, report, sizeof report, 1000), IoStatus::Error);
    EXPECT_EQ(backend.Read(42, report, sizeof report, 1000), IoStatus::Error);
    backend.Close(42);
}

}  // namespace
}  // namespace velkor::hid
