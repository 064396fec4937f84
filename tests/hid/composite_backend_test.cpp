// Several backends as one: order of listing, routing of handles, the reason of a failed open.
#include <gtest/gtest.h>

#include "../core/link/fake_backend.hpp"
#include "velkor/hid/composite_backend.hpp"

namespace velkor::hid {
namespace {

using velkor::testing::FakeBackend;
using Kind = FakeBackend::Call::Kind;

// Two fake backends stand behind one composite. Each lists a dock with the same ids but a
// different path, so only the path and the fakes' call counts tell which of them was reached. The
// order of the Add calls matters: real is number 0 and virt is number 1.
class CompositeTest : public ::testing::Test {
protected:
    CompositeTest() {
        real.devices = {{"/dev/hidraw0#vid_10c4&pid_87e1", 0x10c4, 0x87e1, {}, {}}};
        virt.devices = {{"/run/velkor/vid_10c4&pid_87e1#dock0.sock", 0x10c4, 0x87e1, {}, {}}};
        both.Add(real);
        both.Add(virt);
    }
    // The clock comes first because both fakes are constructed from it; the composite comes last,
    // so it is destroyed before the backends added to it.
    Clock clock{Clock::Mode::Virtual};
    FakeBackend real{clock};
    FakeBackend virt{clock};
    CompositeBackend both;
};

TEST_F(CompositeTest, ListsRealDocksFirst) {
    const auto list = both.Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, real.devices[0].path);
    EXPECT_EQ(list[1].path, virt.devices[0].path);
    EXPECT_EQ(both.BackendOf(list[1].path), 1);
}

TEST_F(CompositeTest, EachHandleGoesToTheBackendThatOpenedIt) {
    // Listing first lets the composite tie each path to its backend. Two opens then give one Open
    // on each fake, not two.
    both.Enumerate();
    const HidHandle a = both.Open(virt.devices[0].path);
    const HidHandle b = both.Open(real.devices[0].path);
    ASSERT_TRUE(IsValidHandle(a));
    ASSERT_TRUE(IsValidHandle(b));
    EXPECT_EQ(real.Count(Kind::Open), 1);
    EXPECT_EQ(virt.Count(Kind::Open), 1);
    std::uint8_t report[64] = {3, 1};
    EXPECT_EQ(both.Write(a, report, sizeof report, 1000), IoStatus::Ok);
    EXPECT_EQ(both.Read(a, report, sizeof report, 3000), IoStatus::Ok);
    EXPECT_EQ(virt.Count(Kind::Write), 1);
    EXPECT_EQ(real.Count(Kind::Write), 0);
    both.Close(a);
    both.Close(b);
    both.Close(b);  // unknown now: nothing happens
    EXPECT_EQ(virt.Count(Kind::Close), 1);
    EXPECT_EQ(real.Count(Kind::Close), 1);
    EXPECT_EQ(both.Write(a, report, sizeof report, 1000), IoStatus::Error);
}

// Nothing was listed here, so the path has no known owner and both backends are asked once.
// PermissionDenied outranks NotFound because it says that something is there.
TEST_F(CompositeTest, UnlistedPathIsOfferedToEachAndTheMostTellingReasonWins) {
    real.refuse_open_from = 0;
    real.refuse_reason = OpenError::PermissionDenied;
    virt.refuse_open_from = 0;
    virt.refuse_reason = OpenError::NotFound;
    OpenError error = OpenError::None;
    EXPECT_EQ(both.Open("/dev/hidraw9#vid_10c4&pid_87e1", &error), kInvalidHidHandle);
    EXPECT_EQ(error, OpenError::PermissionDenied);
    EXPECT_EQ(real.Count(Kind::Open), 1);
    EXPECT_EQ(virt.Count(Kind::Open), 1);
}

TEST_F(CompositeTest, ListFailsOnlyWhenNoBackendCanList) {
    real.enumerate_fails = true;
    auto list = both.TryEnumerate();
    ASSERT_TRUE(list.has_value());
    // Only virt's dock is left. One failed backend shortens the list; it does not void it.
    EXPECT_EQ(list->size(), 1u);
    virt.enumerate_fails = true;
    EXPECT_FALSE(both.TryEnumerate().has_value());
}

}  // namespace
}  // namespace velkor::hid
