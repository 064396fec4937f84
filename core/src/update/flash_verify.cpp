/*
 * Reads flash through the bridge and compares it with the firmware image, byte for byte.
 * ReadFlashRange fetches a range in request-sized pieces, CompareFlashSpan sets one span against
 * the same addresses of the image, and VerifyFlash runs that over the spans WrittenSpans lists.
 * The image is indexed by flash address throughout, so it has to cover each span compared. The
 * outcome travels in a VerifyResult, whose Line method words it for the user.
 */
#include "velkor/update/flash_verify.hpp"

#include <algorithm>
#include <cstdio>

namespace velkor {
namespace {

std::string Hex(std::uint32_t v, int digits) {
    char buf[16];
    // The width pads with zeros and does not cut: Hex(0x1F, 8) gives 0x0000001F.
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

}  // namespace

bool ReadFlashRange(Bridge& bridge, std::uint32_t start, std::uint32_t length, std::uint8_t* out,
                    const FlashProgress& progress, std::uint32_t* failedAt) {
    // Written as a subtraction because start + length could wrap: 0xFFFFFFF0 plus 0x20 gives 0x10,
    // which would pass. The first test keeps the subtraction itself from wrapping.
    if (start > kFlashSize || length > kFlashSize - start) {
        if (failedAt != nullptr)
            *failedAt = start;
        return false;
    }
    // The addresses are fixed in advance: no read's answer decides the next request, so with
    // a window the reads overlap; the whole range is read either way. Progress and a failure's
    // address follow the answers, which with a window trail the requests by one.
    RequestWindow window(bridge, bridge.io().window);
    std::uint32_t done = 0;
    window.OnAnswer([&](std::uint32_t, std::uint8_t n) {
        done += n;
        if (progress)
            progress(done, length);
    });
    bool ok = true;
    for (std::uint32_t sent = 0; ok && sent < length;) {
        const auto n =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(kMaxFlashDataBytes, length - sent));
        // With a window the answer may arrive after this call returns, so the buffer behind out
        // has to stay in place until Finish. With 56 bytes to a request, 100 bytes go as 56 and
        // 44.
        ok = window.Read(start + sent, n, out + sent);
        sent += n;
    }
    // Finish collects the answers still outstanding; the buffer is complete only once it succeeds.
    if (ok && window.Finish())
        return true;
    if (failedAt != nullptr)
        *failedAt = window.FailedAddress();
    return false;
}

// The short locating words come first, so a difference there shows before the long region reads
// start. Both regions use Region0Length as their length.
std::vector<FlashSpan> WrittenSpans(const Tps65982FirmwareMap& map) {
    return {{kRegion0PointerAddress, 4, "Region0Pointer"},
            {kRegion0OffsetAddress, 4, "Region0Offset"},
            {kRegion1PointerAddress, 4, "Region1Pointer"},
            {kRegion1OffsetAddress, 4, "Region1Offset"},
            {map.Region1Start, map.Region0Length, "region 1"},
            {map.Region0Start, map.Region0Length, "region 0"}};
}

std::string VerifyResult::Line() const {
    switch (outcome) {
    case Outcome::Match:
        return "Verify OK: " + std::to_string(bytesCompared) + " bytes match the image.";
    case Outcome::Differs:
        return "WARNING: Verify failed at " + Hex(address, 8) + " (" + span + "): flash " +
               Hex(actual, 2) + ", image " + Hex(expected, 2);
    case Outcome::ReadFailed:
        return "WARNING: Verify failed: cannot read the flash at " + Hex(address, 8) + " (" + span +
               ")";
    case Outcome::BadImage:
        break;
    }
    return "WARNING: Verify failed: no valid firmware image to compare with";
}

// Reads the whole span first and then compares. Without a sector list it stops at the first
// difference; with one it goes on and appends the start of each differing sector, keeping entries
// already there.
VerifyResult CompareFlashSpan(Bridge& bridge, const std::uint8_t* image, const FlashSpan& span,
                              const FlashProgress& progress, std::vector<std::uint32_t>* sectors) {
    VerifyResult result;
    result.span = span.name;
    std::vector<std::uint8_t> flash(span.length, 0);
    std::uint32_t failedAt = 0;
    if (!ReadFlashRange(bridge, span.start, span.length, flash.data(), progress, &failedAt)) {
        result.outcome = VerifyResult::Outcome::ReadFailed;
        result.address = failedAt;
        result.bytesCompared = failedAt - span.start;
        return result;
    }
    const std::uint8_t* want = image + span.start;
    result.outcome = VerifyResult::Outcome::Match;
    result.bytesCompared = span.length;
    for (auto at = flash.begin();;) {
        const auto [got, expected] = std::mismatch(at, flash.end(), want + (at - flash.begin()));
        if (got == flash.end())
            break;
        const auto offset = static_cast<std::uint32_t>(got - flash.begin());
        // Only the first difference is recorded; later ones just add their sectors.
        if (result.ok()) {
            result.outcome = VerifyResult::Outcome::Differs;
            result.address = span.start + offset;
            result.actual = *got;
            result.expected = *expected;
            result.bytesCompared = offset;
        }
        if (sectors == nullptr)
            break;
        // On to the next sector: one entry per sector.
        const std::uint32_t sector = (span.start + offset) / kFlashSectorSize * kFlashSectorSize;
        sectors->push_back(sector);
        // Turns the next sector's address back into an offset in the span. With 4096-byte sectors,
        // a span at 0x1F00 and a difference at 0x2200, the sector is 0x2000 and next is 0x1100,
        // which is address 0x3000.
        const std::uint32_t next = sector + kFlashSectorSize - span.start;
        if (next >= span.length)
            break;
        at = flash.begin() + next;
    }
    return result;
}

VerifyResult VerifyFlash(Bridge& bridge, const std::uint8_t* image, std::size_t imageSize,
                         const Tps65982FirmwareMap& map, const FlashProgress& progress) {
    VerifyResult result;
    // The spans must lie inside both the image and the flash; the map's own check says so for
    // the image, and an image larger than the flash is no picture of it.
    Tps65982FirmwareMap check;
    // The image is parsed afresh and its regions compared with the map passed in, so a map of
    // another image is refused before the bridge is used.
    if (image == nullptr || imageSize == 0 || imageSize > kFlashSize ||
        !check.Parse(image, imageSize).empty() || map.IsEmpty() ||
        check.Region0Start != map.Region0Start || check.Region1Start != map.Region1Start ||
        check.Region0Length != map.Region0Length) {
        result.outcome = VerifyResult::Outcome::BadImage;
        return result;
    }

    const std::vector<FlashSpan> spans = WrittenSpans(map);
    std::uint32_t total = 0;
    for (const FlashSpan& s : spans)
        total += s.length;
    std::uint32_t before = 0;
    for (const FlashSpan& s : spans) {
        FlashProgress spanProgress;
        if (progress)
            spanProgress = [&](std::uint32_t done, std::uint32_t) {
                // The callback adds the spans already finished, so the caller sees one count
                // rising to the total instead of one per span.
                progress(before + done, total);
            };
        result = CompareFlashSpan(bridge, image, s, spanProgress);
        if (!result.ok()) {
            // Earlier spans matched in full and count as compared too.
            result.bytesCompared += before;
            return result;
        }
        before += s.length;
    }
    result.outcome = VerifyResult::Outcome::Match;
    result.bytesCompared = total;
    return result;
}

}  // namespace velkor
