// libudev's udev source (processed events, after the device node exists), hidraw subsystem.
#include <libudev.h>

#include "velkor/monitor/device_monitor.hpp"
#include "velkor/monitor/hidraw_node_names.hpp"

namespace velkor {
namespace {

// HID_ID of the parent hid device; null when it has none.
const char* HidIdOf(udev_device* hidraw) {
    // The parent is borrowed from the child and must not be unreferenced here. The returned text
    // belongs to it, so it is valid only while the caller still holds hidraw.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    return hid == nullptr ? nullptr : udev_device_get_property_value(hid, "HID_ID");
}

// Takes over one reference to the udev context and one to the monitor; copying is off because a
// copy would release both a second time.
class UdevHidrawMonitor final : public DeviceMonitor {
public:
    UdevHidrawMonitor(udev* u, udev_monitor* m, HidrawPathFormatter format)
        : udev_(u), monitor_(m), names_(std::move(format)) {
        // The factory has already enabled receiving, so a node that appears during the scan is not
        // lost between the two. It may be recorded here and also come later as an add event, which
        // just overwrites its name.
        ScanPresent();
    }
    ~UdevHidrawMonitor() override {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    UdevHidrawMonitor(const UdevHidrawMonitor&) = delete;
    UdevHidrawMonitor& operator=(const UdevHidrawMonitor&) = delete;

    int fd() const override { return udev_monitor_get_fd(monitor_); }

    std::vector<DeviceEvent> ReadEvents() override {
        std::vector<DeviceEvent> events;
        // Reads until the call returns null, so one wake-up on fd() takes everything that is
        // queued.
        while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(dev);
            const char* node = udev_device_get_devnode(dev);
            if (action != nullptr && node != nullptr) {
                if (auto event = names_.Event(action, node, HidIdOf(dev)))
                    events.push_back(std::move(*event));
            }
            // The action, node and HID_ID texts point into the device, so it is released only
            // after Event has used them.
            udev_device_unref(dev);
        }
        return events;
    }

private:
    // Nodes present at start, so that their later removal is named like their arrival.
    void ScanPresent() {
        udev_enumerate* e = udev_enumerate_new(udev_);
        if (e == nullptr)
            return;
        udev_enumerate_add_match_subsystem(e, "hidraw");
        udev_enumerate_scan_devices(e);
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry != nullptr;
             entry = udev_list_entry_get_next(entry)) {
            udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (dev == nullptr)
                continue;
            // A device without a node is skipped, since the node is the key under which names are
            // kept.
            if (const char* node = udev_device_get_devnode(dev))
                names_.Present(node, HidIdOf(dev));
            udev_device_unref(dev);
        }
        udev_enumerate_unref(e);
    }

    udev* udev_;
    udev_monitor* monitor_;
    HidrawNodeNames names_;
};

}  // namespace

std::unique_ptr<DeviceMonitor> MakeUdevHidrawMonitor(HidrawPathFormatter format,
                                                     std::string* error) {
    udev* u = udev_new();
    if (u == nullptr) {
        if (error)
            *error = "udev_new failed";
        return nullptr;
    }
    udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
    // The filter is set before receiving is enabled, so events of other subsystems do not get
    // queued. The checks stop at the first failure, which means m may be null in the block below.
    if (m == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m) < 0) {
        if (error)
            *error = "udev monitor unavailable";
        if (m != nullptr)
            udev_monitor_unref(m);
        udev_unref(u);
        return nullptr;
    }
    // From here the monitor object releases both references.
    return std::make_unique<UdevHidrawMonitor>(u, m, std::move(format));
}

}  // namespace velkor
