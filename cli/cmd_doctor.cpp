// velkorctl doctor: whether this user can update a dock from this machine, one line per check
// with the command that mends what is wrong (doctor_checks.hpp).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "docks.hpp"
#include "doctor_checks.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdio>
#include <sstream>
#endif

namespace velkorctl {
namespace {

struct Options {
    bool json = false;
};

// Keeps an unset variable (nullopt) apart from one that is set but empty (an empty string).
std::optional<std::string> GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

#ifndef _WIN32
// `loginctl show-session ID -p Seat -p Active` from the PATH; nullopt without one.
std::optional<std::string> RealLoginctl(const std::string& session) {
    // The first executable match in PATH order wins. An empty entry stands for the current folder,
    // as in a shell: "/usr/bin::/bin" tries /usr/bin, then ".", then /bin.
    std::string found;
    std::istringstream path(GetEnv("PATH").value_or("/usr/bin:/bin"));
    for (std::string dir; std::getline(path, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/loginctl";
        if (::access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            break;
        }
    }
    if (found.empty())
        return std::nullopt;
    // The session id is letters and digits only (SeatCheck); the path is quoted.
    std::string quoted = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: /it's/loginctl becomes
    // '/it'\''s/loginctl'.
    for (char c : found)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // Input comes from /dev/null so that the command cannot wait on the terminal, and its error
    // text is dropped to keep the report clear.
    FILE* pipe = ::popen(
        (quoted + " show-session " + session + " -p Seat -p Active 2>/dev/null </dev/null").c_str(),
        "r");
    // A command that was found but could not be started gives an empty string; nullopt is kept for
    // loginctl not being there. The exit status of the command is not looked at either, only its
    // output.
    if (pipe == nullptr)
        return std::string();
    std::string out;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    ::pclose(pipe);
    return out;
}
#endif

// Gathers what the checks need to know about the machine into one value, so that they ask this
// object for the user, the variables and the session. An unset or empty VELKOR_DOCTOR_ROOT means
// the real system.
doctor::Environment RealEnvironment(const DockOptions& dockOptions) {
    doctor::Environment env;
    env.root = GetEnv("VELKOR_DOCTOR_ROOT").value_or("");
    // A faked root's files are the tester's: the mode and access list decide, not the kernel.
    env.judgeByMode = !env.root.empty();
    env.getenv = GetEnv;
#ifndef _WIN32
    // The effective ids are taken, since the kernel decides access to files by them.
    env.user.uid = ::geteuid();
    // Added by hand because POSIX leaves open whether getgroups includes the effective group; a
    // duplicate may therefore appear in the list.
    env.user.gids.push_back(::getegid());
    // The first call only asks for the number of groups, and the second fills the list. If the
    // second fails with -1, the loop adds nothing.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            env.user.gids.push_back(groups[static_cast<std::size_t>(i)]);
    }
    env.loginctl = RealLoginctl;
#ifdef VELKOR_QT_PLUGIN_DIR
    env.qtPluginDirs.push_back(VELKOR_QT_PLUGIN_DIR);
#endif
#ifdef VELKOR_LIB_ARCH
    // With an architecture of x86_64-linux-gnu this adds /usr/lib/x86_64-linux-gnu/qt6/plugins,
    // after the build's own folder if there is one.
    env.qtPluginDirs.push_back(std::string("/usr/lib/") + VELKOR_LIB_ARCH + "/qt6/plugins");
#endif
#endif
    std::error_code ec;
    // The error_code form does not throw when the current folder is gone; workDir is then empty.
    env.workDir = std::filesystem::current_path(ec).string();
    env.simulatorDir = dockOptions.simulatorDir.empty() ? velkor::sim::DefaultSimulatorDir()
                                                        : dockOptions.simulatorDir;
    return env;
}

#ifdef _WIN32
// The folder of this program: the window and the sample settings are installed beside it.
doctor::Check InstallFolderCheck() {
    doctor::Check c{"install-folder", "", doctor::Verdict::Ok, "", ""};
    char self[MAX_PATH * 2] = {};
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    const std::filesystem::path dir = std::filesystem::path(std::string(self, n)).parent_path();
    c.subject = dir.string();
    std::error_code ec;
    // An error while looking counts as not found. That gives a warning and not a problem, because
    // the command line tool works without the window.
    if (!std::filesystem::exists(dir / "velkor-updater.exe", ec)) {
        c.verdict = doctor::Verdict::Warning;
        c.what = c.subject + " holds no velkor-updater.exe (velkorctl runs on its own)";
        c.fix = "install velkor-updater-<version>-setup.exe";
        return c;
    }
    c.what = c.subject + " holds velkor-updater.exe";
    return c;
}

// Real docks through the Win32 backend: the HID interfaces with the build's ids.
doctor::Check HidInterfaceCheck(std::vector<std::string>* real) {
    doctor::Check c{"hid-interface", "", doctor::Verdict::Ok, "", ""};
    // Default options are used here, not those given on the command line.
    DockAccess access(DockOptions{});
    const auto docks = access.Docks();
    if (!docks) {
        c.verdict = doctor::Verdict::Problem;
        c.what = "the HID interfaces cannot be listed (setupapi)";
        c.fix = "run it again; if it persists, restart Windows";
        return c;
    }
    for (const DockEntry& d : *docks)
        if (!d.isVirtual)
            real->push_back(Printable(d.info.path));
    c.what = std::to_string(real->size()) + " HID interface" + (real->size() == 1 ? "" : "s") +
             " of a dock";
    return c;
}
#endif

void Run(const Options& options) {
    const doctor::Environment env = RealEnvironment(GetDockOptions());
    std::vector<doctor::Check> checks;
#ifdef _WIN32
    std::vector<std::string> real;
    checks.push_back(InstallFolderCheck());
    // Must come before DocksCheck, which reads the list filled here.
    checks.push_back(HidInterfaceCheck(&real));
    checks.push_back(
        doctor::DocksCheck(real, doctor::VirtualDocks(env.simulatorDir), env.simulatorDir));
#endif
    for (doctor::Check& c : doctor::RunChecks(env))
        checks.push_back(std::move(c));

    // Indexed by the verdict's numeric value: 0 is ok, 1 warning, 2 problem. A new verdict needs a
    // larger array and a place in the output below.
    int counts[3] = {0, 0, 0};
    for (const doctor::Check& c : checks)
        ++counts[static_cast<int>(c.verdict)];
    if (options.json) {
        // A plain nlohmann::json sorts its keys, so each entry prints as check, fix, subject,
        // verdict, what, whatever the order written here.
        nlohmann::json list = nlohmann::json::array();
        for (const doctor::Check& c : checks)
            list.push_back({{"check", c.check},
                            {"subject", c.subject},
                            {"verdict", doctor::VerdictName(c.verdict)},
                            {"what", c.what},
                            {"fix", c.fix}});
        const nlohmann::json all = {
            {"checks", list}, {"ok", counts[0]}, {"warnings", counts[1]}, {"problems", counts[2]}};
        std::cout << JsonText(all, 2) << "\n";
    } else {
        for (const doctor::Check& c : checks)
            std::cout << Printable(doctor::CheckLine(c)) << "\n";
    }
    // Only problems change the exit code: two warnings and no problem still give kExitOk.
    SetExitCode(counts[2] > 0 ? kExitDoctorProblem : kExitOk);
}

}  // namespace

void RegisterDoctor(CLI::App& app) {
    // The parser keeps a reference to options->json and fills it after this function has returned;
    // the callback's copy of the shared pointer keeps it alive.
    auto options = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "doctor",
        "Check what decides whether this user can update a dock from this machine: the udev "
        "rule, each dock's device node (owner, mode, access list, whether it opens), the login "
        "seat, the docks present, config.ini and Logs in this folder, the display and Qt's "
        "platform plugin for the window, the simulator's folder. One line per check: ok, "
        "warning or problem, what was found and the command that mends it.");
    // Options that this subcommand does not know are passed up to the main app, so shared ones may
    // also follow the word doctor.
    cmd->fallthrough();
    cmd->add_flag("--json", options->json,
                  "Print JSON: {\"checks\": [{\"check\", \"subject\", \"verdict\", \"what\", "
                  "\"fix\"}], \"ok\", \"warnings\", \"problems\"}");
    cmd->callback([options] { Run(*options); });
}

}  // namespace velkorctl
