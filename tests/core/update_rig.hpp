#pragma once
// An update against a virtual dock in this process, in virtual time: the dock, the owner that
// records, the image and its map, and the device map read the way the window reads it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording_owner.hpp"
#include "velkor/clock.hpp"
#include "velkor/hid/in_process_backend.hpp"
#include "velkor/image/sample_image.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/sim/dock.hpp"
#include "velkor/update/thread_update_flash.hpp"

namespace velkor::testing {

inline constexpr FirmwareVersion kOldVersion{1, 0x11, 9, 0, 1};     // 1.11.9_00.01
inline constexpr FirmwareVersion kNewVersion{1, 0x12, 0, 2, 0x16};  // 1.12.0_02.16
inline constexpr const char* kNewVersionText = "1.12.0_02.16";
inline constexpr const char* kOldVersionText = "1.11.9_00.01";

struct DiscardMemo : MemoSink {
    std::vector<std::string> lines;
    void AppendMemo(const std::string& line) override { lines.push_back(line); }
};

inline sim::DockSettings DockWithOldFirmware(std::uint16_t bridgeVersion = 120) {
    sim::DockSettings s;
    s.bridge_version = bridgeVersion;
    s.image = MakeSampleImage(kOldVersion);
    return s;
}

// A flash image with both regions of `length` bytes at start0 and start1 (the locating words
// point there), each carrying `version` and a valid CRC, in an image of `size` bytes (at least
// up to the end of the later region).
inline std::vector<std::uint8_t> MakeLayoutImage(const FirmwareVersion& version,
                                                 std::uint32_t start0, std::uint32_t start1,
                                                 std::uint32_t length, std::size_t size = 0) {
    const std::vector<std::uint8_t> sample = MakeSampleImage(version);
    const std::size_t end = std::max(start0, start1) + std::size_t{length};
    std::vector<std::uint8_t> image(std::max(size, end), 0xFF);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(kRegion0PointerAddress, start0);
    put(kRegion0OffsetAddress, 0);
    put(kRegion1PointerAddress, start1);
    put(kRegion1OffsetAddress, 0);
    for (const std::uint32_t start : {start0, start1}) {
        // The sample region's bytes (its version in place), repeated to the length asked for.
        for (std::uint32_t i = 0; i < length; ++i)
            image[start + i] = sample[kSampleRegion0Start + i % 0xF514u];
        put(start + 8, kSampleBodyOffset);
        put(start + 12, length - kSampleBodyOffset);
        put(start + 16, RegionCrc(image.data() + start, length));
    }
    return image;
}

// A fault on the report numbered `report` (counted from the dock's start).
inline sim::Fault FaultAt(sim::Fault::Kind kind, std::uint64_t report, std::uint32_t byte = 1) {
    sim::Fault f;
    f.kind = kind;
    f.report = report;
    f.byte = byte;
    return f;
}
// A fault on every report of one command code.
inline sim::Fault FaultOnCode(sim::Fault::Kind kind, std::uint8_t code) {
    sim::Fault f;
    f.kind = kind;
    f.code = code;
    return f;
}
// A fault of the dock itself (board, hardware id, protection, power control).
inline sim::Fault DockFault(sim::Fault::Kind kind, std::uint32_t value = 0) {
    sim::Fault f;
    f.kind = kind;
    f.value = value;
    return f;
}

using UpdateOptions = velkor::UpdateOptions;

class UpdateRig {
public:
    explicit UpdateRig(sim::DockSettings settings = DockWithOldFirmware(), std::uint8_t pcb = 64)
        : backend(clock), owner(logger, pcb) {
        image = MakeSampleImage(kNewVersion);
        (void)imageMap.Parse(image.data(), image.size());
        updateImage = UpdateImage::Parse(image.data(), image.size());
        dock = backend.AddDock("dock0", std::move(settings));
        path = hid::VirtualDockPath("dock0");
        env.backend = &backend;
        env.clock = &clock;
        env.logger = &logger;
        env.boxes = nullptr;
    }

    // Another image to write; its map's problems (empty when it is fit).
    std::vector<std::string> SetImage(std::vector<std::uint8_t> bytes) {
        image = std::move(bytes);
        updateImage = UpdateImage::Parse(image.data(), image.size());
        return imageMap.Parse(image.data(), image.size());
    }

    // The window's arrival query: fills the device map (and the figures).
    bool QueryDevice() {
        HidHandlePair pair;
        ControllerQueries queries(env, memo, figures, pair, path);
        return queries.QueryControllerFirmware();
    }

    // Opens the pair as the window does before it starts the thread.
    bool Open() { return HID(env).OpenOverlapped(handles, path); }
    void Close() { HID(env).Close(handles); }

    std::unique_ptr<ThreadUpdateFlash> MakeThread(const UpdateOptions& o = {}) {
        return std::make_unique<ThreadUpdateFlash>(*updateImage, o, handles, figures.DeviceFlashMap,
                                                   owner, env);
    }

    // A whole update, synchronously: open, Execute, close. Returns the final report.
    std::uint32_t Run(const UpdateOptions& o = {}) {
        if (!Open())
            return 99;
        std::uint32_t report = MakeThread(o)->Execute();
        Close();
        return report;
    }

    // Lets a reset dock come back and boot.
    void SettleReset() {
        clock.sleep_for(dock->settings().reset_delay + std::chrono::milliseconds(10));
        backend.Poll();
    }

    // Exchanges since the given count.
    std::vector<sim::Exchange> ExchangesSince(std::uint64_t from) {
        auto all = dock->Exchanges();
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }

    bool FlashHoldsImage() {
        const std::vector<std::uint8_t> flash = dock->FlashBytes();
        auto same = [&](std::uint32_t at, std::uint32_t n) {
            return std::equal(image.begin() + at, image.begin() + at + n, flash.begin() + at);
        };
        return same(imageMap.Region0Start, imageMap.Region0Length) &&
               same(imageMap.Region1Start, imageMap.Region0Length) &&
               same(kRegion0PointerAddress, 4) && same(kRegion0OffsetAddress, 4) &&
               same(kRegion1PointerAddress, 4) && same(kRegion1OffsetAddress, 4);
    }

    Clock clock{Clock::Mode::Virtual};
    CLogger logger;
    hid::InProcessBackend backend;
    RecordingOwner owner;
    std::shared_ptr<sim::Dock> dock;
    std::string path;
    LinkEnv env;
    HidHandlePair handles;
    DiscardMemo memo;
    ControllerFigures figures;
    std::vector<std::uint8_t> image;
    Tps65982FirmwareMap imageMap;            // the map of image, for checks
    std::optional<UpdateImage> updateImage;  // what the thread writes: image, as parsed
};

// Request predicates on the exchange log.
inline bool IsCode(const sim::Exchange& e, std::uint8_t code) { return e.request[1] == code; }
inline bool IsSpiWrite(const sim::Exchange& e, std::uint8_t opcode) {
    return e.request[1] == 0x12 && e.request[4] == opcode;
}
inline std::uint32_t SpiAddress(const sim::Exchange& e) {
    return (std::uint32_t{e.request[5]} << 16) | (std::uint32_t{e.request[6]} << 8) | e.request[7];
}

}  // namespace velkor::testing
