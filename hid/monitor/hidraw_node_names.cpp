/*
 * Turns hidraw add and remove notices into device events, so that a removal carries the same name
 * as the arrival before it. The name is built when a node arrives, or when a scan records it
 * through Present, and is kept in known_ under the device node. A removal takes it from there
 * instead of building it again.
 */
#include "velkor/monitor/hidraw_node_names.hpp"

#include <cstdio>

namespace velkor {

bool ParseHidId(const char* text, std::uint16_t& vendor, std::uint16_t& product) {
    unsigned bus = 0, v = 0, p = 0;
    if (text == nullptr || std::sscanf(text, "%x:%x:%x", &bus, &v, &p) != 3)
        return false;
    // HID_ID text such as 0003:00001234:0000ABCD gives vendor 0x1234 and product 0xABCD; bits
    // above the low 16 are cut off.
    vendor = static_cast<std::uint16_t>(v);
    product = static_cast<std::uint16_t>(p);
    return true;
}

std::string HidrawNodeNames::NameOf(const std::string& devnode, const char* hidId) const {
    std::uint16_t vendor = 0, product = 0;
    // The result is not needed: on a null or malformed text both IDs stay 0 and the formatter
    // still runs.
    ParseHidId(hidId, vendor, product);
    return format_ ? format_(devnode, vendor, product) : devnode;
}

void HidrawNodeNames::Present(const std::string& devnode, const char* hidId) {
    known_[devnode] = NameOf(devnode, hidId);
}

std::optional<DeviceEvent> HidrawNodeNames::Event(const std::string& action,
                                                  const std::string& devnode, const char* hidId) {
    if (action == "add") {
        const std::string name = NameOf(devnode, hidId);
        known_[devnode] = name;
        return DeviceEvent{DeviceEvent::Kind::Arrival, name};
    }
    if (action == "remove") {
        const auto it = known_.find(devnode);
        // A node that was never recorded is still reported, under its plain device node.
        if (it == known_.end())
            return DeviceEvent{DeviceEvent::Kind::Removal, devnode};
        DeviceEvent removal{DeviceEvent::Kind::Removal, it->second};
        known_.erase(it);
        return removal;
    }
    return std::nullopt;
}

}  // namespace velkor
