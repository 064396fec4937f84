#include "velkor/update/decision.hpp"

#include <cstring>

namespace velkor {

std::string MaxPowerText(std::int32_t watts) { return std::to_string(watts) + "W"; }

std::string CurrentMaxPowerCaption(std::int32_t watts, const std::string& caption) {
    return watts != 0 ? MaxPowerText(watts) : caption;
}

bool IsMaxPowerMatched(std::string_view orgCaption, std::string_view currentCaption) {
    return orgCaption == currentCaption;
}

UpdateDecision DecideUpdate(bool forced, std::string_view orgMaxPowerCaption,
                            std::string_view currentMaxPowerCaption,
                            const FirmwareVersion& expected, const FirmwareVersion& current) {
    if (forced)
        return UpdateDecision::Offered;
    if (!IsMaxPowerMatched(orgMaxPowerCaption, currentMaxPowerCaption))
        return UpdateDecision::PowerMismatch;
    // All six bytes, whatever the displayed texts look like.
    if (std::memcmp(&expected, &current, sizeof(FirmwareVersion)) == 0)
        return UpdateDecision::NotNeeded;
    return UpdateDecision::Offered;
}

const char* DecisionMemoLine(UpdateDecision decision) {
    switch (decision) {
    case UpdateDecision::PowerMismatch: return kTextPowerMismatch;
    case UpdateDecision::NotNeeded: return kTextNoUpdateNeeded;
    case UpdateDecision::Offered: break;
    }
    return nullptr;
}

AutoStart AutoStartFor(bool autoUpdate, int delaySeconds) {
    if (!autoUpdate)
        return AutoStart::OnClick;
    return delaySeconds != 0 ? AutoStart::AfterDelay : AutoStart::Now;
}

std::int64_t GaugeMaxValue(const Tps65982FirmwareMap& imageMap) {
    return static_cast<std::int64_t>(imageMap.Region0Length) + 1;
}

std::vector<std::string> ImageProblemsForUpdate(const std::uint8_t* image, std::size_t size,
                                                const Tps65982FirmwareMap& imageMap) {
    if (image == nullptr || size == 0)
        return {"no firmware image is loaded"};
    if (imageMap.IsEmpty())
        return {"the firmware image was not parsed"};
    Tps65982FirmwareMap fresh;
    std::vector<std::string> problems = fresh.Parse(image, size);
    if (!problems.empty())
        return problems;
    // The procedure writes from the map it is given: it must be the map of these bytes.
    if (fresh.Region0Start != imageMap.Region0Start ||
        fresh.Region1Start != imageMap.Region1Start ||
        fresh.Region0Length != imageMap.Region0Length ||
        fresh.Region0Pointer != imageMap.Region0Pointer ||
        fresh.Region0Offset != imageMap.Region0Offset ||
        fresh.Region1Pointer != imageMap.Region1Pointer ||
        fresh.Region1Offset != imageMap.Region1Offset)
        return {"the firmware image map does not belong to the image"};
    return {};
}

const char* CompletionText(bool autoReset) {
    return autoReset ? kTextUpdateCompleted : kTextUpdateCompletedPowerCycle;
}

UpdateMessageEffect UpdateMessageEffectFor(std::uint32_t wparam, std::int64_t lparam,
                                           bool resetInProgress) {
    UpdateMessageEffect e;
    switch (wparam) {
    case 2:
        e.setResetInProgress = true;
        e.memoLines = {kTextUpdated, kTextStartReset};
        break;
    case 1:
        e.logEntry = kLogUpdateFailed;
        e.closeHandles = true;
        e.status = UpdateMessageEffect::Status::Failed;
        break;
    case 0:
        if (lparam == 0)
            break;
        e.logEntry = kLogUpdateCompleted;
        e.status = UpdateMessageEffect::Status::Completed;
        if (!resetInProgress) {
            e.closeHandles = true;
            e.memoLines = {kTextUpdated};
        }
        e.clearUpdateRunning = true;
        break;
    default:
        break;
    }
    return e;
}

}  // namespace velkor
