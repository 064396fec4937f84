/*
 * Carries out one request report at a time against the flash and the controller, in simulated
 * time. Handle picks a handler by command byte; the handler takes the start time, issues flash
 * transfers stamped with the moments they happen, and returns the answer, the time the bridge
 * stays busy and whether it resets. Nothing here sleeps: waiting means moving a local time forward
 * and reporting the difference. The port latches are the state kept between requests, and one bit
 * of them switches the controller on and off.
 */
#include "velkor/sim/bridge.hpp"

#include <algorithm>

namespace velkor::sim {

namespace {

// Bytes past count stay zero, so an answer shows no request bytes that its handler did not choose
// to echo.
Report Echo(const Report& r, std::size_t count) {
    Report a{};
    std::copy_n(r.begin(), std::min(count, r.size()), a.begin());
    return a;
}

void Command(Flash& flash, std::initializer_list<std::uint8_t> bytes, Duration t) {
    flash.Transfer(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), {}, t);
}

std::uint8_t At(std::uint32_t address, int shift) {
    return static_cast<std::uint8_t>(address >> shift);
}

}  // namespace

Bridge::Bridge(Flash& flash, Controller& controller, BridgeSettings settings)
    : flash_(flash), controller_(controller), settings_(settings) {
    Reset();
}

void Bridge::Reset() {
    std::fill(std::begin(sfr_), std::end(sfr_), std::uint8_t{0});
    sfr_[kPort2] = 0xFF;
    sfr_[kPort2InputMode] = 0xFF;
    sfr_[kPort1] = 0x00;  // bit 3 clear: the controller is powered from reset on
}

std::uint8_t Bridge::pin_byte() const {
    return static_cast<std::uint8_t>(board_override_.value_or(settings_.board) & kModePinMask);
}

// Byte 1 must differ from the command sent, since that is how a refusal shows. A request with
// command 0xFF therefore gets 0x00.
Report Bridge::FailedAnswer(const Report& request) {
    Report a{};
    a[0] = kReportId;
    a[1] = request[1] == 0xFF ? 0x00 : 0xFF;
    return a;
}

// Gives the time at which the flash comes free, at most flash_wait_limit after t. A flash that
// frees after 3 ms under a 10 ms limit gives t + 3 ms; a stuck one gives t + 10 ms. The result
// alone does not tell the two apart, so a caller that must know asks Busy again.
Duration Bridge::WaitForFlash(Duration t) {
    if (!flash_.Busy(t))
        return t;
    const Duration limit = t + settings_.flash_wait_limit;
    const Duration until = flash_.BusyUntil();
    // A flash stuck busy is given up on at the limit.
    return flash_.Busy(limit) ? limit : std::max(t, std::min(until, limit));
}

Bridge::Result Bridge::Handle(const Report& r, Duration t) {
    if (r[0] != kReportId)
        return {FailedAnswer(r), {}, false};
    switch (r[1]) {
    case kCmdBridgeVersion: {
        Report a = Echo(r, 2);
        a[4] = static_cast<std::uint8_t>(settings_.version);
        a[5] = static_cast<std::uint8_t>(settings_.version >> 8);
        return {a, {}, false};
    }
    case kCmdSpiRead:
        return SpiRead(r, t);
    case kCmdSpiWrite:
        return SpiWrite(r, t);
    case kCmdPortWrite:
        return PortWrite(r);
    case kCmdI2cRead:
        return I2cRead(r);
    case kCmdCopyRegion:
        return CopyRegion(r, t);
    case kCmdDeviceReset:
        return {std::nullopt, {}, true};
    default:
        return {FailedAnswer(r), {}, false};
    }
}

