#include "docks.hpp"

#include <iostream>

#include "velkor/build_config.hpp"
#include "velkor/link/permission_hint.hpp"

namespace velkorctl {
namespace {

DockOptions g_dock_options;
CLI::Option* g_simulator = nullptr;
CLI::Option* g_dock = nullptr;

}  // namespace

void RegisterDockOptions(CLI::App& app) {
    g_simulator = app.add_flag(
        "--simulator{}", g_dock_options.simulatorDir,
        "Also look for virtual docks of velkor-dock-sim, in DIR or in its default folder (" +
            velkor::sim::DefaultSimulatorDir() + ")");
    g_simulator->type_name("[=DIR]");
    g_dock = app.add_option(
                    "--dock", g_dock_options.dockId,
                    "Talk to this dock instead of the first one: its device path, USB serial "
                    "number, USB port path (e.g. 1-4.2, stable across replugs) or, for a virtual "
                    "dock, its name (velkorctl list shows them)")
                 ->type_name("ID");
}

DockOptions GetDockOptions() {
    DockOptions options = g_dock_options;
    options.simulator = g_simulator != nullptr && g_simulator->count() > 0;
    options.dockGiven = g_dock != nullptr && g_dock->count() > 0;
    return options;
}

DockAccess::DockAccess(const DockOptions& options) {
    all_.Add(real_);
    if (options.simulator) {
        simulatorDir_ = options.simulatorDir.empty() ? velkor::sim::DefaultSimulatorDir()
                                                     : options.simulatorDir;
        virtual_ = std::make_unique<VirtualDockBackend>(clock_, simulatorDir_);
        all_.Add(*virtual_);
    }
}

std::optional<std::vector<DockEntry>> DockAccess::Docks() {
    auto list = all_.TryEnumerate();
    if (!list)
        return std::nullopt;
    std::vector<DockEntry> docks;
    for (velkor::HidDeviceInfo& info : *list) {
        if (info.path.find(velkor::kMatchText) == std::string::npos)
            continue;
        const bool isVirtual = all_.BackendOf(info.path) == 1;
        docks.push_back({std::move(info), isVirtual});
    }
    return docks;
}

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
