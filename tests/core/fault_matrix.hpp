#pragma once
// One point of the fault matrix: an update interrupted after its k-th exchange (the link lost,
// or the dock's power lost in the middle of that exchange's flash work), or one that meets a
// worn flash cell; then a power cycle, then a second update. Docks differ in bridge version,
// in the layout of the firmware they hold now, and in a bridge that passes page programs on to
// a busy flash. Shared by the test suite (a stride of points) and bench/ (every point).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update_rig.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/update/dock_check.hpp"

namespace velkor::testing {

// Where the dock's current firmware lies (the image always has the sample layout).
enum class DockLayoutKind {
    Standard,      // as the image: regions at 0x2000 and 0x12000
    Swapped,       // region 0 at 0x12000, region 1 at 0x2000
    InRegion1Span  // two short regions at 0x12000 and 0x18000, both inside the new region 1
};

inline const char* LayoutName(DockLayoutKind layout) {
    switch (layout) {
    case DockLayoutKind::Standard:
        return "standard";
    case DockLayoutKind::Swapped:
        return "swapped";
    case DockLayoutKind::InRegion1Span:
        return "in-r1";
    }
    return "?";
}

struct MatrixDock {
    std::uint16_t bridge = 120;
    DockLayoutKind layout = DockLayoutKind::Standard;
    bool dropsBusyPrograms = false;
    bool pipeline = false;          // the interrupted update runs with two requests in flight
    bool overwritesBuffer = false;  // a bridge that answers from its receive buffer
    bool fast = false;              // the interrupted update writes in full page programs
};

inline sim::DockSettings MatrixDockSettings(const MatrixDock& d) {
    sim::DockSettings s = DockWithOldFirmware(d.bridge);
    switch (d.layout) {
    case DockLayoutKind::Standard:
        break;
    case DockLayoutKind::Swapped:
        s.image = MakeLayoutImage(kOldVersion, 0x12000, 0x2000, 0xF514);
        break;
    case DockLayoutKind::InRegion1Span:
        s.image = MakeLayoutImage(kOldVersion, 0x12000, 0x18000, 0x5000);
        break;
    }
    if (d.dropsBusyPrograms) {
        sim::Fault f;
        f.kind = sim::Fault::Kind::BusyProgramDropped;
        s.faults.push_back(f);
    }
    if (d.overwritesBuffer) {
        sim::Fault f;
        f.kind = sim::Fault::Kind::BufferOverwritten;
        s.faults.push_back(f);
    }
    return s;
}

struct FaultPoint {
    std::uint64_t k = 0;  // exchange interrupted, or the worn cell's address
    sim::Fault::Kind kind = sim::Fault::Kind::LinkLost;
    bool faultHit = false;            // the update reached its k-th exchange
    std::uint32_t firstReport = 0;    // the interrupted update's final report
    bool reportSound = false;         // failure reported, or success with the image written
    bool falseCompleted = false;      // success reported over a flash that differs
    Clock::Duration firstDuration{};  // simulated time the interrupted update took
    bool bootsAfterCycle = false;     // the controller runs a valid firmware after a power cycle
    std::string versionAfterCycle;
    bool secondQueryOk = false;
    bool secondUpdateOk = false;  // and the dock then boots the new version
    bool Bricked() const { return !bootsAfterCycle; }
    bool Ok() const { return reportSound && bootsAfterCycle && secondUpdateOk; }
};

// Exchanges of one uninterrupted update of such a dock (forced power-off, automatic reset, as
// the sample settings have it). Two requests in flight on a bridge that answers from its
// receive buffer fail the update: its exchanges up to the failure are counted.
inline std::uint64_t UpdateExchangeCount(const MatrixDock& d) {
    UpdateRig rig(MatrixDockSettings(d));
    if (!rig.QueryDevice())
        return 0;
    const std::uint64_t before = rig.dock->ExchangeCount();
    const bool failsAnyway = d.pipeline && d.overwritesBuffer;
    if (rig.Run({.autoReset = true, .fastWrite = d.fast, .pipeline = d.pipeline}) !=
            kReportSucceeded &&
        !failsAnyway)
        return 0;
    return rig.dock->ExchangeCount() - before;
}
inline std::uint64_t UpdateExchangeCount(std::uint16_t bridgeVersion) {
    return UpdateExchangeCount(MatrixDock{bridgeVersion});
}

// Results of second updates by what the flash held after the power cycle, for one kind of
// dock. After a power cycle the dock's state is its flash (the bridge, the controller and the
// flash's volatile bits start afresh, the passing faults are gone), and the simulation is
// deterministic, so two points that leave the same flash behind get the same second update.
class SecondUpdateCache {
public:
    std::optional<bool> Find(std::size_t key) {
        std::lock_guard lock(mutex_);
        const auto it = results_.find(key);
        return it == results_.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    void Store(std::size_t key, bool ok) {
        std::lock_guard lock(mutex_);
        results_.emplace(key, ok);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::size_t, bool> results_;
};

// Power cycle: unplug, plug back, let any reset finish; the passing faults are gone. A bridge
// that drops busy programs stays so: it is the dock's, not a passing fault.
inline void PowerCycle(UpdateRig& rig) {
    std::vector<sim::Fault> lasting;
    for (const sim::Fault& f : rig.dock->Faults())
        if (f.kind == sim::Fault::Kind::BusyProgramDropped ||
            f.kind == sim::Fault::Kind::BufferOverwritten)
            lasting.push_back(f);
    rig.dock->SetFaults(lasting);
    rig.dock->Unplug();
    rig.dock->Plug();
    rig.SettleReset();
}

inline std::size_t FlashKey(UpdateRig& rig) {
    const std::vector<std::uint8_t> flash = rig.dock->FlashBytes();
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(flash.data()), flash.size()));
}

// The first update has run with the point's fault: judge it, cycle the power with the fault
// gone, and update again from a fresh arrival (or take that second update's result from the
// cache when the same flash was seen before).
inline void FinishPoint(UpdateRig& rig, FaultPoint& p, SecondUpdateCache* cache = nullptr) {
    p.reportSound = p.firstReport == kReportFailed ||
                    (p.firstReport == kReportSucceeded && rig.FlashHoldsImage());
    p.falseCompleted = p.firstReport == kReportSucceeded && !rig.FlashHoldsImage();

    PowerCycle(rig);
    p.bootsAfterCycle = rig.dock->BootedRegion().has_value();
    p.versionAfterCycle = rig.dock->VersionText();

    std::size_t key = 0;
    if (cache != nullptr) {
        key = FlashKey(rig);
        if (const std::optional<bool> known = cache->Find(key)) {
            p.secondQueryOk = true;
            p.secondUpdateOk = *known;
            return;
        }
    }

    // A second update, from a fresh arrival.
    rig.owner.Clear();
    rig.figures = ControllerFigures{};
    p.secondQueryOk = rig.QueryDevice();
    if (rig.Run({.autoReset = true}) == kReportSucceeded) {
        rig.SettleReset();
        p.secondUpdateOk = rig.FlashHoldsImage() && rig.dock->VersionText() == kNewVersionText;
    }
    if (cache != nullptr)
        cache->Store(key, p.secondUpdateOk);
}

inline FaultPoint RunFaultPoint(const MatrixDock& d, sim::Fault::Kind kind, std::uint64_t k,
                                SecondUpdateCache* cache = nullptr) {
    FaultPoint p;
    p.k = k;
    p.kind = kind;
    UpdateRig rig(MatrixDockSettings(d));
    if (!rig.QueryDevice())
        return p;
    const std::uint64_t base = rig.dock->ExchangeCount();
    rig.dock->AddFault(FaultAt(kind, base + k));

    const auto t0 = rig.clock.now();
    p.firstReport = rig.Run({.autoReset = true, .fastWrite = d.fast, .pipeline = d.pipeline});
    p.firstDuration = rig.clock.now() - t0;
    p.faultHit = rig.dock->ExchangeCount() >= base + k;
    FinishPoint(rig, p, cache);
    return p;
}
inline FaultPoint RunFaultPoint(std::uint16_t bridgeVersion, sim::Fault::Kind kind,
                                std::uint64_t k) {
    return RunFaultPoint(MatrixDock{bridgeVersion}, kind, k);
}

// Whether a request programs the flash byte at `address`: a page program over it, or the
// bridge's region copy onto its sectors (byte 1 the command, then its fields).
inline bool ProgramCovers(const Report& r, std::uint32_t address) {
    const std::uint32_t at = (std::uint32_t{r[5]} << 16) | (std::uint32_t{r[6]} << 8) | r[7];
    if (r[1] == 0x12 && r[4] == 0x02)  // page program of r[2] bytes
        return address >= at && address - at < r[2];
    if (r[1] == 0x15) {  // region copy of r[2] sectors onto the destination r[6..7] << 8
        const std::uint32_t destination = (std::uint32_t{r[6]} << 16) | (std::uint32_t{r[7]} << 8);
        return address >= destination && address - destination < std::uint32_t{r[2]} * 0x1000;
    }
    return false;
}

// A worn cell at `address`: programming cannot clear one bit that the new image has clear
// there. The second update runs with the cell mended, like the other faults.
inline FaultPoint RunWornCellPoint(const MatrixDock& d, std::uint32_t address,
                                   SecondUpdateCache* cache = nullptr) {
    FaultPoint p;
    p.k = address;
    p.kind = sim::Fault::Kind::StuckBit;
    UpdateRig rig(MatrixDockSettings(d));
    if (!rig.QueryDevice())
        return p;
    sim::Fault f;
    f.kind = sim::Fault::Kind::StuckBit;
    f.address = address;
    for (std::uint32_t bit = 0; bit < 8; ++bit)
        if ((rig.image[address] & (1u << bit)) == 0) {
            f.value = bit;
            break;
        }
    rig.dock->AddFault(f);
    const std::uint64_t base = rig.dock->ExchangeCount();
    const auto t0 = rig.clock.now();
    p.firstReport = rig.Run({.autoReset = true, .fastWrite = d.fast, .pipeline = d.pipeline});
    p.firstDuration = rig.clock.now() - t0;
    // Hit only when the update programmed that byte: a cell it never writes is never tried.
    const auto exchanges = rig.ExchangesSince(base);
    p.faultHit = std::any_of(exchanges.begin(), exchanges.end(), [&](const sim::Exchange& e) {
        return ProgramCovers(e.request, address);
    });
    FinishPoint(rig, p, cache);
    return p;
}

// Worn-cell addresses: every byte of the four locating words and a stride over both regions
// (the image's bytes that are 0xFF are skipped: programming leaves them alone).
inline std::vector<std::uint32_t> WornCellAddresses(const std::vector<std::uint8_t>& image,
                                                    const Tps65982FirmwareMap& map,
                                                    std::uint32_t stride) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t word : {kRegion0PointerAddress, kRegion0OffsetAddress,
                               kRegion1PointerAddress, kRegion1OffsetAddress})
        for (std::uint32_t i = 0; i < 4; ++i)
            if (image[word + i] != 0xFF)
                out.push_back(word + i);
    for (std::uint32_t start : {map.Region0Start, map.Region1Start})
        for (std::uint32_t a = start; a < start + map.Region0Length; a += stride)
            if (image[a] != 0xFF)
                out.push_back(a);
    return out;
}

