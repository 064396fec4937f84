#pragma once
// The update's progress as people read it on a terminal: the phase, a bar, the per cent, the
// speed and the time left, e.g.
//   writing region 1 [#####     ] 48%  9.4 KiB/s  3 s left
// and, without a terminal, one line when a phase starts and at every further tenth. Time is
// taken from the core's Clock, so the figures are the same in every run of a test.
#include <optional>
#include <string>

#include "velkor/clock.hpp"
#include "velkor/update/update_reports.hpp"

namespace velkorctl {

class ProgressLine {
public:
    explicit ProgressLine(const velkor::Clock& clock, int barWidth = 10)
        : clock_(clock), barWidth_(barWidth) {}

    // The live line for this report (no line end); the same text again when nothing visible
    // changed.
    std::string Live(const velkor::UpdateProgress& progress);

    // A plain line when the report starts a phase or passes a further tenth; nothing otherwise.
    std::optional<std::string> Plain(const velkor::UpdateProgress& progress);

    // The whole per cent done (0 when the total is 0).
    static int Percent(const velkor::UpdateProgress& progress);

private:
    void Track(const velkor::UpdateProgress& progress);

    const velkor::Clock& clock_;
    int barWidth_;
    std::optional<velkor::UpdatePhase> phase_;
    velkor::Clock::Duration phaseStart_{};
    std::uint32_t startDone_ = 0;  // done at the phase's first report
    int plainStep_ = -1;
};

}  // namespace velkorctl
