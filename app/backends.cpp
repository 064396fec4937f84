#include "backends.hpp"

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

}  // namespace velkor::app
