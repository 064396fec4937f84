/*
 * Turns a dock ID, or the lack of one, into a single locked dock. ChooseDock has PickDock find the
 * entry and then LockDock take its lock, and the first exit code other than kExitOk ends the
 * choice. PickDock prints its own errors, while LockDock hands its text back through why and
 * leaves the printing to its caller. The lock is taken on the dock's StableId, not on the ID the
 * user typed, so two names for one dock lead to the same lock.
 */
#include "dock_select.hpp"

#include "commands.hpp"
#include "velkor/build_config.hpp"

namespace velkorctl {

namespace {
// Declared ahead because ChooseDock calls it before its definition.
int PickDock(DockAccess& access, const velkor::LinkEnv& env, const std::string& id,
             DockEntry* dock);
}  // namespace

std::string ShortName(const DockEntry& dock) {
    // A virtual dock whose path yields no name falls through to the port path and node.
    if (dock.isVirtual) {
        const std::string name = VirtualDockName(dock.info.path);
        if (!name.empty())
            return name;
    }
    if (!dock.info.port_path.empty())
        return dock.info.port_path;
    const std::string node = DeviceNode(dock.info.path);
    const auto slash = node.rfind('/');
    // "/dev/hidraw3" gives "hidraw3"; a node without a slash is used whole.
    return slash == std::string::npos ? node : node.substr(slash + 1);
}

velkor::DockKey StableId(const DockEntry& dock, const std::vector<velkor::HidDeviceInfo>& present) {
    return velkor::KeyOfDock(dock.info, present);
}

bool DockMatches(const DockEntry& dock, const std::string& id) {
    // An empty id would equal the empty serial number or port path of a dock that lacks one.
    if (id.empty())
        return false;
    const velkor::HidDeviceInfo& i = dock.info;
    if (id == i.path || id == i.serial_number || id == i.port_path)
        return true;
    if (dock.isVirtual)
        return id == VirtualDockName(i.path);
    return id == DeviceNode(i.path);
}

std::vector<DockEntry> DocksNamed(const std::vector<DockEntry>& docks, const std::string& id) {
    std::vector<DockEntry> named;
    for (const DockEntry& d : docks)
        if (DockMatches(d, id))
            named.push_back(d);
    return named;
}

std::string DockInUseText(const std::string& heldBy) { return "the dock is in use by " + heldBy; }

int LockDock(DockAccess& access, const DockEntry& dock, const std::string& command,
             std::optional<velkor::DockLock>* lock, std::string* why) {
    std::string heldBy, error;
    *lock = velkor::DockLock::TryTake(StableId(dock, access.backend().Enumerate()), command,
                                      &heldBy, &error);
    if (*lock)
        return kExitOk;
    // An error text means the lock itself could not be made. Without one, another program holds it
    // and heldBy says which.
    if (!error.empty()) {
        *why = "the dock cannot be locked against other programs: " + error;
        return kExitDockUnavailable;
    }
    *why = DockInUseText(heldBy);
    return kExitDockBusy;
}

int ChooseDock(DockAccess& access, const velkor::LinkEnv& env, const std::string& id,
               const std::string& command, DockEntry* dock, std::optional<velkor::DockLock>* lock) {
    const int rc = PickDock(access, env, id, dock);
    if (rc != kExitOk)
        return rc;
    std::string why;
    const int locked = LockDock(access, *dock, command, lock, &why);
    if (locked != kExitOk)
        PrintError(why);
    return locked;
}

namespace {

int PickDock(DockAccess& access, const velkor::LinkEnv& env, const std::string& id,
             DockEntry* dock) {
    const std::string lookingFor = std::string("looking for ") + velkor::kMatchText;
    // Refused here because the branch below takes an empty id as "no ID given" and would pick the
    // first dock.
    if (id.empty() && GetDockOptions().dockGiven) {
        PrintError("--dock: an empty ID names no dock");
        return kExitDockUnknown;
    }
    if (id.empty()) {
        // The first dock, found as the window finds it.
        std::string path;
        if (!velkor::HID(env).EnumHidDeviceSymvols(path, velkor::kDevicePathCapacity,
                                                   velkor::kMatchText)) {
            PrintError(NoDockFoundText());
            return kExitNoDock;
        }
        *dock = DockEntry{};
        // The search yields a path and nothing else. The loop below swaps in the full entry from
        // the list; if the list has no value or lacks the path, this entry stays, with its serial
        // number and port path empty.
        dock->info.path = path;
        for (const DockEntry& d : access.Docks().value_or(std::vector<DockEntry>{}))
            if (d.info.path == path)
                *dock = d;
        return kExitOk;
    }
    const std::vector<DockEntry> named =
        DocksNamed(access.Docks().value_or(std::vector<DockEntry>{}), id);
    if (named.empty()) {
        PrintError("no dock named '" + id + "' is present (" + lookingFor +
                   "; velkorctl list shows each dock's path, serial, port path and name)");
        return kExitDockUnknown;
    }
    // Two docks sharing a serial number end here. The message joins their paths with commas, so
    // the user can copy one.
    if (named.size() > 1) {
        std::string paths;
        for (const DockEntry& d : named)
            paths += (paths.empty() ? "" : ", ") + d.info.path;
        PrintError("'" + id + "' names " + std::to_string(named.size()) + " docks (" + paths +
                   "); give a path or a port path instead");
        return kExitDockAmbiguous;
    }
    *dock = named.front();
    return kExitOk;
}

}  // namespace

}  // namespace velkorctl
