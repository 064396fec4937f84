#include "velkor/update/thread_update_flash.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "velkor/clock.hpp"
#include "velkor/log/logger.hpp"

namespace velkor {

namespace {

constexpr const char* kThreadName = "ThreadUpdateFlash";

// The sectors that hold the locating words of each region.
constexpr std::uint32_t kRegion0LocatingSector = kRegion0PointerAddress;
constexpr std::uint32_t kRegion1LocatingSector = kRegion1PointerAddress;

std::array<std::uint8_t, 4> Le32Bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

const char* ModelName(std::uint32_t modelCode) {
    switch (modelCode) {
    case 0x10: return "Elder(180)";
    case 0x20: return "Birch";
    case 0x30: return "Fennel";
    case 0x40: return "Cedar_Dahlia";
    case 0x60: return "Gorse";
    case 0x70: return "Cedar_Hazel";
    case 0x90: return "Elder(180)";
    case 0xF0: return "Aster";
    default: return "Undefined";
    }
}

ThreadUpdateFlash::ThreadUpdateFlash(const UpdateImage& image, const UpdateOptions& options,
                                     const HidHandlePair& handles,
                                     const Tps65982FirmwareMap& deviceMap, UpdateOwner& owner,
                                     const LinkEnv& env)
    : ReadHandle(handles.first),
      WriteHandle(handles.second),
      Image(image.data()),
      ForcePowerOff(options.forcePowerOff),
      AutoReset(options.autoReset),
      UseOptionalFirmware(options.optionalFirmware),
      FastWrite(options.fastWrite),
      ImageMap(&image.map()),
      DeviceMap(&deviceMap_),
      image_(image),
      deviceMap_(deviceMap),
      owner_(owner),
      env_(env) {
    TiIdentity.fill(0xFF);
    VELKOR_LOG_AS(owner_.Logger(), kThreadName, "進入更新執行緒 ");
}

ThreadUpdateFlash::~ThreadUpdateFlash() = default;

std::shared_future<std::uint32_t> ThreadUpdateFlash::Start(const UpdateImage& image,
                                                          const UpdateOptions& options,
                                                          const HidHandlePair& handles,
                                                          const Tps65982FirmwareMap& deviceMap,
                                                          UpdateOwner& owner,
                                                          const LinkEnv& env) {
    auto self = std::make_unique<ThreadUpdateFlash>(image, options, handles, deviceMap, owner,
                                                    env);
    self->ownThread_ = true;
    auto ended = std::make_shared<std::promise<std::uint32_t>>();
    std::shared_future<std::uint32_t> future = ended->get_future().share();
    std::thread worker([thread = self.get(), ended] {
        std::unique_ptr<ThreadUpdateFlash> owned(thread);
        try {
            const std::uint32_t report = owned->Execute();
            owned.reset();
            ended->set_value(report);
        } catch (...) {
            owned.reset();
            ended->set_exception(std::current_exception());
        }
    });
    self.release();  // the worker owns it now
    worker.detach();
    return future;
}

Bridge ThreadUpdateFlash::MakeBridge() {
    BridgeIo io;
    io.env = env_;
    io.write_handle = WriteHandle;
    io.read_handle = ReadHandle;
    io.status = this;
    return Bridge(io);
}

void ThreadUpdateFlash::StatusToMemo() { owner_.StatusToMemo(StatusText); }

void ThreadUpdateFlash::Status(const std::string& line) {
    StatusText = line;
    StatusToMemo();
}

void ThreadUpdateFlash::ShowStatus(const std::string& line) { Status(line); }

void ThreadUpdateFlash::Progress(UpdatePhase phase, std::uint32_t done, std::uint32_t total) {
    owner_.PostProgress({phase, done, total});
}

std::uint32_t ThreadUpdateFlash::Execute() {
    if (ownThread_)
        pthread_setname_np(pthread_self(), "ThreadUpdateFla");  // 15 characters at most
    CLogger& logger = owner_.Logger();
    VELKOR_LOG_AS(logger, "Execute", "執行緒執行更新 ");

    std::uint32_t report = kReportFailed;
    if (UpdateProcedure()) {
        VELKOR_LOG_AS(logger, "Execute", "執行緒執行更新成功 ");
        if (AutoReset && owner_.SendUpdateMessage(kReportResetBegins, 1) == 0) {
            // Its own failure shows a line; the update still counts as done.
            MakeBridge().Sillicon_EFM8UB2_DEVICE_RESET();
            VELKOR_LOG_AS(logger, "Execute", "傳送reset訊息給主執行緒");
        }
        report = kReportSucceeded;
    } else {
        VELKOR_LOG_AS(logger, "Execute", "執行緒執行更新失敗");
    }
    if (owner_.SendUpdateMessage(report, 1) == 0)
        VELKOR_LOG_AS(logger, "Execute", "傳送訊息給主執行緒");
    return report;
}

bool ThreadUpdateFlash::PowerOff() {
    if (!MakeBridge().MCU8051_TI65982_PowerControl(kPowerOffBit, kPowerOffBit)) {
        VELKOR_LOG_AS(owner_.Logger(), "MCU8051_TI65982_PowerOff", "TI65982_PowerOff");
        return false;
    }
    PowerOn = false;
    return true;
}

bool ThreadUpdateFlash::RewriteLocatingSector(std::uint32_t sector, std::uint32_t pointer,
                                              std::uint32_t offset,
                                              std::uint32_t offsetAddress) {
    const auto pointerBytes = Le32Bytes(pointer);
    const auto offsetBytes = Le32Bytes(offset);
    Progress(UpdatePhase::LocatingWords, 0, 1);
    if (!(MakeBridge().EFM8UB20_SPI_MX25L8006E_CustomErase(sector, kFlashSectorSize) &&
          EFM8UB20_SPI_MX25L8006E_PageProgram(sector, 4, pointerBytes.data()) &&
          EFM8UB20_SPI_MX25L8006E_PageProgram(offsetAddress, 4, offsetBytes.data())))
        return false;
    Progress(UpdatePhase::LocatingWords, 1, 1);
    return true;
}

bool ThreadUpdateFlash::UpdateProcedure() {
    McuVersion = 0;
    const std::uint32_t expected = owner_.PcbNumberId();
    Bridge bridge = MakeBridge();

    // Identity checks.
    if (expected != kPcbNumberIdAnyBoard) {
        McuVersion = bridge.Sillicon_EFM8UB2_HID_FW_VER();
        if (McuVersion == 0) {
            Status("WARNING: Get MCU version fail!");
            return false;
        }
        if (McuVersion <= kLastBridgeWithoutModePins) {
            ModelCode = kModelCodeWithoutModePins;
        } else {
            if (!bridge.Sillicon_EFM8UB2_MODE_PIN_READ(ModePinCode)) {
                Status("WARNING: MODE_PIN_OUTPUT_HI fail!");
                return false;
            }
            ModelCode = ModePinCode;
        }
        if (ModelCode != expected && !UseOptionalFirmware) {
            Status(std::string("WARNING: MODE PIN is not correct! ") + ModelName(ModelCode));
            return false;
        }
    }
    if (!bridge.Sillicon_EFM8UB2_read_ti_hardware_device_id(TiIdentity.data())) {
        Status("WARNING: Read TI UID fail!");
        return false;
    }
    const std::uint32_t hardwareId = ReadLe32(&TiIdentity[8]);
    if (hardwareId != kTps65982HardwareId && hardwareId != 0) {
        Status("WARNING: The TI CHIP Hardware ID is not correct!");
        return false;
    }

    // Taking the flash from the controller.
    if (ForcePowerOff) {
        if (!PowerOff())
            return false;
    } else if (!bridge.MCU8051_MX25L8006E_RDID(FlashId.data())) {
        if (!PowerOff())
            return false;
        env_.clock->sleep_ms(kPowerOffSettleMs);
    }

    const Tps65982FirmwareMap& image = *ImageMap;
    const Tps65982FirmwareMap& device = *DeviceMap;
    const std::uint32_t length = image.Region0Length;

    // Region 1, then its locating words when they differ from the dock's.
    Status("Updating region1...");
    Progress(UpdatePhase::Erase, 0, length);
    if (!bridge.EFM8UB20_SPI_MX25L8006E_CustomErase(image.Region1Start, length)) {
        Status("WARNING: Failed to erase!");
        return false;
    }
    Progress(UpdatePhase::Erase, length, length);
    writePhase_ = UpdatePhase::WriteRegion1;
    if (!ProgramRange(Image, length, image.Region1Start)) {
        Status("WARNING: Failed to programing!");
        return false;
    }
    if (image.Region1Pointer != device.Region1Pointer ||
        image.Region1Offset != device.Region1Offset) {
        if (!RewriteLocatingSector(kRegion1LocatingSector, image.Region1Pointer,
                                   image.Region1Offset, kRegion1OffsetAddress))
            return false;
    }

    // Region 0: programmed like region 1, or copied from it by newer bridges.
    Status("Updating region0...");
    if (McuVersion < kFirstBridgeWithRegionCopy) {
        Progress(UpdatePhase::Erase, 0, length);
        if (!bridge.EFM8UB20_SPI_MX25L8006E_CustomErase(image.Region0Start, length)) {
            Status("WARNING: Failed to erase!");
            return false;
        }
        Progress(UpdatePhase::Erase, length, length);
        writePhase_ = UpdatePhase::WriteRegion0;
        if (!ProgramRange(Image, length, image.Region0Start)) {
            Status("WARNING: Failed to programing!");
            return false;
        }
    } else {
        Progress(UpdatePhase::CopyRegion0, 0, length);
        if (!EFM8UB20_SPI_MX25L8006E_CopyRegion(image.Region1Start, image.Region0Start)) {
            Status("WARNING: Failed to copy region!");
            return false;
        }
        Progress(UpdatePhase::CopyRegion0, length, length);
    }
    if (image.Region0Pointer != device.Region0Pointer ||
        image.Region0Offset != device.Region0Offset) {
        if (!RewriteLocatingSector(kRegion0LocatingSector, image.Region0Pointer,
                                   image.Region0Offset, kRegion0OffsetAddress))
            return false;
    }
    if (!MCU8051_MX25L8006E_WriteDisable())
        return false;

    // Power.
    if (PowerOn)
        return true;
    if (bridge.MCU8051_TI65982_PowerControl(kPowerOffBit, 0x00)) {
        PowerOn = true;
        return true;
    }
    VELKOR_LOG_AS(owner_.Logger(), "MCU8051_TI65982_PowerOn", "TI65982_PowerOn");
    owner_.ShowWarningBox("無法開啟TI65982電源!", owner_.ApplicationTitle());
    return false;
}

bool ThreadUpdateFlash::ProgramRange(const std::uint8_t* image, std::uint32_t length,
                                     std::uint32_t start) {
    if (length == 0)
        return true;
    if (FastWrite)
        return ProgramRangeByPages(image, length, start);
    // One page program per piece: a chunk that reaches past its page's end is split there, as
    // the flash would otherwise wrap the rest onto the page's start.
    auto programChunk = [&](std::uint32_t address, std::uint32_t n) {
        const std::uint32_t room = kFlashPageSize - address % kFlashPageSize;
        if (n <= room)
            return EFM8UB20_SPI_MX25L8006E_PageProgram(image, address,
                                                       static_cast<std::uint8_t>(n));
        return EFM8UB20_SPI_MX25L8006E_PageProgram(image, address,
                                                   static_cast<std::uint8_t>(room)) &&
               EFM8UB20_SPI_MX25L8006E_PageProgram(image, address + room,
                                                   static_cast<std::uint8_t>(n - room));
    };
    const std::uint32_t last = start + length - 1;
    std::uint32_t done = 0;
    while (start + done + kProgramChunk < last) {
        if (!programChunk(start + done, kProgramChunk))
            return false;
        done += kProgramChunk;
        Progress(writePhase_, done, length);
    }
    const std::uint32_t rest = length - done;
    if (!programChunk(start + done, rest))
        return false;
    Progress(writePhase_, length, length);
    return true;
}

bool ThreadUpdateFlash::ProgramRangeByPages(const std::uint8_t* image, std::uint32_t length,
                                            std::uint32_t start) {
    // As many bytes as one request carries, never past a page's end: a whole page takes five
    // page programs (4 x 56 + 32) instead of eight, and the flash the same bytes.
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t address = start + done;
        const std::uint32_t n = std::min({std::uint32_t{kMaxFlashDataBytes},
                                          kFlashPageSize - address % kFlashPageSize,
                                          length - done});
        if (!EFM8UB20_SPI_MX25L8006E_PageProgram(image, address, static_cast<std::uint8_t>(n)))
            return false;
        done += n;
        Progress(writePhase_, done, length);
    }
    return true;
}

bool ThreadUpdateFlash::EFM8UB20_SPI_MX25L8006E_PageProgram(std::uint32_t address,
                                                            std::uint8_t n,
                                                            const std::uint8_t* data) {
    return MakeBridge().EFM8UB20_SPI_MX25L8006E_PageProgram(address, n, data);
}

bool ThreadUpdateFlash::EFM8UB20_SPI_MX25L8006E_PageProgram(const std::uint8_t* image,
                                                            std::uint32_t address,
                                                            std::uint8_t n) {
    return MakeBridge().EFM8UB20_SPI_MX25L8006E_PageProgram(image, address, n);
}

bool ThreadUpdateFlash::EFM8UB20_SPI_MX25L8006E_CopyRegion(std::uint32_t source,
                                                           std::uint32_t destination) {
    return MakeBridge().EFM8UB20_SPI_MX25L8006E_CopyRegion(source, destination);
}

bool ThreadUpdateFlash::MCU8051_MX25L8006E_WriteDisable() {
    return MakeBridge().MCU8051_MX25L8006E_WriteDisable();
}

}  // namespace velkor
