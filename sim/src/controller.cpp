/*
 * Models how the controller boots from the flash and what its registers answer afterwards. PowerOn
 * tries region 0, then region 1, and copies the version bytes of the first valid one into the
 * object. Register reads and the version methods work from those copies, so a change to the flash
 * shows after the next PowerOn. With no valid region the controller has power but answers no
 * register.
 */
#include "velkor/sim/controller.hpp"

#include <zlib.h>

#include <cstdio>

#include "velkor/sim/protocol.hpp"

namespace velkor::sim {

namespace {

// A word that does not fit inside the image reads as erased flash, all ones. The 64-bit address
// keeps address + 4 from wrapping.
std::uint32_t Word(const std::vector<std::uint8_t>& flash, std::uint64_t address) {
    if (address + 4 > flash.size())
        return 0xFFFFFFFF;
    return ReadLe32(flash.data() + address);
}

std::uint8_t Byte(const std::vector<std::uint8_t>& flash, std::uint64_t address) {
    return address < flash.size() ? flash[address] : std::uint8_t{0xFF};
}

// Identity register: 11 bytes, the hardware id in its bytes 7..10 (bytes 8..11 of the reply
// once the count byte leads).
constexpr std::uint8_t kIdentityPrefix[7] = {'T', 'P', 'S', '6', '5', '9', '8'};
constexpr std::size_t kMaxPdos = 7;

}  // namespace

// Voltage goes in 50 mV steps to bits 10..19 and current in 10 mA steps to bits 0..9, both rounded
// down. 5000 mV and 3000 mA give 100 and 300, encoded as 0x0001912C.
std::uint32_t Pdo::Encode() const {
    const std::uint32_t v = (millivolts / 50) & 0x3FF;
    const std::uint32_t i = (milliamps / 10) & 0x3FF;
    return (v << 10) | i;
}

// A region is found through two words in the flash, a base and an offset. When both are erased the
// sum wraps to 0xFFFFFFFE, which lies outside the image and so fails the check in RegionIsValid.
std::uint32_t RegionStart(const std::vector<std::uint8_t>& flash, int region) {
    const std::uint64_t base = region == 0 ? kRegion0PointerAddress : kRegion1PointerAddress;
    const std::uint64_t offset = region == 0 ? kRegion0OffsetAddress : kRegion1OffsetAddress;
    return Word(flash, base) + Word(flash, offset);
}

bool RegionIsValid(const std::vector<std::uint8_t>& flash, int region) {
    const std::uint64_t start = RegionStart(flash, region);
    if (start + kRegionHeaderSize > flash.size())
        return false;
    if (Word(flash, start) != Controller::kRegionTag)
        return false;
    // The sum is taken in 64 bits so that two large words cannot wrap to a small, plausible
    // length.
    const std::uint64_t length =
        static_cast<std::uint64_t>(Word(flash, start + 8)) + Word(flash, start + 12);
    // The length includes the header. One below the header size would make the subtraction for the
    // checksum wrap around.
    if (length < kRegionHeaderSize || start + length > flash.size())
        return false;
    // The checksum covers what follows the header, so the header that stores it is not part of it.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, flash.data() + start + kRegionHeaderSize,
                static_cast<uInt>(length - kRegionHeaderSize));
    return static_cast<std::uint32_t>(crc) == Word(flash, start + 16);
}

void Controller::PowerOn(const std::vector<std::uint8_t>& flash) {
    // Power is recorded before any region is checked: a controller with no bootable firmware still
    // counts as powered.
    powered_ = true;
    booted_.reset();
    for (int region : {0, 1}) {
        if (!RegionIsValid(flash, region))
            continue;
        booted_ = region;
        // The firmware is loaded into the controller: later flash changes do not touch it.
        const std::uint64_t start = RegionStart(flash, region);
        for (std::uint64_t i = 0; i < 4; ++i)
            version_bytes_[i] = Byte(flash, start + 0x34 + i);
        for (std::uint64_t i = 0; i < 8; ++i)
            extended_bytes_[i] = Byte(flash, start + 0x8C6 + i);
        return;
    }
}

void Controller::PowerOff() {
    powered_ = false;
    booted_.reset();
}

FirmwareVersion Controller::version() const {
    if (!booted_)
        return {};
    FirmwareVersion v;
    v.BaseSub = version_bytes_[0];
    v.BaseMinor = version_bytes_[1];
    v.BaseMajor = static_cast<std::uint16_t>(version_bytes_[2] | (version_bytes_[3] << 8));
    v.ExtendedMinor = extended_bytes_[0];
    v.ExtendedMajor = extended_bytes_[1];
    return v;
}

std::string Controller::version_text() const {
    if (!booted_)
        return {};
    const FirmwareVersion v = version();
    // Numbers print in hexadecimal, major first, though the registers hold the lowest part first.
    // Version bytes 05 02 01 00 with extended bytes 0a 03 give 1.2.5_03.0a.
    char text[64];
    std::snprintf(text, sizeof text, "%X.%X.%X_%02x.%02x", unsigned{v.BaseMajor},
                  unsigned{v.BaseMinor}, unsigned{v.BaseSub}, unsigned{v.ExtendedMajor},
                  unsigned{v.ExtendedMinor});
    return text;
}

// Empty means the controller does not respond: it is off, has booted nothing or lacks the
// register. The bridge turns that into a failed answer.
std::optional<std::vector<std::uint8_t>> Controller::ReadRegister(std::uint8_t reg) const {
    if (!powered_ || !booted_)
        return std::nullopt;
    std::vector<std::uint8_t> data;
    switch (reg) {
    case kTpsRegVersion:
        data.assign(std::begin(version_bytes_), std::end(version_bytes_));
        break;
    case kTpsRegExtendedVersion:
        data.assign(std::begin(extended_bytes_), std::end(extended_bytes_));
        break;
    case kTpsRegIdentity:
        data.assign(std::begin(kIdentityPrefix), std::end(kIdentityPrefix));
        // Low byte first: 0x11223344 is sent as 44 33 22 11, which fills bytes 7..10.
        for (int shift = 0; shift < 32; shift += 8)
            data.push_back(static_cast<std::uint8_t>(hardware_id_ >> shift));
        break;
    case kTpsRegTxSourceCaps: {
        // Entries beyond the seventh are left out and the count byte says so. Two entries make 3 +
        // 2 * 4 = 11 bytes.
        const std::size_t count = std::min(pdos_.size(), kMaxPdos);
        data.push_back(static_cast<std::uint8_t>(count));
        data.push_back(0);  // header bytes
        data.push_back(0);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t w = pdos_[i].Encode();
            for (int shift = 0; shift < 32; shift += 8)
                data.push_back(static_cast<std::uint8_t>(w >> shift));
        }
        break;
    }
    default:
        return std::nullopt;
    }
    return data;
}

}  // namespace velkor::sim
