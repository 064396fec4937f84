#pragma once
// The small HID surface the updater needs. Implementations: hidapi (real docks), the
// simulator's socket and the in-process simulator (hid/).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

inline constexpr std::size_t kReportSize = 64;
using Report = std::array<std::uint8_t, kReportSize>;

struct HidDeviceInfo {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial_number;  // the device's USB serial number; empty when it has none
    std::string port_path;      // the physical USB port ("1-4.2"), stable across replugs;
                                // empty when unknown
};

// A backend's handle. 0 and kInvalidHidHandle both mean "not open" (the NULL and
// INVALID_HANDLE_VALUE of the described program).
using HidHandle = std::intptr_t;
inline constexpr HidHandle kInvalidHidHandle = -1;
inline bool IsValidHandle(HidHandle h) { return h != 0 && h != kInvalidHidHandle; }

enum class IoStatus {
    Ok,       // the transfer completed
    Timeout,  // nothing completed within the time-out (the backend charged it to the clock)
    Error     // failed at once (device gone, bad handle)
};

enum class OpenError { None, NotFound, PermissionDenied, Other };

class HidBackend {
public:
    virtual ~HidBackend() = default;

    // Present HID interfaces in enumeration order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;

    // The same, or nothing when the list cannot be had at all (discovery then shows its error
    // box). Backends whose enumeration cannot fail keep this default.
    virtual std::optional<std::vector<HidDeviceInfo>> TryEnumerate() { return Enumerate(); }

    // Opens one handle on path; kInvalidHidHandle on failure, with the reason in *error.
    virtual HidHandle Open(const std::string& path, OpenError* error = nullptr) = 0;

    virtual void Close(HidHandle handle) = 0;

    // Writes one output report (len bytes, report id first).
    virtual IoStatus Write(HidHandle handle, const std::uint8_t* data, std::size_t len,
                           int timeout_ms) = 0;

    // Reads one input report into data (up to len bytes). Waits at most timeout_ms through the
    // backend's clock.
    virtual IoStatus Read(HidHandle handle, std::uint8_t* data, std::size_t len,
                          int timeout_ms) = 0;
};

}  // namespace velkor
