/*
 * Examines the machine for reasons why a dock or the updater's window would not work, and words a
 * remedy for what it finds. RunChecks calls the checks in the order they are reported and carries
 * results between them: the udev rule's verdict picks the advice for each device node, and whether
 * the rule uses uaccess decides if the login seat matters. Each check fills one Check with
 * subject, verdict, finding and fix; the fixes are text that nothing here runs. Searches of /sys,
 * /dev and the rule folders start at the Environment's root, so they can be pointed at another
 * tree.
 */
#include "doctor_checks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "velkor/base/files.hpp"
#include "velkor/build_config.hpp"
#include "velkor/link/permission_hint.hpp"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace velkorctl::doctor {
namespace fs = std::filesystem;

namespace {

// A missing lookup function, an unset variable and an empty one all give "", and the checks treat
// them alike.
std::string Env(const Environment& env, const std::string& name) {
    if (!env.getenv)
        return {};
    return env.getenv(name).value_or("");
}

// A file that cannot be opened reads as empty, so callers simply find no lines in it.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Four lower-case digits, as sysfs shows USB ids; the rule check compares text against this form.
// The mask keeps the result at four digits.
std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFFu);
    return buf;
}

std::string BuildIds() {
    return Hex4(velkor::kBridgeVendorId) + ":" + Hex4(velkor::kBridgeProductId);
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

#ifndef _WIN32
// Drops the file type and keeps the permission bits with setuid, setgid and sticky: a character
// device's 020660 becomes "0660".
std::string Octal(unsigned mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", mode & 07777u);
    return buf;
}

// Falls back to the number for an id without an account. The result is copied at once, since
// getpwuid's buffer is overwritten by later calls.
std::string UserName(std::uint32_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string GroupName(std::uint32_t gid) {
    const group* gr = ::getgrgid(gid);
    return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// Linux hands out a file's access list as an extended attribute. *had becomes true only for a list
// that was read and decoded; no attribute, an error or an unknown layout gives an empty list, and
// the caller then judges by the mode alone.
std::vector<AclEntry> ReadAcl(const std::string& path, bool* had) {
    *had = false;
    char buf[4096];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
    if (n <= 0)
        return {};
    auto acl = DecodePosixAcl(std::string(buf, static_cast<std::size_t>(n)));
    if (!acl)
        return {};
    *had = true;
    return *acl;
}

// The three bits in the order of ls: 6 gives "rw-".
std::string PermText(unsigned perm) {
    return std::string((perm & 4) != 0 ? "r" : "-") + ((perm & 2) != 0 ? "w" : "-") +
           ((perm & 1) != 0 ? "x" : "-");
}

// The entries beyond the mode's own three: "user:alice:rw-, mask::rw-".
std::string AclText(const std::vector<AclEntry>& acl) {
    std::string text;
    for (const AclEntry& e : acl) {
        std::string one;
        // Tags 0x02 and 0x08 name a user or group by id, 0x10 is the mask. The owner, owning group
        // and others are skipped, as the mode is printed beside this text.
        if (e.tag == 0x02)
            one = "user:" + UserName(e.id) + ":";
        else if (e.tag == 0x08)
            one = "group:" + GroupName(e.id) + ":";
        else if (e.tag == 0x10)
            one = "mask::";
        else
            continue;
        text += (text.empty() ? "" : ", ") + one + PermText(e.perm);
    }
    return text;
}

// Whether the user may do `bits` (4 read, 2 write, 1 execute) on path: by the mode and access
// list when judged so, else by the kernel's own answer.
bool MayDo(const Environment& env, const std::string& path, const struct stat& st, unsigned bits) {
    if (env.judgeByMode) {
        bool had = false;
        const auto acl = ReadAcl(path, &had);
        // Every requested bit must be granted: with 4 granted and 6 asked for, the answer is no.
        return (Permitted(env.user, st.st_uid, st.st_gid, st.st_mode, acl) & bits) == bits;
    }
    // access() answers for the process's real user, not for env.user, and also counts what the
    // mode does not show, such as a read-only file system.
    const int want =
        ((bits & 4) != 0 ? R_OK : 0) | ((bits & 2) != 0 ? W_OK : 0) | ((bits & 1) != 0 ? X_OK : 0);
    return ::access(path.c_str(), want) == 0;
}
#endif

// Splits "KEY{attr}=="value"" pairs of a udev rule line.
struct RuleKey {
    // One match or assignment of a rule. The key keeps its attribute, as in ATTRS{idVendor}, and
    // the value comes without quotes: TAG+="uaccess" gives TAG, += and uaccess.
    std::string key;
    std::string op;
    std::string value;
};

std::vector<RuleKey> RuleKeys(const std::string& line) {
    static const std::regex kPair(
        R"re(([A-Za-z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)")re");
    std::vector<RuleKey> keys;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kPair);
         it != std::sregex_iterator(); ++it)
        keys.push_back({(*it)[1].str(), (*it)[2].str(), (*it)[3].str()});
    return keys;
}

// The rules udev reads: one file per name, the first folder holding it wins.
const char* const kRuleDirs[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                 "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                 "/lib/udev/rules.d"};

std::string WorkPath(const Environment& env, const std::string& name) {
    return (fs::path(env.workDir) / name).string();
}

// Nothing is special inside single quotes but the quote itself, so each one closes the text, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Warning:
        return "warning";
    case Verdict::Problem:
        return "problem";
    }
    return "?";
}

