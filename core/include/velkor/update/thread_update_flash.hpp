#pragma once
// The update thread: runs the update procedure once and reports to its owner (the update
// session) through UpdateOwner. It keeps its own copy of the image (bytes and map shared, not
// duplicated) and of the device's map; it borrows the handle pair and the owner.
//
// Life of a thread. Start() builds the object on the caller's thread (the constructor logs
// there), runs Execute() on a new std::thread and destroys the object on that thread when
// Execute() returns, like a free-on-terminate TThread. Start() hands back a shared_future that
// becomes ready after the object is gone and its last log entry is written: an owner that must
// destroy what it lends (the pair, the logger) waits on it first. Never wait on it from inside
// an UpdateOwner callback: the worker is blocked in that callback.
// Tests may instead build the object themselves and call Execute() on their own thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>

#include "velkor/image/firmware_map.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/sinks.hpp"
#include "velkor/update/flash_verify.hpp"
#include "velkor/update/update_image.hpp"
#include "velkor/update/update_options.hpp"
#include "velkor/update/update_owner.hpp"

namespace velkor {

// The controller's hardware id that the update accepts (0 is accepted too).
inline constexpr std::uint32_t kTps65982HardwareId = 0x1100;
// Bridge firmware versions: up to 69 the board is taken as model 0xF0 without reading the mode
// pins; from 113 on the bridge copies region 1 onto region 0 itself.
inline constexpr std::uint16_t kLastBridgeWithoutModePins = 69;
inline constexpr std::uint16_t kFirstBridgeWithRegionCopy = 113;
inline constexpr std::uint32_t kModelCodeWithoutModePins = 0xF0;
// A build for board code 1 serves any board: no version query, no model check.
inline constexpr std::uint8_t kPcbNumberIdAnyBoard = 1;

inline constexpr std::uint32_t kProgramChunk = 32;  // bytes per page program of a range
inline constexpr int kPowerOffSettleMs = 1000;

// WM_USER+2 wParam values.
inline constexpr std::uint32_t kReportSucceeded = 0;
inline constexpr std::uint32_t kReportFailed = 1;
inline constexpr std::uint32_t kReportResetBegins = 2;
// After an erase the flash is asked for its status this often until it is ready, so that no
// page program reaches a bridge that would send it to a busy flash. Bounded like the busy wait.
inline constexpr int kReadyPollMs = 5;
// Rounds of erasing and writing again the sectors of a region that read back different.
inline constexpr int kRegionRewriteRounds = 2;

// Ours: refusals before any erase, once the bridge and the dock's flash have been read.
inline constexpr const char* kTextCopyRefused =
    "WARNING: The firmware image does not fit this bridge's region copy!";
inline constexpr const char* kTextLayoutUnreadable =
    "WARNING: Failed to read the dock's flash layout!";
inline constexpr const char* kTextLayoutRefused =
    "WARNING: The dock's firmware layout cannot be updated safely with this image!";
// The program is ending: the update stopped between two steps, each of which keeps a copy
// that starts, and the controller has its power back.
inline constexpr const char* kTextInterrupted =
    "WARNING: The update was interrupted! The device still starts a firmware; update it again.";
inline constexpr const char* kTextFlashNotIdentified =
    "WARNING: The flash does not identify itself as an MX25L8006E!";

// The model name of a board code, as the mode-pin message shows it ("Undefined" when unknown).
const char* ModelName(std::uint32_t modelCode);

class ThreadUpdateFlash final : private StatusSink {
public:
    // Copies the handle values, the image, the device's map and the options; logs its entry.
    // The thread writes on handles.second and reads on handles.first.
    ThreadUpdateFlash(const UpdateImage& image, const UpdateOptions& options,
                      const HidHandlePair& handles, const Tps65982FirmwareMap& deviceMap,
                      UpdateOwner& owner, const LinkEnv& env);
    ~ThreadUpdateFlash() override;
    ThreadUpdateFlash(const ThreadUpdateFlash&) = delete;
    ThreadUpdateFlash& operator=(const ThreadUpdateFlash&) = delete;

    // Builds the thread and starts it at once (see the top of this file). The future's value is
    // the final report: kReportSucceeded or kReportFailed.
    static std::shared_future<std::uint32_t> Start(const UpdateImage& image,
                                                   const UpdateOptions& options,
                                                   const HidHandlePair& handles,
                                                   const Tps65982FirmwareMap& deviceMap,
                                                   UpdateOwner& owner, const LinkEnv& env);

