#pragma once
// The dock's side of the wire protocol, as the simulated bridge and flash read it. The host's
// link names the same bytes under the same names in velkor/link/protocol.hpp; this file keeps
// its own values on purpose and never includes that one, so that a byte the host gets wrong
// cannot agree with itself here.
#include <cstddef>
#include <cstdint>

namespace velkor::sim {

// Reports.
inline constexpr std::uint8_t kReportId = 0x03;  // byte 0 of every report, both ways

// Bridge commands (byte 1).
inline constexpr std::uint8_t kCmdBridgeVersion = 0x01;  // answers the version in bytes 4, 5
inline constexpr std::uint8_t kCmdSpiRead = 0x11;        // 11 n k op..: k bytes out, n bytes back
inline constexpr std::uint8_t kCmdSpiWrite = 0x12;  // 12 n k op..: k bytes out (erase: n = sectors)
inline constexpr std::uint8_t kCmdPortWrite = 0x13;  // 13 reg mask value
inline constexpr std::uint8_t kCmdI2cRead =
    0x14;  // 14 n addr reg: n bytes of a controller register
inline constexpr std::uint8_t kCmdCopyRegion = 0x15;   // 15 erase copy src23..8 dst23..8 (sectors)
inline constexpr std::uint8_t kCmdDeviceReset = 0x16;  // no answer; the dock goes and comes back

// Bridge port registers (the EFM8UB2's SFR addresses) and their bits.
inline constexpr std::uint8_t kPort1 = 0x90;            // P1 latch
inline constexpr std::uint8_t kPort2 = 0xA0;            // P2 latch: the mode pins
inline constexpr std::uint8_t kPort2OutputMode = 0xA6;  // P2MDOUT
inline constexpr std::uint8_t kPort2InputMode = 0xF3;   // P2MDIN
inline constexpr std::uint8_t kPowerOffBit = 0x08;      // P1 bit 3 set: controller unpowered
inline constexpr std::uint8_t kModePinMask = 0xF0;      // P2 bits 4..7: the board code

// The PD controller on the bridge's I2C bus and the registers it answers.
inline constexpr std::uint8_t kControllerAddress = 0x71;      // read direction
inline constexpr std::uint8_t kTpsRegExtendedVersion = 0x06;  // 8 bytes, extended version in 0..1
inline constexpr std::uint8_t kTpsRegVersion = 0x0F;          // 4 bytes: sub, minor, major (LE16)
inline constexpr std::uint8_t kTpsRegIdentity = 0x2D;         // 11 bytes, hardware id in 7..10
inline constexpr std::uint8_t kTpsRegTxSourceCaps = 0x32;     // PDO count, 2 header bytes, PDOs

// Flash (MX25L8006E) opcodes the model understands.
inline constexpr std::uint8_t kFlashOpWriteStatus = 0x01;   // WRSR: BP and SRWD bits
inline constexpr std::uint8_t kFlashOpPageProgram = 0x02;   // PP: address, data
inline constexpr std::uint8_t kFlashOpRead = 0x03;          // READ: address, then data
inline constexpr std::uint8_t kFlashOpWriteDisable = 0x04;  // WRDI
inline constexpr std::uint8_t kFlashOpReadStatus = 0x05;    // RDSR
inline constexpr std::uint8_t kFlashOpWriteEnable = 0x06;   // WREN
inline constexpr std::uint8_t kFlashOpSectorErase = 0x20;   // SE: 4 KiB
inline constexpr std::uint8_t kFlashOpBlockErase32 = 0x52;  // BE32K
inline constexpr std::uint8_t kFlashOpReadId = 0x9F;        // RDID
inline constexpr std::uint8_t kFlashOpBlockErase = 0xD8;    // BE: 64 KiB

// Flash status register bits.
inline constexpr std::uint8_t kFlashStatusWip = 0x01;     // write in progress
inline constexpr std::uint8_t kFlashStatusWel = 0x02;     // write enable latch
inline constexpr std::uint8_t kFlashStatusBpMask = 0x1C;  // BP0..BP2: block protection
inline constexpr std::uint8_t kFlashStatusSrwd = 0x80;    // status register write disable

// Flash identification (RDID answer).
inline constexpr std::uint8_t kFlashManufacturerId = 0xC2;
inline constexpr std::uint8_t kFlashMemoryType = 0x20;
inline constexpr std::uint8_t kFlashMemoryDensity = 0x14;

}  // namespace velkor::sim
