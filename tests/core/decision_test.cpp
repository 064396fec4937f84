/*
 * Checks, on plain values and with no device, whether an update is offered and which texts and
 * start mode go with it. A forced update is offered whatever the power and version. Otherwise the
 * two power texts must match exactly before the versions are compared, and only equal versions
 * make the update unnecessary.
 */
#include "velkor/update/decision.hpp"

#include <gtest/gtest.h>

namespace velkor {
namespace {

constexpr FirmwareVersion kV1{1, 0x12, 0, 2, 0x16};
constexpr FirmwareVersion kV2{1, 0x11, 9, 0, 1};

TEST(Decision, Table) {
    struct Case {
        bool forced;
        const char* org;
        const char* current;
        FirmwareVersion expected, actual;
        UpdateDecision outcome;
    };
    // The second row fixes the order of the checks: its versions are equal, yet the power mismatch
    // is what gets reported.
    const Case cases[] = {
        {false, "100W", "45W", kV1, kV2, UpdateDecision::PowerMismatch},
        {false, "100W", "45W", kV1, kV1, UpdateDecision::PowerMismatch},
        {false, "100W", "", kV1, kV2, UpdateDecision::PowerMismatch},  // power never read
        {false, "100 W", "100W", kV1, kV2, UpdateDecision::PowerMismatch},
        {false, "100w", "100W", kV1, kV2, UpdateDecision::PowerMismatch},
        {false, "100W", "100W", kV1, kV1, UpdateDecision::NotNeeded},
        {false, "100W", "100W", kV1, kV2, UpdateDecision::Offered},
        {false, "100W", "100W", kV1, FirmwareVersion{}, UpdateDecision::Offered},  // unknown
        {true, "100W", "45W", kV1, kV1, UpdateDecision::Offered},
        {true, "100W", "", kV1, kV2, UpdateDecision::Offered},
        {true, "100W", "100W", kV1, kV1, UpdateDecision::Offered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.org) + " vs " + c.current + (c.forced ? " forced" : ""));
        EXPECT_EQ(DecideUpdate(c.forced, c.org, c.current, c.expected, c.actual), c.outcome);
    }
}

TEST(Decision, EveryVersionByteCounts) {
    for (std::size_t i = 0; i < sizeof(FirmwareVersion); ++i) {
        FirmwareVersion other = kV1;
        // Flipping the lowest bit always changes the byte (0x12 becomes 0x13), so each pass
        // differs from kV1 in exactly one place. This needs a struct without padding, since a
        // flipped padding byte would leave every field equal.
        reinterpret_cast<std::uint8_t*>(&other)[i] ^= 0x01;
        EXPECT_EQ(DecideUpdate(false, "100W", "100W", kV1, other), UpdateDecision::Offered)
            << "byte " << i;
    }
    // BaseSub 10 reads "10" in one caption and "A" in the other, and is still equal.
    const FirmwareVersion a{1, 0x12, 10, 2, 0x16};
    EXPECT_EQ(DecideUpdate(false, "100W", "100W", a, a), UpdateDecision::NotNeeded);
}

TEST(Decision, MemoLinesAndStart) {
    EXPECT_STREQ(DecisionMemoLine(UpdateDecision::PowerMismatch),
                 "WARNING: The maximum power of the device does not match the firmware file!");
    EXPECT_STREQ(DecisionMemoLine(UpdateDecision::NotNeeded),
                 "No firmware update is needed and no action is performed due to firmware "
                 "version is the same.");
    // An offered update has no memo line, so callers must test for null before using the text.
    EXPECT_EQ(DecisionMemoLine(UpdateDecision::Offered), nullptr);
    // The second argument matters only when the first is true: there 3 turns Now into AfterDelay,
    // here it changes nothing.
    EXPECT_EQ(AutoStartFor(false, 0), AutoStart::OnClick);
    EXPECT_EQ(AutoStartFor(false, 3), AutoStart::OnClick);
    EXPECT_EQ(AutoStartFor(true, 0), AutoStart::Now);
    EXPECT_EQ(AutoStartFor(true, 3), AutoStart::AfterDelay);
}

TEST(Decision, PowerCaptions) {
    EXPECT_EQ(MaxPowerText(45), "45W");
    // Zero is formatted like any other number here; only the caption below treats it as unknown.
    EXPECT_EQ(MaxPowerText(0), "0W");
    EXPECT_EQ(MaxPowerText(-5), "-5W");
    EXPECT_EQ(CurrentMaxPowerCaption(100, ""), "100W");
    EXPECT_EQ(CurrentMaxPowerCaption(0, "65W"), "65W");  // unknown power leaves it
    EXPECT_EQ(CurrentMaxPowerCaption(0, ""), "");
}

TEST(Decision, CompletionTextsAndStartMarker) {
    EXPECT_STREQ(CompletionText(true), "Update Completed!");
    EXPECT_STREQ(CompletionText(false),
                 "Update Completed! \n Please turn off the power and remove the device, then "
                 "turn on the power and plug in the device to reset the device.");
    // The whole text is compared, so the number of dashes counts too.
    EXPECT_EQ(ProgramStartLogEntry(),
              "程式啟動----------------------------------------------------------------");
}

}  // namespace
}  // namespace velkor
