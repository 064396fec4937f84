#pragma once
// The window's lines and status texts as a person reads them, typed here as described (never
// taken from the code under test). Both windows' tests use them.
namespace velkor::app::testing {

inline constexpr const char* kPlugIn = "Plug in your device  to start the update.";
inline constexpr const char* kNoUpdateLine =
    "No firmware update is needed and no action is performed due to firmware version is the "
    "same.";
inline constexpr const char* kMismatchLine =
    "WARNING: The maximum power of the device does not match the firmware file!";
inline constexpr const char* kDeviceNotFoundLine = "WARNING: Device not found!";
inline constexpr const char* kUpdatingLine = "Updating...";
inline constexpr const char* kUpdatedLine = "Updated.";
inline constexpr const char* kStartResetLine = "Start reset...";
inline constexpr const char* kStopResetLine = "Stop reset.";
inline constexpr const char* kCompletedStatus = "Update Completed!";
inline constexpr const char* kPowerCycleStatus =
    "Update Completed! \n Please turn off the power and remove the device, then turn on the "
    "power and plug in the device to reset the device.";
// Ours: no image that may be written, and a reset dock that has not come back in time.
inline constexpr const char* kNoValidImageLine = "WARNING: No valid firmware image to write!";
inline constexpr const char* kReplugLine =
    "WARNING: The device did not come back after the reset. Please unplug it and plug it in "
    "again.";

}  // namespace velkor::app::testing
