// A staged file is made only at a name that was free: whatever another user planted at a name it
// tries (a link to a file of theirs or ours, a link to nowhere) is passed over and left as it was.
#include "velkor/base/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_dir.hpp"

#ifndef _WIN32
namespace velkor::testing {
namespace {

namespace fs = std::filesystem;

enum class Plant { LinkToFile, LinkToNowhere, HardLink };

struct PlantCase {
    const char* name;
    Plant plant;
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class StagedFileName : public ::testing::TestWithParam<PlantCase> {};

TEST_P(StagedFileName, APlantedNameIsPassedOver) {
    ScopedTempCwd cwd;
    const fs::path dir = cwd.path();
    const fs::path target = dir / "config.ini";
    const fs::path victim = dir / "victim.txt";
    const fs::path nowhere = dir / "nowhere.txt";
    WriteAll(target, "old\n");
    WriteAll(victim, "victim's own\n");

    // The first name tried is taken; the second is free.
    const fs::path planted = dir / ".config.ini.taken.tmp";
    const fs::path free = dir / ".config.ini.free.tmp";
    switch (GetParam().plant) {
    case Plant::LinkToFile:
        fs::create_symlink(victim, planted);
        break;
    case Plant::LinkToNowhere:
        fs::create_symlink(nowhere, planted);
        break;
    case Plant::HardLink:
        fs::create_hard_link(victim, planted);
        break;
    }
    std::vector<std::string> suffixes{"taken", "free"};
    std::size_t next = 0;
    {
        StagedFile staged(target.string(), [&] { return suffixes.at(next++); });
        ASSERT_TRUE(staged.ok()) << staged.error();
        EXPECT_EQ(staged.name(), free.string());
        ASSERT_TRUE(staged.Commit("new\n", 4, FileWriteMode::New)) << staged.error();
    }
    EXPECT_EQ(next, 2u);

    EXPECT_EQ(ReadAll(target), "new\n");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(ReadAll(victim), "victim's own\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    // What was planted is still there, as it was.
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
    if (GetParam().plant == Plant::HardLink)
        EXPECT_EQ(ReadAll(planted), "victim's own\n");
    else
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(free)));  // renamed onto the target
}

INSTANTIATE_TEST_SUITE_P(Plants, StagedFileName,
                         ::testing::Values(PlantCase{"LinkToFile", Plant::LinkToFile},
                                           PlantCase{"LinkToNowhere", Plant::LinkToNowhere},
                                           PlantCase{"HardLink", Plant::HardLink}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace velkor::testing
#endif
