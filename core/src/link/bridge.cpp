#include "velkor/link/bridge.hpp"

#include <cstdio>
#include <cstring>

#include "velkor/clock.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/sinks.hpp"

namespace velkor {
namespace {

constexpr std::uint8_t kCmdFirmwareVersion = 0x01;
constexpr std::uint8_t kCmdSpiRead = 0x11;
constexpr std::uint8_t kCmdSpiWrite = 0x12;
constexpr std::uint8_t kCmdPortWrite = 0x13;
constexpr std::uint8_t kCmdCopyRegion = 0x15;
constexpr std::uint8_t kCmdDeviceReset = 0x16;

constexpr std::uint8_t kFlashReadId = 0x9F;
constexpr std::uint8_t kFlashReadStatus = 0x05;
constexpr std::uint8_t kFlashRead = 0x03;
constexpr std::uint8_t kFlashWriteEnable = 0x06;
constexpr std::uint8_t kFlashWriteDisable = 0x04;
constexpr std::uint8_t kFlashSectorErase = 0x20;
constexpr std::uint8_t kFlashPageProgram = 0x02;

constexpr std::uint8_t kStatusBusy = 0x01;
constexpr std::uint8_t kStatusWriteEnabled = 0x02;
constexpr std::uint8_t kStatusProtected = 0x80;

// Fills the request from byte 0 on: the report id, then the given bytes.
void Fill(std::uint8_t* out, std::initializer_list<std::uint8_t> bytes) {
    out[0] = kReportId;
    std::size_t i = 1;
    for (std::uint8_t b : bytes)
        out[i++] = b;
}

// Bytes 0..last of the response equal those of the request.
bool EchoMatches(ReportChannel& channel, std::size_t last) {
    return std::memcmp(channel.Out(), channel.In(), last + 1) == 0;
}

std::uint8_t Byte(std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFFu);
}

// The five leading bytes of a report as "cmd= 03 13 90 08 08".
std::string FormatFive(const char* label, const std::uint8_t* bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %02x %02x %02x %02x %02x", label, unsigned{bytes[0]},
                  unsigned{bytes[1]}, unsigned{bytes[2]}, unsigned{bytes[3]}, unsigned{bytes[4]});
    return text;
}

Clock& FallbackClock() {
    static Clock clock(Clock::Mode::Real);
    return clock;
}

}  // namespace

void Bridge::Log(const std::string& message, const char* functionName, const char* sourceFile) {
    if (io_.env.logger)
        io_.env.logger->Log(message, functionName, sourceFile);
}

void Bridge::Status(const std::string& line) {
    if (io_.status)
        io_.status->ShowStatus(line);
}

Bridge::Transfer Bridge::Exchange(ReportChannel& channel, bool readResponse) {
    if (!channel.WriteReport(io_.write_handle, kWriteAttempts, kWriteTimeoutMs))
        return Transfer::WriteFailed;
    if (readResponse && !channel.ReadReport(io_.read_handle, kReadAttempts, kReadTimeoutMs))
        return Transfer::ReadFailed;
    return Transfer::Ok;
}

std::uint16_t Bridge::Sillicon_EFM8UB2_HID_FW_VER() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdFirmwareVersion});
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_HID_FW_VER() write");
        return 0;
    case Transfer::ReadFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_HID_FW_VER() read");
        return 0;
    case Transfer::Ok:
        break;
    }
    if (!EchoMatches(channel, 1))
        return 0;
    return static_cast<std::uint16_t>(channel.In()[4] | (channel.In()[5] << 8));
}

bool Bridge::Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdPortWrite, 0xA6, 0xF0, 0x00});
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() write");
        return false;
    case Transfer::ReadFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() read");
        return false;
    case Transfer::Ok:
        break;
    }
    return EchoMatches(channel, 4);
}

bool Bridge::Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdPortWrite, 0xF3, 0xF0, 0xF0});
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() write");
        return false;
    case Transfer::ReadFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL() read");
        return false;
    case Transfer::Ok:
        break;
    }
    return EchoMatches(channel, 4);
}

bool Bridge::Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI(std::uint8_t& pinByte) {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdPortWrite, 0xA0, 0xF0, 0xF0});
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI() write");
        return false;
    case Transfer::ReadFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI() read");
        return false;
    case Transfer::Ok:
        break;
    }
    // Byte 4 is the pin byte, not an echo.
    if (!EchoMatches(channel, 3))
        return false;
    pinByte = channel.In()[4];
    return true;
}

bool Bridge::Sillicon_EFM8UB2_MODE_PIN_READ(std::uint8_t& pinByte) {
    if (!Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN() || !Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL()) {
        Status("WARNING: MODE_PIN_INPUT_DIGITAL fail!");
        return false;
    }
    return Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI(pinByte);
}

