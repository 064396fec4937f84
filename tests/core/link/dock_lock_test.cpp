// The dock's lock: one holder at a time (also within one process), a holder that died holds
// nothing, the holder's own words for whoever is refused, and no lock in a folder that is not
// the user's alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../test_dir.hpp"
#include "velkor/link/dock_lock.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velkor {
namespace {

using testing::MakeTempDir;
using testing::ReadAll;

// Its lock file is the encoded key plus ".lock", which is why the tests below look for
// "port%3A1-4.2.lock".
const DockKey kDock{DockKey::Kind::Port, "1-4.2"};

// Kind, colon and value are encoded as one string, so the colon itself becomes %3A. Each byte
// outside the kept set turns into a percent sign and two upper-case hex digits; the two-byte
// letter C3 A4 therefore gives %C3%A4. Slashes and backslashes are encoded too, so a key cannot
// point outside the lock folder.
TEST(DockLockName, KeepsSafeCharactersAndEncodesTheRest) {
    struct Case {
        DockKey key;
        std::string name;
    };
    const Case cases[] = {
        {{DockKey::Kind::Port, "1-4.2"}, "port%3A1-4.2"},
        {{DockKey::Kind::Name, "dock_0"}, "name%3Adock_0"},
        {{DockKey::Kind::Serial, "A b\xC3\xA4"}, "serial%3AA%20b%C3%A4"},
        {{DockKey::Kind::Path, "/dev/hidraw3#vid_10c4&pid_87e1"},
         "path%3A%2Fdev%2Fhidraw3%23vid_10c4%26pid_87e1"},
        {{DockKey::Kind::Path, "..\\x"}, "path%3A..%5Cx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DockLockName(c.key), c.name) << c.key.Text();
}

TEST(DockLockName, LongKeysStayShortAndDistinct) {
    // The two keys share their first 400 characters and differ only in the last one. Cutting the
    // name at the limit would make them equal, and two docks would then share a lock.
    const std::string base(400, 'p');
    const std::string a = DockLockName({DockKey::Kind::Path, base + "a"});
    const std::string b = DockLockName({DockKey::Kind::Path, base + "b"});
    EXPECT_LE(a.size(), 200u);
    EXPECT_NE(a, b);
}

TEST(DockLockWarning, NamesTheHolderOrWhyNoLockCouldBeMade) {
    // A known holder gives the "in use" text; with an empty holder the second argument supplies
    // the reason instead.
    EXPECT_EQ(DockBusyWarning("velkorctl update, process 42", ""),
              "WARNING: The device is in use by velkorctl update, process 42!");
    EXPECT_EQ(DockBusyWarning("", "/run/x: belongs to another user"),
              "WARNING: The device cannot be locked (/run/x: belongs to another user)!");
}

#ifndef _WIN32

// Each test gets its own temporary root. The lock folder below it does not exist yet after SetUp,
// so either TryTakeIn creates it or the test prepares it with the state it needs.
class DockLockTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = MakeTempDir("velkor-lock"); }
    void TearDown() override {
        // With an error code the removal reports failure without throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Dir() const { return (root_ / "velkor").string(); }
    std::filesystem::path root_;
};

TEST_F(DockLockTest, SecondTakeInTheSameProcessIsRefusedUntilTheFirstEnds) {
    std::string heldBy, error;
    auto first = DockLock::TryTakeIn(Dir(), kDock, "velkorctl info", &heldBy, &error);
    ASSERT_TRUE(first) << error;
    // The folder was made by TryTakeIn. lstat does not follow links, so this proves a real
    // directory, open to its owner alone.
    struct stat st {};
    ASSERT_EQ(::lstat(Dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A busy lock fills heldBy and leaves error empty; a lock that could not be made does the
    // reverse. Callers can tell the two refusals apart this way.
    auto second = DockLock::TryTakeIn(Dir(), kDock, "velkorctl update", &heldBy, &error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, "");
    EXPECT_EQ(heldBy, "velkorctl info, process " + std::to_string(::getpid()));

    // Another dock, and a key of another kind with the same value, are other locks.
    EXPECT_TRUE(DockLock::TryTakeIn(Dir(), {DockKey::Kind::Port, "1-4.3"}, "a", &heldBy));
    // The returned lock is a temporary that ends with the statement, so it does not get in the way
    // of later takes.
    EXPECT_TRUE(DockLock::TryTakeIn(Dir(), {DockKey::Kind::Name, "1-4.2"}, "a", &heldBy));

    // Without this reset the next take would be refused again. Afterwards the file names the new
    // holder, with the process id on its second line.
    first.reset();
    second = DockLock::TryTakeIn(Dir(), kDock, "velkorctl update", &heldBy, &error);
    EXPECT_TRUE(second) << error;
    EXPECT_EQ(ReadAll(Dir() + "/port%3A1-4.2.lock"),
              "velkorctl update\n" + std::to_string(::getpid()) + "\n");
}

TEST_F(DockLockTest, AnotherProcessHoldsUntilItDiesAndLeavesNoLock) {
    // The child reports over "ready" whether it got the lock, and "go" keeps it alive until the
    // parent closes its end. This fixes the order without any sleeping.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);  // else the read below never sees the parent's close
        ::close(ready[0]);
        std::string heldBy;
        auto lock = DockLock::TryTakeIn(Dir(), kDock, "velkorctl update", &heldBy);
        const char c = lock ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        // Nothing is ever written to this pipe; the read returns at end of file, once the parent
        // has closed the last write end.
        char wait;
        (void)!::read(go[0], &wait, 1);
        ::_exit(0);  // dies holding it: no destructor runs, its description stays behind
    }
    ::close(ready[1]);
    ::close(go[0]);
    // The parent closed its own write end of "ready", so a child that dies early makes this read
    // return 0 and not hang. Waiting for '1' ensures that the child holds the lock before the
    // parent tries.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');

    std::string heldBy, error;
    EXPECT_FALSE(DockLock::TryTakeIn(Dir(), kDock, "velkor-updater", &heldBy, &error));
    EXPECT_EQ(heldBy, "velkorctl update, process " + std::to_string(child));
    EXPECT_EQ(error, "");

    ::close(go[1]);
    int status = 0;
    // The child may hold the lock until it has really exited, so the next take must come after
    // this wait.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string lockFile = Dir() + "/port%3A1-4.2.lock";
    // The dead child's text is still in the file, yet the take below succeeds: the text only
    // describes a holder and does not itself hold the lock.
    ASSERT_EQ(ReadAll(lockFile), "velkorctl update\n" + std::to_string(child) + "\n");

    auto lock = DockLock::TryTakeIn(Dir(), kDock, "velkor-updater", &heldBy, &error);
    ASSERT_TRUE(lock) << error;
    EXPECT_EQ(ReadAll(lockFile), "velkor-updater\n" + std::to_string(::getpid()) + "\n");
    // An orderly release empties the file, unlike the death above, which left its text behind.
    lock.reset();
    EXPECT_EQ(ReadAll(lockFile), "");
}

TEST_F(DockLockTest, FolderOfAnotherUserALinkOrOpenToOthersIsRefused) {
    // The link's target is a folder that would be accepted by itself, so the refusal can only be
    // due to the link.
    std::filesystem::create_directory(Dir());
    ::chmod(Dir().c_str(), 0700);
    const std::string link = (root_ / "link").string();
    ASSERT_EQ(::symlink(Dir().c_str(), link.c_str()), 0);
    const std::string open = (root_ / "open").string();
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // The mode given to mkdir is narrowed by the umask, so the group bits have to be set
    // separately.
    ASSERT_EQ(::chmod(open.c_str(), 0770), 0);
    // Another user's folder: made for them when we are root, else one of root's.
    std::string foreign = "/";
    // For root, "/" would be its own folder and the ownership check would pass; giving a folder
    // away with chown in turn needs root.
    if (::geteuid() == 0) {
        foreign = (root_ / "foreign").string();
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::string dir;
        std::string why;
    };
    const Case cases[] = {
        {link, "not a directory"},
        {open, "open to other users"},
        {foreign, "belongs to another user"},
    };
    for (const Case& c : cases) {
        // The holder starts as "x" so that the check for an empty string proves that a failed take
        // clears it.
        std::string heldBy = "x", error;
        EXPECT_FALSE(DockLock::TryTakeIn(c.dir, kDock, "velkorctl info", &heldBy, &error)) << c.dir;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.dir << ": " << error;
        EXPECT_EQ(heldBy, "") << c.dir;
    }
    // The link leads to this folder, so a lock file created through it would show up here.
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/port%3A1-4.2.lock"));
}

TEST_F(DockLockTest, LockFileThatIsALinkIsRefused) {
    std::filesystem::create_directory(Dir());
    ::chmod(Dir().c_str(), 0700);
    const std::string target = (root_ / "target").string();
    // The folder itself passes the checks, so the refusal concerns the file. If the link were
    // followed, the holder's text would replace "keep" in the target.
    testing::WriteAll(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), (Dir() + "/port%3A1-4.2.lock").c_str()), 0);
    std::string heldBy, error;
    EXPECT_FALSE(DockLock::TryTakeIn(Dir(), kDock, "velkorctl info", &heldBy, &error));
    EXPECT_NE(error, "");
    EXPECT_EQ(ReadAll(target), "keep");
}

TEST(DockLockDir, FollowsTheRuntimeDirElseAFolderOfTheUser) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because setenv may invalidate the pointer from getenv; "saved" is later
    // only tested for null. If the variable was unset at first, the unsetenv below already leaves
    // it that way.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(DefaultDockLockDir(), "/run/user/4242/velkor");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(DefaultDockLockDir(), "/tmp/velkor-" + std::to_string(::geteuid()));
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

#else

TEST(DockLock, SecondTakeInTheSameProcessIsRefusedUntilTheFirstEnds) {
    std::string heldBy, error;
    // No folder is passed here, so this test uses the place TryTake picks by itself, not a
    // temporary one.
    auto first = DockLock::TryTake(kDock, "velkorctl info", &heldBy, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(DockLock::TryTake(kDock, "velkorctl update", &heldBy, &error));
    EXPECT_EQ(heldBy, "velkorctl info, process " + std::to_string(GetCurrentProcessId()));
    first.reset();
    EXPECT_TRUE(DockLock::TryTake(kDock, "velkorctl update", &heldBy, &error));
}

#endif

}  // namespace
}  // namespace velkor