// Which firmware must start after a power cycle. The controller starts region 0 when it is
// valid, else region 1; the update writes in the order of its plan, so that the old firmware
// starts until a region of the new one is complete where the controller looks first:
// - standard: region 1, then region 0. The old region 0 starts until region 0's sectors are
//   first written (erased, or the bridge's copy onto them); from then the new region 1.
// - swapped: region 1 first, into the old region 0, where region 0's words point. The old
//   region 1 starts until the last page program into the new region 1; from then that one.
// - in-r1: region 0, its words, region 1 (the usual order would erase both old regions). The
//   old regions start until region 0's offset word (0x0FFC) is programmed: from then the words
//   point at the new region 0.
// Returns that exchange (counted as FaultAt counts from the update's start), from a run without
// a fault. Interrupted before it the old firmware starts, after it the new one; at it, either.
inline std::uint64_t NewFirmwareExchange(const MatrixDock& d) {
    UpdateRig rig(MatrixDockSettings(d));
    if (!rig.QueryDevice())
        return 0;
    const std::uint64_t base = rig.dock->ExchangeCount();
    if (rig.Run({.autoReset = true}) != kReportSucceeded)
        return 0;
    const auto exchanges = rig.ExchangesSince(base);
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const Report& r = exchanges[i].request;
        const std::uint32_t at = (std::uint32_t{r[5]} << 16) | (std::uint32_t{r[6]} << 8) | r[7];
        const bool program = r[1] == 0x12 && r[4] == 0x02;
        const bool erase = r[1] == 0x12 && r[4] == 0x20;
        switch (d.layout) {
        case DockLayoutKind::Standard:
            if (((program || erase) && at >= 0x2000 && at < 0x12000) || r[1] == 0x15)
                return i + 1;
            break;
        case DockLayoutKind::Swapped:
            if (program && at >= 0x12000 && at < 0x12000 + rig.imageMap.Region0Length)
                found = i + 1;
            break;
        case DockLayoutKind::InRegion1Span:
            if (program && at == 0x0FFC)
                return i + 1;
            break;
        }
    }
    return found;
}

