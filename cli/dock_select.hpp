#pragma once
// Naming a dock: --dock ID picks one by its device path, USB serial number, USB port path or,
// for a virtual dock, its name; each dock also has a short name that tags its lines when
// several docks are handled at once.
#include <string>
#include <vector>

#include "docks.hpp"
#include "velkor/link/dock_key.hpp"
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
// window finds it). On failure prints one line on stderr and returns the exit code (no dock,
// ID unknown, ID ambiguous); else kExitOk with *dock filled.
int ChooseDock(DockAccess& access, const velkor::LinkEnv& env, const std::string& id,
               DockEntry* dock);

}  // namespace velkorctl