// Reads the attribute's layout: a 4-byte version, then 8 bytes per entry, numbers with the low
// byte first. Putting them together byte by byte keeps this independent of the machine's byte
// order. A bare version is a valid, empty list; nullopt means that the layout is not the known
// one.
std::optional<std::vector<AclEntry>> DecodePosixAcl(const std::string& bytes) {
    // Through unsigned char first: a negative char would be widened with its upper bits set and
    // spoil the values joined by OR below.
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    // Ensures that the loop's reads up to i + 7 stay inside. Three entries take 4 + 3 * 8 = 28
    // bytes; 30 bytes leave a remainder of 2 and are refused.
    if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0)
        return std::nullopt;
    const std::uint32_t version = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    if (version != 2)
        return std::nullopt;
    std::vector<AclEntry> acl;
    for (std::size_t i = 4; i < bytes.size(); i += 8) {
        AclEntry e;
        // The bytes 02 00 06 00 e8 03 00 00 give tag 2, permission 6 (read and write) and id 0x3e8
        // = 1000.
        e.tag = static_cast<std::uint16_t>(byte(i) | byte(i + 1) << 8);
        e.perm = static_cast<std::uint16_t>(byte(i + 2) | byte(i + 3) << 8);
        e.id = byte(i + 4) | byte(i + 5) << 8 | byte(i + 6) << 16 | byte(i + 7) << 24;
        acl.push_back(e);
    }
    return acl;
}

// Returns the granted bits, 4 read, 2 write, 1 execute. The first class the user falls into
// decides, even when a later one would grant more: with mode 0066 the owner gets nothing although
// everyone else may read and write. The order is root, owner, named user, groups, others.
unsigned Permitted(const User& user, std::uint32_t owner, std::uint32_t group, unsigned mode,
                   const std::vector<AclEntry>& acl) {
    if (user.uid == 0)
        return 7;  // root passes every check of read and write
    // Only this list is searched, so user.gids has to hold the primary group as well.
    const auto inGroup = [&](std::uint32_t gid) {
        return std::find(user.gids.begin(), user.gids.end(), gid) != user.gids.end();
    };
    // Without a list the mode's three digits decide: 0640 gives the owner 6, a member of the group
    // 4 and others 0.
    if (acl.empty()) {
        if (user.uid == owner)
            return (mode >> 6) & 7;
        if (inGroup(group))
            return (mode >> 3) & 7;
        return mode & 7;
    }
    // The mask limits named users and all groups, but neither the owner nor others; without a mask
    // entry 7 limits nothing. The mode cannot stand in for the list here, because its middle digit
    // then shows the mask and not the owning group's rights.
    unsigned mask = 7;
    for (const AclEntry& e : acl)
        if (e.tag == 0x10)
            mask = e.perm & 7;
    if (user.uid == owner) {
        for (const AclEntry& e : acl)
            if (e.tag == 0x01)
                return e.perm & 7;
        return 0;
    }
    // A named user's entry comes before any group and ends the search even if the mask leaves
    // nothing: permission 6 under mask 4 gives 4.
    for (const AclEntry& e : acl)
        if (e.tag == 0x02 && e.id == user.uid)
            return e.perm & mask;
    // Of the group entries that match, the kernel grants what any one of them grants; a match
    // that grants nothing denies, without a look at others.
    bool matched = false;
    unsigned granted = 0;
    for (const AclEntry& e : acl) {
        if ((e.tag == 0x04 && inGroup(group)) || (e.tag == 0x08 && inGroup(e.id))) {
            matched = true;
            granted |= e.perm & mask;
        }
    }
    if (matched)
        return granted;
    // Reached only by a user whom no entry above matched; the mask does not apply to others.
    for (const AclEntry& e : acl)
        if (e.tag == 0x20)
            return e.perm & 7;
    return 0;
}

