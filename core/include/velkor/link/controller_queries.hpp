#pragma once
// What the PD controller runs and offers, read through the bridge when the dock arrives.
#include <cstdint>
#include <string>

#include "velkor/image/firmware_map.hpp"
#include "velkor/link/hid.hpp"

namespace velkor {

class MemoSink;

inline constexpr int kMaxPdos = 6;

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

private:
    LinkEnv env_;
    MemoSink& memo_;
    ControllerFigures& figures_;
    HidHandlePair& handles_;
    std::string devicePath_;
};

// Decoders of device answers; they never read past the 64-byte report.
std::uint32_t PdoMaxPowerWatts(std::uint32_t pdo);

}  // namespace velkor
