#include "docks.hpp"

#include <iostream>

#include "commands.hpp"
#include "velkor/build_config.hpp"
#include "velkor/link/permission_hint.hpp"

namespace velkorctl {
namespace {

// CLI11 keeps references to these fields, so they must outlive parsing. simulator and dockGiven
// stay false here; GetDockOptions sets them in its copy.
DockOptions g_dock_options;
CLI::Option* g_simulator = nullptr;
CLI::Option* g_dock = nullptr;
std::vector<std::string> g_command;

// Files written in this run, so that a second recording of a name gets a file of its own.
std::mutex g_names_mutex;
// Full file name -> times asked for, under g_names_mutex. A name counts even if writing the file
// then fails.
std::map<std::string, int> g_names_used;

// "name.json", then "name-2.json", "name-3.json" for the same name again in this run.
std::string NextFileName(const std::string& stem, const std::string& extension) {
    std::lock_guard lock(g_names_mutex);
    // A new name starts at 0, so its first use gives 1 and the plain name; the third use of "a"
    // with ".json" gives "a-3.json".
    const int n = ++g_names_used[stem + extension];
    return n == 1 ? stem + extension : stem + "-" + std::to_string(n) + extension;
}

}  // namespace

void SetRecordedCommand(std::vector<std::string> arguments) {
    // Secrets stay out of recordings, which are sent with problem reports.
    static const std::string kSecret = "--serve-token";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string& a = arguments[i];
        if (a == kSecret && i + 1 < arguments.size())
            arguments[++i] = kRedacted;
        else if (a.rfind(kSecret + "=", 0) == 0)
            a = kSecret + "=" + kRedacted;
    }
    g_command = std::move(arguments);
}

void RegisterDockOptions(CLI::App& app) {
    g_simulator = app.add_flag(
        "--simulator{}", g_dock_options.simulatorDir,
        "Also look for virtual docks of velkor-dock-sim, in DIR or in its default folder (" +
            velkor::sim::DefaultSimulatorDir() + ")");
    g_simulator->type_name("[=DIR]");
#ifdef _WIN32
    // Windows tells no USB port.
    const char* dockHelp =
        "Talk to this dock instead of the first one: its device path, USB serial number or, "
        "for a virtual dock, its name (velkorctl list shows them)";
#else
    const char* dockHelp =
        "Talk to this dock instead of the first one: its device path, USB serial number, USB "
        "port path (e.g. 1-4.2, stable across replugs) or, for a virtual dock, its name "
        "(velkorctl list shows them)";
#endif
    g_dock = app.add_option("--dock", g_dock_options.dockId, dockHelp)->type_name("ID");
    app.add_option("--record", g_dock_options.recordPath,
                   "Record every report exchanged with the dock into FILE (a recording, to "
                   "send with a problem report); with --all, watch and list, FILE is a folder "
                   "with one file per dock")
        ->type_name("FILE");
    app.add_flag("--record-anonymous", g_dock_options.recordAnonymous,
                 "Leave the dock's serial number out of the recording");
}

DockOptions GetDockOptions() {
    DockOptions options = g_dock_options;
    // The parser's count decides, since an empty simulatorDir or dockId does not tell "not given"
    // from "given empty".
    options.simulator = g_simulator != nullptr && g_simulator->count() > 0;
    options.dockGiven = g_dock != nullptr && g_dock->count() > 0;
    return options;
}

DockOptions GetManyDocksOptions() {
    DockOptions options = GetDockOptions();
    options.recordFolder = true;
    return options;
}

// The order of Add counts: real_ becomes backend 0 and virtual_ backend 1, the index that
// BackendOf is compared with below and in Docks.
DockAccess::DockAccess(const DockOptions& options) : options_(options) {
    all_.Add(real_);
    if (options.simulator) {
        simulatorDir_ = options.simulatorDir.empty() ? velkor::sim::DefaultSimulatorDir()
                                                     : options.simulatorDir;
        virtual_ = std::make_unique<VirtualDockBackend>(clock_, simulatorDir_);
        all_.Add(*virtual_);
    }
    if (!options.recordPath.empty()) {
        velkor::record::ProgramInfo program{"velkorctl", velkor::kVersionText, g_command};
        recorder_ =
            std::make_unique<velkor::record::RecordingBackend>(all_, clock_, std::move(program));
        recorder_->SetAnonymous(options.recordAnonymous);
        // The callback keeps this, which holds because a DockAccess cannot be copied, and
        // recorder_, declared after all_, is destroyed before it.
        recorder_->SetKindOf([this](const std::string& path) {
            return all_.BackendOf(path) == 1 ? "virtual" : "real";
        });
    }
}