// tee runs under sudo because a plain redirection would open the file as the calling user. The
// reload makes udev read the new rule, and the trigger then applies it to devices already plugged
// in; && stops at the first step that fails.
std::string InstallRuleCommand() {
    return "echo " + ShellQuote(velkor::UdevRuleLine()) + " | sudo tee /etc/udev/rules.d/" +
           velkor::kUdevRuleName + " && sudo udevadm control --reload && sudo udevadm trigger";
}

// Looks through sysfs rather than /dev, so a dock is found even when udev made no node for it,
// which DockNodeCheck then reports. A missing class folder gives no docks instead of an exception.
std::vector<HidrawDock> FindHidrawDocks(const Environment& env) {
    std::vector<HidrawDock> docks;
    std::error_code ec;
    const fs::path cls = env.root + "/sys/class/hidraw";
    for (const auto& entry : fs::directory_iterator(cls, ec)) {
        const std::string name = entry.path().filename().string();
        std::istringstream uevent(ReadText((entry.path() / "device" / "uevent").string()));
        for (std::string line; std::getline(uevent, line);) {
            // HID_ID holds bus, vendor and product in hexadecimal, and bus 3 is USB. Comparing
            // numbers makes padding and letter case irrelevant; the offset 7 skips "HID_ID=".
            unsigned bus = 0, vid = 0, pid = 0;
            if (line.rfind("HID_ID=", 0) == 0 &&
                std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &vid, &pid) == 3 && bus == 3 &&
                vid == velkor::kBridgeVendorId && pid == velkor::kBridgeProductId)
                docks.push_back({name, "/dev/" + name});
        }
    }
    // Directory order is arbitrary. Shorter names come first, so that hidraw9 stands before
    // hidraw10.
    std::sort(docks.begin(), docks.end(), [](const HidrawDock& a, const HidrawDock& b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return docks;
}

// Looks for the first rule line that names both of the dock's ids, and that line settles the
// check. The result starts as a Problem with the install command as its fix, and only an
// access-giving match clears both. *uaccess is set from the matching line alone and stays false
// when there is none.
Check UdevRuleCheck(const Environment& env, bool* uaccess) {
    Check c{"udev-rule", "", Verdict::Problem, "", InstallRuleCommand()};
    *uaccess = false;
    const std::string vid = Hex4(velkor::kBridgeVendorId), pid = Hex4(velkor::kBridgeProductId);
    // Sorted by name because udev processes rule files in that order whatever their folder. The
    // first folder to offer a name keeps it, so a file in /etc hides its namesake in /usr/lib.
    std::map<std::string, std::string> files;  // name -> path without the root
    for (const char* dir : kRuleDirs) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(env.root + dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".rules" && files.count(name) == 0)
                files[name] = std::string(dir) + "/" + name;
        }
    }
    std::string other;  // a rule of ours for other ids
    for (const auto& [name, path] : files) {
        std::istringstream in(ReadText(env.root + path));
        std::string line, joined;
        while (std::getline(in, line)) {
            // A backslash at the end of a line continues the rule, so the pieces are joined before
            // parsing; ids and TAG may stand on different lines of one rule.
            if (!line.empty() && line.back() == '\\') {
                joined += line.substr(0, line.size() - 1);
                continue;
            }
            joined += line;
            const auto first = joined.find_first_not_of(" \t");
            const bool comment = first == std::string::npos || joined[first] == '#';
            std::string ruleVid, rulePid;
            bool grants = false, lineUaccess = false;
            if (!comment) {
                for (const RuleKey& k : RuleKeys(joined)) {
                    // Only == says which device the rule is for; != would name the one it leaves
                    // out. ATTRS also looks at parent devices, ATTR at the device itself, and
                    // either is accepted.
                    if (k.op == "==" && (k.key == "ATTRS{idVendor}" || k.key == "ATTR{idVendor}"))
                        ruleVid = k.value;
                    else if (k.op == "==" &&
                             (k.key == "ATTRS{idProduct}" || k.key == "ATTR{idProduct}"))
                        rulePid = k.value;
                    else if (k.op == "==" && k.key == "KERNELS") {
                        // The HID device's name: "0003:10C4:87E1.0001".
                        unsigned bus = 0, v = 0, p = 0;
                        // Scanning stops at the dot, so "0003:10C4:87E1.0001" gives 3, 0x10C4 and
                        // 0x87E1, and Hex4 turns the ids into "10c4" and "87e1". The attribute
                        // values above keep their case, because udev compares them as written.
                        if (std::sscanf(k.value.c_str(), "%x:%x:%x", &bus, &v, &p) == 3) {
                            ruleVid = Hex4(v);
                            rulePid = Hex4(p);
                        }
                    } else if ((k.key == "TAG" && k.value == "uaccess") || k.key == "GROUP" ||
                               (k.key == "MODE" && k.value.size() >= 3 && k.value.back() >= '6')) {
                        // A MODE counts when its last digit gives others read and write: "0666"
                        // does, "0660" does not unless a GROUP stands beside it. Whether this user
                        // is in the group is not asked here; DockNodeCheck tests the access
                        // itself.
                        grants = true;
                    }
                    if (k.key == "TAG" && k.value == "uaccess")
                        lineUaccess = true;
                }
            }
            // Must come before the continue below, or this rule's text would run into the next
            // one.
            joined.clear();
            if (ruleVid.empty() && rulePid.empty())
                continue;
            if (ruleVid == vid && rulePid == pid) {
                c.subject = path;
                *uaccess = lineUaccess;
                // A matching rule without access becomes a Warning and keeps the install command
                // as its fix.
                if (grants) {
                    c.verdict = Verdict::Ok;
                    c.what = path + " gives access to the dock (" + BuildIds() +
                             (*uaccess ? ", uaccess" : "") + ")";
                    c.fix.clear();
                } else {
                    c.verdict = Verdict::Warning;
                    c.what = path + " matches the dock (" + BuildIds() +
                             ") but gives no access (no TAG+=\"uaccess\", GROUP or MODE)";
                }
                return c;
            }
            // A rule for other ids is worth telling only in a file named after velkor; others
            // belong to other devices. The first one is kept and the search goes on, since a later
            // line may still match.
            if (name.find("velkor") != std::string::npos && other.empty()) {
                c.subject = path;
                other = path + " is for " + ruleVid + ":" + rulePid + ", this build's dock is " +
                        BuildIds();
                // The ids differ from the dock's in letter case only: the rule looks right but
                // does not apply.
                if (Lower(ruleVid) == vid && Lower(rulePid) == pid)
                    other += " (udev compares ids case by case; sysfs shows them in lower case)";
            }
        }
    }
    // Reached only when no line matched, so the verdict is still Problem and *uaccess still false.
    c.what = !other.empty() ? other
                            : "no udev rule for the dock (" + BuildIds() +
                                  ") in /etc/udev/rules.d, /usr/lib/udev/rules.d or "
                                  "/lib/udev/rules.d: only root may open it";
    return c;
}

