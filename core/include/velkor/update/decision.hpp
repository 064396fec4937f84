#pragma once
// Whether an arrived dock gets an update, and the small pieces of the update workflow that the
// window and velkorctl must do alike (texts, the power caption, the result message's effects),
// so both front ends decide and report the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr const char* kTextFailedToOpen = "WARNING: Failed to open HID device!";
inline constexpr const char* kTextFailedVersion =
    "WARNING: Failed to get current firmware version!";
inline constexpr const char* kTextFailedMaxPower =
    "WARNING: Failed to get the input maximum power of the device!";
// Log entries of the window's result handling and of a failed open at the update's start.
inline constexpr const char* kLogUpdateFailed = "更新失敗";
inline constexpr const char* kLogUpdateCompleted = "更新完成";
inline constexpr const char* kLogOpenFailed = "_開啟HID裝置失敗!";

// Power captions: watts in signed decimal followed by "W" (45 -> "45W").
std::string MaxPowerText(std::int32_t watts);
// The current-power caption after a query: unchanged when the power is unknown (0).
std::string CurrentMaxPowerCaption(std::int32_t watts, const std::string& caption);
// The captions as displayed, compared exactly (case and spacing count).
bool IsMaxPowerMatched(std::string_view orgCaption, std::string_view currentCaption);

enum class UpdateDecision {
    PowerMismatch,  // the power warning; nothing else
    NotNeeded,      // the versions are equal; the update button is disabled
    Offered         // the update is offered (and started when automatic)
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

// The gauge's maximum for an update with this image map.
std::int64_t GaugeMaxValue(const Tps65982FirmwareMap& imageMap);

// Why an image must not be written to a dock: missing bytes, a map that is empty or was not
// parsed from these bytes, or the map's own check of the image. Empty when it is fit.
std::vector<std::string> ImageProblemsForUpdate(const std::uint8_t* image, std::size_t size,
                                                const Tps65982FirmwareMap& imageMap);

// The completion text of the status area.
const char* CompletionText(bool autoReset);

// What the owner does with a WM_USER+2 from the update thread.
struct UpdateMessageEffect {
    enum class Status { Unchanged, Completed, Failed };
    bool setResetInProgress = false;
    std::vector<std::string> memoLines;  // appended in this order, after the log entry
    const char* logEntry = nullptr;      // logged first, under "WndProc"
    bool closeHandles = false;
    Status status = Status::Unchanged;
    bool clearUpdateRunning = false;
};
UpdateMessageEffect UpdateMessageEffectFor(std::uint32_t wparam, std::int64_t lparam,
                                           bool resetInProgress);

}  // namespace velkor
