#pragma once
// One point of the fault matrix: an update interrupted after its k-th exchange (the link lost,
// or the dock's power lost in the middle of that exchange's flash work), then a power cycle,
// then a second update. Shared by the test suite (a stride of points) and bench/ (every point).
#include <cstdint>
#include <string>

#include "update_rig.hpp"

namespace velkor::testing {

struct FaultPoint {
    std::uint64_t k = 0;
    sim::Fault::Kind kind = sim::Fault::Kind::LinkLost;
    bool faultHit = false;           // the update reached its k-th exchange
    std::uint32_t firstReport = 0;   // the interrupted update's final report
    bool reportSound = false;        // failure reported, or success with the image written
    Clock::Duration firstDuration{};  // simulated time the interrupted update took
    bool bootsAfterCycle = false;    // the controller runs a valid firmware after a power cycle
    std::string versionAfterCycle;
    bool secondQueryOk = false;
    bool secondUpdateOk = false;     // and the dock then boots the new version
    bool Bricked() const { return !bootsAfterCycle; }
    bool Ok() const { return reportSound && bootsAfterCycle && secondUpdateOk; }
};

// Exchanges of one uninterrupted update of a dock with this bridge version (forced power-off,
// automatic reset, as the sample settings have it).
inline std::uint64_t UpdateExchangeCount(std::uint16_t bridgeVersion) {
    UpdateRig rig(DockWithOldFirmware(bridgeVersion));
    if (!rig.QueryDevice())
        return 0;
    const std::uint64_t before = rig.dock->ExchangeCount();
    if (rig.Run({.autoReset = true}) != kReportSucceeded)
        return 0;
    return rig.dock->ExchangeCount() - before;
}

inline FaultPoint RunFaultPoint(std::uint16_t bridgeVersion, sim::Fault::Kind kind,
                                std::uint64_t k) {
    FaultPoint p;
    p.k = k;
    p.kind = kind;
    UpdateRig rig(DockWithOldFirmware(bridgeVersion));
    if (!rig.QueryDevice())
        return p;
    const std::uint64_t base = rig.dock->ExchangeCount();
    rig.dock->AddFault(FaultAt(kind, base + k));

    const auto t0 = rig.clock.now();
    p.firstReport = rig.Run({.autoReset = true});
    p.firstDuration = rig.clock.now() - t0;
    p.faultHit = rig.dock->ExchangeCount() >= base + k;
    p.reportSound = p.firstReport == kReportFailed ||
                    (p.firstReport == kReportSucceeded && rig.FlashHoldsImage());

    // Power cycle: unplug, plug back, let any reset finish.
    rig.dock->SetFaults({});
    rig.dock->Unplug();
    rig.dock->Plug();
    rig.SettleReset();
    p.bootsAfterCycle = rig.dock->BootedRegion().has_value();
    p.versionAfterCycle = rig.dock->VersionText();

    // A second update, from a fresh arrival.
    rig.owner.Clear();
    rig.figures = ControllerFigures{};
    p.secondQueryOk = rig.QueryDevice();
    if (rig.Run({.autoReset = true}) == kReportSucceeded) {
        rig.SettleReset();
        p.secondUpdateOk = rig.FlashHoldsImage() && rig.dock->VersionText() == kNewVersionText;
    }
    return p;
}

}  // namespace velkor::testing