bool Bridge::MCU8051_TI65982_PowerControl(std::uint8_t mask, std::uint8_t value) {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdPortWrite, 0x90, mask, value});
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        Status("WARNING: PowerControl write fail!");
        return false;
    case Transfer::ReadFailed:
        Status("WARNING: PowerControl read fail!");
        return false;
    case Transfer::Ok:
        break;
    }
    if (EchoMatches(channel, 4))
        return true;
    for (const std::string& line :
         {FormatFive("cmd=", channel.Out()), FormatFive("data=", channel.In())}) {
        Status(line);
        VELKOR_LOG(*this, line);
    }
    return false;
}

bool Bridge::Sillicon_EFM8UB2_read_ti_hardware_device_id(std::uint8_t identity[12]) {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {0x14, 0x0C, 0x71, 0x2D});
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_TI_UID_READ() write");
        return false;
    case Transfer::ReadFailed:
        VELKOR_LOG(*this, "Failed to Sillicon_EFM8UB2_TI_UID_READ() read");
        return false;
    case Transfer::Ok:
        break;
    }
    if (!EchoMatches(channel, 4))
        return false;
    std::memcpy(identity, channel.In() + 5, 12);
    return true;
}

bool Bridge::MCU8051_MX25L8006E_RDID(std::uint8_t flashId[3]) {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdSpiRead, 0x03, 0x01, kFlashReadId});
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "Failed to MCU8051_MX25L8006E_RDID() write");
        return false;
    case Transfer::ReadFailed:
        VELKOR_LOG(*this, "Failed to MCU8051_MX25L8006E_RDID() read");
        return false;
    case Transfer::Ok:
        break;
    }
    const std::uint8_t* in = channel.In();
    if (!EchoMatches(channel, 4) || in[5] != 0xC2 || in[6] != 0x20 || in[7] != 0x14)
        return false;
    std::memcpy(flashId, in + 5, 3);
    return true;
}

bool Bridge::MCU8051_MX25L8006E_Read_StatusRegister(ReportChannel& channel) {
    Fill(channel.Out(), {kCmdSpiRead, 0x01, 0x01, kFlashReadStatus});
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "MCU8051_MX25L8006E_ReadStatus");
        return false;
    case Transfer::ReadFailed:
        return false;
    case Transfer::Ok:
        break;
    }
    // The status byte stays in the input buffer (byte 5) for the caller.
    return EchoMatches(channel, 4);
}

Bridge::BusyState Bridge::WaitUntilIdle() {
    Clock& clock = io_.env.clock ? *io_.env.clock : FallbackClock();
    for (int waitedMs = 0;; waitedMs += kBusyPollMs) {
        std::uint8_t status = 0;
        {
            ReportChannel channel(*io_.env.backend);
            if (!MCU8051_MX25L8006E_Read_StatusRegister(channel))
                return BusyState::Unreadable;
            status = channel.In()[5];
        }
        if ((status & kStatusBusy) == 0)
            return BusyState::Idle;
        if (waitedMs >= kBusyWaitLimitMs) {
            Status(kBusyTimeoutStatus);
            VELKOR_LOG_AS(*this, "MCU8051_MX25L8006E_WaitWhileBusy", kBusyTimeoutLog);
            return BusyState::TimedOut;
        }
        clock.sleep_ms(kBusyPollMs);
    }
}

bool Bridge::MCU8051_MX25L8006E_WaitWhileBusy() { return WaitUntilIdle() == BusyState::Idle; }

bool Bridge::MCU8051_MX25L8006E_Check_TI_WriteEnable() {
    std::uint8_t status = 0;
    {
        ReportChannel channel(*io_.env.backend);
        if (!MCU8051_MX25L8006E_Read_StatusRegister(channel)) {
            Status("WARNING: Failed to read status register!");
            VELKOR_LOG(*this, "Failed to read status register!");
            return false;
        }
        status = channel.In()[5];
    }
    if (status & kStatusProtected) {
        Status("WARNING: The data has protected!");
        VELKOR_LOG(*this, "The data has protected!");
        return false;
    }
    if ((status & kStatusWriteEnabled) == 0) {
        Status("WARNING: Failed to enable write on status register!");
        VELKOR_LOG(*this, "Failed to enable write  on status register!");
        return false;
    }
    // An unreadable status here lets the operation go on, as it always has; only a flash that
    // stays busy past the bound fails it.
    if ((status & kStatusBusy) && WaitUntilIdle() == BusyState::TimedOut)
        return false;
    return true;
}

