#pragma once
// The dock's wire protocol: every byte the host puts into a request or looks for in an answer.
// A report is 64 bytes each way; byte 0 is the report id, byte 1 the command, and the answer
// echoes the request's leading bytes, which the host compares.
//
// The dock simulator reads the protocol with constants of its own (velkor/sim/protocol.hpp),
// under the same names, so that a wrong byte here cannot agree with itself there.
#include <cstddef>
#include <cstdint>

namespace velkor {

// Reports.
inline constexpr std::uint8_t kReportId = 0x03;  // byte 0 of every report, both ways

// Bridge commands (byte 1).
inline constexpr std::uint8_t kCmdBridgeVersion = 0x01;  // 01: answer bytes 4, 5 = version (LE)
inline constexpr std::uint8_t kCmdSpiRead = 0x11;        // 11 n k op..: k bytes out, n bytes back
inline constexpr std::uint8_t kCmdSpiWrite = 0x12;  // 12 n k op..: k bytes out (erase: n = sectors)
inline constexpr std::uint8_t kCmdPortWrite =
    0x13;  // 13 reg mask value: reg = reg & ~mask | value & mask
inline constexpr std::uint8_t kCmdI2cRead =
    0x14;  // 14 n addr reg: n bytes of a controller register
inline constexpr std::uint8_t kCmdCopyRegion = 0x15;  // 15 erase copy src23..8 dst23..8 (sectors)
inline constexpr std::uint8_t kCmdDeviceReset =
    0x16;  // 16 80 40 00 00: no answer, the dock re-enumerates

// Fixed arguments.
inline constexpr std::uint8_t kCopyRegionSectors =
    0x10;  // 4 KiB sectors erased, then copied (64 KiB)
inline constexpr std::uint8_t kDeviceResetArgs[4] = {0x80, 0x40, 0x00, 0x00};  // sent as they are

// Bridge port registers (the EFM8UB2's SFR addresses) and their bits.
inline constexpr std::uint8_t kPort1 = 0x90;  // P1 latch
inline constexpr std::uint8_t kPort2 = 0xA0;  // P2 latch; its answer's byte 4 is the pin byte
inline constexpr std::uint8_t kPort2OutputMode = 0xA6;  // P2MDOUT: 0 = open-drain
inline constexpr std::uint8_t kPort2InputMode = 0xF3;   // P2MDIN: 1 = digital input
inline constexpr std::uint8_t kPowerOffBit = 0x08;      // P1 bit 3 set: the controller is unpowered
inline constexpr std::uint8_t kModePinMask = 0xF0;      // P2 bits 4..7: the board's mode pins

// The PD controller (TPS65982) on the bridge's I2C bus, and the registers the host reads.
inline constexpr std::uint8_t kControllerAddress = 0x71;      // its I2C address, read direction
inline constexpr std::uint8_t kTpsRegExtendedVersion = 0x06;  // 8 bytes, extended version in 0..1
inline constexpr std::uint8_t kTpsRegVersion = 0x0F;          // 4 bytes: sub, minor, major (LE16)
inline constexpr std::uint8_t kTpsRegIdentity = 0x2D;         // 11 bytes, hardware id in 7..10
inline constexpr std::uint8_t kTpsRegTxSourceCaps = 0x32;     // PDO count, 2 header bytes, PDOs
// Bytes asked for per register, the controller's leading count byte included.
inline constexpr std::uint8_t kTpsExtendedVersionLength = 0x09;
inline constexpr std::uint8_t kTpsVersionLength = 0x05;
inline constexpr std::uint8_t kTpsIdentityLength = 0x0C;
inline constexpr std::uint8_t kTpsTxSourceCapsLength = 0x3B;  // 59: what the 64-byte answer holds

// Flash (MX25L8006E) opcodes the host sends through kCmdSpiRead / kCmdSpiWrite.
inline constexpr std::uint8_t kFlashOpPageProgram = 0x02;   // PP: address, data (bridge sets WREN)
inline constexpr std::uint8_t kFlashOpRead = 0x03;          // READ: address, then data
inline constexpr std::uint8_t kFlashOpWriteDisable = 0x04;  // WRDI
inline constexpr std::uint8_t kFlashOpReadStatus = 0x05;    // RDSR: one status byte
inline constexpr std::uint8_t kFlashOpWriteEnable = 0x06;   // WREN: sets the write enable latch
inline constexpr std::uint8_t kFlashOpSectorErase = 0x20;   // SE: address; 4 KiB
inline constexpr std::uint8_t kFlashOpReadId = 0x9F;        // RDID: manufacturer, type, density

// Flash status register bits.
inline constexpr std::uint8_t kFlashStatusWip = 0x01;   // write in progress
inline constexpr std::uint8_t kFlashStatusWel = 0x02;   // write enable latch
inline constexpr std::uint8_t kFlashStatusSrwd = 0x80;  // status register write disable: protected

// Flash identification (RDID answer) and geometry.
inline constexpr std::uint8_t kFlashManufacturerId = 0xC2;  // Macronix
inline constexpr std::uint8_t kFlashMemoryType = 0x20;
inline constexpr std::uint8_t kFlashMemoryDensity = 0x14;  // 8 Mbit
inline constexpr std::uint32_t kFlashSize = 0x100000;      // 1 MiB
inline constexpr std::uint32_t kFlashSectorSize = 4096;    // erase unit
inline constexpr std::uint32_t kFlashPageSize = 256;       // a page program wraps inside its page

// Where things lie in a report.
inline constexpr std::size_t kAnswerVersionByte = 4;   // bridge version, low byte first
inline constexpr std::size_t kAnswerPinByte = 4;       // port 2 write: the mode-pin byte
inline constexpr std::size_t kAnswerSpiByte = 5;       // first byte read back after a 1-byte op
inline constexpr std::size_t kAnswerRegisterByte = 5;  // controller's count byte, data after it
inline constexpr std::size_t kSpiDataByte = 8;         // data of a read answer or a page program

// Limits that follow from the 64-byte report.
inline constexpr std::uint8_t kMaxFlashDataBytes = 56;  // 8 header bytes + 56 = 64
inline constexpr std::uint32_t kMaxEraseSectors = 255;  // the count travels in one byte

}  // namespace velkor
