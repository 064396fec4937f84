/*
 * Turns progress reports into text: a live bar with speed and time left, or a plain line for each
 * new tenth. Both forms first hand the report to Track, which restarts the measurement when the
 * phase changes or the count drops below its starting value. Speed and the last plain step hold
 * only within that measurement, so one object must see the reports in order.
 */
#include "progress_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velkorctl {

int ProgressLine::Percent(const velkor::UpdateProgress& progress) {
    if (progress.total == 0)
        return 0;
    // Capping at the total keeps the result within 0 to 100; 64 bits leave room for the product
    // with 100.
    const std::uint64_t done = std::min(progress.done, progress.total);
    return static_cast<int>(done * 100 / progress.total);
}

void ProgressLine::Track(const velkor::UpdateProgress& progress) {
    if (phase_ == progress.phase && progress.done >= startDone_)
        return;
    // A new phase (or a phase that starts over, as each region's erase does).
    phase_ = progress.phase;
    phaseStart_ = clock_.now();
    startDone_ = progress.done;
    plainStep_ = -1;
}

std::string ProgressLine::Live(const velkor::UpdateProgress& progress) {
    Track(progress);
    const int percent = Percent(progress);
    // Rounds down: 57% of a width of 10 gives 5 marks, and only 100% fills the bar.
    const int filled = percent * barWidth_ / 100;
    std::string line = std::string(velkor::PhaseName(progress.phase)) + " [" +
                       std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(barWidth_ - filled), ' ') + "] " +
                       std::to_string(percent) + "%";
    // Speed over the phase so far; the first report of a phase only starts the clock.
    const double seconds = std::chrono::duration<double>(clock_.now() - phaseStart_).count();
    // Track has made sure that done is not below startDone_, so the unsigned difference cannot
    // wrap.
    const std::uint32_t moved = progress.done - startDone_;
    if (seconds > 0 && moved > 0 && progress.total > 1) {
        const double bytesPerSecond = moved / seconds;
        char tail[64];
        std::snprintf(tail, sizeof tail, "  %.1f KiB/s", bytesPerSecond / 1024);
        line += tail;
        if (progress.done < progress.total) {
            const double left = (progress.total - progress.done) / bytesPerSecond;
            std::snprintf(tail, sizeof tail, "  %.0f s left", std::ceil(left));
            line += tail;
        }
    }
    return line;
}

std::optional<std::string> ProgressLine::Plain(const velkor::UpdateProgress& progress) {
    Track(progress);
    const int step = Percent(progress) / 10 * 10;
    if (step == plainStep_)
        return std::nullopt;
    plainStep_ = step;
    return std::string(velkor::PhaseName(progress.phase)) + " " + std::to_string(step) + "%";
}

}  // namespace velkorctl
