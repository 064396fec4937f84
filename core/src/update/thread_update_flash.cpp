/*
 * Writes a firmware image into a dock's flash on a thread of its own and reports the result to the
 * owner. Start hands the object to a detached worker, Execute runs UpdateProcedure, and that
 * checks the dock's identity, takes the flash, carries out the write plan and gives the controller
 * its power back. Regions are read back after writing, and sectors that differ are written again.
 * The steps share PowerOn, which tells whether power must be restored, McuVersion, which decides
 * if region copies are possible, and writePhase_ and window_, which the page programs use.
 */
#include "velkor/update/thread_update_flash.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "velkor/clock.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/update/write_plan.hpp"

namespace velkor {

namespace {

constexpr const char* kThreadName = "ThreadUpdateFlash";

// The sectors that hold the locating words of each region.
constexpr std::uint32_t kRegion0LocatingSector = kRegion0PointerAddress;
constexpr std::uint32_t kRegion1LocatingSector = kRegion1PointerAddress;

std::string Hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Lowest byte first on any host: 0x00012000 becomes 00 20 01 00.
std::array<std::uint8_t, 4> Le32Bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

// Gives the board name for the mode pin warning. 0x10 and 0x90 share one name, so the text does
// not tell them apart, and an unlisted code gives "Undefined" rather than null.
const char* ModelName(std::uint32_t modelCode) {
    switch (modelCode) {
    case 0x10:
        return "Elder(180)";
    case 0x20:
        return "Birch";
    case 0x30:
        return "Fennel";
    case 0x40:
        return "Cedar_Dahlia";
    case 0x60:
        return "Gorse";
    case 0x70:
        return "Cedar_Hazel";
    case 0x90:
        return "Elder(180)";
    case 0xF0:
        return "Aster";
    default:
        return "Undefined";
    }
}

// Image and ImageMap are addresses obtained from the image passed in, so that data must stay alive
// until the run ends. DeviceMap points at the deviceMap_ member.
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
      Pipeline(options.pipeline),
      ImageMap(&image.map()),
      DeviceMap(&deviceMap_),
      image_(image),
      deviceMap_(deviceMap),
      owner_(owner),
      env_(env),
      Repair(options.repair) {
    // A repair never reads the identity, so these bytes then stay 0xFF.
    TiIdentity.fill(0xFF);
    VELKOR_LOG_AS(owner_.Logger(), kThreadName, "進入更新執行緒 ");
}

ThreadUpdateFlash::~ThreadUpdateFlash() = default;

// Creates the object and runs Execute on a detached thread. Nobody can join that thread; the
// returned future is the way to learn that the run ended, with its report or its exception.
std::shared_future<std::uint32_t> ThreadUpdateFlash::Start(const UpdateImage& image,
                                                           const UpdateOptions& options,
                                                           const HidHandlePair& handles,
                                                           const Tps65982FirmwareMap& deviceMap,
                                                           UpdateOwner& owner, const LinkEnv& env) {
    auto self = std::make_unique<ThreadUpdateFlash>(image, options, handles, deviceMap, owner, env);
    self->ownThread_ = true;
    // Held by shared_ptr so that the promise outlives this function inside the worker.
    auto ended = std::make_shared<std::promise<std::uint32_t>>();
    std::shared_future<std::uint32_t> future = ended->get_future().share();
    std::thread worker([thread = self.get(), ended] {
        std::unique_ptr<ThreadUpdateFlash> owned(thread);
        try {
            const std::uint32_t report = owned->Execute();
            // The object is destroyed before the future becomes ready. Whoever waits on it may
            // then free the owner and the image without this object still using them.
            owned.reset();
            ended->set_value(report);
        } catch (...) {
            // The same order as on success: the object goes first, then the waiter wakes.
            owned.reset();
            ended->set_exception(std::current_exception());
        }
    });
    // Released only after the thread exists: had its construction thrown, self would still own the
    // object and delete it. release() does not touch the object, which the worker may already have
    // destroyed.
    static_cast<void>(self.release());  // the worker owns it now
    worker.detach();
    return future;
}

// Builds a bridge over the same two handles, with this object as the receiver of its status lines.
// The helpers below make one per call, so no bridge state is carried between them.
Bridge ThreadUpdateFlash::MakeBridge() {
    BridgeIo io;
    io.env = env_;
    io.write_handle = WriteHandle;
    io.read_handle = ReadHandle;
    io.status = this;
    // Two lets a second request go out before the first is answered; one waits for each answer.
    io.window = Pipeline ? 2 : 1;
    return Bridge(io);
}

void ThreadUpdateFlash::StatusToMemo() { owner_.StatusToMemo(StatusText); }

void ThreadUpdateFlash::Status(const std::string& line) {
    StatusText = line;
    StatusToMemo();
}

void ThreadUpdateFlash::ShowStatus(const std::string& line) { Status(line); }

// The unit is the caller's: bytes for regions, and a plain 0 or 1 of 1 for the locating words.
void ThreadUpdateFlash::Progress(UpdatePhase phase, std::uint32_t done, std::uint32_t total) {
    owner_.PostProgress({phase, done, total});
}

// Runs the update, then the optional reset, and sends the outcome to the owner last. The report
// returned is the same value that was sent, whether or not the owner took the message.
std::uint32_t ThreadUpdateFlash::Execute() {
    // A caller that runs Execute on its own thread keeps its thread name.
    if (ownThread_)
        pthread_setname_np(pthread_self(), "ThreadUpdateFla");  // 15 characters at most
    CLogger& logger = owner_.Logger();
    VELKOR_LOG_AS(logger, "Execute", "執行緒執行更新 ");

    std::uint32_t report = kReportFailed;
    if (UpdateProcedure()) {
        VELKOR_LOG_AS(logger, "Execute", "執行緒執行更新成功 ");
        // The reset goes ahead only if the owner answers the announcement with 0. With AutoReset
        // off, no announcement is sent.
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

// Asked before the flash is taken and between two write steps. A true answer has already shown its
// line, and the caller then returns false, so a stopped run is reported as failed.
bool ThreadUpdateFlash::Stopped() {
    if (!owner_.StopRequested())
        return false;
    VELKOR_LOG_AS(owner_.Logger(), "UpdateProcedure", "stopped at a safe point: the program ends");
    Status(kTextInterrupted);
    return true;
}

// PowerOn turns false only after the bridge confirmed the switch. PowerBackOn and the end of
// UpdateProcedure rely on that to know whether there is anything to undo.
bool ThreadUpdateFlash::PowerOff() {
    if (!MakeBridge().MCU8051_TI65982_PowerControl(kPowerOffBit, kPowerOffBit)) {
        VELKOR_LOG_AS(owner_.Logger(), "MCU8051_TI65982_PowerOff", "TI65982_PowerOff");
        return false;
    }
    PowerOn = false;
    return true;
}

// Goes from checks that change nothing to steps that do: identity and layout first, then taking
// the flash, writing, and power. A false return has to leave the controller powered if it can be,
// since Execute does nothing about it.
bool ThreadUpdateFlash::UpdateProcedure() {
    // Stays 0 when the board check is skipped, and region 0 is then programmed instead of copied.
    McuVersion = 0;
    const std::uint32_t expected = owner_.PcbNumberId();
    Bridge bridge = MakeBridge();

    // Identity checks. A repair looks at the bridge whatever the build's board code says.
    if (expected != kPcbNumberIdAnyBoard || Repair) {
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
        // A wrong board is let through when optional firmware is allowed or the build accepts any
        // board; a repair on such a build reads the pins but does not judge them.
        if (ModelCode != expected && !UseOptionalFirmware && expected != kPcbNumberIdAnyBoard) {
            Status(std::string("WARNING: MODE PIN is not correct! ") + ModelName(ModelCode));
            return false;
        }
    }
    // A controller that boots nothing cannot tell its identity: a repair goes without it.
    if (!Repair) {
        if (!bridge.Sillicon_EFM8UB2_read_ti_hardware_device_id(TiIdentity.data())) {
            Status("WARNING: Read TI UID fail!");
            return false;
        }
        // The hardware id is the little-endian word at bytes 8 to 11 of the identity. Zero is
        // accepted besides the expected id.
        const std::uint32_t hardwareId = ReadLe32(&TiIdentity[8]);
        if (hardwareId != kTps65982HardwareId && hardwareId != 0) {
            Status("WARNING: The TI CHIP Hardware ID is not correct!");
            return false;
        }
    }
    // The copy moves a fixed number of sectors: a layout it cannot carry is refused now,
    // before anything is erased.
    if (McuVersion >= kFirstBridgeWithRegionCopy) {
        // Needs McuVersion from the checks above. All problems are logged, while the user sees one
        // line.
        const std::vector<std::string> problems = RegionCopyProblems(*ImageMap);
        if (!problems.empty()) {
            for (const std::string& problem : problems)
                VELKOR_LOG_AS(owner_.Logger(), "UpdateProcedure", "image refused: " + problem);
            Status(kTextCopyRefused);
            return false;
        }
    }

    // The last chance to stop before power may be cut. TakeFlash cleans up after itself, so its
    // failure needs no PowerBackOn here.
    if (Stopped() || !TakeFlash(bridge))
        return false;
    // From here on the controller may be off: whatever fails, it gets its power back before
    // the failure is reported, so the dock charges again and boots what the flash holds.
    if (!WriteImage(bridge) || !MCU8051_MX25L8006E_WriteDisable()) {
        // Adds only log entries of its own, so the status line that names the failure is not
        // replaced by one from here.
        PowerBackOn(bridge);
        return false;
    }

    // Power.
    if (PowerOn)
        return true;
    // Clearing the bit that PowerOff set gives the power back. If that fails, the run counts as
    // failed although the image is already written, and a box tells the user.
    if (bridge.MCU8051_TI65982_PowerControl(kPowerOffBit, 0x00)) {
        PowerOn = true;
        return true;
    }
    VELKOR_LOG_AS(owner_.Logger(), "MCU8051_TI65982_PowerOn", "TI65982_PowerOn");
    owner_.ShowWarningBox("無法開啟TI65982電源!", owner_.ApplicationTitle());
    return false;
}

// Makes the flash reachable for the bridge. A forced run or a repair cuts the controller's power
// at once; otherwise the flash id is tried first, and power stays on when it can be read.
bool ThreadUpdateFlash::TakeFlash(Bridge& bridge) {
    if (ForcePowerOff || Repair) {
        if (!PowerOff())
            return false;
    } else if (!bridge.MCU8051_MX25L8006E_RDID(FlashId.data())) {
        if (!PowerOff())
            return false;
        // Power was cut just now because the flash did not identify itself; it gets time before
        // the next request.
        env_.clock->sleep_ms(kPowerOffSettleMs);
    }
    // A repair writes everything: the flash must be the part it expects.
    if (Repair && !bridge.MCU8051_MX25L8006E_RDID(FlashId.data())) {
        Status(kTextFlashNotIdentified);
        // Done here because the caller returns at once when this function fails, without restoring
        // power itself.
        PowerBackOn(bridge);
        return false;
    }
    return true;
}

// Does nothing when power was never cut, so failure paths may call it without asking. If it fails,
// PowerOn stays false and the log has the entry.
void ThreadUpdateFlash::PowerBackOn(Bridge& bridge) {
    if (PowerOn)
        return;
    if (bridge.MCU8051_TI65982_PowerControl(kPowerOffBit, 0x00)) {
        PowerOn = true;
        VELKOR_LOG_AS(owner_.Logger(), "UpdateProcedure",
                      "controller power on again after the failure");
    } else {
        VELKOR_LOG_AS(owner_.Logger(), "MCU8051_TI65982_PowerOn", "TI65982_PowerOn");
    }
}

// Reads the dock's layout, has PlanWrites choose an order, checks the regions that order depends
// on, and then runs the steps one by one. Nothing is erased until a plan stands that is not
// refused.
bool ThreadUpdateFlash::WriteImage(Bridge& bridge) {
    const Tps65982FirmwareMap& image = *ImageMap;
    const Tps65982FirmwareMap& device = *DeviceMap;
    CLogger& logger = owner_.Logger();

    // What the dock holds now decides the order, so that one bootable region always stays.
    DockLayout dock;
    std::uint32_t failedAt = 0;
    if (!ReadDockLayout(bridge, dock, &failedAt)) {
        VELKOR_LOG_AS(logger, "WriteImage", "flash read failed at " + Hex8(failedAt));
        Status(kTextLayoutUnreadable);
        return false;
    }
    // The words are rewritten when they differ from the dock's, as read now or at arrival.
    auto differ = [&](std::uint32_t pointer, std::uint32_t offset, std::size_t at,
                      std::uint32_t knownPointer, std::uint32_t knownOffset) {
        // A repair rewrites the words even when they are equal.
        return Repair || pointer != dock.words[at] || offset != dock.words[at + 1] ||
               pointer != knownPointer || offset != knownOffset;
    };
    // words holds region 0's pointer and offset at 0 and 1, and region 1's at 2 and 3; hence the
    // index 0 here and 2 below.
    const bool rewrite0 = differ(image.Region0Pointer, image.Region0Offset, 0,
                                 device.Region0Pointer, device.Region0Offset);
    const bool rewrite1 = differ(image.Region1Pointer, image.Region1Offset, 2,
                                 device.Region1Pointer, device.Region1Offset);
    const bool copies = McuVersion >= kFirstBridgeWithRegionCopy;
    // A region the plan would rely on is checked as the controller checks it, then the plan is
    // made again with what that showed; each round checks a region, so two rounds at most.
    WritePlan plan = PlanWrites(dock, image, copies, rewrite0, rewrite1);
    while (!plan.refused && !plan.unproven.empty()) {
        for (const int index : plan.unproven) {
            // A reference into dock, because CheckRegionBody leaves its finding there for the next
            // PlanWrites. On a copy the region would stay unproven.
            DockRegion& region = dock.regions[static_cast<std::size_t>(index)];
            auto progress = [this](std::uint32_t done, std::uint32_t total) {
                Progress(UpdatePhase::CheckRegion, done, total);
            };
            if (!CheckRegionBody(bridge, region, progress, &failedAt)) {
                VELKOR_LOG_AS(logger, "WriteImage", "flash read failed at " + Hex8(failedAt));
                Status(kTextLayoutUnreadable);
                return false;
            }
            VELKOR_LOG_AS(logger, "WriteImage",
                          "region " + std::to_string(index) + " at " + Hex8(region.start) +
                              (region.Starts() ? ": its CRC-32 is right"
                                               : ": its CRC-32 is wrong, it would not start"));
        }
        plan = PlanWrites(dock, image, copies, rewrite0, rewrite1);
    }
    // Logged before the refusal is handled, so the log gives the reason for a refused plan too.
    VELKOR_LOG_AS(logger, "WriteImage", "write plan: " + plan.reason);
    if (plan.refused) {
        Status(kTextLayoutRefused);
        return false;
    }

    // The order belongs to the plan and must not be changed here: locating words written ahead of
    // their region could point the controller at a half-written one.
    for (const WriteStep step : plan.steps) {
        // Every step leaves a copy that starts: between two is a safe place to stop.
        if (Stopped())
            return false;
        bool ok = true;
        switch (step) {
        case WriteStep::Region0:
            Status("Updating region0...");
            // The copy takes region 1 as its source, so it gives the new image only if region 1
            // already holds it; the plan answers for that.
            ok = plan.copyRegion0 ? CopyRegion0(bridge) : WriteRegion(bridge, 0);
            break;
        case WriteStep::Region1:
            Status("Updating region1...");
            ok = WriteRegion(bridge, 1);
            break;
        case WriteStep::Words0:
            ok = WriteLocatingWords(bridge, 0);
            break;
        case WriteStep::Words1:
            ok = WriteLocatingWords(bridge, 1);
            break;
        }
        // The first failure ends the plan, and later steps do not run on top of it.
        if (!ok)
            return false;
    }
    return true;
}

// Both halves are needed before a program: the erase request only starts the work, and the wait
// tells when the flash takes bytes again.
bool ThreadUpdateFlash::EraseAndWait(Bridge& bridge, std::uint32_t start, std::uint32_t length) {
    if (!bridge.EFM8UB20_SPI_MX25L8006E_CustomErase(start, length)) {
        Status("WARNING: Failed to erase!");
        return false;
    }
    return WaitForFlashReady(bridge);
}

bool ThreadUpdateFlash::WaitForFlashReady(Bridge& bridge) {
    // The erase returns at once; some bridges pass a page program on to a busy flash, which
    // ignores it while the echo still comes back. So the first program waits for ready here.
    for (int waitedMs = 0;; waitedMs += kReadyPollMs) {
        // Each poll gets a channel of its own, so the status byte read below comes from this
        // answer and not an earlier one.
        ReportChannel channel(*env_.backend);
        if (!bridge.MCU8051_MX25L8006E_Read_StatusRegister(channel)) {
            Status("WARNING: Failed to read status register!");
            return false;
        }
        // Ready is tested before the time limit, so a flash that finishes by the last poll still
        // passes.
        if ((channel.In()[5] & kFlashStatusWip) == 0)
            return true;
        // Only the sleeps are added up, not the time the requests take, so the real wait can be
        // longer than the limit.
        if (waitedMs >= kBusyWaitLimitMs) {
            Status(kBusyTimeoutStatus);
            VELKOR_LOG_AS(owner_.Logger(), "WaitForFlashReady", kBusyTimeoutLog);
            return false;
        }
        env_.clock->sleep_ms(kReadyPollMs);
    }
}

// Erases, programs and reads back one region. Region 1 uses Region0Length too, since both hold the
// same number of bytes.
bool ThreadUpdateFlash::WriteRegion(Bridge& bridge, int index) {
    const Tps65982FirmwareMap& image = *ImageMap;
    const std::uint32_t start = index == 0 ? image.Region0Start : image.Region1Start;
    const std::uint32_t length = image.Region0Length;
    Progress(UpdatePhase::Erase, 0, length);
    if (!EraseAndWait(bridge, start, length))
        return false;
    Progress(UpdatePhase::Erase, length, length);
    // Set before programming starts: ProgramRange's helpers report their progress under this
    // phase.
    writePhase_ = index == 0 ? UpdatePhase::WriteRegion0 : UpdatePhase::WriteRegion1;
    // The whole image is passed, not a pointer to the region, because the same address selects the
    // byte in the image and in the flash.
    if (!ProgramRange(Image, length, start)) {
        Status("WARNING: Failed to programing!");
        return false;
    }
    return ReadBackRegion(bridge, index);
}

// Lets the bridge copy region 1 over region 0, so the image does not travel over the link a second
// time. Progress has only a start and an end, as the copy is one call.
bool ThreadUpdateFlash::CopyRegion0(Bridge& bridge) {
    const Tps65982FirmwareMap& image = *ImageMap;
    Progress(UpdatePhase::CopyRegion0, 0, image.Region0Length);
    if (!EFM8UB20_SPI_MX25L8006E_CopyRegion(image.Region1Start, image.Region0Start)) {
        Status("WARNING: Failed to copy region!");
        return false;
    }
    Progress(UpdatePhase::CopyRegion0, image.Region0Length, image.Region0Length);
    // Region 1 read back equal before the copy: a difference now is the copy's, and erasing
    // and programming those sectors puts region 0 right as well as after a programmed write.
    return ReadBackRegion(bridge, 0);
}

// Logs and shows the result's own line. It always returns false, so a caller can return it
// directly.
bool ThreadUpdateFlash::FailedReadBack(const VerifyResult& result) {
    VELKOR_LOG_AS(owner_.Logger(), "ReadBack", result.Line());
    Status(result.Line());
    return false;
}

// Compares the region with the image and mends what differs. The first pass reads everything and
// lists the differing sectors; later rounds touch only those. A failed read ends the attempt at
// once, because it does not tell what the flash holds.
bool ThreadUpdateFlash::ReadBackRegion(Bridge& bridge, int index) {
    const Tps65982FirmwareMap& image = *ImageMap;
    CLogger& logger = owner_.Logger();
    const FlashSpan region{index == 0 ? image.Region0Start : image.Region1Start,
                           image.Region0Length, "region " + std::to_string(index)};
    const std::uint32_t end = region.start + region.length;
    auto progress = [this](std::uint32_t done, std::uint32_t total) {
        Progress(UpdatePhase::ReadBack, done, total);
    };
    std::vector<std::uint32_t> sectors;
    VerifyResult result = CompareFlashSpan(bridge, Image, region, progress, &sectors);
    for (int round = 1; result.outcome == VerifyResult::Outcome::Differs; ++round) {
        VELKOR_LOG_AS(logger, "ReadBack",
                      region.name + " differs in " + std::to_string(sectors.size()) +
                          " sector(s), first at " + Hex8(result.address));
        // Tested after the comparison, so the last rewrite is judged too. With a limit of 2,
        // rounds 1 and 2 write, and a difference still there at round 3 is final.
        if (round > kRegionRewriteRounds)
            return FailedReadBack(result);
        // Each differing sector again: erased, programmed, read back.
        std::vector<std::uint32_t> still;
        VerifyResult first;
        // Starts as a match and is replaced by the first sector that still differs, so one good
        // sector after a bad one cannot hide it.
        first.outcome = VerifyResult::Outcome::Match;
        for (const std::uint32_t sector : sectors) {
            // Clipped to the region: for a region at 0x2100 and a sector at 0x2000, writing starts
            // at 0x2100, so the image bytes ahead of the region are not programmed.
            const std::uint32_t from = std::max(sector, region.start);
            const std::uint32_t to = std::min(sector + kFlashSectorSize, end);
            VELKOR_LOG_AS(logger, "ReadBack",
                          region.name + ": sector " + Hex8(sector) + " written again (round " +
                              std::to_string(round) + ")");
            if (!EraseAndWait(bridge, from, to - from))
                return false;
            if (!ProgramRange(Image, to - from, from)) {
                Status("WARNING: Failed to programing!");
                return false;
            }
            // Sectors that still differ are appended to still, which becomes the next round's
            // list.
            const VerifyResult again =
                CompareFlashSpan(bridge, Image, {from, to - from, region.name}, progress, &still);
            if (again.outcome == VerifyResult::Outcome::ReadFailed)
                return FailedReadBack(again);
            if (first.ok() && !again.ok())
                first = again;
        }
        // If every sector now matches, this is a match and the loop ends; otherwise it carries the
        // first difference into the next round.
        result = first;
        sectors = std::move(still);
    }
    // Catches a failed read in the first full comparison, which the loop above passes over since
    // it handles differences only.
    if (!result.ok())
        return FailedReadBack(result);
    VELKOR_LOG_AS(logger, "ReadBack",
                  region.name + " read back equal to the image (" + Hex8(region.start) + ", " +
                      std::to_string(region.length) + " bytes)");
    return true;
}

// Rewrites the pointer and offset that tell where a region lies, then checks both. Between the
// erase and the second program this region cannot be found, which is why the plan has to keep the
// other one bootable.
bool ThreadUpdateFlash::WriteLocatingWords(Bridge& bridge, int index) {
    const Tps65982FirmwareMap& image = *ImageMap;
    const std::uint32_t sector = index == 0 ? kRegion0LocatingSector : kRegion1LocatingSector;
    const std::uint32_t offsetAddress = index == 0 ? kRegion0OffsetAddress : kRegion1OffsetAddress;
    const auto pointerBytes = Le32Bytes(index == 0 ? image.Region0Pointer : image.Region1Pointer);
    const auto offsetBytes = Le32Bytes(index == 0 ? image.Region0Offset : image.Region1Offset);
    // Failures of the rewrite itself show no line of their own (the bridge's lines aside).
    Progress(UpdatePhase::LocatingWords, 0, 1);
    // The chain stops at the first failure. One erase serves both words, so the offset word has to
    // lie in the sector that starts with the pointer word.
    if (!bridge.EFM8UB20_SPI_MX25L8006E_CustomErase(sector, kFlashSectorSize) ||
        !WaitForFlashReady(bridge) ||
        !EFM8UB20_SPI_MX25L8006E_PageProgram(sector, 4, pointerBytes.data()) ||
        !EFM8UB20_SPI_MX25L8006E_PageProgram(offsetAddress, 4, offsetBytes.data()))
        return false;
    const std::string prefix = index == 0 ? "Region0" : "Region1";
    for (const FlashSpan& word : {FlashSpan{sector, 4, prefix + "Pointer"},
                                  FlashSpan{offsetAddress, 4, prefix + "Offset"}}) {
        // Each word is compared on its own so that a failure names it. There is no rewrite round
        // here: a difference ends the step.
        const VerifyResult result = CompareFlashSpan(bridge, Image, word);
        if (!result.ok())
            return FailedReadBack(result);
    }
    VELKOR_LOG_AS(owner_.Logger(), "ReadBack",
                  prefix + " locating words read back equal to the image");
    Progress(UpdatePhase::LocatingWords, 1, 1);
    return true;
}

// Picks the way of splitting the range and, with Pipeline, puts one request window around it.
// Progress goes out under writePhase_, which the caller sets, except in sector rewrites, which
// keep the region's last phase.
bool ThreadUpdateFlash::ProgramRange(const std::uint8_t* image, std::uint32_t length,
                                     std::uint32_t start) {
    // An empty range has to leave here: the chunked loop computes start + length - 1, which would
    // wrap for start 0.
    if (length == 0)
        return true;
    if (Pipeline) {
        // One window for the whole range: the programs' answers decide nothing but success.
        Bridge bridge = MakeBridge();
        RequestWindow window(bridge, bridge.io().window);
        // The page program helper sends through this pointer while it is set, so both splitting
        // functions work with and without a window.
        window_ = &window;
        // Success needs Finish as well: the helpers return true once their requests are accepted,
        // while the last answers may still be on their way.
        const bool ok = (FastWrite ? ProgramRangeByPages(image, length, start)
                                   : ProgramRangeInChunks(image, length, start)) &&
                        window.Finish();
        // The window is a local object; the pointer must be cleared before it goes, or the next
        // page program would use a dead one.
        window_ = nullptr;
        return ok;
    }
    if (FastWrite)
        return ProgramRangeByPages(image, length, start);
    return ProgramRangeInChunks(image, length, start);
}

bool ThreadUpdateFlash::ProgramRangeInChunks(const std::uint8_t* image, std::uint32_t length,
                                             std::uint32_t start) {
    // One page program per piece: a chunk that reaches past its page's end is split there, as
    // the flash would otherwise wrap the rest onto the page's start.
    auto programChunk = [&](std::uint32_t address, std::uint32_t n) {
        // With 256-byte pages, 32 bytes for address 0xF0 have room for 16: these go to 0xF0 and
        // the other 16 to 0x100.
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
    // Stops early enough to leave a last piece. With 32-byte chunks, 64 bytes go as 32 and 32, but
    // 65 go as 32 and 33: the rest can be one byte longer than a chunk.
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

// The first request only fills up the page it starts in. With 56 bytes to a request, 100 bytes
// from 0xE0 go as 32, 56 and 12.
bool ThreadUpdateFlash::ProgramRangeByPages(const std::uint8_t* image, std::uint32_t length,
                                            std::uint32_t start) {
    // As many bytes as one request carries, never past a page's end: a whole page takes five
    // page programs (4 x 56 + 32) instead of eight, and the flash the same bytes.
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t address = start + done;
        const std::uint32_t n =
            std::min({std::uint32_t{kMaxFlashDataBytes}, kFlashPageSize - address % kFlashPageSize,
                      length - done});
        if (!EFM8UB20_SPI_MX25L8006E_PageProgram(image, address, static_cast<std::uint8_t>(n)))
            return false;
        done += n;
        Progress(writePhase_, done, length);
    }
    return true;
}

// Takes the bytes themselves and always goes through a bridge of its own, never the window. The
// locating words use it because they are confirmed one after the other.
bool ThreadUpdateFlash::EFM8UB20_SPI_MX25L8006E_PageProgram(std::uint32_t address, std::uint8_t n,
                                                            const std::uint8_t* data) {
    return MakeBridge().EFM8UB20_SPI_MX25L8006E_PageProgram(address, n, data);
}

// Takes the whole image and picks the bytes at address.
bool ThreadUpdateFlash::EFM8UB20_SPI_MX25L8006E_PageProgram(const std::uint8_t* image,
                                                            std::uint32_t address, std::uint8_t n) {
    // The null test comes before image + address is formed. Through the window, true does not yet
    // mean the flash answered; ProgramRange learns that from Finish.
    if (window_ != nullptr)
        return image != nullptr && window_->PageProgram(address, n, image + address);
    return MakeBridge().EFM8UB20_SPI_MX25L8006E_PageProgram(image, address, n);
}

bool ThreadUpdateFlash::EFM8UB20_SPI_MX25L8006E_CopyRegion(std::uint32_t source,
                                                           std::uint32_t destination) {
    return MakeBridge().EFM8UB20_SPI_MX25L8006E_CopyRegion(source, destination);
}

// Called once the whole plan has succeeded. Its failure is treated like a failed write: power is
// restored and the run fails.
bool ThreadUpdateFlash::MCU8051_MX25L8006E_WriteDisable() {
    return MakeBridge().MCU8051_MX25L8006E_WriteDisable();
}

}  // namespace velkor
