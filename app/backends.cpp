#include "backends.hpp"

#include "velkor/hid/composite_backend.hpp"
#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/monitor/device_monitor.hpp"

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
    (void)clock;
    Backends b;
    auto real = std::make_unique<hid::HidapiBackend>();
    b.backend = real.get();
    b.owned.push_back(std::move(real));
    (void)options;
    b.makeMonitor = [] {
        std::vector<std::unique_ptr<DeviceMonitor>> parts;
        parts.push_back(MakeUdevHidrawMonitor(&hid::DecorateHidrawPath));
        return MakeCombinedMonitor(std::move(parts));
    };
    return b;
}

}  // namespace velkor::app
