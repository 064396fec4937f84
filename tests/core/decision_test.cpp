#include "velkor/update/decision.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "velkor/image/sample_image.hpp"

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
    EXPECT_EQ(DecisionMemoLine(UpdateDecision::Offered), nullptr);
    EXPECT_EQ(AutoStartFor(false, 0), AutoStart::OnClick);
    EXPECT_EQ(AutoStartFor(false, 3), AutoStart::OnClick);
    EXPECT_EQ(AutoStartFor(true, 0), AutoStart::Now);
    EXPECT_EQ(AutoStartFor(true, 3), AutoStart::AfterDelay);
}

TEST(Decision, PowerCaptions) {
    EXPECT_EQ(MaxPowerText(45), "45W");
    EXPECT_EQ(MaxPowerText(0), "0W");
    EXPECT_EQ(MaxPowerText(-5), "-5W");
    EXPECT_EQ(CurrentMaxPowerCaption(100, ""), "100W");
    EXPECT_EQ(CurrentMaxPowerCaption(0, "65W"), "65W");  // unknown power leaves it
    EXPECT_EQ(CurrentMaxPowerCaption(0, ""), "");
}

TEST(Decision, ResultMessageEffects) {
    using S = UpdateMessageEffect::Status;
    auto reset = UpdateMessageEffectFor(2, 1, false);
    EXPECT_TRUE(reset.setResetInProgress);
    EXPECT_EQ(reset.memoLines, (std::vector<std::string>{kTextUpdated, kTextStartReset}));
    EXPECT_EQ(reset.status, S::Unchanged);

    auto failed = UpdateMessageEffectFor(1, 1, false);
    EXPECT_STREQ(failed.logEntry, "更新失敗");
    EXPECT_TRUE(failed.closeHandles);
    EXPECT_EQ(failed.status, S::Failed);
    EXPECT_FALSE(failed.clearUpdateRunning);  // stays set until the removal

    auto done = UpdateMessageEffectFor(0, 1, false);
    EXPECT_STREQ(done.logEntry, "更新完成");
    EXPECT_EQ(done.memoLines, (std::vector<std::string>{kTextUpdated}));
    EXPECT_TRUE(done.closeHandles);
    EXPECT_TRUE(done.clearUpdateRunning);

    auto doneAfterReset = UpdateMessageEffectFor(0, 1, true);
    EXPECT_TRUE(doneAfterReset.memoLines.empty());
    EXPECT_FALSE(doneAfterReset.closeHandles);
    EXPECT_EQ(doneAfterReset.status, S::Completed);

    for (auto [w, l] : {std::pair<std::uint32_t, std::int64_t>{0, 0}, {3, 1}, {7, 0}}) {
        auto none = UpdateMessageEffectFor(w, l, false);
        EXPECT_EQ(none.status, S::Unchanged);
        EXPECT_EQ(none.logEntry, nullptr);
        EXPECT_FALSE(none.clearUpdateRunning);
        EXPECT_TRUE(none.memoLines.empty());
    }
    EXPECT_STREQ(CompletionText(true), "Update Completed!");
    EXPECT_NE(std::strstr(CompletionText(false), "Update Completed! \n Please turn off"),
              nullptr);
}

TEST(Decision, ImageRefusals) {
    std::vector<std::uint8_t> image = MakeSampleImage(kV1);
    Tps65982FirmwareMap map;
    ASSERT_TRUE(map.Parse(image.data(), image.size()).empty());
    EXPECT_TRUE(ImageProblemsForUpdate(image.data(), image.size(), map).empty());
    EXPECT_EQ(GaugeMaxValue(map), 0xF514 + 1);

    EXPECT_FALSE(ImageProblemsForUpdate(nullptr, 0, Tps65982FirmwareMap{}).empty());
    EXPECT_FALSE(ImageProblemsForUpdate(image.data(), image.size(), Tps65982FirmwareMap{}).empty());
    EXPECT_FALSE(ImageProblemsForUpdate(image.data(), 0x2000, map).empty());  // cut short
    Tps65982FirmwareMap other = map;
    other.Region1Start = 0x20000;
    EXPECT_FALSE(ImageProblemsForUpdate(image.data(), image.size(), other).empty());
    std::vector<std::uint8_t> erased(image.size(), 0xFF);
    Tps65982FirmwareMap erasedMap;
    (void)erasedMap.Parse(erased.data(), erased.size());
    EXPECT_FALSE(ImageProblemsForUpdate(erased.data(), erased.size(), erasedMap).empty());
}

}  // namespace
}  // namespace velkor
