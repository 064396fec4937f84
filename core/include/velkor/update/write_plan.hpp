#pragma once
// The order in which an update writes the two regions and their locating words, chosen so that
// at every moment at least one region that the controller would boot stays intact in the flash.
//
// The controller boots region 0 (found through the words at 0x0000/0x0FFC) when it is sound,
// else region 1 (0x1000/0x1FFC). An update destroys what lies in each sector it erases, and a
// new region counts only once it has been read back equal to the image. The dock's layout is
// read from its flash before the first erase: its locating words and its region headers.
//
// A sound header proves nothing: a write that was cut off leaves a whole header over a damaged
// body, and the controller then starts the other region. So a region of the dock is relied on
// (kept as the only startable copy while another is erased) only once its body has been read
// and its CRC-32 found equal to its header's, as the controller checks it. That read costs a
// region's worth of exchanges, so it is made only for the regions a plan relies on.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velkor/image/firmware_map.hpp"
#include "velkor/link/bridge.hpp"

namespace velkor {

struct DockRegion {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    bool sound = false;  // header tag 0xACE00001, length beyond the header, inside the flash
    // The CRC-32 of the body (the bytes after the header, up to the length) against the
    // header's fifth word: not read yet, equal, or not.
    enum class Body { Unchecked, Good, Bad };
    Body body = Body::Unchecked;
    std::array<std::uint8_t, kRegionHeaderSize> header{};  // as read, when inside the flash

    // Might the controller start it? Only a checked body says it will.
    bool MayStart() const { return sound && body != Body::Bad; }
    bool Starts() const { return sound && body == Body::Good; }
};

// What the dock's flash holds now.
struct DockLayout {
    // Region0Pointer, Region0Offset, Region1Pointer, Region1Offset.
    std::array<std::uint32_t, 4> words{};
    std::array<DockRegion, 2> regions{};

    bool AnyBootable() const { return regions[0].MayStart() || regions[1].MayStart(); }
};

// Reads the four locating words and both region headers. False when a read fails; *failedAt
// (when given) is the address of that read.
bool ReadDockLayout(Bridge& bridge, DockLayout& layout, std::uint32_t* failedAt = nullptr);

// Reads a region's body and sets region.body from its CRC-32 (a region whose header is not
// sound is Bad without a read). False when a read fails; the region then stays Unchecked.
bool CheckRegionBody(
    Bridge& bridge, DockRegion& region,
    const std::function<void(std::uint32_t done, std::uint32_t total)>& progress = {},
    std::uint32_t* failedAt = nullptr);

// One step of an update's writing: a region (erased, written, read back) or the sector of a
// region's locating words (erased, written, read back).
enum class WriteStep { Region0, Words0, Region1, Words1 };

struct WritePlan {
    bool refused = false;
    std::vector<WriteStep> steps;  // in order; a pair of words only when it is rewritten
    bool copyRegion0 = false;      // the bridge copies region 1 onto region 0
    std::string reason;            // why the plan was chosen or refused, for the log
    // Regions of the dock (0, 1) that the plan relies on while their body is unchecked: check
    // them (CheckRegionBody) and plan again before anything is erased.
    std::vector<int> unproven;
};

// Chooses the order. The usual one is region 1, its words, region 0, its words, with region 0
// copied by a bridge that copies (from version 113; the copy erases kCopyRegionSectors sectors
// at region 0's start). When that order would leave no bootable region at some moment, the
// other orders are tried (region 0 then programmed unless region 1 is written before it);
// when none keeps the rule, the plan is refused. The words of a region are rewritten when
// rewriteWords0/1 say so. A dock with no bootable region has nothing to keep: the usual order.
// A region counts as bootable while its body is not known to be bad; the plan lists in
// `unproven` those it relies on without a check.
WritePlan PlanWrites(const DockLayout& dock, const Tps65982FirmwareMap& image, bool bridgeCopies,
                     bool rewriteWords0, bool rewriteWords1);

// Problems of the image's layout for a bridge that copies region 1 onto region 0: the copy
// moves kCopyRegionSectors sectors, so a longer region is cut short, and its erase at region
// 0's start must not reach region 1 (the copy's source) or past the flash.
std::vector<std::string> RegionCopyProblems(const Tps65982FirmwareMap& image);

}  // namespace velkor
