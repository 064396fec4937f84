#pragma once
// The sample firmware that the default build embeds and the dock simulator boots from: the
// layout of a real image with a chosen version and a deterministic body of our own.
#include "velkor/image/firmware_map.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor {

inline constexpr std::size_t kSampleImageSize = 136468;  // 0x21514: region 1's end
inline constexpr std::uint32_t kSampleRegion0Start = 0x2000;
inline constexpr std::uint32_t kSampleRegion1Start = 0x12000;
inline constexpr std::uint32_t kSampleHeaderTag = 0xACE00001;
inline constexpr std::uint32_t kSampleHeaderWord1 = 0xFFFFFFFE;
inline constexpr std::uint32_t kSampleBodyOffset = 0x880;
inline constexpr std::uint32_t kSampleBodyLength = 0xEC94;

// CRC-32 (zlib's) of size bytes.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// The CRC that a region header's fifth word carries: over the region's bytes after its 20-byte
// header, up to the region's length.
std::uint32_t RegionCrc(const std::uint8_t* regionStart, std::uint32_t regionLength);

// Body length of the short sample: regions of 0x980 bytes, just past the extended version.
inline constexpr std::uint32_t kShortSampleBodyLength = 0x100;

// Locating words 0x2000, 0, 0x2000, 0x10000; both regions 0xF514 bytes (bodyLength after the
// body's offset 0x880) with the version in each (region 1 is a copy of region 0); a body
// derived from the version; unused bytes 0xFF. The image is always kSampleImageSize bytes.
std::vector<std::uint8_t> MakeSampleImage(const FirmwareVersion& version,
                                          std::uint32_t bodyLength = kSampleBodyLength);

}  // namespace velkor
