#pragma once
// Which dock an interface is, in a form that outlives a reset or a replug: the dock awaited
// after a reset, a lock's name, a station's record. Keys of different kinds never match, so a
// serial number that happens to equal another dock's name names nothing.
#include <functional>
#include <string>
#include <vector>

#include "velkor/hid_backend.hpp"
#include "velkor/link/hid.hpp"

namespace velkor {

struct DockKey {
    enum class Kind {
        Port,    // a real dock's physical USB port ("1-4.2")
        Name,    // a virtual dock's name ("dock0")
        Serial,  // a USB serial number no other present dock shares
        Path,    // nothing stable known: the interface path itself
    };
    Kind kind = Kind::Path;
    std::string value;

    bool operator==(const DockKey&) const = default;
    // "port:1-4.2", "name:dock0", "serial:…", "path:…".
    std::string Text() const;
};

// A virtual dock's name ("dock0" for ".../vid_10c4&pid_87e1#dock0.sock", or ".pipe" on
// Windows); empty for any other path.
std::string VirtualDockName(const std::string& path);

// The key of dock among the interfaces present now (present decides whether its serial number
// is unique; dock need not be listed in it).
DockKey KeyOfDock(const HidDeviceInfo& dock, const std::vector<HidDeviceInfo>& present);

// The key of the interface at path, looked up in present; a path not listed keys by its path.
DockKey KeyOfPath(const std::string& path, const std::vector<HidDeviceInfo>& present);

// The path of the first interface in present whose key is key; empty when none is.
std::string FindDock(const std::vector<HidDeviceInfo>& present, const DockKey& key);

// Waits for the dock of key to be listed and for ready(path) to hold, trying every pollMs, for
// waitMs on env's clock from now: a deadline, not a count of rounds, so a dock whose every
// query times out ends the wait on time (the last try may still run its own course). Returns
// the path, or empty when the time ran out.
std::string AwaitDock(const LinkEnv& env, const DockKey& key, std::int64_t waitMs, int pollMs,
                      const std::function<bool(const std::string& path)>& ready);

}  // namespace velkor
