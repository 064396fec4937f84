#pragma once
// Arrival and removal of docks, read from a file descriptor so that any event loop can wait on
// it (the window wraps fd() in a QSocketNotifier). Nothing here knows Qt.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velkor {

struct DeviceEvent {
    enum class Kind { Arrival, Removal };
    Kind kind = Kind::Arrival;
    std::string path;  // the interface path, as the matching backend enumerates it
};

class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;
    // Readable when events wait.
    virtual int fd() const = 0;
    // Everything that has happened since the last call; never blocks.
    virtual std::vector<DeviceEvent> ReadEvents() = 0;
};

// How a hidraw node is named by the backend that opens it (devnode, vendor id, product id).
using HidrawPathFormatter =
    std::function<std::string(const std::string&, std::uint16_t, std::uint16_t)>;

// Real docks: the udev source's hidraw subsystem. Removals carry the path the arrival (or the
// start-up scan) gave that node, since a removed node's parents can no longer be read.
// Null with *error set when udev cannot be reached.
std::unique_ptr<DeviceMonitor> MakeUdevHidrawMonitor(HidrawPathFormatter format,
                                                     std::string* error = nullptr);

// Virtual docks: sockets appearing in and leaving the simulator's folder (inotify). The folder
// must exist. Paths are folder + "/" + socket file name.
std::unique_ptr<DeviceMonitor> MakeSocketFolderMonitor(const std::string& folder,
                                                       std::string* error = nullptr);

// Several monitors as one descriptor (null parts are left out; null when none is left).
std::unique_ptr<DeviceMonitor> MakeCombinedMonitor(
    std::vector<std::unique_ptr<DeviceMonitor>> parts);

}  // namespace velkor
