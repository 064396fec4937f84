#pragma once
// What the PD controller runs and offers, read through the bridge when the dock arrives.
#include <cstdint>
#include <string>

#include "velkor/hid_backend.hpp"
#include "velkor/image/firmware_map.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/hid.hpp"

namespace velkor {

class MemoSink;

inline constexpr int kMaxPdos = 6;
// Whole PDO words a 64-byte capabilities answer can carry (bytes 9 to 60).
inline constexpr int kMaxPdosInAnswer = (static_cast<int>(kReportSize) - 9) / 4;
inline constexpr int kQueryAttempts = 3;
inline constexpr int kQueryPauseMs = 500;

struct TxSourceCapabilities {
    std::uint8_t PdoCount = 0;
    std::uint8_t HeaderBytes[2] = {0, 0};
    std::uint32_t Pdo[kMaxPdos] = {};
};

// The window's members that the queries fill.
struct ControllerFigures {
    FirmwareVersion CurrentVersion{};
    std::string CurrentVersionText;
    TxSourceCapabilities SourceCapabilities{};
    std::int32_t CurrentMaxPower = 0;
    Tps65982FirmwareMap DeviceFlashMap{};
    // The PDO count the controller last reported; SourceCapabilities keeps at most six of them.
    std::uint8_t ReportedPdoCount = 0;
};

class ControllerQueries {
public:
    // Works on the window's pair (writes on first, reads on second) and its stored path.
    ControllerQueries(const LinkEnv& env, MemoSink& memo, ControllerFigures& figures,
                      HidHandlePair& handles, const std::string& devicePath);

    bool GetCurrentFirmwareVersion();
    bool EFM8UB20_I2C_TPS6598x_ReadRegister32TxSourceCapabilities();
    void ComputeMaximumPower();
    bool ReadFlashRegionPointers();
    bool ReadFlashRegionHeader();
    // Opens and closes the pair itself; up to three attempts with 500 ms pauses.
    bool QueryControllerFirmware();

    // The arrival's power query: open the pair, up to three capability reads with a 500 ms
    // pause after each failure, close the pair, with the window's warning lines. True when the
    // power was read.
    bool ReadMaxPowerWithRetries();

    // Why the last open of the pair failed (None when it succeeded): lets a caller tell a
    // missing permission from a dock that went away.
    OpenError LastOpenError() const { return last_open_error_; }

private:
    // The bridge on the window's view of the pair, with no status lines.
    Bridge MakeBridge();
    // The logger's signature, so VELKOR_LOG(*this, ...) names the calling query.
    void Log(const std::string& message, const char* functionName, const char* sourceFile);

    LinkEnv env_;
    MemoSink& memo_;
    ControllerFigures& figures_;
    HidHandlePair& handles_;
    std::string devicePath_;
    OpenError last_open_error_ = OpenError::None;
};

// Decoders of device answers; they never read past the 64-byte report.
std::uint32_t PdoMaxPowerWatts(std::uint32_t pdo);

// The version from the answers for register 0x0F (data from byte 6) and 0x06.
FirmwareVersion DecodeFirmwareVersion(const Report& register0F, const Report& register06);

struct DecodedCapabilities {
    TxSourceCapabilities caps;        // the first six PDOs at most; PdoCount says how many
    std::uint8_t reportedCount = 0;   // what the controller said (response byte 6)
    std::uint32_t maxPowerWatts = 0;  // over every PDO the answer carries (up to 13)
};
// A register 0x32 answer. PDOs past the sixth are not kept, but they count for the maximum
// power as far as the 64 bytes hold them: a seventh PDO (the controller has room for seven)
// may be the strongest.
DecodedCapabilities DecodeSourceCapabilities(const Report& answer);

}  // namespace velkor
