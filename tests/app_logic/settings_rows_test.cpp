// config.ini as the logic reads and writes it: defaults, number forms and narrowing, the click
// rule while loading, shown-but-disabled controls, writes that change one line, and a file
// that is missing, unreadable or refuses a write at the start and at a save.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logic_fixture.hpp"

namespace velkor::app::testing {
namespace {

void ExpectBox(const std::vector<ShownBox>& boxes, std::size_t i, const std::string& text,
               const std::string& caption, BoxIcon icon) {
    ASSERT_LT(i, boxes.size());
    EXPECT_EQ(boxes[i].text, text);
    EXPECT_EQ(boxes[i].caption, caption);
    EXPECT_EQ(boxes[i].icon, icon);
    EXPECT_EQ(boxes[i].owner, BoxOwner::Window);
}

TEST_F(LogicTest, EmptyFileGivesEveryDefault) {
    velkor::testing::WriteAll(cwd_.path() / "config.ini", "");
    FormLogic& logic = Start();
    EXPECT_EQ(window_.captions[Caption::Window], "Velkor Updater");
    EXPECT_EQ(window_.outerWidth, 641);
    EXPECT_EQ(window_.outerHeight, 601);
    EXPECT_EQ(window_.captions[Caption::sttOrgVersion], "0.0.0_00.00");
    EXPECT_EQ(window_.captions[Caption::sttOrgMaxPower], "0W");
    EXPECT_EQ(window_.captions[Caption::sstPcb], "");
    for (Control c : {Control::ckbAutoUpdate, Control::cmbAutoUpdate, Control::lblSeconds,
                      Control::ckbForcedUpdate, Control::ckbTurnOffTps6598xPower,
                      Control::ckbOptionalFirmware, Control::btnOptionalFirmware})
        EXPECT_FALSE(window_.visible[c]) << static_cast<int>(c);
    for (Control c : {Control::ckbAutoUpdate, Control::cmbAutoUpdate, Control::ckbForcedUpdate,
                      Control::ckbTurnOffTps6598xPower})
        EXPECT_FALSE(window_.enabled[c]) << static_cast<int>(c);
    EXPECT_TRUE(window_.Checked(Control::ckbTurnOffTps6598xPower));
    EXPECT_FALSE(window_.Checked(Control::ckbAutoUpdate));
    EXPECT_FALSE(window_.Checked(Control::ckbForcedUpdate));
    EXPECT_EQ(window_.itemIndex, 0);
    EXPECT_EQ(logic.PcbNumberId, 0);
    EXPECT_FALSE(logic.AutoReset);
    // No image has id 0: the start ends with its box and the request to end, and no
    // notification is asked for.
    ASSERT_EQ(window_.boxes.size(), 1U);
    ExpectBox(window_.boxes, 0, "Failed to load update data!", "STOP", BoxIcon::Error);
    EXPECT_EQ(window_.terminates, 1);
    EXPECT_EQ(window_.watching, 0);
    EXPECT_EQ(Config(), "");  // nothing changed state, so nothing was written
}

// After the image cannot be loaded no dock is opened, even one that is plugged in.
TEST_F(LogicTest, NoImageOpensNoDock) {
    WriteSettings({{{"PCB", "PCB_NUMBER_ID"}, "0"}});
    AddDock(DockWith(kOlder));
    FormLogic& logic = Start();
    ASSERT_EQ(window_.boxes.size(), 1U);
    ExpectBox(window_.boxes, 0, "Failed to load update data!", "STOP", BoxIcon::Error);
    EXPECT_EQ(window_.terminates, 1);
    EXPECT_EQ(window_.watching, 0);
    EXPECT_FALSE(logic.DeviceAttached);
    EXPECT_EQ(dock_->ExchangeCount(), 0U);
    EXPECT_EQ(window_.captions[Caption::sttCurrentVersion], "");
}

struct NumberRow {
    const char* section;
    const char* key;
    const char* value;
    const char* versionCaption;
    int pcb;  // PcbNumberId afterwards
};

void PrintTo(const NumberRow& r, std::ostream* os) { *os << r.key << "=" << r.value; }

class NumberLogicTest : public LogicTest, public ::testing::WithParamInterface<NumberRow> {};

TEST_P(NumberLogicTest, ReadAsTheirForm) {
    const NumberRow r = GetParam();
    WriteSettings({{{r.section, r.key}, r.value}});
    FormLogic& logic = Start();
    EXPECT_EQ(window_.captions[Caption::sttOrgVersion], r.versionCaption);
    EXPECT_EQ(logic.PcbNumberId, r.pcb);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NumberLogicTest,
    ::testing::Values(NumberRow{"FIRMWARE", "BaseMinor", "0x12", "1.12.0_02.16", 64},
                      NumberRow{"FIRMWARE", "BaseMinor", "0X12", "1.12.0_02.16", 64},
                      NumberRow{"FIRMWARE", "BaseMinor", "$12", "1.12.0_02.16", 64},
                      NumberRow{"FIRMWARE", "BaseMinor", "18", "1.12.0_02.16", 64},
                      NumberRow{"FIRMWARE", "BaseMinor", "10", "1.a.0_02.16", 64},
                      NumberRow{"FIRMWARE", "BaseSub", "10", "1.12.10_02.16", 64},
                      NumberRow{"FIRMWARE", "BaseMinor", "300", "1.2c.0_02.16", 64},
                      NumberRow{"FIRMWARE", "BaseMinor", "twelve", "1.0.0_02.16", 64},
                      NumberRow{"FIRMWARE", "BaseMinor", "0x", "1.0.0_02.16", 64},
                      NumberRow{"FIRMWARE", "ExtendedMinor", "5", "1.12.0_02.05", 64},
                      NumberRow{"FIRMWARE", "BaseMajor", "0x10001", "1.12.0_02.16", 64},
                      NumberRow{"PCB", "PCB_NUMBER_ID", "320", "1.12.0_02.16", 64}));

// AutoUpdate=true is not a number and leaves the box unchecked; 2 checks it. The box that
// changed state writes its value back, and only its own line changes.
struct BoolRow {
    const char* value;
    bool checked;
    std::vector<std::string> changed;
};

class AutoUpdateLogicTest : public LogicTest, public ::testing::WithParamInterface<BoolRow> {};

TEST_P(AutoUpdateLogicTest, CheckTheBoxAndWriteBackWhatChanged) {
    const BoolRow r = GetParam();
    WriteSettings({{{"MODE", "AutoUpdate"}, r.value}});
    const std::string before = Config();
    Start();
    EXPECT_EQ(window_.Checked(Control::ckbAutoUpdate), r.checked);
    EXPECT_EQ(ChangedLines(before, Config()), r.changed);
    EXPECT_TRUE(window_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Values, AutoUpdateLogicTest,
                         ::testing::Values(BoolRow{"true", false, {}}, BoolRow{"yes", false, {}},
                                           BoolRow{"2", true, {"AutoUpdate=1"}},
                                           BoolRow{"1", true, {}}, BoolRow{"0", false, {}}));

// The click rule: ForcePowerOff=0 unchecks the box as loading goes, which runs its click: the
// value is written back unchanged and the optional-firmware button follows its unchecked box.
TEST_F(LogicTest, ClickRuleWhileLoadingRunsTheHandler) {
    WriteSettings({{{"MODE", "ForcePowerOff"}, "0"}});
    const std::string before = Config();
    Start();
    EXPECT_FALSE(window_.Checked(Control::ckbTurnOffTps6598xPower));
    EXPECT_FALSE(window_.enabled[Control::btnOptionalFirmware]);
    EXPECT_EQ(Config(), before);
}

TEST_F(LogicTest, LayoutShowsWithoutEnabling) {
    WriteSettings({{{"LAYOUT", "AutoUpdate"}, "1"},
                   {{"LAYOUT", "AutoUpdateEnabled"}, "0"},
                   {{"LAYOUT", "ForcedUpdate"}, "1"},
                   {{"LAYOUT", "ForcedUpdateEnabled"}, "0"},
                   {{"LAYOUT", "ForcePowerOff"}, "0"},
                   {{"LAYOUT", "ForcePowerOffEnabled"}, "1"}});
    Start();
    EXPECT_TRUE(window_.visible[Control::ckbAutoUpdate]);
    EXPECT_TRUE(window_.visible[Control::cmbAutoUpdate]);
    EXPECT_TRUE(window_.visible[Control::lblSeconds]);
    EXPECT_FALSE(window_.enabled[Control::ckbAutoUpdate]);
    EXPECT_FALSE(window_.enabled[Control::cmbAutoUpdate]);
    EXPECT_TRUE(window_.visible[Control::ckbForcedUpdate]);
    EXPECT_FALSE(window_.enabled[Control::ckbForcedUpdate]);
    EXPECT_FALSE(window_.visible[Control::ckbTurnOffTps6598xPower]);
    EXPECT_TRUE(window_.enabled[Control::ckbTurnOffTps6598xPower]);
    EXPECT_TRUE(window_.visible[Control::ckbOptionalFirmware]);
    EXPECT_TRUE(window_.visible[Control::btnOptionalFirmware]);
}

TEST_F(LogicTest, LayoutKeysGiveCaptionOriginAndSize) {
    WriteSettings({{{"LAYOUT", "Caption"}, "Dock tool"},
                   {{"LAYOUT", "Origin"}, "Bench 3"},
                   {{"LAYOUT", "Width"}, "800"},
                   {{"LAYOUT", "Height"}, "0x2bc"},
                   {{"FIRMWARE", "MaximumPower"}, "-45"}});
    Start();
    EXPECT_EQ(window_.captions[Caption::Window], "Dock tool");
    EXPECT_EQ(window_.captions[Caption::sstPcb], "Bench 3");
    EXPECT_EQ(window_.outerWidth, 800);
    EXPECT_EQ(window_.outerHeight, 700);
    EXPECT_EQ(window_.captions[Caption::sttOrgMaxPower], "-45W");
}

// Unchecking writes "0" to the line under MODE and leaves the key of the same name under
// LAYOUT alone.
TEST_F(LogicTest, UncheckingWritesExactlyOneLine) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}});
    Start();
    const std::string before = Config();
    ASSERT_TRUE(window_.Checked(Control::ckbForcedUpdate));
    window_.Tick(Control::ckbForcedUpdate);
    EXPECT_EQ(ChangedLines(before, Config()), std::vector<std::string>{"ForcedUpdate=0"});
    EXPECT_NE(Config().find("[MODE]\r\nAutoUpdate=0\r\nForcePowerOff=1\r\nForcedUpdate=0\r\n"),
              std::string::npos)
        << Config();
    EXPECT_NE(Config().find("ForcedUpdate=1\r\nForcedUpdateEnabled=1\r\n"), std::string::npos)
        << Config();
    EXPECT_TRUE(window_.boxes.empty());
}