// Judges the node itself, whatever the rule says. ruleOk does not change the verdict, it only
// chooses the advice when access is refused.
Check DockNodeCheck(const Environment& env, const HidrawDock& dock, bool ruleOk) {
    Check c{"dock-node", dock.node, Verdict::Ok, "", ""};
#ifdef _WIN32
    (void)env;
    (void)ruleOk;
    c.what = dock.node;
#else
    // The path with the root is the one examined; messages show dock.node, the name the user
    // knows.
    const std::string path = env.root + dock.node;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        c.verdict = Verdict::Problem;
        c.what = dock.node + " is missing (udev made no node for " + dock.name + ")";
        c.fix = "sudo udevadm trigger, then unplug the dock and plug it in again";
        return c;
    }
    bool hadAcl = false;
    const auto acl = ReadAcl(path, &hadAcl);
    std::string facts = dock.node + " " + UserName(st.st_uid) + ":" + GroupName(st.st_gid) + " " +
                        Octal(st.st_mode);
    const std::string aclText = AclText(acl);
    // A list holding just the owner, group and others says no more than the mode, so it is shown
    // as "no ACL" too.
    facts += hadAcl && !aclText.empty() ? ", ACL " + aclText : ", no ACL";
    // 6 is read and write together; either alone does not count as being able to open the dock.
    if (MayDo(env, path, st, 6)) {
        c.what = facts + ": this user can open it";
        return c;
    }
    c.verdict = Verdict::Problem;
    c.what = facts + ": this user cannot open it";
    // With a good rule the node was probably made before the rule or the session is not the one at
    // the seat, so installing it again would not help.
    c.fix = ruleOk ? "sudo udevadm control --reload && sudo udevadm trigger, then unplug the "
                     "dock and plug it in again (and see the seat line)"
                   : InstallRuleCommand() + ", then unplug the dock and plug it in again";
#endif
    return c;
}

