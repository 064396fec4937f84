#pragma once
// Which docks the window sees: real ones (hidapi, udev) and, with --simulator[=DIR], the
// simulator's virtual docks in DIR as well (its socket folder, watched with inotify).
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velkor/hid_backend.hpp"

namespace velkor {
class Clock;
class DeviceMonitor;
}  // namespace velkor

namespace velkor::app {

struct LaunchOptions {
    std::optional<std::string> simulatorFolder;  // set with --simulator; empty: the default
};

LaunchOptions ParseLaunchOptions(const QStringList& arguments);

struct Backends {
    std::vector<std::unique_ptr<HidBackend>> owned;
    HidBackend* backend = nullptr;
    std::function<std::unique_ptr<DeviceMonitor>()> makeMonitor;
};

Backends MakeBackends(const LaunchOptions& options, Clock& clock);

}  // namespace velkor::app
