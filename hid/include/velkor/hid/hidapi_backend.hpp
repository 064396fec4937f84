#pragma once
// Real docks through hidapi's hidraw backend.
//
// hidraw nodes (/dev/hidrawN) do not carry the USB ids, so this backend reports every node as
// "<node>#vid_xxxx&pid_yyyy" with the device's own ids in lower-case hex: the build's match
// text then finds a dock by its vendor and product id exactly as a path search would, and
// Open strips everything from the '#' before opening the node.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velkor/hid_backend.hpp"

struct hid_device_;

namespace velkor::hid {

inline constexpr char kHidrawIdSeparator = '#';

// "/dev/hidraw3" with 0x10c4, 0x87e1 gives "/dev/hidraw3#vid_10c4&pid_87e1".
std::string DecorateHidrawPath(const std::string& node, std::uint16_t vendorId,
                               std::uint16_t productId);
// The node of a decorated path (a path without the separator is returned as it is).
std::string HidrawNode(const std::string& path);
// The USB port path ("1-4.2": bus, then the hub ports) of the device above a hidraw node, from
// udev; empty when it is not a USB device or udev cannot say.
std::string UsbPortPathOfHidraw(const std::string& node);

class HidapiBackend : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    // False when hidapi could not be initialised (no interface list can be had).
    bool Available() const { return available_; }

    std::vector<HidDeviceInfo> Enumerate() override;
    std::optional<std::vector<HidDeviceInfo>> TryEnumerate() override;
    // Tells a node that is missing (NotFound) from one the user may not open
    // (PermissionDenied: the usual case without a udev rule for the dock).
    HidHandle Open(const std::string& path, OpenError* error = nullptr) override;
    void Close(HidHandle handle) override;
    // hidraw writes complete or fail; the time-out is the kernel's.
    IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                   int timeout_ms) override;
    IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len, int timeout_ms) override;

private:
    std::shared_ptr<hid_device_> Find(HidHandle handle);

    bool available_ = false;
    std::mutex mutex_;
    std::map<HidHandle, std::shared_ptr<hid_device_>> devices_;
    HidHandle next_handle_ = 1;
};

}  // namespace velkor::hid
