#pragma once
// Where the two firmware regions of a flat TPS65982 flash image lie, the words that locate them
// and the firmware version that region 0 carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor {

#pragma pack(push, 1)
struct FirmwareVersion {
    std::uint16_t BaseMajor = 0;
    std::uint8_t BaseMinor = 0;
    std::uint8_t BaseSub = 0;
    std::uint8_t ExtendedMajor = 0;
    std::uint8_t ExtendedMinor = 0;

    // Equal when all six bytes are equal.
    friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};
#pragma pack(pop)
static_assert(sizeof(FirmwareVersion) == 6);

struct RegionHeader {
    std::uint32_t Tag = 0;
    std::uint32_t Word1 = 0;
    std::uint32_t BodyOffset = 0;
    std::uint32_t BodyLength = 0;
    std::uint32_t Word4 = 0;
};

inline constexpr std::uint32_t kRegion0PointerAddress = 0x0000;
inline constexpr std::uint32_t kRegion0OffsetAddress = 0x0FFC;
inline constexpr std::uint32_t kRegion1PointerAddress = 0x1000;
inline constexpr std::uint32_t kRegion1OffsetAddress = 0x1FFC;
inline constexpr std::uint32_t kLocatingSectorsEnd = 0x2000;
inline constexpr std::uint32_t kRegionHeaderSize = 20;

struct Tps65982FirmwareMap {
    std::uint32_t Region0Start = 0;
    std::uint32_t Region1Start = 0;
    std::uint32_t Region0Length = 0;
    std::uint32_t Region1Length = 0;
    std::uint32_t Region0Pointer = 0;
    std::uint32_t Region0Offset = 0;
    std::uint32_t Region1Pointer = 0;
    std::uint32_t Region1Offset = 0;
    RegionHeader Region0Header{};
    const std::uint8_t* Region0Data = nullptr;
    const std::uint8_t* Region0Body = nullptr;
    RegionHeader Region1Header{};
    const std::uint8_t* Region1Data = nullptr;
    const std::uint8_t* Region1Body = nullptr;
    FirmwareVersion Version{};

    // Fills the map from a flat image of `size` bytes without ever reading outside it, and
    // returns what is wrong with the image (empty when it is fit to be written to a dock).
    // Fields whose bytes lie outside the image stay zero.
    std::vector<std::string> Parse(const std::uint8_t* image, std::size_t size);

    // A map that was cleared and never parsed stands for a missing image.
    bool IsEmpty() const;

    void Clear() { *this = Tps65982FirmwareMap{}; }
};

// Little-endian 32-bit word at p, independent of the host's byte order.
inline std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace velkor
