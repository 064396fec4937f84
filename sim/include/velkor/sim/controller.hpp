#pragma once
// TPS65982 as far as the updater sees it: it boots one of the two firmware regions from the
// flash when its power comes on and answers a few registers over I2C.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velkor/image/firmware_map.hpp"

namespace velkor::sim {

struct Pdo {
    std::uint32_t millivolts = 0;
    std::uint32_t milliamps = 0;
    // Fixed-supply power data object: voltage in 50 mV units in bits 10..19, current in 10 mA
    // units in bits 0..9.
    std::uint32_t Encode() const;
    friend bool operator==(const Pdo&, const Pdo&) = default;
};

// Whether region `region` (0 or 1) of a flash picture is fit to boot: tag 0xACE00001, inside
// the flash, and the CRC-32 of its bytes after the header equals the header's fifth word.
bool RegionIsValid(const std::vector<std::uint8_t>& flash, int region);
// Start of region 0 or 1 (pointer + offset, wrapping), read from the locating words.
std::uint32_t RegionStart(const std::vector<std::uint8_t>& flash, int region);

class Controller {
public:
    static constexpr std::uint32_t kRegionTag = 0xACE00001;

    Controller(std::uint32_t hardware_id, std::vector<Pdo> pdos)
        : hardware_id_(hardware_id), pdos_(std::move(pdos)) {}

    // Power on boots from `flash` (region 0, else 1, else nothing); power off forgets it.
    void PowerOn(const std::vector<std::uint8_t>& flash);
    void PowerOff();

    bool powered() const { return powered_; }
    std::optional<int> booted_region() const { return booted_; }
    // The running firmware's version (zero when nothing runs) and its text, as the host forms
    // it from registers 0x0F and 0x06.
    FirmwareVersion version() const;
    std::string version_text() const;

    // Register contents without the leading byte count; nothing when the read is not
    // acknowledged (no power, no firmware running, or a register it does not answer).
    std::optional<std::vector<std::uint8_t>> ReadRegister(std::uint8_t reg) const;

    void set_hardware_id(std::uint32_t id) { hardware_id_ = id; }
    std::uint32_t hardware_id() const { return hardware_id_; }
    void set_pdos(std::vector<Pdo> pdos) { pdos_ = std::move(pdos); }
    const std::vector<Pdo>& pdos() const { return pdos_; }

private:
    std::uint32_t hardware_id_;
    std::vector<Pdo> pdos_;
    bool powered_ = false;
    std::optional<int> booted_;
    std::uint8_t version_bytes_[4] = {};   // region + 0x34..0x37
    std::uint8_t extended_bytes_[8] = {};  // region + 0x8C6..0x8CD
};

}  // namespace velkor::sim
