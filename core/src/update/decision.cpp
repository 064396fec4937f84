/*
 * Decides from given values whether a firmware update is offered and how it starts, and supplies
 * the matching texts. Nothing here keeps state or reaches a device; the caller gathers versions
 * and captions and acts on the result.
 */
#include "velkor/update/decision.hpp"

#include <cstring>

namespace velkor {

std::string ProgramStartLogEntry() { return "程式啟動" + std::string(64, '-'); }

std::string MaxPowerText(std::int32_t watts) { return std::to_string(watts) + "W"; }

// Zero watts means no figure to show, so the caption is used; 65 gives "65W".
std::string CurrentMaxPowerCaption(std::int32_t watts, const std::string& caption) {
    return watts != 0 ? MaxPowerText(watts) : caption;
}

bool IsMaxPowerMatched(std::string_view orgCaption, std::string_view currentCaption) {
    return orgCaption == currentCaption;
}

UpdateDecision DecideUpdate(bool forced, std::string_view orgMaxPowerCaption,
                            std::string_view currentMaxPowerCaption,
                            const FirmwareVersion& expected, const FirmwareVersion& current) {
    // A forced update skips both comparisons. Otherwise a power mismatch is reported even when the
    // versions are equal, because it is tested first.
    if (forced)
        return UpdateDecision::Offered;
    if (!IsMaxPowerMatched(orgMaxPowerCaption, currentMaxPowerCaption))
        return UpdateDecision::PowerMismatch;
    // All six bytes, whatever the displayed texts look like.
    if (std::memcmp(&expected, &current, sizeof(FirmwareVersion)) == 0)
        return UpdateDecision::NotNeeded;
    return UpdateDecision::Offered;
}

// Returns null for an offered update, which has no line to show.
const char* DecisionMemoLine(UpdateDecision decision) {
    switch (decision) {
    case UpdateDecision::PowerMismatch:
        return kTextPowerMismatch;
    case UpdateDecision::NotNeeded:
        return kTextNoUpdateNeeded;
    case UpdateDecision::FlashUnchecked:
        return kTextFlashUnchecked;
    case UpdateDecision::Offered:
        break;
    }
    return nullptr;
}

AutoStart AutoStartFor(bool autoUpdate, int delaySeconds) {
    if (!autoUpdate)
        return AutoStart::OnClick;
    // Any nonzero delay, even a negative one, selects the delayed start.
    return delaySeconds != 0 ? AutoStart::AfterDelay : AutoStart::Now;
}

const char* CompletionText(bool autoReset) {
    return autoReset ? kTextUpdateCompleted : kTextUpdateCompletedPowerCycle;
}

}  // namespace velkor
