#pragma once
// Naming a dock: --dock ID picks one by its device path, USB serial number, USB port path or,
// for a virtual dock, its name; each dock also has a short name that tags its lines when
// several docks are handled at once.
#include <optional>
#include <string>
#include <vector>

#include "docks.hpp"
#include "velkor/link/dock_key.hpp"
#include "velkor/link/dock_lock.hpp"
#include "velkor/link/hid.hpp"

namespace velkorctl {

using velkor::VirtualDockName;

// What tags a dock's lines: a virtual dock's name, a real dock's port path, else its node
// ("hidraw3").
std::string ShortName(const DockEntry& dock);

// What keeps naming this dock across a replug or a reset, among the docks present now: its
// port path, a virtual dock's name, a serial number no other dock shares, else its path.
velkor::DockKey StableId(const DockEntry& dock, const std::vector<velkor::HidDeviceInfo>& present);

// Whether id names this dock: its path, its node (real docks), its serial number, its port
// path or its virtual name, compared exactly.
bool DockMatches(const DockEntry& dock, const std::string& id);

// The docks that id names, in list order.
std::vector<DockEntry> DocksNamed(const std::vector<DockEntry>& docks, const std::string& id);

// The dock a command talks to: the one --dock names, else the first present one (found as the
// window finds it), locked for command ("velkorctl info") as long as *lock lives, so that no
// other program talks to it meanwhile. On failure prints one line on stderr and returns the
// exit code (no dock, ID unknown, ID ambiguous, dock busy); else kExitOk with *dock filled.
int ChooseDock(DockAccess& access, const velkor::LinkEnv& env, const std::string& id,
               const std::string& command, DockEntry* dock, std::optional<velkor::DockLock>* lock);

// Takes dock's lock for command. Busy: *why is "the dock is in use by velkorctl update,
// process 1234" and the result kExitDockBusy; no lock could be made: *why says so and the
// result is kExitDockUnavailable.
int LockDock(DockAccess& access, const DockEntry& dock, const std::string& command,
             std::optional<velkor::DockLock>* lock, std::string* why);

// "the dock is in use by <heldBy>": the line for a dock another program holds.
std::string DockInUseText(const std::string& heldBy);

}  // namespace velkorctl
