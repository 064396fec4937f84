#pragma once
// What a dock's flash holds, checked as its controller checks it at power-on (tag, place, the
// CRC-32 of each region's body) and against the image an update would write. "No update is
// needed" is said only of a dock whose both regions start and hold that image: equal versions
// alone can come from the backup copy while the other region is damaged.
#include <array>
#include <cstdint>
#include <string>

#include "velkor/update/flash_verify.hpp"
#include "velkor/update/write_plan.hpp"

namespace velkor {

struct DockFlashState {
    DockLayout layout;                 // locating words and both regions, bodies checked
    bool compared = false;             // an image was given
    std::array<bool, 2> holdsImage{};  // the region's header is the image's and it starts
    bool wordsHoldImage = false;       // the four locating words are the image's

    // Both regions start and, when compared, the flash holds the image where an update writes.
    bool Sound() const;
    // One region for people: "starts", "damaged (CRC-32 wrong)", "differs from the image", ...
    std::string RegionText(int index) const;
    // What is wrong, for the log: "region 0 at 0x00002000: damaged (CRC-32 wrong)"; empty when
    // Sound().
    std::string Problems() const;
};

// Reads the layout and both regions' bodies (image may be null: no comparison). False when a
// read fails; *failedAt is its address.
bool CheckDockFlash(Bridge& bridge, const Tps65982FirmwareMap* image, DockFlashState& state,
                    const FlashProgress& progress = {}, std::uint32_t* failedAt = nullptr);

}  // namespace velkor
