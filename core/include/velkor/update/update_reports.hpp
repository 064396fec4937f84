#pragma once
// What an update reports while it runs and when it ends, as types rather than message numbers.
#include <cstdint>
#include <optional>

namespace velkor {

// The steps of an update that take time, in the order they run. Region 0 is either written
// like region 1 or copied from it by the bridge (bridges from version 113).
enum class UpdatePhase {
    Erase,          // erasing a region before it is written
    WriteRegion1,   // bytes of region 1 written and confirmed
    LocatingWords,  // rewriting the sectors that hold a region's locating words
    WriteRegion0,   // bytes of region 0 written and confirmed
    CopyRegion0,    // the bridge copies region 1 onto region 0
    ReadBack,       // reading the written flash back
    CheckRegion,    // reading a region of the dock to check it before the update relies on it
};

// Short lower-case name for people: "erasing", "writing region 1", ...
const char* PhaseName(UpdatePhase phase);

// done of total units of one phase (bytes, or sectors for the locating words). The engine
// says the total; a phase starts at done 0 and ends at done == total.
struct UpdateProgress {
    UpdatePhase phase = UpdatePhase::Erase;
    std::uint32_t done = 0;
    std::uint32_t total = 0;

    friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

// How an update announces its end.
enum class UpdateResult {
    ResetBegins,  // the update succeeded and the dock is about to be reset
    Succeeded,    // final: the update succeeded
    Failed,       // final: the update failed
};

// The update thread's messages (the described WM_USER+2 wParam and lParam) as results, and
// back. A success that carries lParam 0 and any unknown wParam are no result.
std::optional<UpdateResult> UpdateResultOfMessage(std::uint32_t wparam, std::int64_t lparam);
std::uint32_t MessageOfUpdateResult(UpdateResult result);

}  // namespace velkor
