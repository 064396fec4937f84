// Arbitrary output reports into a virtual dock: the bridge must answer every one (or stay
// silent for a reset) without crashing, reading out of bounds or hanging.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "velkor/image/sample_image.hpp"
#include "velkor/sim/dock.hpp"

using namespace velkor;

namespace {

const std::vector<std::uint8_t>& SampleImage() {
    static const std::vector<std::uint8_t> image = [] {
        FirmwareVersion v;
        v.BaseMajor = 1;
        v.BaseMinor = 0x11;
        v.BaseSub = 9;
        v.ExtendedMinor = 1;
        return MakeSampleImage(v);
    }();
    return image;
}

}  // namespace

// Docks are made once (a fresh 1 MiB flash per input is slow under the sanitizers) and brought
// back to a known state for every input: faults set, flash reloaded, power cycled, log cleared.
sim::Dock& DockFor(bool virtual_time) {
    static Clock instant(Clock::Mode::Instant);
    static Clock simulated(Clock::Mode::Virtual);
    static sim::Dock instant_dock(instant, sim::DockSettings{});
    static sim::Dock virtual_dock(simulated, sim::DockSettings{});
    return virtual_time ? virtual_dock : instant_dock;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // First byte: clock mode and the faults that shape the flash and the bridge.
    const std::uint8_t setup = data[0];
    ++data;
    --size;
    std::vector<sim::Fault> faults;
    if (setup & 4)
        faults.push_back(*sim::ParseFault("protected"));
    if (setup & 8)
        faults.push_back(*sim::ParseFault("wip-stuck"));
    if (setup & 16)
        faults.push_back(*sim::ParseFault("power-refused"));
    sim::Dock& dock = DockFor(setup & 1);
    Clock& clock = dock.clock();
    const sim::DockSettings& settings = dock.settings();
    dock.SetFaults(faults);
    dock.Unplug();
    dock.LoadFlash(SampleImage());
    dock.Plug();
    dock.ClearExchanges();

    for (std::size_t at = 0; at < size; at += kReportSize) {
        const std::size_t len = size - at < kReportSize ? size - at : kReportSize;
        if (!dock.Present()) {
            clock.sleep_for(settings.reset_delay);
            if (!dock.Present())
                std::abort();  // a reset dock must come back after its delay
        }
        clock.advance(settings.usb_out);
        const auto out = dock.Receive(data + at, len);
        if (out.answer) {
            if (out.answer->report[0] != sim::kReportId)
                std::abort();
            if (out.answer->ready_at > clock.now())
                clock.sleep_for(out.answer->ready_at - clock.now());
        } else if (!out.gone) {
            std::abort();  // only a reset goes unanswered when no fault says otherwise
        }
    }
    return 0;
}