// The version that must start after an interruption at exchange k; empty: either.
inline std::string VersionAfterInterruption(std::uint64_t k, std::uint64_t newFirmwareExchange) {
    if (k == newFirmwareExchange)
        return {};
    return k < newFirmwareExchange ? kOldVersionText : kNewVersionText;
}

// The version that must start after an update that met a worn cell at `address`. The update
// stops at the step that cannot be read back equal; the steps before it are complete.
// - standard, swapped: a cell in the new region 1 (written first) leaves the old firmware; a
//   cell anywhere else is met once the new region 1 is complete and pointed at (or never met:
//   the standard dock's locating words are not rewritten).
// - in-r1: a cell in region 0 or in its words leaves the old firmware; one in region 1 or its
//   words is met once the words point at the new region 0.
inline std::string VersionAfterWornCell(DockLayoutKind layout, std::uint32_t address,
                                        const Tps65982FirmwareMap& image) {
    auto in = [&](std::uint32_t start) {
        return address >= start && address - start < image.Region0Length;
    };
    const bool words0 = address < 4 || (address >= 0x0FFC && address < 0x1000);
    const bool keepsOld = layout == DockLayoutKind::InRegion1Span ? in(image.Region0Start) || words0
                                                                  : in(image.Region1Start);
    return keepsOld ? kOldVersionText : kNewVersionText;
}