Bridge::Result Bridge::SpiRead(const Report& r, Duration t) {
    const std::size_t n = r[2];
    const std::size_t k = r[3];
    // Four header bytes, k bytes out and n bytes back share the 64-byte report. A read with opcode
    // and address has k = 4, which leaves room for n = 56 at most.
    if (k == 0 || 4 + k + n > r.size())
        return {FailedAnswer(r), {}, false};
    Report a = Echo(r, 4 + k);
    // The flash writes straight into the answer behind the echoed bytes, so with k = 4 the data
    // starts at byte 8.
    flash_.Transfer(std::span<const std::uint8_t>(r.data() + 4, k),
                    std::span<std::uint8_t>(a.data() + 4 + k, n), t);
    return {a, {}, false};
}

Bridge::Result Bridge::SpiWrite(const Report& r, Duration t) {
    const std::size_t k = r[3];
    if (k == 0 || 4 + k > r.size())
        return {FailedAnswer(r), {}, false};
    const Report a = Echo(r, 4 + k);
    const std::span<const std::uint8_t> out(r.data() + 4, k);
    switch (out[0]) {
    case kFlashOpPageProgram: {
        // Write enable of its own, the program, then wait for the flash to finish.
        const Duration start = drops_busy_programs_ ? t : WaitForFlash(t);
        // With drops_busy_programs_ set, start is t itself, so the write enable and the program
        // reach the flash even while it is still busy.
        Command(flash_, {kFlashOpWriteEnable}, start);
        flash_.Transfer(out, {}, start);
        // The answer is held back until the program ends, or until the wait limit if it does not.
        const Duration done = WaitForFlash(start);
        return {a, done - t, false};
    }
    case kFlashOpSectorErase: {
        // Answered at once; the sectors are erased one after another, each with its own write
        // enable, so the flash stays busy until the last one is done.
        if (k != 4)
            return {a, {}, false};
        // The address is big-endian: 20 01 20 00 starts at 0x012000, and a sector count of 2
        // erases 0x012000 and 0x013000.
        const std::uint32_t first = (static_cast<std::uint32_t>(out[1]) << 16) |
                                    (static_cast<std::uint32_t>(out[2]) << 8) | out[3];
        Duration at = WaitForFlash(t);
        for (std::uint32_t s = 0; s < r[2]; ++s) {
            // Addresses past the end wrap to the start of the flash; the mask relies on kSize
            // being a power of two.
            const std::uint32_t address = (first + s * Flash::kSectorSize) & (Flash::kSize - 1);
            // The wait limit is not applied between sectors, because the host already has its
            // answer and at just marks when each erase begins.
            if (flash_.Busy(at))
                at = std::max(at, flash_.BusyUntil());
            Command(flash_, {kFlashOpWriteEnable}, at);
            Command(flash_, {kFlashOpSectorErase, At(address, 16), At(address, 8), At(address, 0)},
                    at);
        }
        return {a, {}, false};
    }
    default:
        flash_.Transfer(out, {}, t);
        return {a, {}, false};
    }
}

Bridge::Result Bridge::PortWrite(const Report& r) {
    const std::uint8_t reg = r[2];
    const std::uint8_t mask = r[3];
    const std::uint8_t value = r[4];
    Report a = Echo(r, 5);
    // A refused write leaves the latch alone and echoes a value that differs from the one sent.
    // Mask 0x08 with value 0x08 echoes 0x00; a zero mask flips all eight bits, so the echo differs
    // there too.
    if (reg == kPort1 && power_refused_) {
        a[4] = static_cast<std::uint8_t>(value ^ (mask != 0 ? mask : 0xFF));
        return {a, {}, false};
    }
    const bool was_on = controller_power_on();
    // Bits outside the mask keep their latched value: 0x05 with mask 0x08 and value 0x08 becomes
    // 0x0D.
    sfr_[reg] = static_cast<std::uint8_t>((sfr_[reg] & ~mask) | (value & mask));
    // For P2 the answer carries the board code on the pins, not the latch just written. A zero
    // mask thus reads the code and changes nothing.
    if (reg == kPort2)
        a[4] = pin_byte();
    // Acts on a change of the power bit alone. Writing the same state again must not boot the
    // controller anew, since a boot reloads its firmware data from the flash.
    if (reg == kPort1 && was_on != controller_power_on()) {
        if (controller_power_on())
            controller_.PowerOn(flash_.Bytes());
        else
            controller_.PowerOff();
    }
    return {a, {}, false};
}