// Selections 0 and 1 read "second.", the others "seconds."; each writes its index.
class DelayLogicTest : public LogicTest, public ::testing::WithParamInterface<int> {};

TEST_P(DelayLogicTest, SelectionSavesAndWordsTheLabel) {
    WriteSettings({{{"VALUE", "DelayUpdate"}, "4"}});
    Start();
    const std::string before = Config();
    window_.Select(GetParam());
    EXPECT_EQ(window_.captions[Caption::lblSeconds], GetParam() < 2 ? "second." : "seconds.");
    EXPECT_EQ(ChangedLines(before, Config()),
              std::vector<std::string>{"DelayUpdate=" + std::to_string(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Items, DelayLogicTest, ::testing::Values(0, 1, 2, 9));

// Setting the selected index while loading is no selection: nothing is written.
TEST_F(LogicTest, LoadedDelayIsNoSelection) {
    WriteSettings({{{"VALUE", "DelayUpdate"}, "7"}});
    const std::string before = Config();
    Start();
    EXPECT_EQ(window_.itemIndex, 7);
    EXPECT_EQ(window_.captions[Caption::lblSeconds], "seconds.");
    EXPECT_EQ(Config(), before);
}

// A click on the optional-firmware box saves ForcePowerOff too: without the file, it says so.
TEST_F(LogicTest, OptionalFirmwareClickSavesThePowerOption) {
    WriteSettings({{{"MODE", "ForcePowerOff"}, "0"}});
    Start();
    const std::string before = Config();
    window_.Tick(Control::ckbOptionalFirmware);
    EXPECT_EQ(Config(), before);  // the unchanged value, written
    EXPECT_TRUE(window_.enabled[Control::btnOptionalFirmware]);
    std::filesystem::remove(cwd_.path() / "config.ini");
    window_.Tick(Control::ckbOptionalFirmware);
    ASSERT_EQ(window_.boxes.size(), 1U);
    ExpectBox(window_.boxes, 0, "Can't find config.ini file!", "STOP", BoxIcon::Error);
    EXPECT_FALSE(window_.enabled[Control::btnOptionalFirmware]);
}

TEST_F(LogicTest, MissingFileAtStartKeepsTheDesignState) {
    FormLogic& logic = Start();
    ASSERT_GE(window_.boxes.size(), 1U);
    ExpectBox(window_.boxes, 0, "Can't find config.ini file!", "STOP", BoxIcon::Error);
    EXPECT_GE(window_.terminates, 1);
    EXPECT_EQ(window_.captions.count(Caption::sttOrgVersion), 0U);  // never set
    EXPECT_EQ(window_.captions.count(Caption::Window), 0U);
    EXPECT_EQ(logic.PcbNumberId, 0);
    EXPECT_FALSE(window_.visible[Control::ckbAutoUpdate]);
    EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "config.ini"));
}

struct SaveFailureRow {
    const char* name;
    bool directory;  // config.ini becomes a folder (unreadable); else it is deleted
    const char* text;
};

class SaveFailureLogicTest : public LogicTest,
                             public ::testing::WithParamInterface<SaveFailureRow> {};

TEST_P(SaveFailureLogicTest, EndTheProgramWithTheirBox) {
    const SaveFailureRow r = GetParam();
    WriteSettings({});
    Start();
    std::filesystem::remove(cwd_.path() / "config.ini");
    if (r.directory)
        std::filesystem::create_directory(cwd_.path() / "config.ini");
    window_.Tick(Control::ckbAutoUpdate);
    ASSERT_EQ(window_.boxes.size(), 1U);
    ExpectBox(window_.boxes, 0, r.text, "STOP", BoxIcon::Error);
    EXPECT_EQ(window_.terminates, 1);
    EXPECT_EQ(std::filesystem::is_directory(cwd_.path() / "config.ini"), r.directory);
    EXPECT_EQ(std::filesystem::exists(cwd_.path() / "config.ini"), r.directory);  // not made
}

INSTANTIATE_TEST_SUITE_P(
    Files, SaveFailureLogicTest,
    ::testing::Values(SaveFailureRow{"missing", false, "Can't find config.ini file!"},
                      SaveFailureRow{"unreadable", true, "Failed to open the config.ini file!"}),
    RowName());

TEST_F(LogicTest, UnreadableFileAtStart) {
    std::filesystem::create_directory(cwd_.path() / "config.ini");
    Start();
    ASSERT_GE(window_.boxes.size(), 1U);
    ExpectBox(window_.boxes, 0, "Failed to open the config.ini file!", "STOP", BoxIcon::Error);
    EXPECT_GE(window_.terminates, 1);
}

#ifndef _WIN32
const char* const kRefusedWrite = "Unable to write to ./config.ini";

// A refused write: the error's box, the control keeps its new state, the file its old value,
// and the program goes on.
TEST_F(LogicTest, RefusedWriteShowsTheErrorAndGoesOn) {
    WriteSettings({});
    Start();
    const std::string before = Config();
    {
        NoFileWrites refused;
        window_.Tick(Control::ckbForcedUpdate);
    }
    ASSERT_EQ(window_.boxes.size(), 1U);
    EXPECT_EQ(window_.boxes[0].text, kRefusedWrite);
    EXPECT_EQ(window_.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(window_.boxes[0].owner, BoxOwner::Window);
    EXPECT_TRUE(window_.Checked(Control::ckbForcedUpdate));
    EXPECT_EQ(Config(), before);
    EXPECT_EQ(window_.terminates, 0);
    // The next write goes through again.
    window_.Tick(Control::ckbAutoUpdate);
    EXPECT_EQ(ChangedLines(before, Config()), std::vector<std::string>{"AutoUpdate=1"});
}

// Refused while the settings load (through the click rule): the loading and the rest of the
// start end there.
TEST_F(LogicTest, RefusedWriteWhileLoadingEndsTheStart) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}, {{"MODE", "ForcePowerOff"}, "0"}});
    AddDock(DockWith(kOlder));
    {
        NoFileWrites refused;
        Start();
    }
    ASSERT_EQ(window_.boxes.size(), 1U);
    EXPECT_EQ(window_.boxes[0].text, kRefusedWrite);
    EXPECT_EQ(window_.boxes[0].owner, BoxOwner::Window);
    EXPECT_TRUE(window_.Checked(Control::ckbForcedUpdate));
    // Nothing after the refused write ran: the later settings, the log, the image, the dock.
    EXPECT_TRUE(window_.Checked(Control::ckbTurnOffTps6598xPower));
    EXPECT_FALSE(window_.visible[Control::ckbForcedUpdate]);
    EXPECT_EQ(window_.captions.count(Caption::ckbTurnOffTps6598xPower), 0U);
    EXPECT_EQ(window_.watching, 0);
    EXPECT_EQ(dock_->ExchangeCount(), 0U);
    EXPECT_TRUE(std::filesystem::is_empty(cwd_.path() / "Logs"));
    EXPECT_EQ(window_.terminates, 0);
}
#endif

}  // namespace
}  // namespace velkor::app::testing