// uaccess gives devices to the user of the active session at a seat, so the rule alone is not
// enough. The cases go from no session id, through no answer and an unknown session, to a session
// without a seat and one that is not active; what passes them all is Ok, and the rest stays a
// Warning.
Check SeatCheck(const Environment& env) {
    Check c{"seat", "", Verdict::Warning, "", ""};
    const std::string groupFix =
        "log in at the machine, or give a group the dock: add GROUP=\"plugdev\" to a copy of the "
        "rule in /etc/udev/rules.d and run: sudo usermod -aG plugdev $USER";
    const std::string session = Env(env, "XDG_SESSION_ID");
    c.subject = session;
    if (session.empty()) {
        c.what =
            "no login session (XDG_SESSION_ID is not set): uaccess gives the dock only to "
            "the session at the machine's seat";
        c.fix = groupFix;
        return c;
    }
    // The id goes on loginctl's command line: letters and digits only.
    if (!std::all_of(session.begin(), session.end(),
                     [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; })) {
        c.what = "XDG_SESSION_ID is not a session id";
        c.fix = groupFix;
        return c;
    }
    // No loginctl function is treated like a loginctl that could not be run: the question stays
    // open.
    const std::optional<std::string> out =
        env.loginctl ? env.loginctl(session) : std::optional<std::string>();
    if (!out) {
        c.what = "loginctl not found: whether session " + session +
                 " is at a seat (where uaccess gives the dock) cannot be told";
        c.fix = "install systemd's loginctl (or elogind), or: " + groupFix;
        return c;
    }
    std::string seat, active;
    // Tells a session loginctl does not know from one without a seat: "Seat=" with nothing after
    // it sets any and leaves seat empty, which means a remote login, while an answer with neither
    // key leaves any false.
    bool any = false;
    std::istringstream in(*out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Seat=", 0) == 0) {
            seat = line.substr(5);
            any = true;
        } else if (line.rfind("Active=", 0) == 0) {
            active = line.substr(7);
            any = true;
        }
    }
    if (!any) {
        c.what = "loginctl knows no session " + session;
        c.fix = groupFix;
    } else if (seat.empty()) {
        c.what = "session " + session +
                 " is not at a seat (a remote login): uaccess does not give it the dock";
        c.fix = groupFix;
    } else if (active != "yes") {
        c.what = "session " + session + " at " + seat +
                 " is not the active one: uaccess gives the dock to the active session";
        c.fix = "switch to this session (loginctl activate " + session + ")";
    } else {
        c.verdict = Verdict::Ok;
        c.what = "session " + session + " is active at " + seat + ": uaccess gives it the dock";
    }
    return c;
}

// Lists the names between the match text with "#" and the suffix, sorted. Only file names and
// types are looked at and no connection is tried, so a listed dock need not be running. A folder
// that cannot be read gives an empty list.
std::vector<std::string> VirtualDocks(const std::string& dir) {
    std::vector<std::string> names;
    const std::string prefix = std::string(velkor::kMatchText) + "#";
#ifdef _WIN32
    const std::string suffix = ".pipe";
#else
    const std::string suffix = ".sock";
#endif
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // The length test comes first: it refuses an empty dock name and keeps the start position
        // of the suffix comparison from wrapping below zero.
        if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
#ifndef _WIN32
        // A plain file that merely has a fitting name is no dock.
        std::error_code sec;
        if (!entry.is_socket(sec))
            continue;
#endif
        names.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Only words what the caller has found; simulatorDir serves the message. One kind of dock is
// enough for Ok, as in "1 real (/dev/hidraw0), 0 virtual".
Check DocksCheck(const std::vector<std::string>& real, const std::vector<std::string>& virtuals,
                 const std::string& simulatorDir) {
    Check c{"docks", "", Verdict::Ok, "", ""};
    if (real.empty() && virtuals.empty()) {
        c.verdict = Verdict::Warning;
        c.what = "no dock present (none with " + BuildIds() + " on USB, no virtual dock in " +
                 simulatorDir + ")";
#ifdef _WIN32
        c.fix = "plug the dock in with a data cable, or start a virtual dock: velkor-dock-sim";
#else
        c.fix = "plug the dock in with a data cable (lsusb -d " + BuildIds() +
                " shows it), or start a virtual dock: velkor-dock-sim &";
#endif
        return c;
    }
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& x : v)
            s += (s.empty() ? "" : ", ") + x;
        return s;
    };
    c.what = std::to_string(real.size()) + " real" + (real.empty() ? "" : " (" + join(real) + ")") +
             ", " + std::to_string(virtuals.size()) + " virtual" +
             (virtuals.empty() ? "" : " (" + join(virtuals) + ")");
    return c;
}

