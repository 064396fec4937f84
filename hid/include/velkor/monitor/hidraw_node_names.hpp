#pragma once
// The udev monitor's bookkeeping, free of udev so that it can be tested: how a hidraw node is
// named when it arrives or is found at start, and that its removal carries the same name (a
// removed node's parent hid device can no longer be read).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "velkor/monitor/device_monitor.hpp"

namespace velkor {

// The parent hid device's HID_ID property, "bus:vendor:product" in hex
// ("0003:000010C4:000087E1"). False when text is null or not of that form.
bool ParseHidId(const char* text, std::uint16_t& vendor, std::uint16_t& product);

class HidrawNodeNames {
public:
    explicit HidrawNodeNames(HidrawPathFormatter format) : format_(std::move(format)) {}

    // A node found by the start-up scan: remembered, no event. hidId may be null.
    void Present(const std::string& devnode, const char* hidId);

    // A udev action on a node: "add" is an arrival under the node's name, "remove" a removal
    // under the name it had (the bare node when it was never seen); other actions are nothing.
    std::optional<DeviceEvent> Event(const std::string& action, const std::string& devnode,
                                     const char* hidId);

private:
    std::string NameOf(const std::string& devnode, const char* hidId) const;

    HidrawPathFormatter format_;
    std::map<std::string, std::string> known_;
};

}  // namespace velkor
