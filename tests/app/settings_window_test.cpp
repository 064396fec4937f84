// config.ini as the window shows it: defaults, number forms, narrowing, the click rule and
// writes that change one line.
#include <QTest>

#include <filesystem>

#include "window_fixture.hpp"

namespace velkor::app::testing {
namespace {

// The file has to exist here, though empty: a missing one takes another path, in which the design
// state stays (see MissingFileAtStartAndAtASave). With no keys to read, the version and power come
// out as zeros.
TEST_F(WindowTest, EmptyFileGivesEveryDefault) {
    velkor::testing::WriteAll(cwd_.path() / "config.ini", "");
    TForm1& form = Start();
    EXPECT_EQ(form.windowTitle(), "Velkor Updater");
    EXPECT_EQ(form.frameGeometry().size(), QSize(641, 601));
    EXPECT_EQ(form.sttOrgVersion->Caption(), "0.0.0_00.00");
    EXPECT_EQ(form.sttOrgMaxPower->Caption(), "0W");
    // isVisibleTo asks whether the widget would show if its parent did, so the answer doesn't
    // depend on the window being on screen.
    for (QWidget* w : std::initializer_list<QWidget*>{
             form.ckbAutoUpdate, form.cmbAutoUpdate, form.lblSeconds, form.ckbForcedUpdate,
             form.ckbTurnOffTps6598xPower, form.ckbOptionalFirmware, form.btnOptionalFirmware}) {
        EXPECT_FALSE(w->isVisibleTo(w->parentWidget())) << w->metaObject()->className();
    }
    EXPECT_FALSE(form.ckbAutoUpdate->isEnabled());
    EXPECT_FALSE(form.ckbForcedUpdate->isEnabled());
    EXPECT_FALSE(form.ckbTurnOffTps6598xPower->isEnabled());
    EXPECT_TRUE(form.ckbTurnOffTps6598xPower->isChecked());
    EXPECT_EQ(form.PcbNumberId, 0);
    // No image has id 0: the start ends with its box and the request to end.
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Failed to load update data!");
    EXPECT_EQ(boxes_.shown[0].caption, "STOP");
    EXPECT_EQ(terminated_, 1);
    EXPECT_EQ(ConfigText(), "");  // nothing changed state, so nothing was written
}

// One key of the FIRMWARE section, the text put in the file for it, and the whole version caption
// that must result. The parts not named keep what WriteSettings supplies.
struct NumberCase {
    const char* key;
    const char* value;
    const char* versionCaption;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumberCase; a failing case then shows as key=value instead of raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.key << "=" << c.value; }

class NumberFormTest : public WindowTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberFormTest, VersionCaption) {
    const NumberCase c = GetParam();
    WriteSettings({{{"FIRMWARE", c.key}, c.value}});
    TForm1& form = Start();
    EXPECT_EQ(form.sttOrgVersion->Caption().toStdString(), c.versionCaption);
}

// "0x12", "$12" and "18" are the same number, and the minor part is shown in hex: 18 gives 12,
// while 10 gives a. The sub part is shown in decimal, so 10 stays 10. 300 is 0x12c, of which only
// the low byte 2c is left. Text that is no number gives 0.
INSTANTIATE_TEST_SUITE_P(Forms, NumberFormTest,
                         ::testing::Values(NumberCase{"BaseMinor", "0x12", "1.12.0_02.16"},
                                           NumberCase{"BaseMinor", "$12", "1.12.0_02.16"},
                                           NumberCase{"BaseMinor", "18", "1.12.0_02.16"},
                                           NumberCase{"BaseMinor", "10", "1.a.0_02.16"},
                                           NumberCase{"BaseSub", "10", "1.12.10_02.16"},
                                           NumberCase{"BaseMinor", "300", "1.2c.0_02.16"},
                                           NumberCase{"BaseMinor", "twelve", "1.0.0_02.16"}));

// 320 is 0x140; the low eight bits are 0x40, which is 64.
TEST_F(WindowTest, BoardCodeKeepsItsLowBits) {
    WriteSettings({{{"PCB", "PCB_NUMBER_ID"}, "320"}});
    TForm1& form = Start();
    EXPECT_EQ(form.PcbNumberId, 64);
    EXPECT_TRUE(boxes_.shown.empty());  // the image with id 64 was found
    EXPECT_EQ(form.EmbeddedImageMap.Version, kExpected);
}

TEST_F(WindowTest, DelayOutsideTheListSelectsNothing) {
    WriteSettings({{{"VALUE", "DelayUpdate"}, "12"}});
    TForm1& form = Start();
    // An index of -1 is Qt's "no entry selected"; the label then takes the singular form.
    EXPECT_EQ(form.cmbAutoUpdate->currentIndex(), -1);
    EXPECT_EQ(form.lblSeconds->Caption(), "second.");
}

TEST_F(WindowTest, ClickRuleWhileLoadingWritesTheValueBack) {
    WriteSettings({{{"MODE", "AutoUpdate"}, "2"}, {{"MODE", "ForcedUpdate"}, "true"}});
    const std::string before = ConfigText();
    TForm1& form = Start();
    EXPECT_TRUE(form.ckbAutoUpdate->isChecked());
    EXPECT_FALSE(form.ckbForcedUpdate->isChecked());  // not a number: the default
    // Only the box that changed state wrote, and only its own line.
    EXPECT_EQ(ChangedLines(before, ConfigText()), std::vector<std::string>{"AutoUpdate=1"});
}

// Showing and enabling are separate settings: one LAYOUT key brings up the box, the list and the
// label together, while the other keeps the box and the list greyed.
TEST_F(WindowTest, LayoutShowsWithoutEnabling) {
    WriteSettings({{{"LAYOUT", "AutoUpdate"}, "1"}, {{"LAYOUT", "AutoUpdateEnabled"}, "0"}});
    TForm1& form = Start();
    EXPECT_TRUE(form.ckbAutoUpdate->isVisibleTo(form.Panel2));
    EXPECT_TRUE(form.cmbAutoUpdate->isVisibleTo(form.Panel2));
    EXPECT_TRUE(form.lblSeconds->isVisibleTo(form.Panel2));
    EXPECT_FALSE(form.ckbAutoUpdate->isEnabled());
    EXPECT_FALSE(form.cmbAutoUpdate->isEnabled());
}

TEST_F(WindowTest, UncheckingWritesExactlyOneLine) {
    WriteSettings({{{"MODE", "ForcedUpdate"}, "1"}});
    TForm1& form = Start();
    const std::string before = ConfigText();
    ASSERT_TRUE(form.ckbForcedUpdate->isChecked());
    QTest::mouseClick(form.ckbForcedUpdate, Qt::LeftButton, {}, QPoint(8, 12));
    EXPECT_FALSE(form.ckbForcedUpdate->isChecked());
    EXPECT_EQ(ChangedLines(before, ConfigText()), std::vector<std::string>{"ForcedUpdate=0"});

    // A selection saves the delay and words the label.
    const std::string beforeDelay = ConfigText();
    form.cmbAutoUpdate->setCurrentIndex(5);
    EXPECT_EQ(ConfigText(), beforeDelay);  // setting the index is no selection
    emit form.cmbAutoUpdate->activated(5);
    EXPECT_EQ(ChangedLines(beforeDelay, ConfigText()), std::vector<std::string>{"DelayUpdate=5"});
    EXPECT_EQ(form.lblSeconds->Caption(), "seconds.");
}

TEST_F(WindowTest, MissingFileAtStartAndAtASave) {
    TForm1& form = Start();
    ASSERT_GE(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Can't find config.ini file!");
    EXPECT_EQ(boxes_.shown[0].caption, "STOP");
    EXPECT_EQ(boxes_.shown[0].icon, BoxIcon::Error);
    EXPECT_EQ(boxes_.shown[0].owner, &form);                   // the window's own box
    EXPECT_EQ(form.sttOrgVersion->Caption(), "1.12.0_02.16");  // design state kept
    EXPECT_GE(terminated_, 1);
    EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "config.ini"));
}

