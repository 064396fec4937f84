/*
 * Builds a synthetic flash image with two identical firmware regions, and computes the CRC that a
 * region header carries. MakeSampleImage works in a fixed order: pointers, filler, version bytes,
 * header with CRC, then the copy to region 1. The same version and body length give the same image
 * each time.
 */
#include "velkor/image/sample_image.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace velkor {
namespace {

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes the length as uInt, which can be narrower than size_t, so large input goes in
    // pieces with the running CRC carried over.
    while (size > 0) {
        const auto chunk =
            static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

// The header is left out because it stores this CRC itself. A region no longer than its header
// gives the CRC of no bytes, which is 0.
std::uint32_t RegionCrc(const std::uint8_t* regionStart, std::uint32_t regionLength) {
    if (regionLength <= kRegionHeaderSize)
        return Crc32(regionStart, 0);
    return Crc32(regionStart + kRegionHeaderSize, regionLength - kRegionHeaderSize);
}

std::vector<std::uint8_t> MakeSampleImage(const FirmwareVersion& version,
                                          std::uint32_t bodyLength) {
    // The extended version lies in the body; a region never passes region 1's end.
    bodyLength = std::clamp<std::uint32_t>(bodyLength, 0x48, kSampleBodyLength);
    // 0xFF is what erased flash reads as, so the gaps look unwritten.
    std::vector<std::uint8_t> image(kSampleImageSize, 0xFF);
    std::uint8_t* img = image.data();
    // A region starts at pointer plus offset: 0x2000 + 0 = 0x2000 and 0x2000 + 0x10000 = 0x12000.
    // The kSampleRegion start constants have to agree with these sums.
    PutLe32(img + kRegion0PointerAddress, 0x2000);
    PutLe32(img + kRegion0OffsetAddress, 0);
    PutLe32(img + kRegion1PointerAddress, 0x2000);
    PutLe32(img + kRegion1OffsetAddress, 0x10000);

    const std::uint32_t length = kSampleBodyOffset + bodyLength;
    std::uint8_t* r0 = img + kSampleRegion0Start;

    // Body filler: xorshift32 seeded from the version, so different versions differ.
    std::uint32_t state = 0x9E3779B9u ^ (std::uint32_t{version.BaseMajor} << 16) ^
                          (std::uint32_t{version.BaseMinor} << 8) ^ version.BaseSub ^
                          (std::uint32_t{version.ExtendedMajor} << 24) ^
                          (std::uint32_t{version.ExtendedMinor} << 4);
    // Xorshift never leaves state 0, and the filler would be all zeros.
    if (state == 0)
        state = 1;
    for (std::uint32_t i = kRegionHeaderSize; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        r0[i] = static_cast<std::uint8_t>(state >> 24);
    }

    // Written after the filler, which would overwrite it, and before RegionCrc runs.
    r0[0x34] = version.BaseSub;
    r0[0x35] = version.BaseMinor;
    r0[0x36] = static_cast<std::uint8_t>(version.BaseMajor & 0xFF);
    r0[0x37] = static_cast<std::uint8_t>(version.BaseMajor >> 8);
    r0[0x8C6] = version.ExtendedMinor;
    r0[0x8C7] = version.ExtendedMajor;

    PutLe32(r0 + 0x00, kSampleHeaderTag);
    PutLe32(r0 + 0x04, kSampleHeaderWord1);
    PutLe32(r0 + 0x08, kSampleBodyOffset);
    PutLe32(r0 + 0x0C, bodyLength);
    PutLe32(r0 + 0x10, RegionCrc(r0, length));

    std::copy(r0, r0 + length, img + kSampleRegion1Start);
    return image;
}

}  // namespace velkor
