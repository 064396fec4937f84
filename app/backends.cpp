#include "backends.hpp"

#include <cstdio>

#include "velkor/hid/composite_backend.hpp"
#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/hid/socket_backend.hpp"
#include "velkor/monitor/device_monitor.hpp"
#include "velkor/sim/private_dir.hpp"

namespace velkor::app {

LaunchOptions ParseLaunchOptions(const QStringList& arguments) {
    LaunchOptions options;
    for (const QString& a : arguments.mid(1)) {
        if (a == QLatin1String("--simulator")) {
            options.simulatorFolder = std::string();
        } else if (a.startsWith(QLatin1String("--simulator="))) {
            options.simulatorFolder = a.mid(12).toStdString();
        }
    }
    return options;
}

Backends MakeBackends(const LaunchOptions& options, Clock& clock) {
    Backends b;
    auto real = std::make_unique<hid::HidapiBackend>();
    if (!options.simulatorFolder) {
        b.backend = real.get();
        b.owned.push_back(std::move(real));
        b.makeMonitor = [] { return MakeUdevHidrawMonitor(&hid::DecorateHidrawPath); };
        return b;
    }
    // Real docks first, then the simulator's.
    const std::string folder =
        options.simulatorFolder->empty() ? sim::DefaultSimulatorDir() : *options.simulatorFolder;
    auto virtualDocks = std::make_unique<hid::SocketBackend>(clock, folder);
    auto both = std::make_unique<hid::CompositeBackend>();
    both->Add(*real);
    both->Add(*virtualDocks);
    b.backend = both.get();
    b.owned.push_back(std::move(real));
    b.owned.push_back(std::move(virtualDocks));
    b.owned.push_back(std::move(both));
    b.makeMonitor = [folder] {
        // The folder must exist to be watched; the simulator makes it the same way. One that is
        // not the user's own is not watched (its sockets could be anyone's).
        std::string why;
        std::vector<std::unique_ptr<DeviceMonitor>> parts;
        parts.push_back(MakeUdevHidrawMonitor(&hid::DecorateHidrawPath));
        if (sim::EnsurePrivateDir(folder, &why))
            parts.push_back(MakeSocketFolderMonitor(folder));
        else
            std::fprintf(stderr, "velkor-updater: simulated docks not watched: %s\n", why.c_str());
        return MakeCombinedMonitor(std::move(parts));
    };
    return b;
}

}  // namespace velkor::app