// --- Fault sequences: a first update interrupted at i, a second one (from a fresh arrival after
// a power cycle) interrupted at j, then a third with no fault. After each interruption and power
// cycle the dock must start a valid firmware, no update may report success over a flash that
// differs, the decision must never call the dock current while its flash differs from the image,
// and the third update must succeed.

struct SequencePoint {
    std::uint64_t i = 0, j = 0;
    sim::Fault::Kind first = sim::Fault::Kind::LinkLost, second = sim::Fault::Kind::PowerLost;
    bool bootsAfterFirst = false;
    std::string versionAfterFirst;  // what starts after the first interruption
    bool bootsAfterSecond = false;
    bool falseCompleted = false;  // either interrupted update reported success over a difference
    bool falseNotNeeded = false;  // "no update needed" said of a flash that differs from the image
    bool secondHit = false;       // the second update reached its j-th exchange
    bool thirdUpdateOk = false;
    bool Bricked() const { return !bootsAfterFirst || !bootsAfterSecond; }
    bool Ok() const { return !Bricked() && !falseCompleted && !falseNotNeeded && thirdUpdateOk; }
};

// What the update session decides for a dock that answers with the new version: it reads the
// flash and calls the dock current only when both regions start and hold the image. True when
// it would call this dock current while its flash differs from the image.
inline bool SaysNotNeededFalsely(UpdateRig& rig) {
    rig.figures = ControllerFigures{};
    if (!rig.QueryDevice() || rig.figures.CurrentVersion != kNewVersion)
        return false;
    if (!rig.Open())
        return false;
    BridgeIo io;
    io.env = rig.env;
    io.write_handle = rig.handles.second;
    io.read_handle = rig.handles.first;
    Bridge bridge(io);
    DockFlashState state;
    const bool read = CheckDockFlash(bridge, &rig.imageMap, state);
    rig.Close();
    return read && state.Sound() && !rig.FlashHoldsImage();
}