// Tests existence, file type, reading and writing in that order, each step relying on the one
// before. The verdict starts as Problem, so an early return needs to set only the text and the
// fix.
Check ConfigCheck(const Environment& env) {
    const std::string path = WorkPath(env, "config.ini");
    Check c{"config", path, Verdict::Problem, "", ""};
#ifdef _WIN32
    const std::string copy =
        "copy \"%LOCALAPPDATA%\\Programs\\Velkor Updater\\config.ini\" \"" + env.workDir + "\"";
#else
    const std::string copy = "cp /usr/share/velkor/config.ini " + ShellQuote(env.workDir) +
                             " (or start in: cd \"$(velkor-updater-launch --print-dir)\")";
#endif
    std::error_code ec;
    // Follows symbolic links, so a link to a regular file is accepted, unlike the Logs folder
    // below.
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) {
        c.what = "no config.ini in " + env.workDir +
                 ": the window stops, velkorctl update and repair refuse";
        c.fix = copy;
        return c;
    }
    if (!fs::is_regular_file(status)) {
        c.what = path + " is not a regular file";
        c.fix = "replace it by the sample: " + copy;
        return c;
    }
#ifdef _WIN32
    std::ifstream in(path, std::ios::binary);
    const bool readable = in.good();
    const bool writable = (status.permissions() & fs::perms::owner_write) != fs::perms::none;
#else
    struct stat st {};
    ::stat(path.c_str(), &st);
    const bool readable = MayDo(env, path, st, 4);
    const bool writable = MayDo(env, path, st, 2);
#endif
    if (!readable) {
        c.what = path + " cannot be read by this user";
#ifdef _WIN32
        c.fix = "icacls \"" + path + "\" /grant %USERNAME%:R";
#else
        c.fix = "chmod u+r " + ShellQuote(path) + " (or copy it into a folder of your own)";
#endif
        return c;
    }
    // Only a Warning, since the settings can still be read; what is lost is saving them.
    if (!writable) {
        c.verdict = Verdict::Warning;
        c.what = path + " is read-only: options chosen in the window are not kept";
#ifdef _WIN32
        c.fix = "attrib -r \"" + path + "\"";
#else
        c.fix = "chmod u+w " + ShellQuote(path);
#endif
        return c;
    }
    c.verdict = Verdict::Ok;
    c.what = path + " can be read and written";
    return c;
}

// Goes through the conditions under which the messages here say that nothing is logged. All are
// Warnings, as a missing log does not stop an update. Ownership is tested before the permission
// bits because the chmod fixes work only for the folder's owner.
Check LogsCheck(const Environment& env) {
    const std::string path = WorkPath(env, "Logs");
    const std::string q =
#ifdef _WIN32
        "\"" + path + "\"";
#else
        ShellQuote(path);
#endif
    Check c{"logs", path, Verdict::Warning, "", ""};
    std::error_code ec;
    // Looks at the entry itself and not at its target, so that a link can be told from a folder; a
    // link is refused even if it leads to one.
    const auto link = fs::symlink_status(path, ec);
    if (!fs::exists(link)) {
        c.what = "no Logs folder in " + env.workDir + ": nothing is logged";
        c.fix = "mkdir " + q;
        return c;
    }
    if (fs::is_symlink(link) || !fs::is_directory(link)) {
        c.what = path + (fs::is_symlink(link) ? " is a symbolic link" : " is not a folder") +
                 ": nothing is logged";
        // q ends in its closing quote, so ".old" goes in before it: 'w/Logs' becomes 'w/Logs.old'.
        c.fix = "mv " + q + " " + q.substr(0, q.size() - 1) + ".old" + q.back() + " && mkdir " + q;
        return c;
    }
#ifdef _WIN32
    const bool writable = (link.permissions() & fs::perms::owner_write) != fs::perms::none;
#else
    struct stat st {};
    ::stat(path.c_str(), &st);
    if (st.st_uid != env.user.uid) {
        c.what = path + " belongs to " + UserName(st.st_uid) + ": nothing is logged";
        c.fix = "sudo chown $USER " + q;
        return c;
    }
    // Refused even when this user could write to it: the folder must not be open to everyone.
    if ((st.st_mode & S_IWOTH) != 0) {
        c.what = path + " may be written by other users: nothing is logged";
        c.fix = "chmod o-w " + q;
        return c;
    }
    // 3 is write and execute: creating a file in a folder needs both.
    const bool writable = MayDo(env, path, st, 3);
#endif
    if (!writable) {
        c.what = path + " cannot be written by this user: nothing is logged";
#ifdef _WIN32
        c.fix = "attrib -r " + q;
#else
        c.fix = "chmod u+rwx " + q;
#endif
        return c;
    }
    c.verdict = Verdict::Ok;
    c.what = "the day's log goes to " + path;
    return c;
}

