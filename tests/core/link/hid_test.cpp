/*
 * Checks how HID finds a dock's path and opens and closes its pair of handles, and what users are
 * told when access is denied. The HID tests script the backend's device list or its refusals, then
 * look at the result, the recorded calls and the message boxes. A box is expected for a failed
 * listing or open, but not for a search that merely finds nothing. The permission tests need no
 * backend: they compare the generated udev rule with the packaged template.
 */
#include <gtest/gtest.h>

#include "link_fixture.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/link/permission_hint.hpp"

#include <fstream>
#include <regex>

namespace velkor::testing {
namespace {

using Kind = FakeBackend::Call::Kind;
constexpr const char* kMatch = "vid_10c4&pid_87e1";

class HidTest : public LinkTest {};

TEST_F(HidTest, FirstMatchInEnumerationOrderIsTaken) {
    // The match with number 4 is listed before the one with number 2, so the result shows that
    // list order decides, not the device number.
    backend.devices = {{"/dev/hidraw0#vid_046d&pid_c52b", 0x046d, 0xc52b, {}, {}},
                       {"/dev/hidraw4#vid_10c4&pid_87e1", 0x10c4, 0x87e1, {}, {}},
                       {"/dev/hidraw2#vid_10c4&pid_87e1", 0x10c4, 0x87e1, {}, {}}};
    std::string path;
    ASSERT_TRUE(HID(env).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatch));
    EXPECT_EQ(path, "/dev/hidraw4#vid_10c4&pid_87e1");
}

TEST_F(HidTest, MatchIsCaseSensitiveAndPathsMustFit) {
    // The slash, 241 fillers, the "#" and the 17 characters of kMatch add up to 260, one more than
    // fits; dropping the slash gives the longest path accepted, 259.
    const std::string tooLong = "/" + std::string(259 - 18, 'x') + "#" + kMatch;  // 260 chars
    ASSERT_EQ(tooLong.size(), 260u);
    const std::string fits = tooLong.substr(1);  // 259 chars
    // The numeric ids are zero here, so a match can come only from the path text. One entry fails
    // by its upper case, the other by its length.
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
    // A list that cannot be read differs from an empty one: it is the case that raises a box.
    backend.enumerate_fails = true;
    std::string path;
    EXPECT_FALSE(HID(env).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatch));
    ASSERT_EQ(rec.boxes.size(), 1u);
    // The character after "HID" is the wide space U+3000, so an ordinary space would not compare
    // equal.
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
    // The first Close set both handles to invalid, so a repeated Close has nothing left to release
    // and the count stays at 2.
    hid.Close(pair);
    EXPECT_EQ(backend.Count(Kind::Close), 2);
    EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(HidTest, ZeroedPairThatWasNeverOpenedClosesWithoutACall) {
    // Zero is not kInvalidHidHandle, yet it must count as not open too, or Close would pass handle
    // 0 to the backend.
    HidHandlePair pair{0, 0};
    HID(env).Close(pair);
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(HidTest, SecondOpenFailingShowsOneBoxAndCloseReleasesTheFirst) {
    // The index is zero-based: the first open succeeds and the second is refused. The failed
    // OpenOverlapped leaves the first handle in the pair, so the caller still has to call Close to
    // release it.
    backend.refuse_open_from = 1;
    backend.refuse_reason = OpenError::PermissionDenied;
    HidHandlePair pair;
    HID hid(env);
    EXPECT_FALSE(hid.OpenOverlapped(pair, "/dev/hidraw4"));
    EXPECT_TRUE(IsValidHandle(pair.first));
    EXPECT_EQ(pair.second, kInvalidHidHandle);
    EXPECT_EQ(hid.LastOpenError(), OpenError::PermissionDenied);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0],
              std::make_pair(std::string("_Create the HID Handle fail!"), std::string("HID")));
    hid.Close(pair);
    EXPECT_EQ(pair.first, kInvalidHidHandle);
    EXPECT_EQ(backend.Count(Kind::Close), 1);
}

TEST_F(HidTest, EmptyPathFailsWithTheBox) {
    HidHandlePair pair;
    HID hid(env);
    // The backend would accept this path, and its scripted reason would be Other, so NotFound
    // shows that HID itself rejects an empty path.
    EXPECT_FALSE(hid.OpenOverlapped(pair, ""));
    EXPECT_FALSE(pair.IsOpen());
    EXPECT_EQ(hid.LastOpenError(), OpenError::NotFound);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].first, "_Create the HID Handle fail!");
}

// The way out of "permission denied" is the udev rule, the very one the package installs, matched
// on the USB device; never running the updater as root.
TEST(PermissionHint, GivesThePackagedRuleAndNeverRoot) {
    const std::string rule =
        "SUBSYSTEM==\"hidraw\", KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", "
        "ATTRS{idVendor}==\"10c4\", "
        "ATTRS{idProduct}==\"87e1\", MODE=\"0660\", TAG+=\"uaccess\"";
    EXPECT_EQ(UdevRuleLine(), rule);
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/packaging/70-velkor-dock.rules.in");
    std::string packaged;
    // Only the last line that is neither blank nor a comment is kept, so the comparison covers a
    // single rule.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            packaged = line;
    // The template holds placeholders for the ids; they are filled in with lower-case hex before
    // the comparison.
    packaged = std::regex_replace(packaged, std::regex("@VELKOR_USB_VID_LC@"), "10c4");
    packaged = std::regex_replace(packaged, std::regex("@VELKOR_USB_PID_LC@"), "87e1");
    EXPECT_EQ(packaged, rule);

    const std::string hint = PermissionHintText("/dev/hidraw3");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(hint.rfind("permission denied on /dev/hidraw3: ", 0), 0u) << hint;
    EXPECT_NE(hint.find(rule), std::string::npos) << hint;
    EXPECT_EQ(hint.find("as root"), std::string::npos) << hint;
    // These lines are held to more than the hint: the word "root" may not occur in them at all.
    for (const std::string& line : PermissionDeniedLines("/dev/hidraw3"))
        EXPECT_EQ(line.find("root"), std::string::npos) << line;
}

}  // namespace
}  // namespace velkor::testing
