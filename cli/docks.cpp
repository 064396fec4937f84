#include "docks.hpp"

#include <iostream>

#include "velkor/build_config.hpp"
#include "velkor/link/permission_hint.hpp"

namespace velkorctl {
namespace {

DockOptions g_dock_options;
CLI::Option* g_simulator = nullptr;

std::string Hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", unsigned{v});
    return buf;
}

}  // namespace

void RegisterDockOptions(CLI::App& app) {
    g_simulator = app.add_flag(
        "--simulator{}", g_dock_options.simulatorDir,
        "Also look for virtual docks of velkor-dock-sim, in DIR or in its default folder ("
            + velkor::hid::DefaultSimulatorDir() + ")");
    g_simulator->type_name("[=DIR]");
    app.add_option("--dock", g_dock_options.dockId,
                   "Talk to this dock instead of the first one: its device path, USB serial "
                   "number, USB port path (e.g. 1-4.2, stable across replugs) or, for a virtual "
                   "dock, its name (velkorctl list shows them)")
        ->type_name("ID");
}

DockOptions GetDockOptions() {
    DockOptions options = g_dock_options;
    options.simulator = g_simulator != nullptr && g_simulator->count() > 0;
    return options;
}

DockAccess::DockAccess(const DockOptions& options) {
    all_.Add(real_);
    if (options.simulator) {
        simulatorDir_ = options.simulatorDir.empty() ? velkor::hid::DefaultSimulatorDir()
                                                     : options.simulatorDir;
        virtual_ = std::make_unique<velkor::hid::SocketBackend>(clock_, simulatorDir_);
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

std::string PermissionHint(const std::string& path) {
    const std::string vid = Hex4(velkor::kBridgeVendorId);
    const std::string pid = Hex4(velkor::kBridgeProductId);
    return "velkorctl: permission denied on " + velkor::hid::HidrawNode(path) +
           ": this user may not open the dock.\n"
           "  Allow it with a udev rule, e.g. as root:\n"
           "    echo 'KERNEL==\"hidraw*\", ATTRS{idVendor}==\"" + vid +
           "\", ATTRS{idProduct}==\"" + pid +
           "\", MODE=\"0660\", TAG+=\"uaccess\"' > /etc/udev/rules.d/70-velkor-dock.rules\n"
           "    udevadm control --reload && udevadm trigger\n"
           "  then unplug the dock and plug it in again (or run velkorctl as root).\n"
           "  The velkor-updater package installs this rule as " + velkor::kPackagedUdevRule + ".\n";
}

}  // namespace velkorctl