// Goes by the variables alone and does not try to connect, so a stale DISPLAY still counts as a
// display.
Check DisplayCheck(const Environment& env) {
    Check c{"display", "", Verdict::Ok, "", ""};
    const std::string x = Env(env, "DISPLAY"), wayland = Env(env, "WAYLAND_DISPLAY"),
                      qpa = Env(env, "QT_QPA_PLATFORM");
    if (!wayland.empty()) {
        c.subject = "WAYLAND_DISPLAY";
        c.what = "Wayland display " + wayland + (x.empty() ? "" : " (and X11 " + x + ")");
    } else if (!x.empty()) {
        c.subject = "DISPLAY";
        c.what = "X11 display " + x;
    } else if (qpa.rfind("offscreen", 0) == 0 || qpa.rfind("minimal", 0) == 0 ||
               qpa.rfind("vnc", 0) == 0) {
        // The prefix tests above also accept a name with options behind it, such as
        // "vnc:size=800x600".
        c.subject = "QT_QPA_PLATFORM";
        c.what = "no display, but QT_QPA_PLATFORM=" + qpa + " needs none";
    } else {
        c.verdict = Verdict::Warning;
        c.what =
            "no display (DISPLAY and WAYLAND_DISPLAY are not set): the window cannot open; "
            "velkorctl needs none";
        c.fix = "start the window in a desktop session (or ssh -X), or use velkorctl";
    }
    return c;
}

// Searches the plugin folders for the library of each platform the window might use; the first one
// found makes the check Ok. Only the file's presence is tested, not whether it can be loaded.
Check QtPlatformCheck(const Environment& env) {
    Check c{"qt-platform", "", Verdict::Problem, "", ""};
    // The platforms the window would try: QT_QPA_PLATFORM's list ("wayland;xcb", each name
    // perhaps with ":options"), else Wayland in a Wayland session and X11.
    std::vector<std::string> wanted;
    const std::string qpa = Env(env, "QT_QPA_PLATFORM");
    // "wayland;xcb:opt" gives wayland and xcb. An empty variable gives no names and leads to the
    // defaults below.
    std::istringstream list(qpa);
    for (std::string one; std::getline(list, one, ';');)
        if (!one.empty())
            wanted.push_back(one.substr(0, one.find(':')));
    if (wanted.empty()) {
        if (!Env(env, "WAYLAND_DISPLAY").empty())
            wanted.push_back("wayland");
        wanted.push_back("xcb");
    }
    // Folders from the variables come first and are taken as written; env.qtPluginDirs are put
    // under the root. QT_PLUGIN_PATH names parent folders, hence the added "/platforms", while the
    // platform variable already names the folder itself.
    std::vector<std::string> dirs;
    if (const std::string p = Env(env, "QT_QPA_PLATFORM_PLUGIN_PATH"); !p.empty())
        dirs.push_back(p);
    std::istringstream paths(Env(env, "QT_PLUGIN_PATH"));
    for (std::string one; std::getline(paths, one, ':');)
        if (!one.empty())
            dirs.push_back(one + "/platforms");
    for (const std::string& d : env.qtPluginDirs) {
        const std::string full = env.root + d + "/platforms";
        if (std::find(dirs.begin(), dirs.end(), full) == dirs.end())
            dirs.push_back(full);
    }
    std::string looked;
    // The platform is the outer loop, so a preferred platform in the last folder wins over a
    // second choice in the first.
    for (const std::string& name : wanted) {
        for (const std::string& d : dirs) {
            const std::string lib = d + "/libq" + name + ".so";
            std::error_code ec;
            if (fs::exists(lib, ec)) {
                c.verdict = Verdict::Ok;
                c.subject = lib;
                c.what = "the window's Qt platform plugin " + name + ": " + lib;
                return c;
            }
        }
    }
    for (const std::string& d : dirs)
        looked += (looked.empty() ? "" : ", ") + d;
    std::string names;
    for (const std::string& n : wanted)
        names += (names.empty() ? "" : " or ") + n;
    c.what = "no Qt platform plugin " + names + " for the window (looked in " + looked + ")";
    // When several platforms were wanted, the advice is for xcb if it is among them, then for
    // wayland; any other name has no package to suggest.
    if (std::find(wanted.begin(), wanted.end(), "xcb") != wanted.end())
        c.fix = "sudo apt install libqt6gui6 (it holds libqxcb.so)";
    else if (std::find(wanted.begin(), wanted.end(), "wayland") != wanted.end())
        c.fix = "sudo apt install qt6-wayland, or unset QT_QPA_PLATFORM";
    else
        c.fix = "unset QT_QPA_PLATFORM (or set it to xcb)";
    if (!qpa.empty() && c.fix.rfind("unset", 0) != 0)
        c.fix += ", or unset QT_QPA_PLATFORM";
    return c;
}

