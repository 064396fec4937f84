/*
 * Identifies a dock by a key that can outlast its device path, and finds the path that belongs to
 * a key. KeyOfDock tries the port path first, then the name inside a virtual dock's path, then a
 * serial number no other listed dock has, and falls back to the path. FindDock computes the key of
 * each listed device the same way, and AwaitDock repeats that on fresh enumerations until a match
 * is accepted or time runs out.
 */
#include "velkor/link/dock_key.hpp"

#include <algorithm>

#include "velkor/clock.hpp"

namespace velkor {

std::string DockKey::Text() const {
    switch (kind) {
    case Kind::Port:
        return "port:" + value;
    case Kind::Name:
        return "name:" + value;
    case Kind::Serial:
        return "serial:" + value;
    case Kind::Path:
        break;
    }
    return "path:" + value;
}

// Takes the text between the last '#' and the suffix: "x#dock1.sock" has 12 characters and its
// hash at 1, so 12 - 1 - 1 - 5 = 5 characters remain, "dock1". An empty name looks the same as no
// match.
std::string VirtualDockName(const std::string& path) {
#ifdef _WIN32
    static const std::string kSuffix = ".pipe";  // the named pipe's listing
#else
    static const std::string kSuffix = ".sock";
#endif
    const auto hash = path.rfind('#');
    // The size test must come first: it keeps the subtraction in the suffix comparison from
    // wrapping on a short path.
    if (hash == std::string::npos || path.size() < hash + 1 + kSuffix.size() ||
        path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return {};
    return path.substr(hash + 1, path.size() - hash - 1 - kSuffix.size());
}

DockKey KeyOfDock(const HidDeviceInfo& dock, const std::vector<HidDeviceInfo>& present) {
    if (!dock.port_path.empty())
        return {DockKey::Kind::Port, dock.port_path};
    if (std::string name = VirtualDockName(dock.path); !name.empty())
        return {DockKey::Kind::Name, std::move(name)};
    // A serial number names a dock only while no other dock carries it.
    if (!dock.serial_number.empty()) {
        // An entry with the same path is the dock itself, so its own listing does not make the
        // serial shared.
        const bool shared = std::any_of(present.begin(), present.end(), [&](const auto& other) {
            return other.path != dock.path && other.serial_number == dock.serial_number;
        });
        if (!shared)
            return {DockKey::Kind::Serial, dock.serial_number};
    }
    return {DockKey::Kind::Path, dock.path};
}

DockKey KeyOfPath(const std::string& path, const std::vector<HidDeviceInfo>& present) {
    for (const HidDeviceInfo& info : present)
        if (info.path == path)
            return KeyOfDock(info, present);
    // With only the path known, the key can be a Name or a Path, not a Port or a Serial.
    HidDeviceInfo unlisted;
    unlisted.path = path;
    return KeyOfDock(unlisted, present);
}

std::string FindDock(const std::vector<HidDeviceInfo>& present, const DockKey& key) {
    for (const HidDeviceInfo& info : present)
        if (KeyOfDock(info, present) == key)
            return info.path;
    return {};
}

std::string AwaitDock(const LinkEnv& env, const DockKey& key, std::int64_t waitMs, int pollMs,
                      const std::function<bool(const std::string& path)>& ready) {
    const std::int64_t deadline = env.clock->now_ms() + waitMs;
    for (;;) {
        std::string path = FindDock(env.backend->Enumerate(), key);
        if (!path.empty() && (!ready || ready(path)))
            return path;
        // Tested after the lookup, so a waitMs of 0 still looks once. The sleep is not cut to the
        // deadline: 100 ms with 30 ms polls may end near 120.
        if (env.clock->now_ms() >= deadline)
            return {};
        env.clock->sleep_ms(pollMs);
    }
}

}  // namespace velkor