DockAccess::~DockAccess() {
    if (!recorder_)
        return;
    Save(recorder_->EndAll());
    // An empty name table means that Save never got a recording in this run, neither here nor
    // through SaveRecordings.
    bool written = false;
    {
        std::lock_guard lock(g_names_mutex);
        written = !g_names_used.empty();
    }
    if (!written)
        PrintError("nothing recorded: no dock was opened");
}

velkor::HidBackend& DockAccess::backend() {
    if (recorder_)
        return *recorder_;
    return all_;
}

void DockAccess::Phase(const velkor::DockKey& key, const std::string& line) {
    if (recorder_)
        recorder_->Phase(key, line);
}

void DockAccess::SaveRecordings(const velkor::DockKey& key) {
    if (recorder_)
        Save(recorder_->End(key));
}

// Docks updated in parallel may finish together, so one mutex covers the whole batch. A failed
// write is only reported, and the loop goes on with the next recording.
void DockAccess::Save(std::vector<velkor::record::DockRecording> recordings) {
    std::lock_guard lock(saveMutex_);
    const std::string& target = options_.recordPath;
    if (options_.recordFolder && !recordings.empty())
        velkor::record::MakeRecordingFolder(target);
    for (const velkor::record::DockRecording& r : recordings) {
        std::string path;
        if (options_.recordFolder) {
            path = target + "/" + NextFileName(velkor::record::FileStem(r), ".json");
        } else {
            // Only a dot inside the last path part, and not at its start, begins an extension:
            // "out/a.json" splits before ".json" (dot 5 > slash 3 + 1), while "out/.rec" and
            // "v1.2/rec" stay whole and repeat as "out/.rec-2" and "v1.2/rec-2".
            const auto slash = target.find_last_of("/\\");
            const auto dot = target.rfind('.');
            const bool hasExt = dot != std::string::npos && dot > 0 &&
                                (slash == std::string::npos || dot > slash + 1);
            path = hasExt ? NextFileName(target.substr(0, dot), target.substr(dot))
                          : NextFileName(target, "");
        }
        std::string error;
        if (!velkor::record::SaveRecording(path, r.recording, &error))
            PrintError("the recording could not be written: " + Printable(error));
    }
}

std::optional<std::vector<DockEntry>> DockAccess::Docks() {
    auto list = backend().TryEnumerate();
    if (!list)
        return std::nullopt;
    std::vector<DockEntry> docks;
    for (velkor::HidDeviceInfo& info : *list) {
        if (info.path.find(velkor::kMatchText) == std::string::npos)
            continue;
        // Must be asked before info is moved into the entry, which may leave its path empty.
        const bool isVirtual = all_.BackendOf(info.path) == 1;
        docks.push_back({std::move(info), isVirtual});
    }
    return docks;
}

// The icon has no counterpart in a line of text and is dropped.
void TerminalBoxes::ShowMessageBox(const std::string& text, const std::string& caption,
                                   velkor::BoxIcon) {
    std::cerr << caption << ": " << text << "\n";
}

#ifdef _WIN32
std::string PermissionHint(const std::string& path) {
    return "velkorctl: a dock is connected but cannot be opened (access denied or in use by "
           "another "
           "program): " +
           path +
           "\n"
           "  Close any other program that uses the dock (another updater), then unplug the dock\n"
           "  and plug it in again.\n";
}
#else
std::string PermissionHint(const std::string& path) {
    return "velkorctl: " + velkor::PermissionHintText(DeviceNode(path));
}

#endif

std::string DeviceNode(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    return velkor::hid::HidrawNode(path);
#endif
}

}  // namespace velkorctl
