// The per-user folder under /tmp when its fixed name is taken: a folder nobody else can take,
// found again by every later call through the record in the user's cache folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "test_dir.hpp"
#include "velkor/base/tmp_folder.hpp"

namespace {

namespace fs = std::filesystem;

class TmpFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = velkor::testing::MakeTempDir("velkor-tmp-folder").string();
        cache_ = root_ + "/cache";
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            saved_ = old;
        ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
        fixed_ = root_ + "/velkor-sim-1000";
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        fs::remove_all(root_);
    }

    // A private folder of this user's, and not the fixed name.
    void ExpectFallback(const std::string& got) {
        EXPECT_NE(got, fixed_);
        EXPECT_EQ(got.rfind(fixed_ + "-", 0), 0u) << got;
        struct stat st {};
        ASSERT_EQ(::lstat(got.c_str(), &st), 0) << got;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(velkor::testing::ReadAll(cache_ + "/velkor/velkor-sim-1000.path"), got);
    }

    std::string root_, cache_, fixed_;
    std::optional<std::string> saved_;
};

TEST_F(TmpFolder, TheFixedNameWhenItIsFreeOrOurs) {
    EXPECT_EQ(velkor::UserTmpFolder(fixed_), fixed_);  // missing: the caller makes it
    ASSERT_EQ(::mkdir(fixed_.c_str(), 0700), 0);
    EXPECT_EQ(velkor::UserTmpFolder(fixed_), fixed_);
    EXPECT_FALSE(fs::exists(cache_));  // nothing recorded
}

// Taken by another user (as root: one made for another uid) or planted as a link.
TEST_F(TmpFolder, ATakenNameGivesAFolderOfOurOwnThatEveryCallFinds) {
    const std::string elsewhere = root_ + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    std::vector<std::function<void()>> plants = {
        [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), fixed_.c_str()), 0); },
        [&] {
            ASSERT_EQ(::mkdir(fixed_.c_str(), 0777), 0);
            ASSERT_EQ(::chmod(fixed_.c_str(), 0777), 0);
        },
    };
    if (::geteuid() == 0)
        plants.push_back([&] {
            ASSERT_EQ(::mkdir(fixed_.c_str(), 0700), 0);
            ASSERT_EQ(::chown(fixed_.c_str(), 65534, 65534), 0);
        });
    for (std::size_t i = 0; i < plants.size(); ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(fixed_);
        fs::remove_all(cache_);
        plants[i]();
        // Programs starting at once end with one folder.
        std::vector<std::future<std::string>> calls;
        for (int n = 0; n < 4; ++n)
            calls.push_back(std::async(std::launch::async, [&] {
                std::string error;
                std::string got = velkor::UserTmpFolder(fixed_, &error);
                EXPECT_EQ(error, "");
                return got;
            }));
        const std::string first = calls[0].get();
        ExpectFallback(first);
        for (std::size_t n = 1; n < calls.size(); ++n)
            EXPECT_EQ(calls[n].get(), first);
        EXPECT_EQ(velkor::UserTmpFolder(fixed_), first);
        fs::remove_all(first);
    }
}

// The recorded folder is checked at every call: one that is gone or no longer private is
// replaced by a new one, never used.
TEST_F(TmpFolder, ARecordedFolderThatIsNotPrivateIsReplaced) {
    ASSERT_EQ(::symlink("/", fixed_.c_str()), 0);
    const std::string first = velkor::UserTmpFolder(fixed_);
    ExpectFallback(first);
    ASSERT_EQ(::chmod(first.c_str(), 0755), 0);
    const std::string second = velkor::UserTmpFolder(fixed_);
    ExpectFallback(second);
    EXPECT_NE(second, first);
    fs::remove_all(second);
    ASSERT_EQ(::symlink(root_.c_str(), second.c_str()), 0);  // planted where it was
    const std::string third = velkor::UserTmpFolder(fixed_);
    ExpectFallback(third);
    EXPECT_NE(third, second);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(third.c_str(), 65534, 65534), 0);
        const std::string fourth = velkor::UserTmpFolder(fixed_);
        ExpectFallback(fourth);
        EXPECT_NE(fourth, third);
    }
}

// Without a private cache folder there is nothing to record a folder in: the fixed name is
// returned for the caller to refuse, and the error says why.
TEST_F(TmpFolder, NoPrivateCacheFolderLeavesTheFixedName) {
    ASSERT_EQ(::symlink("/", fixed_.c_str()), 0);
    fs::create_directories(cache_ + "/velkor");
    ASSERT_EQ(::chmod((cache_ + "/velkor").c_str(), 0777), 0);
    std::string error;
    EXPECT_EQ(velkor::UserTmpFolder(fixed_, &error), fixed_);
    EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
}

}  // namespace