// One update from a fresh arrival with a fault at its k-th exchange (none for k == 0); then a
// power cycle. Returns whether it reported success over a flash that differs; *hit says whether
// the fault's exchange was reached.
inline bool InterruptedUpdate(UpdateRig& rig, sim::Fault::Kind kind, std::uint64_t k, bool* hit) {
    rig.owner.Clear();
    rig.figures = ControllerFigures{};
    rig.QueryDevice();
    const std::uint64_t base = rig.dock->ExchangeCount();
    if (k != 0)
        rig.dock->AddFault(FaultAt(kind, base + k));
    const std::uint32_t report = rig.Run({.autoReset = true});
    *hit = rig.dock->ExchangeCount() >= base + k;
    const bool falseCompleted = report == kReportSucceeded && !rig.FlashHoldsImage();
    PowerCycle(rig);
    return falseCompleted;
}

inline SequencePoint RunFaultSequence(const MatrixDock& d, sim::Fault::Kind first, std::uint64_t i,
                                      sim::Fault::Kind second, std::uint64_t j,
                                      SecondUpdateCache* cache = nullptr) {
    SequencePoint p;
    p.i = i;
    p.j = j;
    p.first = first;
    p.second = second;
    UpdateRig rig(MatrixDockSettings(d));
    bool hit = false;
    p.falseCompleted = InterruptedUpdate(rig, first, i, &hit);
    p.bootsAfterFirst = rig.dock->BootedRegion().has_value();
    p.versionAfterFirst = rig.dock->VersionText();
    p.falseNotNeeded = SaysNotNeededFalsely(rig);
    p.falseCompleted = InterruptedUpdate(rig, second, j, &p.secondHit) || p.falseCompleted;
    p.bootsAfterSecond = rig.dock->BootedRegion().has_value();
    p.falseNotNeeded = SaysNotNeededFalsely(rig) || p.falseNotNeeded;

    std::size_t key = 0;
    if (cache != nullptr) {
        key = FlashKey(rig);
        if (const std::optional<bool> known = cache->Find(key)) {
            p.thirdUpdateOk = *known;
            return p;
        }
    }
    rig.owner.Clear();
    rig.figures = ControllerFigures{};
    rig.QueryDevice();
    if (rig.Run({.autoReset = true}) == kReportSucceeded) {
        rig.SettleReset();
        p.thirdUpdateOk = rig.FlashHoldsImage() && rig.dock->VersionText() == kNewVersionText;
    }
    if (cache != nullptr)
        cache->Store(key, p.thirdUpdateOk);
    return p;
}

// Points of an update of n exchanges for the grid: the first and last few (identity checks,
// power, the layout read; write-disable, power, reset) and `inner` evenly spread between, so
// every phase in between is met.
inline std::vector<std::uint64_t> SequenceGrid(std::uint64_t n, std::uint64_t inner) {
    std::vector<std::uint64_t> ks;
    constexpr std::uint64_t kEnds = 8;
    for (std::uint64_t k = 1; k <= std::min(kEnds, n); ++k)
        ks.push_back(k);
    for (std::uint64_t m = 1; m <= inner; ++m)
        ks.push_back(kEnds + m * (n - 2 * kEnds) / (inner + 1));
    for (std::uint64_t k = n > kEnds ? n - kEnds + 1 : 1; k <= n; ++k)
        ks.push_back(k);
    std::sort(ks.begin(), ks.end());
    ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    return ks;
}

}  // namespace velkor::testing
