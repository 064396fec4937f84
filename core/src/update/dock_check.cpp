/*
 * Reads the dock's flash over the bridge and judges whether its two firmware regions start and, if
 * an image map is given, hold that image's firmware. CheckDockFlash has to fill the state before
 * the other methods can report on it. It returns false only when reading or checking could not be
 * carried out; damaged or differing firmware still returns true and is recorded in the state.
 */
#include "velkor/update/dock_check.hpp"

#include <cstdio>

namespace velkor {
namespace {

std::string Hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The fields are read as little-endian words at fixed offsets, so the result does not depend on
// the host's byte order or the struct's layout.
bool HeaderIs(const DockRegion& region, const RegionHeader& want) {
    const std::uint8_t* h = region.header.data();
    return ReadLe32(h) == want.Tag && ReadLe32(h + 4) == want.Word1 &&
           ReadLe32(h + 8) == want.BodyOffset && ReadLe32(h + 12) == want.BodyLength &&
           ReadLe32(h + 16) == want.Word4;
}

}  // namespace

bool DockFlashState::Sound() const {
    for (int i = 0; i < 2; ++i)
        if (!layout.regions[static_cast<std::size_t>(i)].Starts() ||
            (compared && !holdsImage[static_cast<std::size_t>(i)]))
            return false;
    return !compared || wordsHoldImage;
}

// The tests run from the most basic fault to the mildest, so the text names the first thing that
// is wrong.
std::string DockFlashState::RegionText(int index) const {
    const DockRegion& r = layout.regions[static_cast<std::size_t>(index)];
    if (!r.sound)
        return "no firmware (no valid header)";
    if (r.body == DockRegion::Body::Unchecked)
        return "not checked";
    if (r.body == DockRegion::Body::Bad)
        return "damaged (CRC-32 wrong)";
    if (compared && !holdsImage[static_cast<std::size_t>(index)])
        return "starts, differs from the image";
    return compared ? "starts, holds the image" : "starts";
}

// Uses the same conditions as Sound, inverted, so the text is empty exactly when Sound returns
// true.
std::string DockFlashState::Problems() const {
    std::string text;
    for (int i = 0; i < 2; ++i) {
        const DockRegion& r = layout.regions[static_cast<std::size_t>(i)];
        if (r.Starts() && (!compared || holdsImage[static_cast<std::size_t>(i)]))
            continue;
        text += (text.empty() ? "" : "; ") + std::string("region ") + std::to_string(i) + " at " +
                Hex8(r.start) + ": " + RegionText(i);
    }
    if (compared && !wordsHoldImage)
        text += (text.empty() ? "" : "; ") + std::string("locating words differ from the image");
    return text;
}

bool CheckDockFlash(Bridge& bridge, const Tps65982FirmwareMap* image, DockFlashState& state,
                    const FlashProgress& progress, std::uint32_t* failedAt) {
    // Clears the results of an earlier check, which an early return would otherwise leave in
    // place.
    state = DockFlashState{};
    if (!ReadDockLayout(bridge, state.layout, failedAt))
        return false;
    // Both bodies count towards one progress of the whole check.
    const std::uint32_t total = state.layout.regions[0].length * state.layout.regions[0].sound +
                                state.layout.regions[1].length * state.layout.regions[1].sound;
    std::uint32_t before = 0;
    for (DockRegion& region : state.layout.regions) {
        // Shifts the progress of one body by the bytes of the bodies before it and replaces the
        // body's own total with the common one.
        auto piece = [&](std::uint32_t done, std::uint32_t) {
            if (progress)
                progress(before + done, total);
        };
        if (!CheckRegionBody(bridge, region, piece, failedAt))
            return false;
        // Must add up the same lengths as total, or the progress would not end at total.
        before += region.sound ? region.length : 0;
    }
    if (image == nullptr)
        return true;
    state.compared = true;
    const std::array<std::uint32_t, 4> words{image->Region0Pointer, image->Region0Offset,
                                             image->Region1Pointer, image->Region1Offset};
    state.wordsHoldImage = state.layout.words == words;
    const std::array<std::uint32_t, 2> starts{image->Region0Start, image->Region1Start};
    const std::array<const RegionHeader*, 2> headers{&image->Region0Header, &image->Region1Header};
    for (std::size_t i = 0; i < 2; ++i) {
        const DockRegion& r = state.layout.regions[i];
        // Start address and all five header words must equal the image's. The body is judged
        // through Starts, not compared byte by byte with the image.
        state.holdsImage[i] = r.Starts() && r.start == starts[i] && HeaderIs(r, *headers[i]);
    }
    return true;
}

}  // namespace velkor