    // The thread's body: the procedure, the reset announcement and reset, the final report.
    // Returns the final report. Runs on whatever thread calls it.
    std::uint32_t Execute();

    // The whole update; true when it succeeded. Stops at the first failure.
    bool UpdateProcedure();

    // Programs image[start, start + length) in chunks of 32 bytes (the last one 2 to 33 bytes),
    // reporting the bytes confirmed so far of the current write phase after each chunk. A chunk
    // that would cross a 256-byte page end is sent as two page programs split at the boundary.
    // With fast write (UpdateOptions::fastWrite) the chunks are as large as a request allows
    // (56 bytes) and end at every page's end instead; the flash ends the same and progress
    // still counts bytes.
    bool ProgramRange(const std::uint8_t* image, std::uint32_t length, std::uint32_t start);

    // The writing commands, on this thread's view of the pair. Neither logs nor shows anything.
    bool EFM8UB20_SPI_MX25L8006E_PageProgram(std::uint32_t address, std::uint8_t n,
                                             const std::uint8_t* data);
    bool EFM8UB20_SPI_MX25L8006E_PageProgram(const std::uint8_t* image, std::uint32_t address,
                                             std::uint8_t n);
    bool EFM8UB20_SPI_MX25L8006E_CopyRegion(std::uint32_t source, std::uint32_t destination);
    bool MCU8051_MX25L8006E_WriteDisable();

    // Hands StatusText to the owner's message list and waits until it is shown.
    void StatusToMemo();

    // What the procedure learnt (for tests and diagnostics).
    std::uint16_t mcuVersion() const { return McuVersion; }
    std::uint32_t modelCode() const { return ModelCode; }
    std::uint8_t modePinCode() const { return ModePinCode; }
    bool powerOn() const { return PowerOn; }
    const std::array<std::uint8_t, 3>& flashId() const { return FlashId; }
    const std::array<std::uint8_t, 18>& tiIdentity() const { return TiIdentity; }
    std::uint32_t hardwareId() const { return ReadLe32(&TiIdentity[8]); }

private:
    void ShowStatus(const std::string& line) override;  // bridge commands' lines
    void Status(const std::string& line);
    void Progress(UpdatePhase phase, std::uint32_t done, std::uint32_t total);
    // The owner asked the update to stop: says so; true when it did.
    bool Stopped();
    bool PowerOff();
    bool TakeFlash(Bridge& bridge);
    bool WriteImage(Bridge& bridge);
    bool EraseAndWait(Bridge& bridge, std::uint32_t start, std::uint32_t length);
    bool WaitForFlashReady(Bridge& bridge);
    bool WriteRegion(Bridge& bridge, int index);
    bool CopyRegion0(Bridge& bridge);
    bool ReadBackRegion(Bridge& bridge, int index);
    bool WriteLocatingWords(Bridge& bridge, int index);
    bool FailedReadBack(const VerifyResult& result);
    void PowerBackOn(Bridge& bridge);
    bool ProgramRangeByPages(const std::uint8_t* image, std::uint32_t length, std::uint32_t start);
    bool ProgramRangeInChunks(const std::uint8_t* image, std::uint32_t length, std::uint32_t start);
    Bridge MakeBridge();

    // In the described order.
    HidHandle ReadHandle;
    HidHandle WriteHandle;
    const std::uint8_t* Image;
    std::array<std::uint8_t, 3> FlashId{};
    bool PowerOn = true;
    std::uint8_t ModePinCode = 0;
    std::array<std::uint8_t, 18> TiIdentity{};
    std::uint32_t ModelCode = 0;
    bool ForcePowerOff;
    std::string StatusText;
    bool AutoReset;
    bool UseOptionalFirmware;
    bool FastWrite;  // ours: page-aligned 56-byte chunks
    bool Pipeline;   // ours: two requests in flight for runs of page programs and reads
    std::uint16_t McuVersion = 0;
    const Tps65982FirmwareMap* ImageMap;
    const Tps65982FirmwareMap* DeviceMap;

    // What Linux needs besides: the copies the pointers above point into.
    UpdateImage image_;
    Tps65982FirmwareMap deviceMap_;
    UpdatePhase writePhase_ = UpdatePhase::WriteRegion1;  // what ProgramRange reports
    RequestWindow* window_ = nullptr;  // ProgramRange's, while it runs with a window
    UpdateOwner& owner_;
    LinkEnv env_;
    bool ownThread_ = false;
    bool Repair;  // UpdateOptions::repair: no identity asked, all written, the flash checked
};

}  // namespace velkor
