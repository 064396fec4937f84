// velkorctl doctor against a system tree of the test's own: rules, sysfs and device nodes below
// a faked root, a working folder, a simulator folder. Access is judged by owner, mode and
// access list for a user the test names, so that the cases hold when the tests run as root.
#include "doctor_checks.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../core/test_dir.hpp"
#include "velkor/build_config.hpp"

namespace velkorctl::doctor {
namespace {

namespace fs = std::filesystem;
using velkor::testing::ReadAll;
using velkor::testing::ShellWord;
using velkor::testing::WriteAll;

// The build's ids as udev and sysfs write them.
std::string Vid() {
    // Four hex digits and the terminator fit in 8 bytes. The padding matters: an id of 0x5a must
    // come out as "005a", since udev matches ATTRS values as text, and sysfs writes them lower
    // case with leading zeros.
    char b[8];
    std::snprintf(b, sizeof b, "%04x", unsigned{velkor::kBridgeVendorId});
    return b;
}
std::string Pid() {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", unsigned{velkor::kBridgeProductId});
    return b;
}
// HID_ID as a uevent file holds it: bus, vendor and product, the last two padded to eight digits.
// The layout is fixed, and other cases cut pieces out of it by position: the bus fills 0 to 3, the
// vendor's last four digits start at 9 and the product's at 18.
std::string UpperHid() {
    char b[32];
    std::snprintf(b, sizeof b, "0003:0000%04X:0000%04X", unsigned{velkor::kBridgeVendorId},
                  unsigned{velkor::kBridgeProductId});
    return b;
}

// The packaged rule's line, written out by hand with the build's ids, and its file.
std::string RuleLine() {
    return "SUBSYSTEM==\"hidraw\", KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" +
           Vid() + "\", ATTRS{idProduct}==\"" + Pid() + "\", MODE=\"0660\", TAG+=\"uaccess\"\n";
}
// The comment line in front makes the rule parser step over a line that is no rule before it
// reaches the real one.
std::string PackagedRule() { return "# Velkor dock\n" + RuleLine(); }

// The user the checks are judged for: the test's own, or when the tests run as root a user
// that owns the tree (root passes every permission check, which would hide the cases).
constexpr std::uint32_t kStandInUser = 4242;
constexpr std::uint32_t kStranger = 4343;  // neither the owner nor in its group

// Fixture that builds the faked tree and the Environment the checks read. Its members are public
// because the setup functions in the case table are plain lambdas that receive a Doctor& and
// change the tree, the variables and the user from outside the class.
class Doctor : public ::testing::Test {
public:
    void SetUp() override {
        top = velkor::testing::MakeTempDir("velkor-doctor").string();
        root = top + "/root";
        work = top + "/work";
        // Only the path is set here. The folder itself is left out, so a test starts with no
        // simulator folder until Private or VirtualDock makes one.
        sim = top + "/sim";
        fs::create_directories(root);
        fs::create_directories(work);
        asRoot = ::geteuid() == 0;
        me = asRoot ? kStandInUser : ::geteuid();
        env.root = root;
        env.judgeByMode = true;
        env.user = {me, {asRoot ? kStandInUser : ::getegid()}};
        // Looks the name up in vars when a check asks, so a case may fill vars after SetUp. A name
        // that is not there counts as unset, which keeps the real DISPLAY or XDG_SESSION_ID of the
        // machine out of the results.
        env.getenv = [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end())
                return std::nullopt;
            return it->second;
        };
        // Stands in for running the program: it notes which session was asked for and hands back
        // the canned output. An empty optional, the default, plays the part of a loginctl that is
        // not installed.
        env.loginctl = [this](const std::string& session) -> std::optional<std::string> {
            sessionAsked = session;
            return loginctl;
        };
        env.workDir = work;
        env.simulatorDir = sim;
    }
    void TearDown() override {
        std::error_code ec;
        // Cases leave folders of mode 0500 and files of mode 0000, and entries cannot be deleted
        // from a folder its owner may not write. Each entry gets its owner bits back before the
        // iterator moves on, so a folder is readable by the time it is entered. Errors go to ec,
        // so that a failed permission change does not throw.
        for (auto& p : fs::recursive_directory_iterator(top, ec))
            fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(top, ec);
    }

