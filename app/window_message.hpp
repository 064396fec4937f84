#pragma once
// The window's messages as one small record, so that device notifications and the update
// thread's hand-overs run through one dispatch function with the values the logic is written
// for.
#include <cstdint>
#include <string>

namespace velkor::app {

inline constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr std::uintptr_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr std::uintptr_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr std::intptr_t DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr std::uint32_t WM_USER = 0x0400;
// WM_USER+3's wParam for the bytes written of the region being written.
inline constexpr std::uintptr_t kProgressOfRange = 1;

struct WindowMessage {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    // For WM_DEVICECHANGE: the broadcast header's device type.
    std::intptr_t lParam = 0;
    // For WM_DEVICECHANGE: the interface path (dbcc_name).
    std::string devicePath;

    static WindowMessage DeviceChange(bool arrival, std::string path,
                                      std::intptr_t deviceType = DBT_DEVTYP_DEVICEINTERFACE) {
        return {WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, deviceType,
                std::move(path)};
    }
};

}  // namespace velkor::app
