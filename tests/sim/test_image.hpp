/*
 * Builds a flash image in memory for tests that need valid firmware without a file. TwoRegionImage
 * starts from all 0xFF, writes the pointers and has WriteRegion fill each region, which ends by
 * calling SealRegion. That order counts: a byte changed behind the region header after sealing no
 * longer fits the stored CRC, until SealRegion runs again.
 */
#pragma once
// Small flash pictures for the simulator's tests: the two-region layout with correct CRCs and
// chosen versions, and ways to spoil a region.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "velkor/image/firmware_map.hpp"

namespace velkor::sim::test {

inline constexpr std::uint32_t kRegion0 = 0x2000;
inline constexpr std::uint32_t kRegion1 = 0x12000;
inline constexpr std::uint32_t kBodyOffset = 0x880;
inline constexpr std::uint32_t kBodyLength = 0xEC94;
// 0xF514, so region 0 ends at 0x11514, below region 1 at 0x12000.
inline constexpr std::uint32_t kRegionLength = kBodyOffset + kBodyLength;

// 0xACE00001 is stored as 01 00 E0 AC. at + 3 must lie inside the image.
inline void PutLe32(std::vector<std::uint8_t>& image, std::uint32_t at, std::uint32_t v) {
    for (std::uint32_t i = 0; i < 4; ++i)
        image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void SealRegion(std::vector<std::uint8_t>& image, std::uint32_t start) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, image.data() + start + kRegionHeaderSize, kRegionLength - kRegionHeaderSize);
    PutLe32(image, start + 16, static_cast<std::uint32_t>(crc));
}

inline void WriteRegion(std::vector<std::uint8_t>& image, std::uint32_t start,
                        const FirmwareVersion& v, std::uint8_t fill) {
    // Has to come first: the extended version at 0x8C6 lies in the body, which this pattern
    // covers. Two different fills keep the regions' contents apart.
    for (std::uint32_t i = kRegionHeaderSize; i < kRegionLength; ++i)
        image[start + i] = static_cast<std::uint8_t>(fill + i * 7);
    PutLe32(image, start + 0, 0xACE00001);
    PutLe32(image, start + 4, 0xFFFFFFFE);
    PutLe32(image, start + 8, kBodyOffset);
    PutLe32(image, start + 12, kBodyLength);
    image[start + 0x34] = v.BaseSub;
    image[start + 0x35] = v.BaseMinor;
    image[start + 0x36] = static_cast<std::uint8_t>(v.BaseMajor);
    image[start + 0x37] = static_cast<std::uint8_t>(v.BaseMajor >> 8);
    image[start + 0x8C6] = v.ExtendedMinor;
    image[start + 0x8C7] = v.ExtendedMajor;
    SealRegion(image, start);
}

// Region 0 carries v0, region 1 carries v1; 136468 bytes like the sample firmware.
inline std::vector<std::uint8_t> TwoRegionImage(const FirmwareVersion& v0,
                                                const FirmwareVersion& v1) {
    std::vector<std::uint8_t> image(kRegion1 + kRegionLength, 0xFF);
    PutLe32(image, 0x0000, kRegion0);
    PutLe32(image, 0x0FFC, 0);
    PutLe32(image, 0x1000, kRegion0);
    // 0x2000 + 0x10000 gives 0x12000, the start of region 1.
    PutLe32(image, 0x1FFC, 0x10000);
    WriteRegion(image, kRegion0, v0, 0x11);
    WriteRegion(image, kRegion1, v1, 0x5A);
    return image;
}

inline FirmwareVersion Version(std::uint16_t major, std::uint8_t minor, std::uint8_t sub,
                               std::uint8_t ext_major, std::uint8_t ext_minor) {
    FirmwareVersion v;
    v.BaseMajor = major;
    v.BaseMinor = minor;
    v.BaseSub = sub;
    v.ExtendedMajor = ext_major;
    v.ExtendedMinor = ext_minor;
    return v;
}

}  // namespace velkor::sim::test
