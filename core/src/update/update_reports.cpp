/*
 * Translates between the update's enumerations and what leaves the thread: phases become display
 * text, results become message codes and codes become results again.
 */
#include "velkor/update/update_reports.hpp"

#include "velkor/update/thread_update_flash.hpp"

namespace velkor {

const char* PhaseName(UpdatePhase phase) {
    switch (phase) {
    case UpdatePhase::Erase:
        return "erasing";
    case UpdatePhase::WriteRegion1:
        return "writing region 1";
    case UpdatePhase::LocatingWords:
        return "locating words";
    case UpdatePhase::WriteRegion0:
        return "writing region 0";
    case UpdatePhase::CopyRegion0:
        return "copying region 0";
    case UpdatePhase::ReadBack:
        return "reading back";
    case UpdatePhase::CheckRegion:
        return "checking the dock";
    }
    // Reached only by a value outside the listed phases, so the caller still gets a text and not
    // null.
    return "updating";
}

std::optional<UpdateResult> UpdateResultOfMessage(std::uint32_t wparam, std::int64_t lparam) {
    switch (wparam) {
    case kReportResetBegins:
        return UpdateResult::ResetBegins;
    case kReportFailed:
        return UpdateResult::Failed;
    case kReportSucceeded:
        // Success counts only with a nonzero lparam; with 0 the message gives no result, like an
        // unknown code.
        if (lparam != 0)
            return UpdateResult::Succeeded;
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::uint32_t MessageOfUpdateResult(UpdateResult result) {
    switch (result) {
    case UpdateResult::ResetBegins:
        return kReportResetBegins;
    case UpdateResult::Succeeded:
        return kReportSucceeded;
    case UpdateResult::Failed:
        return kReportFailed;
    }
    // A value outside the enumeration is reported as a failure, not as a success.
    return kReportFailed;
}

}  // namespace velkor
