/*
 * Asks the connected device for its firmware version, flash layout and source power, and stores
 * the answers in figures_. QueryControllerFirmware and ReadMaxPowerWithRetries are the outer
 * calls: each opens the HID handles, repeats its reads up to kQueryAttempts times with pauses,
 * closes the handles and reports failure through the memo. The single queries in between need
 * handles that are already open. Decoding is kept apart in free functions that work on a raw
 * report.
 */
#include "velkor/link/controller_queries.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "velkor/clock.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/report_channel.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/sinks.hpp"

namespace velkor {
namespace {

constexpr std::uint32_t kUnusableStart = 0xFFFFFF;

// One controller register read; a failed write or read is logged with its text under
// functionName. True when the answer came and echoes bytes 0 to 4; an answer that came lands
// in `answer` even when its echo differs.
bool ReadRegister(Bridge& bridge, std::uint8_t length, std::uint8_t reg, Report& answer,
                  const char* functionName, const TransferFailureTexts& texts) {
    ReportChannel channel(*bridge.io().env.backend);
    std::uint8_t* out = channel.Out();
    out[0] = kReportId;
    out[1] = kCmdI2cRead;
    out[2] = length;
    out[3] = kControllerAddress;
    out[4] = reg;
    if (!bridge.Transfer(channel, functionName, texts))
        return false;
    // The channel ends with this function, so the answer is copied out for the caller.
    std::memcpy(answer.data(), channel.In(), answer.size());
    return std::memcmp(out, channel.In(), 5) == 0;
}

Clock& FallbackClock() {
    static Clock clock(Clock::Mode::Real);
    return clock;
}

}  // namespace

// Reads the PDO as a fixed supply, voltage in 50 mV steps from bit 10 and current in 10 mA steps
// from bit 0, without looking at the type bits. One step of each makes 500 microwatts: 20 V at 5 A
// is 400 * 500 * 500 / 1000000 = 100. Fractions are dropped, so 4.5 W gives 4.
std::uint32_t PdoMaxPowerWatts(std::uint32_t pdo) {
    const std::uint32_t volts50mV = (pdo >> 10) & 0x3FFu;
    const std::uint32_t amps10mA = pdo & 0x3FFu;
    // 1023 * 1023 * 500 stays below 2^32.
    return volts50mV * amps10mA * 500u / 1000000u;
}

// Register data begins at byte 6 of a report. The base fields come sub, minor, major low, major
// high, the order in which MakeSampleImage stores them: bytes 8 and 9 of 34 12 give a major of
// 0x1234.
FirmwareVersion DecodeFirmwareVersion(const Report& register0F, const Report& register06) {
    FirmwareVersion v;
    v.BaseMajor = static_cast<std::uint16_t>(register0F[8] | (register0F[9] << 8));
    v.BaseMinor = register0F[7];
    v.BaseSub = register0F[6];
    v.ExtendedMajor = register06[7];
    v.ExtendedMinor = register06[6];
    return v;
}

// The count is at byte 6, the header at 7 and 8, and PDO i at 9 + 4 * i, so the third one starts
// at byte 17.
DecodedCapabilities DecodeSourceCapabilities(const Report& answer) {
    DecodedCapabilities d;
    d.reportedCount = answer[6];
    const int inAnswer = std::min<int>(d.reportedCount, kMaxPdosInAnswer);
    // Two limits apply: inAnswer bounds what may be read from the report, kept what fits in the
    // record. reportedCount stays as the device gave it, while PdoCount is cut to the record.
    const int kept = std::min<int>(d.reportedCount, kMaxPdos);
    d.caps.PdoCount = static_cast<std::uint8_t>(kept);
    d.caps.HeaderBytes[0] = answer[7];
    d.caps.HeaderBytes[1] = answer[8];
    for (int i = 0; i < inAnswer; ++i) {
        const std::uint32_t pdo = ReadLe32(answer.data() + 9 + 4 * static_cast<std::size_t>(i));
        if (i < kept)
            d.caps.Pdo[i] = pdo;
        d.maxPowerWatts = std::max(d.maxPowerWatts, PdoMaxPowerWatts(pdo));
    }
    return d;
}

ControllerQueries::ControllerQueries(const LinkEnv& env, MemoSink& memo, ControllerFigures& figures,
                                     HidHandlePair& handles, const std::string& devicePath)
    : env_(env), memo_(memo), figures_(figures), handles_(handles), devicePath_(devicePath) {}

void ControllerQueries::Log(const std::string& message, const char* functionName,
                            const char* sourceFile) {
    if (env_.logger)
        env_.logger->Log(message, functionName, sourceFile);
}

// Takes the handles as they are now, so call it only after OpenOverlapped has filled them.
Bridge ControllerQueries::MakeBridge() {
    return Bridge(BridgeIo{env_, handles_.first, handles_.second, nullptr});
}

// Both registers must be read before anything is stored; if the second fails, the earlier version
// stays in figures_.
bool ControllerQueries::GetCurrentFirmwareVersion() {
    Bridge bridge = MakeBridge();
    Report first{};
    if (!ReadRegister(bridge, kTpsVersionLength, kTpsRegVersion, first, __func__,
                      {"Failed to GetCurrentFirmwareVersion write()",
                       "Failed to GetCurrentFirmwareVersion read()"}))
        return false;
    Report second{};
    if (!ReadRegister(bridge, kTpsExtendedVersionLength, kTpsRegExtendedVersion, second, __func__,
                      {"Failed to GetCurrentFirmwareVersion2 write()",
                       "Failed to GetCurrentFirmwareVersion2 read()"}))
        return false;
    figures_.CurrentVersion = DecodeFirmwareVersion(first, second);
    figures_.CurrentVersionText = FormatCurrentVersion(figures_.CurrentVersion);
    VELKOR_LOG(*this, "version= " + figures_.CurrentVersionText);
    return true;
}

bool ControllerQueries::EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities() {
    Bridge bridge = MakeBridge();
    Report answer{};
    if (!ReadRegister(
            bridge, kTpsTxSourceCapsLength, kTpsRegTxSourceCaps, answer, __func__,
            {"Failed to EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities write()",
             "Failed to EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities read()"}))
        return false;
    const DecodedCapabilities decoded = DecodeSourceCapabilities(answer);
    // No PDOs counts as a failure, so ReadMaxPowerWithRetries asks again, and the earlier figures
    // are kept.
    if (decoded.reportedCount == 0)
        return false;
    figures_.SourceCapabilities = decoded.caps;
    figures_.ReportedPdoCount = decoded.reportedCount;
    // The same as ComputeMaximumPower for up to six PDOs; beyond that the PDOs that the record
    // cannot keep count too.
    figures_.CurrentMaxPower = static_cast<std::int32_t>(decoded.maxPowerWatts);
    return true;
}

// Works from the stored record without asking the device. An empty record gives 0, and the count
// is limited again so that a record filled elsewhere cannot lead past the array.
void ControllerQueries::ComputeMaximumPower() {
    const TxSourceCapabilities& caps = figures_.SourceCapabilities;
    const int count = std::min<int>(caps.PdoCount, kMaxPdos);
    std::uint32_t best = 0;
    for (int i = 0; i < count; ++i)
        best = std::max(best, PdoMaxPowerWatts(caps.Pdo[i]));
    figures_.CurrentMaxPower = static_cast<std::int32_t>(best);
}

bool ControllerQueries::ReadFlashRegionPointers() {
    Bridge bridge = MakeBridge();
    constexpr std::uint32_t kAddresses[4] = {kRegion0PointerAddress, kRegion0OffsetAddress,
                                             kRegion1PointerAddress, kRegion1OffsetAddress};
    std::uint32_t words[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::uint8_t bytes[4] = {};
        if (!bridge.EFM8UB20_SPI_MX25L8006E_Read(kAddresses[i], 4, bytes))
            return false;
        words[i] = ReadLe32(bytes);
    }
    // The map is touched only after all four words have arrived, so a failed read never leaves it
    // half updated.
    Tps65982FirmwareMap& map = figures_.DeviceFlashMap;
    map.Region0Pointer = words[0];
    map.Region0Offset = words[1];
    map.Region1Pointer = words[2];
    map.Region1Offset = words[3];
    // A start is pointer plus offset: 0x2000 and 0x10000 give 0x12000.
    map.Region0Start = map.Region0Pointer + map.Region0Offset;
    map.Region1Start = map.Region1Pointer + map.Region1Offset;
    return true;
}

// Needs Region0Start, so ReadFlashRegionPointers must have succeeded first. Of the 32 bytes read,
// the first 20 are used, laid out as MakeSampleImage writes them.
bool ControllerQueries::ReadFlashRegionHeader() {
    Bridge bridge = MakeBridge();
    std::uint8_t bytes[32] = {};
    Tps65982FirmwareMap& map = figures_.DeviceFlashMap;
    if (!bridge.EFM8UB20_SPI_MX25L8006E_Read(map.Region0Start, sizeof bytes, bytes))
        return false;
    map.Region0Header.Tag = ReadLe32(bytes);
    map.Region0Header.Word1 = ReadLe32(bytes + 4);
    map.Region0Header.BodyOffset = ReadLe32(bytes + 8);
    map.Region0Header.BodyLength = ReadLe32(bytes + 12);
    map.Region0Header.Word4 = ReadLe32(bytes + 16);
    // The body's offset counts from the region's start, so this sum is the length of the whole
    // region, header included.
    map.Region0Length = map.Region0Header.BodyOffset + map.Region0Header.BodyLength;
    return true;
}

// The result depends on the version alone: region pointers or a header that cannot be read do not
// fail the query, and the map simply keeps what was read. It is cleared first so that no values of
// an earlier query remain.
bool ControllerQueries::QueryControllerFirmware() {
    figures_.DeviceFlashMap.Clear();
    HID hid(env_);
    bool result = false;
    const bool opened = hid.OpenOverlapped(handles_, devicePath_);
    last_open_error_ = hid.LastOpenError();
    if (!opened) {
        memo_.AppendMemo("WARNING: Failed to open HID device!");
    } else {
        Clock& clock = env_.clock ? *env_.clock : FallbackClock();
        for (int attempt = 0; attempt < kQueryAttempts && !result; ++attempt) {
            // A reference, so the tests below see the starts that ReadFlashRegionPointers has just
            // stored; they must stay behind that call in the condition.
            const Tps65982FirmwareMap& map = figures_.DeviceFlashMap;
            if (ReadFlashRegionPointers() && map.Region0Start != 0 &&
                map.Region0Start != kUnusableStart && map.Region1Start != 0 &&
                map.Region1Start != kUnusableStart)
                ReadFlashRegionHeader();
            if (GetCurrentFirmwareVersion())
                result = true;
            else
                clock.sleep_ms(kQueryPauseMs);
        }
        if (!result)
            memo_.AppendMemo("WARNING: Failed to get current firmware version!");
    }
    // Runs after a failed open as well, so handles_ is given back on both paths.
    hid.Close(handles_);
    return result;
}

// Each failed attempt is followed by a pause, the last one too, so a silent device costs
// kQueryAttempts pauses. A failed open skips the attempts and leaves two memo lines, one for the
// open and one for the missing power.
bool ControllerQueries::ReadMaxPowerWithRetries() {
    HID hid(env_);
    bool read = false;
    const bool opened = hid.OpenOverlapped(handles_, devicePath_);
    last_open_error_ = hid.LastOpenError();
    if (opened) {
        Clock& clock = env_.clock ? *env_.clock : FallbackClock();
        for (int attempt = 0; attempt < kQueryAttempts && !read; ++attempt) {
            if (EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities())
                read = true;
            else
                clock.sleep_ms(kQueryPauseMs);
        }
    } else {
        memo_.AppendMemo("WARNING: Failed to open HID device!");
    }
    hid.Close(handles_);
    if (!read)
        memo_.AppendMemo("WARNING: Failed to get the input maximum power of the device!");
    return read;
}

}  // namespace velkor
