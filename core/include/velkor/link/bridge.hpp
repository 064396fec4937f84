#pragma once
// The bridge's command set: each operation builds one 64-byte request, exchanges it over a
// fresh ReportChannel, compares the echo and returns its result. Failures are logged and, on
// the update thread, shown as status lines, with the texts the users and logs know.
#include <cstdint>

#include "velkor/link/hid.hpp"
#include "velkor/link/report_channel.hpp"

namespace velkor {

class StatusSink;

// One side's view of the handle pair and who hears about failures.
struct BridgeIo {
    LinkEnv env;
    HidHandle write_handle = kInvalidHidHandle;
    HidHandle read_handle = kInvalidHidHandle;
    StatusSink* status = nullptr;  // status lines (update thread); null: none shown
    const char* source = nullptr;  // unused by callers; log entries name the bridge's own file
};

inline constexpr std::uint8_t kReportId = 0x03;

class Bridge {
public:
    explicit Bridge(const BridgeIo& io) : io_(io) {}

    std::uint16_t Sillicon_EFM8UB2_HID_FW_VER();  // 0 on any failure
    bool Sillicon_EFM8UB2_MODE_PIN_OPEN_DRAIN();
    bool Sillicon_EFM8UB2_MODE_PIN_INPUT_DIGITAL();
    bool Sillicon_EFM8UB2_MODE_PIN_OUTPUT_HI(std::uint8_t& pinByte);
    bool Sillicon_EFM8UB2_MODE_PIN_READ(std::uint8_t& pinByte);
    bool MCU8051_TI65982_PowerControl(std::uint8_t mask, std::uint8_t value);
    bool Sillicon_EFM8UB2_read_ti_hardware_device_id(std::uint8_t identity[12]);
    bool MCU8051_MX25L8006E_RDID(std::uint8_t flashId[3]);
    bool MCU8051_MX25L8006E_Read_StatusRegister(ReportChannel& channel);
    // Polls once a second while write-in-progress is set, up to a bound; false when the status
    // could not be read or the flash stayed busy past the bound.
    bool MCU8051_MX25L8006E_WaitWhileBusy();
    bool MCU8051_MX25L8006E_Check_TI_WriteEnable();
    bool MCU8051_MX25L8006E_WriteEnable();
    bool MCU8051_MX25L8006E_WriteDisable();
    bool EFM8UB20_SPI_MX25L8006E_CustomErase(std::uint32_t address, std::uint32_t size);
    // n at most 56. The first form takes the caller's bytes, the second the image's bytes at
    // offset = address (the image is a picture of the flash).
    bool EFM8UB20_SPI_MX25L8006E_PageProgram(std::uint32_t address, std::uint8_t n,
                                             const std::uint8_t* data);
    bool EFM8UB20_SPI_MX25L8006E_PageProgram(const std::uint8_t* image, std::uint32_t address,
                                             std::uint8_t n);
    bool EFM8UB20_SPI_MX25L8006E_CopyRegion(std::uint32_t source, std::uint32_t destination);
    bool Sillicon_EFM8UB2_DEVICE_RESET();
    // n at most 56.
    bool EFM8UB20_SPI_MX25L8006E_Read(std::uint32_t address, std::uint8_t n, std::uint8_t* out);

    const BridgeIo& io() const { return io_; }

private:
    BridgeIo io_;
};

}  // namespace velkor