    // A file of the test user's (as root: chowned to the stand-in user).
    void Write(const std::string& path, const std::string& text, unsigned mode = 0644) {
        fs::create_directories(fs::path(path).parent_path());
        WriteAll(path, text);
        Own(path, mode);
    }
    // Sets owner and mode outright, so the umask has no say in the result. A failed ASSERT leaves
    // only this helper, not the test that called it, but it still marks the test as failed.
    void Own(const std::string& path, unsigned mode) {
        if (asRoot) {
            ASSERT_EQ(::lchown(path.c_str(), kStandInUser, kStandInUser), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    // The folder is given as on a real system, for example /etc/udev/rules.d, and is put below the
    // faked root here.
    void Rule(const std::string& dir, const std::string& name, const std::string& text) {
        Write(root + dir + "/" + name, text);
    }
    // A hidraw node in sysfs with that HID_ID, and its device node of that mode.
    void Hidraw(const std::string& name, const std::string& hidId, unsigned mode) {
        // HID_ID stands between two other keys, so the reader has to find it by its key and not by
        // its place in the file.
        Write(root + "/sys/class/hidraw/" + name + "/device/uevent",
              "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=Velkor bridge\n");
        // An ordinary empty file takes the place of the character device. That is enough because
        // the verdict comes from owner, mode and access list.
        Write(root + "/dev/" + name, "", mode);
    }
    // The standard dock of these tests. Expected texts name /dev/hidraw3 literally, so the node's
    // name here and those texts must change together.
    void Docked(unsigned mode) { Hidraw("hidraw3", UpperHid(), mode); }
    // Makes the folder with exactly the mode given, which need not be a private one:
    // SimulatorFolderOpen passes 0755. The chmod is needed because the umask and an already
    // existing folder would otherwise decide. Unlike Own, it does not change the owner.
    void Private(const std::string& dir, unsigned mode) {
        fs::create_directories(dir);
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    }
    // A virtual dock's socket, bound and left (the doctor only lists it).
    void VirtualDock(const std::string& name) {
        // The folder has to be closed to others first, because the docks of an open simulator
        // folder are ignored.
        Private(sim, 0700);
        // The file name is the match text, a '#', the dock's name and ".sock". The doctor reports
        // just the middle part, so "dock0" is what the cases look for.
        const std::string path = sim + "/" + velkor::kMatchText + "#" + name + ".sock";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A socket path must fit into sun_path with its terminator, and snprintf would silently
        // cut a longer one and bind another name. A very long temporary folder therefore fails
        // here.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // Binding creates the socket's entry in the folder, and closing the descriptor does not
        // remove it, so the dock stays listed with no process behind it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }

    // Returns the first check of that name, or null if there is none. The pointer leads into the
    // caller's vector, so the vector has to outlive it and stay unchanged.
    const Check* Find(const std::vector<Check>& checks, const std::string& name) {
        for (const Check& c : checks)
            if (c.check == name)
                return &c;
        return nullptr;
    }

    std::string top, root, work, sim;
    bool asRoot = false;
    std::uint32_t me = 0;
    Environment env;
    std::map<std::string, std::string> vars;
    std::optional<std::string> loginctl;
    std::string sessionAsked;
};

// One row of the table: setup changes the fresh tree, then the named check must give the verdict.
// The texts are compared by substring, so a row need not know the temporary folder's path. The
// name also becomes the gtest parameter name, so it must be unique and made of letters, digits or
// underscores.
struct Case {
    const char* name;
    std::function<void(Doctor&)> setup;
    const char* check;
    Verdict verdict;
    const char* what;  // a part of the check's text
    const char* fix;   // a part of its fix ("" : none)
};

// The case's name in gtest's messages, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DoctorVerdicts : public Doctor, public ::testing::WithParamInterface<Case> {};

// A row prepares only what its own check needs. The other checks run on the same bare tree and may
// well report problems, but the row does not look at them. An empty setup tests the bare tree
// itself.
const Case kCases[] = {
    {"RuleMissing", [](Doctor&) {}, "udev-rule", Verdict::Problem, "no udev rule for the dock",
     "sudo tee /etc/udev/rules.d/70-velkor-dock.rules && sudo udevadm control --reload"},
    {"RuleWithAnotherId",
     [](Doctor& t) {
         // The rule is well formed but for other ids, so the message must name the file and the
         // ids it found instead of saying that there is no rule.
         t.Rule("/usr/lib/udev/rules.d", "70-velkor-dock.rules",
                "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"dead\", ATTRS{idProduct}==\"beef\", "
                "TAG+=\"uaccess\"\n");
     },
     "udev-rule", Verdict::Problem, "/usr/lib/udev/rules.d/70-velkor-dock.rules is for dead:beef",
     "sudo tee /etc/udev/rules.d/70-velkor-dock.rules"},
    {"RuleOk",
     [](Doctor& t) { t.Rule("/usr/lib/udev/rules.d", "70-velkor-dock.rules", PackagedRule()); },
     "udev-rule", Verdict::Ok, "/usr/lib/udev/rules.d/70-velkor-dock.rules gives access", ""},
    {"RuleInLibOk",
     [](Doctor& t) { t.Rule("/lib/udev/rules.d", "70-velkor-dock.rules", PackagedRule()); },
     "udev-rule", Verdict::Ok, "/lib/udev/rules.d/70-velkor-dock.rules gives access", ""},
    // udev reads one file per name: an empty one in /etc hides the package's.
    {"RuleMaskedInEtc",
     [](Doctor& t) {
         t.Rule("/usr/lib/udev/rules.d", "70-velkor-dock.rules", PackagedRule());
         // Same file name as the one above, which is the point: under a different name the
         // packaged rule would still count and the verdict would be Ok.
         t.Rule("/etc/udev/rules.d", "70-velkor-dock.rules", "");
     },
     "udev-rule", Verdict::Problem, "no udev rule for the dock", "sudo tee"},
    {"RuleByHidKernelName",
     [](Doctor& t) {
         // Matches the kernel's name of the HID device, bus:vendor:product.instance, which uses
         // four upper-case digits per id. From "0003:0000VVVV:0000PPPP", substr(9, 4) takes VVVV
         // and substr(18, 4) takes PPPP, while ".*" covers the instance number. Access comes from
         // GROUP and MODE here, without the uaccess tag.
         t.Rule("/etc/udev/rules.d", "60-dock.rules",
                "KERNEL==\"hidraw*\", KERNELS==\"0003:" + UpperHid().substr(9, 4) + ":" +
                    UpperHid().substr(18, 4) + ".*\", GROUP=\"plugdev\", MODE=\"0660\"\n");
     },
     "udev-rule", Verdict::Ok, "/etc/udev/rules.d/60-dock.rules gives access", ""},
    {"RuleCommentedOut",
     [](Doctor& t) { t.Rule("/etc/udev/rules.d", "70-velkor-dock.rules", "# " + RuleLine()); },
     "udev-rule", Verdict::Problem, "no udev rule for the dock", "sudo tee"},
    {"NodeNotOpenable", [](Doctor& t) { t.Docked(0000); }, "dock-node", Verdict::Problem,
     "0000, no ACL: this user cannot open it", "sudo tee /etc/udev/rules.d/70-velkor-dock.rules"},
    {"NodeOfAnotherUser",
     [](Doctor& t) {
         // The node is created for the usual user and the judged user is switched afterwards. The
         // stranger is neither owner nor in the group, so the last digit of 0600 applies and
         // grants nothing.
         t.Docked(0600);
         t.env.user = {kStranger, {kStranger}};
     },
     "dock-node", Verdict::Problem, "/dev/hidraw3", "sudo tee"},
    {"NodeOpenable", [](Doctor& t) { t.Docked(0600); }, "dock-node", Verdict::Ok,
     "0600, no ACL: this user can open it", ""},
    {"NodeMissing",
     [](Doctor& t) {
         // The sysfs entry stays behind, so the dock is still found and only its node is missing.
         // Without that entry the result would be "no dock present".
         t.Docked(0600);
         fs::remove(t.root + "/dev/hidraw3");
     },
     "dock-node", Verdict::Problem, "/dev/hidraw3 is missing", "sudo udevadm trigger"},
    {"NoDock", [](Doctor& t) { t.Hidraw("hidraw0", "0003:0000046D:0000C52B", 0600); }, "docks",
     Verdict::Warning, "no dock present", "velkor-dock-sim"},
    {"RealDock", [](Doctor& t) { t.Docked(0600); }, "docks", Verdict::Ok,
     "1 real (/dev/hidraw3), 0 virtual", ""},
    {"VirtualDock", [](Doctor& t) { t.VirtualDock("dock0"); }, "docks", Verdict::Ok,
     "0 real, 1 virtual (dock0)", ""},
    {"ConfigMissing", [](Doctor&) {}, "config", Verdict::Problem, "no config.ini in",
     "cp /usr/share/velkor/config.ini"},
    {"ConfigFolder", [](Doctor& t) { fs::create_directory(t.work + "/config.ini"); }, "config",
     Verdict::Problem, "config.ini is not a regular file", "cp /usr/share/velkor/config.ini"},
    {"ConfigUnreadable", [](Doctor& t) { t.Write(t.work + "/config.ini", "[a]\n", 0200); },
     "config", Verdict::Problem, "cannot be read", "chmod u+r"},
    {"ConfigReadOnly", [](Doctor& t) { t.Write(t.work + "/config.ini", "[a]\n", 0400); }, "config",
     Verdict::Warning, "is read-only", "chmod u+w"},
    {"ConfigOk", [](Doctor& t) { t.Write(t.work + "/config.ini", "[a]\n", 0600); }, "config",
     Verdict::Ok, "config.ini can be read and written", ""},
    {"LogsMissing", [](Doctor&) {}, "logs", Verdict::Warning, "no Logs folder", "mkdir"},
    {"LogsNotWritable",
     [](Doctor& t) {
         fs::create_directory(t.work + "/Logs");
         t.Own(t.work + "/Logs", 0500);
     },
     "logs", Verdict::Warning, "cannot be written by this user", "chmod u+rwx"},
    {"LogsOpenToOthers",
     [](Doctor& t) {
         // The owner can write here just as in LogsOk. The warning comes from the write bit for
         // others in 0777.
         fs::create_directory(t.work + "/Logs");
         t.Own(t.work + "/Logs", 0777);
     },
     "logs", Verdict::Warning, "may be written by other users", "chmod o-w"},
    {"LogsOfAnotherUser",
     [](Doctor& t) {
         // Mode 0700 is the one LogsOk accepts, so the owner is the only difference between the
         // two cases.
         fs::create_directory(t.work + "/Logs");
         t.Own(t.work + "/Logs", 0700);
         t.env.user = {kStranger, {kStranger}};
     },
     "logs", Verdict::Warning, "belongs to", "sudo chown $USER"},
    {"LogsOk",
     [](Doctor& t) {
         fs::create_directory(t.work + "/Logs");
         t.Own(t.work + "/Logs", 0700);
     },
     "logs", Verdict::Ok, "the day's log goes to", ""},
    {"NoDisplay", [](Doctor&) {}, "display", Verdict::Warning, "no display", "velkorctl"},
    {"X11Display", [](Doctor& t) { t.vars["DISPLAY"] = ":0"; }, "display", Verdict::Ok,
     "X11 display :0", ""},
    {"WaylandDisplay", [](Doctor& t) { t.vars["WAYLAND_DISPLAY"] = "wayland-0"; }, "display",
     Verdict::Ok, "Wayland display wayland-0", ""},
    {"QtXcbMissing", [](Doctor& t) { t.env.qtPluginDirs = {"/qt/plugins"}; }, "qt-platform",
     Verdict::Problem, "no Qt platform plugin xcb", "libqt6gui6"},
    {"QtXcbFound",
     [](Doctor& t) {
         // Plugin folders are looked up below the faked root as well, which is why the file is
         // written to root + "/qt/plugins/platforms".
         t.env.qtPluginDirs = {"/qt/plugins"};
         t.Write(t.root + "/qt/plugins/platforms/libqxcb.so", "");
     },
     "qt-platform", Verdict::Ok, "/qt/plugins/platforms/libqxcb.so", ""},
    {"QtWaylandAskedAndMissing",
     [](Doctor& t) {
         // The xcb plugin is there, so the problem can only come from QT_QPA_PLATFORM: the check
         // has to look for the platform asked for, not just for the usual one.
         t.env.qtPluginDirs = {"/qt/plugins"};
         t.Write(t.root + "/qt/plugins/platforms/libqxcb.so", "");
         t.vars["QT_QPA_PLATFORM"] = "wayland";
     },
     "qt-platform", Verdict::Problem, "no Qt platform plugin wayland", "qt6-wayland"},
    {"SeatActive",
     [](Doctor& t) {
         t.vars["XDG_SESSION_ID"] = "7";
         t.loginctl = "Seat=seat0\nActive=yes\n";
     },
     "seat", Verdict::Ok, "session 7 is active at seat0", ""},
    {"SeatRemote",
     [](Doctor& t) {
         // The session is active, but the Seat value is empty. The key being present must not be
         // taken for a seat.
         t.vars["XDG_SESSION_ID"] = "7";
         t.loginctl = "Seat=\nActive=yes\n";
     },
     "seat", Verdict::Warning, "session 7 is not at a seat", "usermod -aG plugdev"},
    {"SeatInactive",
     [](Doctor& t) {
         // The id is not a plain number, and it must turn up again in the suggested loginctl
         // command.
         t.vars["XDG_SESSION_ID"] = "c2";
         t.loginctl = "Seat=seat0\nActive=no\n";
     },
     "seat", Verdict::Warning, "is not the active one", "loginctl activate c2"},
    {"NoLoginctl",
     [](Doctor& t) {
         t.vars["XDG_SESSION_ID"] = "7";
         // Already the default, written out because the missing answer is what this case is about.
         // The session id is set so that the check gets as far as asking.
         t.loginctl = std::nullopt;
     },
     "seat", Verdict::Warning, "loginctl not found", "elogind"},
    {"NoSession", [](Doctor&) {}, "seat", Verdict::Warning, "XDG_SESSION_ID is not set",
     "GROUP=\"plugdev\""},
    {"RunAsRoot",
     [](Doctor& t) {
         t.env.user = {0, {0}};
     },
     "user", Verdict::Warning, "running as root", "as the user who updates"},
    {"SimulatorFolderOpen", [](Doctor& t) { t.Private(t.sim, 0755); }, "simulator-folder",
     Verdict::Problem, "its virtual docks are ignored", "chmod 700"},
    {"SimulatorFolderMissing", [](Doctor&) {}, "simulator-folder", Verdict::Ok,
     "no simulator folder", ""},
    {"SimulatorFolderWithDock", [](Doctor& t) { t.VirtualDock("hub1"); }, "simulator-folder",
     Verdict::Ok, "is private, 1 virtual dock (hub1)", ""},
};

// Runs one row: SetUp has built the bare tree, setup changes it, and then the whole set of checks
// runs, so the row also proves that RunChecks includes the check it names.
TEST_P(DoctorVerdicts, EachCase) {
    const Case& c = GetParam();
    c.setup(*this);
    const auto checks = RunChecks(env);
    const Check* found = Find(checks, c.check);
    ASSERT_NE(found, nullptr) << c.check;
    // Compares the names, not the enum values, so a failure prints readable words. Making one side
    // a std::string ensures that text is compared and not pointers.
    EXPECT_EQ(VerdictName(found->verdict), std::string(VerdictName(c.verdict))) << found->what;
    EXPECT_NE(found->what.find(c.what), std::string::npos) << found->what;
    // An empty fix needs its own branch: find("") succeeds at position 0 in every string, so the
    // substring test would pass even if a fix were given.
    if (*c.fix == '\0')
        EXPECT_EQ(found->fix, "");
    else
        EXPECT_NE(found->fix.find(c.fix), std::string::npos) << found->fix;
}

INSTANTIATE_TEST_SUITE_P(Table, DoctorVerdicts, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A session id reaches loginctl's command line only when it is letters and digits.
TEST_F(Doctor, OddSessionIdIsNotPassedOn) {
    vars["XDG_SESSION_ID"] = "7; rm -rf x";
    // A good answer is laid ready on purpose. If the odd id were passed on, the check would see an
    // active session at a seat and the verdict would not be a warning.
    loginctl = "Seat=seat0\nActive=yes\n";
    const Check seat = SeatCheck(env);
    EXPECT_EQ(seat.verdict, Verdict::Warning);
    EXPECT_EQ(sessionAsked, "");
}

// Bytes of system.posix_acl_access as getfacl's "user::rw-, user:1000:rw-, group::---,
// mask::rw-, other::---" stores them.
const std::string kAclBytes(
    "\x02\x00\x00\x00"
    "\x01\x00\x06\x00\xff\xff\xff\xff"
    "\x02\x00\x06\x00\xe8\x03\x00\x00"
    "\x04\x00\x00\x00\xff\xff\xff\xff"
    "\x10\x00\x06\x00\xff\xff\xff\xff"
    "\x20\x00\x00\x00\xff\xff\xff\xff",
    44);

// The value is a 4-byte header followed by 8-byte entries, so five entries make 4 + 5 * 8 = 44
// bytes. The entries keep their order, which the tests below rely on when they pick the named user
// at index 1 and the mask at index 3.
TEST(DoctorAcl, DecodesTheKernelsBytes) {
    const auto acl = DecodePosixAcl(kAclBytes);
    ASSERT_TRUE(acl);
    ASSERT_EQ(acl->size(), 5u);
    EXPECT_EQ((*acl)[1].tag, 0x02);
    EXPECT_EQ((*acl)[1].perm, 6);
    EXPECT_EQ((*acl)[1].id, 1000u);
    EXPECT_EQ((*acl)[3].tag, 0x10);
    // Another version, or a cut entry, is no access list.
    EXPECT_FALSE(DecodePosixAcl(std::string("\x01\x00\x00\x00", 4)));
    // 40 bytes leave 36 after the header: four whole entries and half of a fifth. The whole value
    // is refused, not just the last entry.
    EXPECT_FALSE(DecodePosixAcl(kAclBytes.substr(0, 40)));
}

// Permitted returns the rwx bits as a number from 0 to 7. The order it must keep is root, owner,
// named user, groups, others, with the mask limiting named users and groups.
TEST(DoctorAcl, PermittedAsTheKernelDecides) {
    const auto acl = *DecodePosixAcl(kAclBytes);
    struct Row {
        User user;
        std::vector<AclEntry> acl;
        unsigned mode;
        unsigned expected;
    };
    // Node owned by uid 0, group 0.
    std::vector<AclEntry> narrowMask = acl;
    // Read and write from the entry, 6, cut by a mask of 4 leave 6 & 4 = 4. The row using it has
    // mode 0640 because with an access list the group digit of the mode shows the mask.
    narrowMask[3].perm = 4;  // mask::r--
    // Entries are tag, permission bits and id. Group 46 gets 6 and the owning group 0, so user
    // 1001 gains access only by being in group 46. Without that group the entry for others
    // decides, and the result is 0.
    std::vector<AclEntry> groupEntry = {
        {0x01, 6, 0}, {0x04, 0, 0}, {0x08, 6, 46}, {0x10, 6, 0}, {0x20, 0, 0}};
    const Row rows[] = {
        {{1000, {1000}}, acl, 0660, 6},             // the seat's user through its ACL entry
        {{1001, {1001}}, acl, 0660, 0},             // anybody else: others' ---
        {{1000, {1000}}, narrowMask, 0640, 4},      // the mask cuts the entry down
        {{1001, {1001, 46}}, groupEntry, 0660, 6},  // a group entry of one of the user's groups
        {{1001, {1001}}, groupEntry, 0660, 0},
        {{1001, {1001}}, {}, 0666, 6},  // no ACL: others' bits
        {{1001, {0}}, {}, 0660, 6},     // no ACL: the group's bits
        {{1001, {1001}}, {}, 0600, 0},  // no ACL: the owner's only
        {{0, {0}}, {}, 0000, 7},        // root passes
    };
    for (const Row& r : rows)
        EXPECT_EQ(Permitted(r.user, 0, 0, r.mode, r.acl), r.expected)
            << r.user.uid << " mode " << std::oct << r.mode;
}

// A real access list on the node, set as the file's owner (where the file system keeps them).
TEST_F(Doctor, NodeOpenableThroughItsAccessList) {
    // The mode has to be set before the access list. A chmod to 0600 afterwards would set the mask
    // to nothing and so take away the access this test is about.
    Docked(0600);
    const std::string node = root + "/dev/hidraw3";
    std::string bytes = kAclBytes;
    const std::uint32_t who = kStranger;
    // Puts the stranger's uid in place of the named user's, low byte first. The id starts at 4
    // (header) + 8 (first entry) + 4 (tag and permission) = 16, so 4343, or 0x10F7, is stored as
    // F7 10 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        bytes[16 + i] = static_cast<char>((who >> (8 * i)) & 0xFFu);
    if (::setxattr(node.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder keeps no access lists";
    // The stranger does not own the node and mode 0600 gives others nothing, so the named entry is
    // the only way in.
    env.user = {kStranger, {kStranger}};
    const auto docks = FindHidrawDocks(env);
    ASSERT_EQ(docks.size(), 1u);
    const Check c = DockNodeCheck(env, docks[0], true);
    EXPECT_EQ(c.verdict, Verdict::Ok) << c.what;
    EXPECT_NE(c.what.find("ACL user:"), std::string::npos) << c.what;
    EXPECT_NE(c.what.find(":rw-, mask::rw-"), std::string::npos) << c.what;
    // Uid 4344 has no entry and falls through to the one for others, which grants nothing. The
    // same node must now be a problem.
    env.user = {kStranger + 1, {kStranger + 1}};
    EXPECT_EQ(DockNodeCheck(env, docks[0], true).verdict, Verdict::Problem);
}

// Docks of other products and other buses are not the dock's.
TEST_F(Doctor, OnlyUsbNodesWithTheBuildsIdsAreDocks) {
    Hidraw("hidraw0", "0003:0000046D:0000C52B", 0600);
    Hidraw("hidraw11", UpperHid(), 0600);
    Hidraw("hidraw2", "0005:" + UpperHid().substr(5), 0600);  // Bluetooth, same ids
    Hidraw("hidraw9", UpperHid(), 0600);
    // The nodes come back in numeric order, 9 before 11. Sorted as plain text, "hidraw11" would
    // come first.
    const auto docks = FindHidrawDocks(env);
    ASSERT_EQ(docks.size(), 2u);
    EXPECT_EQ(docks[0].node, "/dev/hidraw9");
    EXPECT_EQ(docks[1].node, "/dev/hidraw11");
}

// The verdict is padded to nine columns, so that "ok" and "warning" line up. The subject is not
// printed, and the "-- fix:" part is left out when there is no fix.
TEST(DoctorLine, VerdictCheckWhatAndFix) {
    EXPECT_EQ(CheckLine({"logs", "/w/Logs", Verdict::Warning, "no Logs folder in /w", "mkdir x"}),
              "warning  logs: no Logs folder in /w -- fix: mkdir x");
    EXPECT_EQ(CheckLine({"display", "", Verdict::Ok, "X11 display :0", ""}),
              "ok       display: X11 display :0");
}

// velkorctl doctor as a person runs it, with the faked root.
class DoctorProcess : public Doctor {
protected:
    // velkorctl judges for the user it runs as: the files stay that user's.
    void SetUp() override {
        // The base has to run first, since it sets asRoot itself and would overwrite the value
        // given below.
        Doctor::SetUp();
        asRoot = false;
    }
    struct Result {
        int exitCode;
        std::string out;
    };
    // Everything in order: the rule, a node this user opens, a seat, the settings, a display.
    void Healthy() {
        Rule("/usr/lib/udev/rules.d", "70-velkor-dock.rules", PackagedRule());
        Docked(0600);
        Write(work + "/config.ini", ReadAll(VELKOR_SAMPLE_CONFIG), 0600);
        fs::create_directory(work + "/Logs");
        Own(work + "/Logs", 0700);
        // This folder and the one for loginctl lie beside the faked root, not in it. Run hands
        // them to the process through QT_QPA_PLATFORM_PLUGIN_PATH, which names the platforms
        // folder directly, and PATH.
        Write(top + "/qt/platforms/libqxcb.so", "");
        // A small script that ignores its arguments and prints the answer of an active session. It
        // needs the execute bits, and the doubled backslashes leave "\n" for the shell's printf to
        // turn into line ends.
        Write(top + "/bin/loginctl", "#!/bin/sh\nprintf 'Seat=seat0\\nActive=yes\\n'\n", 0755);
        Private(sim, 0700);
    }
    // Runs the built program from the work folder, where it looks for config.ini and Logs. The env
    // call drops the caller's own Wayland and Qt settings and puts the fake loginctl first in
    // PATH, so the result does not depend on the desktop. args goes in unquoted, so the shell
    // splits it into words, and only standard output is captured.
    Result Run(const std::string& args) {
        const std::string out = top + "/out.txt";
        const std::string cmd =
            "cd " + ShellWord(work) + " && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
            "-u QT_PLUGIN_PATH DISPLAY=:5 XDG_SESSION_ID=7 PATH=" + ShellWord(top + "/bin") +
            ":\"$PATH\" QT_QPA_PLATFORM_PLUGIN_PATH=" + ShellWord(top + "/qt/platforms") +
            " VELKOR_DOCTOR_ROOT=" + ShellWord(root) + " " + ShellWord(VELKORCTL_PATH) +
            " --simulator=" + ShellWord(sim) + " doctor " + args + " >" + ShellWord(out);
        // Values in a braced list are evaluated from left to right, so the command has finished
        // before its output file is read. Each run overwrites that file.
        return {velkor::testing::RunShell(cmd), ReadAll(out)};
    }
};

TEST_F(DoctorProcess, AllOkIsExitZero) {
    Healthy();
    const Result r = Run("");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    int lines = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // As root a warning of its own comes first, and warnings alone still give 0.
        if (::geteuid() == 0 && line.rfind("warning  user: running as root", 0) == 0)
            continue;
        EXPECT_EQ(line.rfind("ok       ", 0), 0u) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 9) << r.out;  // rule, node, seat, docks, config, logs, display, qt, sim
    EXPECT_NE(r.out.find("ok       seat: session 7 is active at seat0"), std::string::npos)
        << r.out;
}

TEST_F(DoctorProcess, ProblemsGiveTheirExitCodeAndJson) {
    Healthy();
    // Exactly two things are taken away. The node keeps its mode 0600, so its check stays ok even
    // without the rule, and the counts below rest on that.
    fs::remove(root + "/usr/lib/udev/rules.d/70-velkor-dock.rules");
    fs::remove(work + "/config.ini");
    const Result text = Run("");
    EXPECT_EQ(text.exitCode, 21) << text.out;
    EXPECT_NE(text.out.find("problem  udev-rule: no udev rule for the dock (" + Vid() + ":" +
                            Pid() + ")"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("problem  config: no config.ini in " + work), std::string::npos)
        << text.out;

    const Result r = Run("--json");
    EXPECT_EQ(r.exitCode, 21);
    const auto j = nlohmann::json::parse(r.out);
    // As root the first check is the warning about running as root.
    const std::size_t first = ::geteuid() == 0 ? 1 : 0;
    EXPECT_EQ(j.at("problems"), 2);
    EXPECT_EQ(j.at("warnings"), first);
    // Nine checks without the two problems. The extra warning given to root is counted apart,
    // through first.
    EXPECT_EQ(j.at("ok"), 7);
    ASSERT_EQ(j.at("checks").size(), 9u + first);
    if (first == 1) {
        EXPECT_EQ(j.at("checks").at(0).at("check"), "user");
    }
    // The checks have a fixed order: rule, node, seat, docks, config and so on. That is why config
    // is found at first + 4 further down.
    const auto& rule = j.at("checks").at(first);
    EXPECT_EQ(rule.at("check"), "udev-rule");
    EXPECT_EQ(rule.at("verdict"), "problem");
    // No rule file was found, so there is no path to name as the subject.
    EXPECT_EQ(rule.at("subject"), "");
    EXPECT_NE(rule.at("fix").get<std::string>().find("sudo udevadm trigger"), std::string::npos);
    const auto& node = j.at("checks").at(first + 1);
    EXPECT_EQ(node.at("check"), "dock-node");
    EXPECT_EQ(node.at("subject"), "/dev/hidraw3");
    EXPECT_EQ(node.at("verdict"), "ok");
    EXPECT_EQ(node.at("fix"), "");
    EXPECT_EQ(j.at("checks").at(first + 4).at("subject"), work + "/config.ini");
}

TEST_F(DoctorProcess, NodeNotOpenable) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens a node of mode 0000: the table covers it for another user";
    Healthy();
    ASSERT_EQ(::chmod((root + "/dev/hidraw3").c_str(), 0), 0);
    const Result r = Run("");
    EXPECT_EQ(r.exitCode, 21);
    EXPECT_NE(r.out.find("problem  dock-node: /dev/hidraw3 "), std::string::npos) << r.out;
    // The fix differs from the table's NodeNotOpenable, which has no rule and is told to write
    // one. Here Healthy has installed the rule, so reloading udev is what remains.
    EXPECT_NE(r.out.find(" 0000, no ACL: this user cannot open it -- fix: sudo udevadm control "
                         "--reload"),
              std::string::npos)
        << r.out;
}

TEST_F(DoctorProcess, WarningsAloneAreExitZero) {
    Healthy();
    fs::remove(root + "/dev/hidraw3");
    // The sysfs entry has to go together with the node. With the node alone removed, the dock
    // would be reported as missing its node, which is a problem and not a warning.
    fs::remove_all(root + "/sys");
    fs::remove_all(work + "/Logs");
    const Result r = Run("");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("warning  docks: no dock present"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning  logs: no Logs folder"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velkorctl::doctor