TEST_F(WindowTest, DeletedFileThenAClick) {
    WriteSettings(DefaultSettings());
    TForm1& form = Start();
    std::filesystem::remove(cwd_.path() / "config.ini");
    QTest::mouseClick(form.ckbAutoUpdate, Qt::LeftButton, {}, QPoint(8, 12));
    // The list isn't cleared after Start, so a count of one also shows that the start itself
    // raised no box.
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Can't find config.ini file!");
    EXPECT_EQ(terminated_, 1);
    EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "config.ini"));  // never created
}

TEST_F(WindowTest, UnreadableFile) {
    // A directory of that name exists but can't be read as a file, even by root, which sets this
    // case apart from a missing file and its message.
    std::filesystem::create_directory(cwd_.path() / "config.ini");
    Start();
    ASSERT_GE(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Failed to open the config.ini file!");
}

}  // namespace
}  // namespace velkor::app::testing

namespace velkor::app::testing {
namespace {

TEST_F(WindowTest, RefusedWriteShowsTheErrorAndGoesOn) {
    // A file the system reads but never lets anyone write, even root.
    std::filesystem::create_symlink("/proc/version", cwd_.path() / "config.ini");
    TForm1& form = Start();
    // Drops whatever the start showed, so that the count below covers the save alone.
    boxes_.shown.clear();
    // Qt reports a toggle only when the state changes, so this relies on the box being unticked
    // after the start; otherwise nothing would be saved.
    form.ckbForcedUpdate->setChecked(true);  // counts as a click, which saves
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Unable to write to ./config.ini");
    EXPECT_EQ(boxes_.shown[0].icon, BoxIcon::Error);
    EXPECT_TRUE(form.ckbForcedUpdate->isChecked());  // the control keeps its new state
}

// The options panel reaches the window's bottom edge: no empty band below it, whatever
// height the settings give.
class PanelFillTest : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PanelFillTest, OptionsPanelReachesTheBottom) {
    WriteSettings({{{"LAYOUT", "Height"}, GetParam()}});
    TForm1& form = Start();
    EXPECT_EQ(form.Panel2->geometry().bottom() + 1, form.height());
    EXPECT_EQ(form.Panel2->geometry().top(), form.Panel1->geometry().bottom() + 1);
}

INSTANTIATE_TEST_SUITE_P(Heights, PanelFillTest, ::testing::Values("662", "701", "760"));

}  // namespace
}  // namespace velkor::app::testing
