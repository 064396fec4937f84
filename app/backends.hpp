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
#include "velkor/record/recording_backend.hpp"

namespace velkor {
class Clock;
class DeviceMonitor;
}  // namespace velkor

namespace velkor::app {

struct LaunchOptions {
    std::optional<std::string> simulatorFolder;  // set with --simulator; empty: the default
    std::string recordFolder;            // --record DIR: each dock session's recording goes there
    std::vector<std::string> arguments;  // after the program's name, as a recording names them
};

LaunchOptions ParseLaunchOptions(const QStringList& arguments);

struct Backends {
    std::vector<std::unique_ptr<HidBackend>> owned;
    std::shared_ptr<record::RecordingBackend> recorder;  // --record
    HidBackend* backend = nullptr;
    std::function<std::unique_ptr<DeviceMonitor>()> makeMonitor;
    // --record: each message line, and the end of the program (writes what is still held).
    std::function<void(const std::string& line)> recordLine;
    std::function<void()> finish;
};

Backends MakeBackends(const LaunchOptions& options, Clock& clock);

}  // namespace velkor::app