Bridge::Result Bridge::I2cRead(const Report& r) {
    const std::size_t n = r[2];
    // Five bytes precede the data, so n can be at most 59.
    if (5 + n > r.size() || r[3] != kControllerAddress)
        return {FailedAnswer(r), {}, false};
    const auto data = controller_.ReadRegister(r[4]);
    if (!data)
        return {FailedAnswer(r), {}, false};
    Report a = Echo(r, 5);
    // The controller sends its byte count first, then the register; past its end it sends 0.
    for (std::size_t i = 0; i < n; ++i) {
        // Reading 6 bytes of a 4-byte register gives 4, the four register bytes, then 0.
        std::uint8_t b = 0;
        if (i == 0)
            b = static_cast<std::uint8_t>(data->size());
        else if (i - 1 < data->size())
            b = (*data)[i - 1];
        a[5 + i] = b;
    }
    return {a, {}, false};
}

// Erases r[2] sectors, then copies r[3] sectors page by page, all before the answer is due.
// Addresses travel without their low byte: 01 20 means 0x012000. The two counts are independent,
// so a request can erase without copying, or copy onto flash erased earlier.
Bridge::Result Bridge::CopyRegion(const Report& r, Duration t) {
    const Report a = Echo(r, 8);
    const std::uint32_t source =
        (static_cast<std::uint32_t>(r[4]) << 16) | (static_cast<std::uint32_t>(r[5]) << 8);
    const std::uint32_t destination =
        (static_cast<std::uint32_t>(r[6]) << 16) | (static_cast<std::uint32_t>(r[7]) << 8);
    Duration at = WaitForFlash(t);
    if (flash_.Busy(at))
        return {a, at - t, false};  // the flash never came free: nothing is copied
    // Erasing starts at the sector that holds the destination: for 0x012300 with 4 KiB sectors
    // that is 0x012000. The copy below still starts at 0x012300.
    const std::uint32_t erase_base = destination & ~(Flash::kSectorSize - 1);
    for (std::uint32_t s = 0; s < r[2]; ++s) {
        const std::uint32_t address = (erase_base + s * Flash::kSectorSize) & (Flash::kSize - 1);
        Command(flash_, {kFlashOpWriteEnable}, at);
        Command(flash_, {kFlashOpSectorErase, At(address, 16), At(address, 8), At(address, 0)}, at);
        // The time must move past each erase before the next write enable is sent, or that command
        // would meet a busy flash.
        at = WaitForFlash(at);
    }
    const std::uint32_t pages =
        static_cast<std::uint32_t>(r[3]) * (Flash::kSectorSize / Flash::kPageSize);
    std::uint8_t out[4 + Flash::kPageSize];
    for (std::uint32_t p = 0; p < pages; ++p) {
        const std::uint32_t from = (source + p * Flash::kPageSize) & (Flash::kSize - 1);
        const std::uint32_t to = (destination + p * Flash::kPageSize) & (Flash::kSize - 1);
        const std::uint8_t read[4] = {kFlashOpRead, At(from, 16), At(from, 8), At(from, 0)};
        // Page data is read to its final place behind the four command bytes, so the same buffer
        // then goes out as the program command.
        flash_.Transfer(read, std::span<std::uint8_t>(out + 4, Flash::kPageSize), at);
        out[0] = kFlashOpPageProgram;
        out[1] = At(to, 16);
        out[2] = At(to, 8);
        out[3] = At(to, 0);
        Command(flash_, {kFlashOpWriteEnable}, at);
        flash_.Transfer(out, {}, at);
        at = WaitForFlash(at);
    }
    return {a, at - t, false};
}

}  // namespace velkor::sim
