#pragma once
// EFM8UB2 bridge firmware: takes one 64-byte output report, drives the flash, the controller's
// I2C and its port pins, and makes the input report that answers it.
#include <cstdint>
#include <optional>

#include "velkor/hid_backend.hpp"
#include "velkor/sim/controller.hpp"
#include "velkor/sim/flash.hpp"
#include "velkor/sim/protocol.hpp"

namespace velkor::sim {

struct BridgeSettings {
    std::uint16_t version = 120;
    std::uint8_t board = 64;  // mode-pin code, bits 4..7
    // Longest the bridge waits for the flash before it goes on regardless.
    Duration flash_wait_limit = std::chrono::milliseconds(2500);
};

class Bridge {
public:
    Bridge(Flash& flash, Controller& controller, BridgeSettings settings = {});

    struct Result {
        std::optional<Report> answer;  // nothing for a device reset
        Duration busy{};               // how long the bridge works before it answers
        bool reset = false;            // the host asked for a device reset
    };

    // Handles one request that the bridge starts on at time t.
    Result Handle(const Report& request, Duration t);

    // The bridge's own reset: port registers back to their defaults (controller power on).
    void Reset();

    std::uint8_t port(std::uint8_t reg) const { return sfr_[reg]; }
    bool controller_power_on() const { return (sfr_[kPort1] & kPowerOffBit) == 0; }

    // The pin byte that a read of port 2 returns.
    std::uint8_t pin_byte() const;

    // Faults.
    void set_board_override(std::optional<std::uint8_t> code) { board_override_ = code; }
    void set_power_control_refused(bool refused) { power_refused_ = refused; }
    // Page programs go to the flash at once, busy or not (a busy flash ignores them).
    void set_drops_busy_programs(bool drops) { drops_busy_programs_ = drops; }

    const BridgeSettings& settings() const { return settings_; }

    // A failed answer: report id, then a command byte that cannot match the request's.
    static Report FailedAnswer(const Report& request);

private:
    Duration WaitForFlash(Duration t);
    Result SpiRead(const Report& r, Duration t);
    Result SpiWrite(const Report& r, Duration t);
    Result PortWrite(const Report& r);
    Result I2cRead(const Report& r);
    Result CopyRegion(const Report& r, Duration t);

    Flash& flash_;
    Controller& controller_;
    BridgeSettings settings_;
    std::uint8_t sfr_[256] = {};
    std::optional<std::uint8_t> board_override_;
    bool power_refused_ = false;
    bool drops_busy_programs_ = false;
};

}  // namespace velkor::sim
