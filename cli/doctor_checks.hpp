#pragma once
// velkorctl doctor: what decides whether this user can update a dock from this machine, each
// judged ok, warning or problem, with the command that mends it. The system's own files (/sys,
// /dev, /etc, /run, /usr, /lib) are read below a root folder, empty for the system itself, so
// that tests can build a tree of their own; the working folder and the simulator's folder are
// read where they are.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkorctl::doctor {

enum class Verdict { Ok, Warning, Problem };

// "ok", "warning", "problem".
const char* VerdictName(Verdict verdict);

struct Check {
    std::string check;    // udev-rule, dock-node, seat, docks, config, logs, display, ...
    std::string subject;  // what was looked at (a path, a variable); may be empty
    Verdict verdict = Verdict::Ok;
    std::string what;
    std::string fix;  // the command (or step) that mends it; empty when ok
};

// Who runs the checks: an open or a write is judged for this user and these groups.
struct User {
    std::uint32_t uid = 0;
    std::vector<std::uint32_t> gids;
};

struct Environment {
    std::string root;          // prefix of the system's paths; empty: the system itself
    bool judgeByMode = false;  // judge access by owner, mode and ACL instead of access(2)
    User user;
    std::function<std::optional<std::string>(const std::string& name)> getenv;
    // The output of `loginctl show-session ID -p Seat -p Active`; nullopt when there is no
    // loginctl to ask.
    std::function<std::optional<std::string>(const std::string& session)> loginctl;
    std::string workDir;                    // where config.ini and Logs are looked for
    std::vector<std::string> qtPluginDirs;  // Qt's plugin folders (below root)
    std::string simulatorDir;               // where virtual docks are listed
};

// One entry of a POSIX access list as the kernel stores it in system.posix_acl_access.
struct AclEntry {
    std::uint16_t tag = 0;   // 0x01 owner, 0x02 user, 0x04 owning group, 0x08 group, 0x10 mask,
                             // 0x20 others
    std::uint16_t perm = 0;  // 4 read, 2 write, 1 execute
    std::uint32_t id = 0;    // the user or group of tags 0x02 and 0x08
};

// The xattr's bytes (little-endian: version 2, then 8 bytes per entry); nullopt when they are
// not such a list.
std::optional<std::vector<AclEntry>> DecodePosixAcl(const std::string& bytes);

// Which of read (4), write (2), execute (1) `user` has on a file of owner, group and mode with
// that access list (empty: the mode alone), as the kernel decides it.
unsigned Permitted(const User& user, std::uint32_t owner, std::uint32_t group, unsigned mode,
                   const std::vector<AclEntry>& acl);

// A dock's hidraw node found in sysfs.
struct HidrawDock {
    std::string name;  // hidraw3
    std::string node;  // /dev/hidraw3 (without the root)
};

// The hidraw nodes whose HID_ID is a USB device with the build's vendor and product id.
std::vector<HidrawDock> FindHidrawDocks(const Environment& env);

// The udev rule; *uaccess tells whether the rule found gives the dock to the seat's user.
Check UdevRuleCheck(const Environment& env, bool* uaccess);
Check DockNodeCheck(const Environment& env, const HidrawDock& dock, bool ruleOk);
Check SeatCheck(const Environment& env);
// Virtual docks listed in the simulator's folder (their names), whatever its state.
std::vector<std::string> VirtualDocks(const std::string& dir);
Check DocksCheck(const std::vector<std::string>& real, const std::vector<std::string>& virtuals,
                 const std::string& simulatorDir);
Check ConfigCheck(const Environment& env);
Check LogsCheck(const Environment& env);
Check DisplayCheck(const Environment& env);
Check QtPlatformCheck(const Environment& env);
Check SimulatorFolderCheck(const Environment& env);

// Every check of this system, in the order they are printed. Windows: the settings, the logs,
// and the simulator's folder (the program adds its own about docks and the install folder).
std::vector<Check> RunChecks(const Environment& env);

// "problem  udev-rule: <what> -- fix: <fix>": one line.
std::string CheckLine(const Check& check);

// The command that installs the build's udev rule and applies it.
std::string InstallRuleCommand();

}  // namespace velkorctl::doctor
