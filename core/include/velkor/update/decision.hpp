#pragma once
// Whether an arrived dock gets an update, and the texts of the update workflow. The update
// session (update_session.hpp) is what runs them for the window and velkorctl alike.
#include <cstdint>
#include <string>
#include <string_view>

#include "velkor/image/firmware_map.hpp"

namespace velkor {

// Message-list and status-area texts of the update workflow.
inline constexpr const char* kTextUpdating = "Updating...";
inline constexpr const char* kTextUpdated = "Updated.";
inline constexpr const char* kTextStartReset = "Start reset...";
inline constexpr const char* kTextStopReset = "Stop reset.";
inline constexpr const char* kTextUpdateFailed = "Update Failed!";
inline constexpr const char* kTextUpdateCompleted = "Update Completed!";
inline constexpr const char* kTextUpdateCompletedPowerCycle =
    "Update Completed! \n Please turn off the power and remove the device, then turn on the "
    "power and plug in the device to reset the device.";
inline constexpr const char* kTextPowerMismatch =
    "WARNING: The maximum power of the device does not match the firmware file!";
inline constexpr const char* kTextNoUpdateNeeded =
    "No firmware update is needed and no action is performed due to firmware version is the "
    "same.";
inline constexpr const char* kTextDeviceNotFound = "WARNING: Device not found!";
// The window's line for a dock whose controller starts nothing (UpdateSession::ControllerSilent).
inline constexpr const char* kTextRepairOffered =
    "WARNING: The dock's controller starts no firmware! Press Update to repair it.";
// Ours: equal versions, but the flash does not hold what the controller would start (or not
// the image): the update that mends it is offered instead of "no update needed".
inline constexpr const char* kTextBackupRunning =
    "WARNING: The device runs its backup firmware, its main firmware region is damaged! Press "
    "Update to mend it.";
inline constexpr const char* kTextBackupDamaged =
    "WARNING: The device's backup firmware region is damaged! Press Update to mend it.";
inline constexpr const char* kTextFlashNotImage =
    "WARNING: The device's flash does not hold the firmware file! Press Update to mend it.";
// Ours: the flash could not be read to check it, so nothing is said to be current.
inline constexpr const char* kTextFlashUnchecked = "WARNING: Failed to read the device's flash!";
inline constexpr const char* kTextFailedToOpen = "WARNING: Failed to open HID device!";
inline constexpr const char* kTextFailedVersion =
    "WARNING: Failed to get current firmware version!";
inline constexpr const char* kTextFailedMaxPower =
    "WARNING: Failed to get the input maximum power of the device!";
// Ours, for an image that must not be written (none loaded, or refused by its check).
inline constexpr const char* kTextNoValidImage = "WARNING: No valid firmware image to write!";
// Ours, when a dock that was reset has not come back in time.
inline constexpr const char* kTextResetNotBack =
    "WARNING: The device did not come back after the reset. Please unplug it and plug it in "
    "again.";
// Log entries of the window's result handling and of a failed open at the update's start.
inline constexpr const char* kLogUpdateFailed = "更新失敗";
inline constexpr const char* kLogUpdateCompleted = "更新完成";
inline constexpr const char* kLogOpenFailed = "_開啟HID裝置失敗!";
// The log's start marker of a run: "程式啟動" and 64 hyphens.
std::string ProgramStartLogEntry();

// Power captions: watts in signed decimal followed by "W" (45 -> "45W").
std::string MaxPowerText(std::int32_t watts);
// The current-power caption after a query: unchanged when the power is unknown (0).
std::string CurrentMaxPowerCaption(std::int32_t watts, const std::string& caption);
// The captions as displayed, compared exactly (case and spacing count).
bool IsMaxPowerMatched(std::string_view orgCaption, std::string_view currentCaption);

enum class UpdateDecision {
    PowerMismatch,   // the power warning; nothing else
    NotNeeded,       // the versions are equal and the flash holds the image; Update disabled
    Offered,         // the update is offered (and started when automatic)
    FlashUnchecked,  // equal versions, but the flash could not be read to check it; nothing else
};

// The decision table. Versions are compared as their six bytes, not as texts; the image's own
// version takes no part.
UpdateDecision DecideUpdate(bool forced, std::string_view orgMaxPowerCaption,
                            std::string_view currentMaxPowerCaption,
                            const FirmwareVersion& expected, const FirmwareVersion& current);

// The message-list line that goes with a decision; null for an offered update.
const char* DecisionMemoLine(UpdateDecision decision);

// How an offered update starts.
enum class AutoStart { OnClick, Now, AfterDelay };
AutoStart AutoStartFor(bool autoUpdate, int delaySeconds);

// The completion text of the status area.
const char* CompletionText(bool autoReset);

}  // namespace velkor
