#include <gtest/gtest.h>

#include "link_fixture.hpp"
#include "velkor/link/hid.hpp"

namespace velkor::testing {
namespace {

using Kind = FakeBackend::Call::Kind;
constexpr const char* kMatch = "vid_10c4&pid_87e1";

class HidTest : public LinkTest {};

TEST_F(HidTest, FirstMatchInEnumerationOrderIsTaken) {
    backend.devices = {{"/dev/hidraw0#vid_046d&pid_c52b", 0x046d, 0xc52b, {}, {}},
                       {"/dev/hidraw4#vid_10c4&pid_87e1", 0x10c4, 0x87e1, {}, {}},
                       {"/dev/hidraw2#vid_10c4&pid_87e1", 0x10c4, 0x87e1, {}, {}}};
    std::string path;
    ASSERT_TRUE(HID(env).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatch));
    EXPECT_EQ(path, "/dev/hidraw4#vid_10c4&pid_87e1");
}

TEST_F(HidTest, MatchIsCaseSensitiveAndPathsMustFit) {
    const std::string tooLong = "/" + std::string(259 - 18, 'x') + "#" + kMatch;  // 260 chars
    ASSERT_EQ(tooLong.size(), 260u);
    const std::string fits = tooLong.substr(1);  // 259 chars
    backend.devices = {{"/dev/hidraw1#VID_10C4&PID_87E1", 0, 0, {}, {}}, {tooLong, 0, 0, {}, {}}};
    std::string path;
    EXPECT_FALSE(HID(env).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatch));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(rec.boxes.empty());
    backend.devices.push_back({fits, 0, 0, {}, {}});
    EXPECT_TRUE(HID(env).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatch));
    EXPECT_EQ(path, fits);
}

TEST_F(HidTest, UnavailableInterfaceListShowsItsBox) {
    backend.enumerate_fails = true;
    std::string path;
    EXPECT_FALSE(HID(env).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatch));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].first, "_Get HID\u3000device information set failed!");
    EXPECT_EQ(rec.boxes[0].second, "EnumHidDeviceSymvols");
}

TEST_F(HidTest, OpenGivesTwoHandlesAndCloseReleasesThemOnce) {
    HidHandlePair pair;
    HID hid(env);
    ASSERT_TRUE(hid.OpenOverlapped(pair, "/dev/hidraw4"));
    EXPECT_TRUE(pair.IsOpen());
    EXPECT_NE(pair.first, pair.second);
    hid.Close(pair);
    EXPECT_EQ(pair.first, kInvalidHidHandle);
    EXPECT_EQ(pair.second, kInvalidHidHandle);
    EXPECT_EQ(backend.Count(Kind::Close), 2);
    hid.Close(pair);
    EXPECT_EQ(backend.Count(Kind::Close), 2);
    EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(HidTest, ZeroedPairThatWasNeverOpenedClosesWithoutACall) {
    HidHandlePair pair{0, 0};
    HID(env).Close(pair);
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(HidTest, SecondOpenFailingShowsOneBoxAndCloseReleasesTheFirst) {
    backend.refuse_open_from = 1;
    backend.refuse_reason = OpenError::PermissionDenied;
    HidHandlePair pair;
    HID hid(env);
    EXPECT_FALSE(hid.OpenOverlapped(pair, "/dev/hidraw4"));
    EXPECT_TRUE(IsValidHandle(pair.first));
    EXPECT_EQ(pair.second, kInvalidHidHandle);
    EXPECT_EQ(hid.LastOpenError(), OpenError::PermissionDenied);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0], std::make_pair(std::string("_Create the HID Handle fail!"),
                                           std::string("HID")));
    hid.Close(pair);
    EXPECT_EQ(pair.first, kInvalidHidHandle);
    EXPECT_EQ(backend.Count(Kind::Close), 1);
}

TEST_F(HidTest, EmptyPathFailsWithTheBox) {
    HidHandlePair pair;
    HID hid(env);
    EXPECT_FALSE(hid.OpenOverlapped(pair, ""));
    EXPECT_FALSE(pair.IsOpen());
    EXPECT_EQ(hid.LastOpenError(), OpenError::NotFound);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].first, "_Create the HID Handle fail!");
}

}  // namespace
}  // namespace velkor::testing