// A missing folder is Ok, because virtual docks are optional. One that exists but is not private
// is a Problem, as its docks are then ignored.
Check SimulatorFolderCheck(const Environment& env) {
    Check c{"simulator-folder", env.simulatorDir, Verdict::Ok, "", ""};
    std::error_code ec;
    // Asks about the entry itself, so a link that leads nowhere counts as present and goes on to
    // the private-folder test.
    if (!fs::exists(fs::symlink_status(env.simulatorDir, ec))) {
        c.what = "no simulator folder " + env.simulatorDir + " (no virtual docks)";
        return c;
    }
    std::string why;
    if (!velkor::CheckPrivateFolder(env.simulatorDir, &why)) {
        c.verdict = Verdict::Problem;
        c.what = env.simulatorDir + ": " + why + ": its virtual docks are ignored";
#ifdef _WIN32
        c.fix =
            "remove the folder (velkor-dock-sim makes it again, private) or use --simulator=DIR";
#else
        c.fix = "chmod 700 " + ShellQuote(env.simulatorDir) +
                " (if it is yours; else use --simulator=DIR with a folder of your own)";
#endif
        return c;
    }
    const auto names = VirtualDocks(env.simulatorDir);
    std::string list;
    for (const auto& n : names)
        list += (list.empty() ? "" : ", ") + n;
    c.what = env.simulatorDir + " is private, " + std::to_string(names.size()) + " virtual dock" +
             (names.size() == 1 ? "" : "s") + (list.empty() ? "" : " (" + list + ")");
    return c;
}

// The order here is the order of the report. Windows has no udev, hidraw nodes or seats, so only
// the config, logs and simulator checks run there.
std::vector<Check> RunChecks(const Environment& env) {
    std::vector<Check> checks;
#ifndef _WIN32
    // Root opens every node: the checks below would not tell what the user at the seat may.
    if (env.user.uid == 0)
        checks.push_back({"user", "root", Verdict::Warning,
                          "running as root: the checks say what root may do, and the updater "
                          "is never meant to run as root",
                          "run velkorctl doctor as the user who updates the dock"});
    bool uaccess = false;
    checks.push_back(UdevRuleCheck(env, &uaccess));
    // Has to be read right after the udev check is added, while back() is still its result.
    const bool ruleOk = checks.back().verdict == Verdict::Ok;
    const auto docks = FindHidrawDocks(env);
    std::vector<std::string> real;
    for (const HidrawDock& d : docks) {
        checks.push_back(DockNodeCheck(env, d, ruleOk));
        real.push_back(d.node);
    }
    // A rule that works through GROUP or MODE does not depend on the session. Without a good rule
    // the seat is examined all the same, since the suggested rule may need it.
    if (ruleOk && !uaccess)
        checks.push_back(
            {"seat", "", Verdict::Ok, "the rule gives access without uaccess: no seat needed", ""});
    else
        checks.push_back(SeatCheck(env));
    checks.push_back(DocksCheck(real, VirtualDocks(env.simulatorDir), env.simulatorDir));
#endif
    checks.push_back(ConfigCheck(env));
    checks.push_back(LogsCheck(env));
#ifndef _WIN32
    checks.push_back(DisplayCheck(env));
    checks.push_back(QtPlatformCheck(env));
#endif
    checks.push_back(SimulatorFolderCheck(env));
    return checks;
}

// One line per check, as in "warning  logs: ... -- fix: ...". The fix part is left out when there
// is none.
std::string CheckLine(const Check& check) {
    std::string line = VerdictName(check.verdict);
    // Pads the verdict to a fixed column. The longest names, "warning" and "problem", have 7
    // letters, so 9 cuts none and leaves at least two blanks.
    line.resize(9, ' ');
    line += check.check + ": " + check.what;
    if (!check.fix.empty())
        line += " -- fix: " + check.fix;
    return line;
}

}  // namespace velkorctl::doctor