bool Bridge::MCU8051_MX25L8006E_WriteEnable() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdSpiWrite, 0x00, 0x01, kFlashWriteEnable});
    if (WaitUntilIdle() == BusyState::TimedOut)
        return false;
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "Failed to MCU8051_MX25L8006E_WriteEnable() write ");
        return false;
    case Transfer::ReadFailed:
        VELKOR_LOG(*this, "Failed to MCU8051_MX25L8006E_WriteEnable() read ");
        return false;
    case Transfer::Ok:
        break;
    }
    if (!EchoMatches(channel, 4))
        return false;
    channel.Release();
    return MCU8051_MX25L8006E_Check_TI_WriteEnable();
}

bool Bridge::MCU8051_MX25L8006E_WriteDisable() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdSpiWrite, 0x00, 0x01, kFlashWriteDisable});
    return Exchange(channel) == Transfer::Ok && EchoMatches(channel, 4);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_CustomErase(std::uint32_t address, std::uint32_t size) {
    ReportChannel channel(*io_.env.backend);
    const std::uint32_t sectors = size / kFlashSectorSize + (size % kFlashSectorSize ? 1u : 0u);
    Fill(channel.Out(), {kCmdSpiWrite, static_cast<std::uint8_t>(sectors), 0x04,
                         kFlashSectorErase, Byte(address, 16), Byte(address, 8), Byte(address, 0)});
    VELKOR_LOG(*this, "EFM8UB20_SPI_MX25L8006E_CustomErase() ");
    if (sectors > kMaxEraseSectors) {
        // The count travels in one byte: a larger erase would silently erase less.
        VELKOR_LOG(*this, "EFM8UB20_SPI_MX25L8006E_CustomErase() size over 255 sectors");
        return false;
    }
    if (!MCU8051_MX25L8006E_WriteEnable())
        return false;
    switch (Exchange(channel)) {
    case Transfer::WriteFailed:
        VELKOR_LOG(*this, "EFM8UB20_SPI_MX25L8006E_CustomErase() write ");
        return false;
    case Transfer::ReadFailed:
        VELKOR_LOG(*this, "EFM8UB20_SPI_MX25L8006E_CustomErase() read ");
        return false;
    case Transfer::Ok:
        break;
    }
    return EchoMatches(channel, 7);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_PageProgram(std::uint32_t address, std::uint8_t n,
                                                 const std::uint8_t* data) {
    if (n > kMaxFlashDataBytes || (n > 0 && data == nullptr))
        return false;
    ReportChannel channel(*io_.env.backend);
    std::uint8_t* out = channel.Out();
    Fill(out, {kCmdSpiWrite, n, static_cast<std::uint8_t>(n + 4), kFlashPageProgram,
               Byte(address, 16), Byte(address, 8), Byte(address, 0)});
    if (n > 0)
        std::memcpy(out + 8, data, n);
    // The echo covers the header and every data byte.
    return Exchange(channel) == Transfer::Ok && EchoMatches(channel, 7u + n);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_PageProgram(const std::uint8_t* image,
                                                 std::uint32_t address, std::uint8_t n) {
    if (image == nullptr)
        return false;
    return EFM8UB20_SPI_MX25L8006E_PageProgram(address, n, image + address);
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_CopyRegion(std::uint32_t source, std::uint32_t destination) {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdCopyRegion, 0x10, 0x10, Byte(source, 16), Byte(source, 8),
                         Byte(destination, 16), Byte(destination, 8)});
    return Exchange(channel) == Transfer::Ok && EchoMatches(channel, 7);
}

bool Bridge::Sillicon_EFM8UB2_DEVICE_RESET() {
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdDeviceReset, 0x80, 0x40, 0x00, 0x00});
    // The dock drops off the bus at once: no response to wait for.
    if (Exchange(channel, false) != Transfer::Ok) {
        Status("WARNING: PowerControl write fail!");
        return false;
    }
    return true;
}

bool Bridge::EFM8UB20_SPI_MX25L8006E_Read(std::uint32_t address, std::uint8_t n,
                                          std::uint8_t* out) {
    if (n > kMaxFlashDataBytes || (n > 0 && out == nullptr))
        return false;
    ReportChannel channel(*io_.env.backend);
    Fill(channel.Out(), {kCmdSpiRead, n, 0x04, kFlashRead, Byte(address, 16), Byte(address, 8),
                         Byte(address, 0)});
    if (Exchange(channel) != Transfer::Ok || !EchoMatches(channel, 7))
        return false;
    if (n > 0)
        std::memcpy(out, channel.In() + 8, n);
    return true;
}

}  // namespace velkor
