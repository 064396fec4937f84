#pragma once
// Reading a dock's flash back through the bridge, and checking it against an image: what an
// update writes (both regions over Region0Length bytes and the four locating words) must read
// back as the image holds it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velkor/image/firmware_map.hpp"
#include "velkor/link/bridge.hpp"

namespace velkor {

// Bytes done so far of the whole job.
using FlashProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

// Reads flash[start, start + length) into out, at most kMaxFlashDataBytes per request, in
// address order. False at the first read that fails; *failedAt (when given) is its address.
// The range must lie inside the flash.
bool ReadFlashRange(Bridge& bridge, std::uint32_t start, std::uint32_t length, std::uint8_t* out,
                    const FlashProgress& progress = {}, std::uint32_t* failedAt = nullptr);

// One stretch of flash that an update writes.
struct FlashSpan {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::string name;  // "Region0Pointer", "region 1", ...
};

// What an update of this image writes, in the order verification reads it: the four locating
// words, region 1, region 0 (each region over Region0Length bytes).
std::vector<FlashSpan> WrittenSpans(const Tps65982FirmwareMap& map);

struct VerifyResult {
    enum class Outcome { Match, Differs, ReadFailed, BadImage };
    Outcome outcome = Outcome::BadImage;
    std::uint32_t address = 0;  // first differing address, or the read that failed
    std::uint8_t expected = 0;  // the image's byte there
    std::uint8_t actual = 0;    // the flash's byte there
    std::string span;           // the span of that address
    std::uint32_t bytesCompared = 0;

    bool ok() const { return outcome == Outcome::Match; }
    // One line for people and logs, e.g.
    // "WARNING: Verify failed at 0x00012345 (region 1): flash 0x12, image 0x34"
    std::string Line() const;
};

// Reads one span back and compares it with the image's bytes at the same addresses. The
// result names the first difference (or the read that failed); bytesCompared counts from the
// span's start. With `sectors`, every 4 KiB sector that holds a differing byte is listed in
// address order (the whole span is read then, not only up to the first difference).
VerifyResult CompareFlashSpan(Bridge& bridge, const std::uint8_t* image, const FlashSpan& span,
                              const FlashProgress& progress = {},
                              std::vector<std::uint32_t>* sectors = nullptr);

// Reads every span of WrittenSpans(map) back and compares it with image. A map that does not
// describe a sound image of imageSize bytes is refused without touching the dock.
VerifyResult VerifyFlash(Bridge& bridge, const std::uint8_t* image, std::size_t imageSize,
                         const Tps65982FirmwareMap& map, const FlashProgress& progress = {});

}  // namespace velkor
