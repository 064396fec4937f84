/*
 * Lets several threads write to one terminal: permanent lines and a block of live progress bars
 * below them. Add hands out a slot index that the per-dock calls take. Printing a line clears the
 * live rows, writes, and draws them again, while Progress updates a slot and redraws at a limited
 * pace, or prints plain lines when bars are off. The slots and the live rows are shared state
 * guarded by mutex_; the callbacks in the options run without it.
 */
#include "dock_board.hpp"

#include <algorithm>

#include "console.hpp"

namespace velkorctl {
namespace {
constexpr int kBarWidth = 30;
}

DockBoard::DockBoard(const Options& options)
    : options_(options), live_(options.progress, options.console, options.columns) {}

DockBoard::~DockBoard() {
    std::lock_guard lock(mutex_);
    // Leaves no bars behind on the terminal when the board goes.
    Erase();
}

int DockBoard::Add(const std::string& shortName) {
    std::lock_guard lock(mutex_);
    Slot slot;
    slot.name = shortName;
    slots_.push_back(slot);
    // BarLine subtracts each name's length from this width, so it must never be less than the
    // longest name.
    nameWidth_ = std::max(nameWidth_, shortName.size());
    return static_cast<int>(slots_.size()) - 1;
}

void DockBoard::Erase() { live_.Clear(); }

std::string DockBoard::BarLine(const Slot& s) const {
    // 50 per cent fills 15 of the 30 places; integer division rounds down, so the bar is full only
    // at 100.
    const int filled = s.percent * kBarWidth / 100;
    std::string line = s.name + std::string(nameWidth_ - s.name.size(), ' ') + "  [" +
                       std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] ";
    std::string percent = std::to_string(s.percent) + "%";
    line +=
        std::string(4 - std::min<std::size_t>(4, percent.size()), ' ') + percent + "  " + s.phase;
    return line;
}

void DockBoard::Redraw() {
    std::vector<std::string> rows;
    // A slot that has not reported yet has percent -1 and gets no row. When no row is left, Show
    // clears the block.
    for (const Slot& s : slots_)
        if (s.active && s.percent >= 0)
            rows.push_back(BarLine(s));
    live_.Show(rows);
}

void DockBoard::Line(int slot, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (options_.quiet)
        return;
    // Asked before Erase, which sets the count to 0.
    const bool redraw = live_.Shown() > 0;
    Erase();
    std::fprintf(options_.out, "%s: %s\n", slots_[static_cast<std::size_t>(slot)].name.c_str(),
                 line.c_str());
    std::fflush(options_.out);
    if (redraw)
        Redraw();
}

void DockBoard::ErrorLine(int slot, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (options_.quiet)
        return;
    const bool redraw = live_.Shown() > 0;
    Erase();
    std::fprintf(options_.progress, "%s: %s\n", slots_[static_cast<std::size_t>(slot)].name.c_str(),
                 line.c_str());
    std::fflush(options_.progress);
    if (redraw)
        Redraw();
}

void DockBoard::Figures(int slot, const std::string& versionBefore) {
    if (options_.onFigures)
        options_.onFigures(slot, versionBefore);
}

void DockBoard::Progress(int slot, const std::string& phase, std::uint64_t done,
                         std::uint64_t total) {
    if (total == 0)
        return;
    // Called before the lock is taken, so the callback may use the board itself, and also when
    // quiet.
    if (options_.onProgress)
        options_.onProgress(slot, phase, done, total);
    std::lock_guard lock(mutex_);
    if (options_.quiet)
        return;
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    const int percent = static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100));
    s.active = true;
    if (options_.progressBar) {
        // Repeats end here, before the clock is asked.
        if (percent == s.percent && phase == s.phase)
            return;
        const bool newPhase = phase != s.phase;
        const bool end = percent == 100;
        // Stored even if the draw is then skipped, so the next redraw of any dock shows the latest
        // figure.
        s.percent = percent;
        s.phase = phase;
        // Every dock's thread waits for the board while it draws.
        const velkor::Clock& clock = options_.clock != nullptr ? *options_.clock : realClock_;
        if (!pace_.Due(newPhase || end, live_.Shown() > 0, clock.now()))
            return;
        pace_.Drawn(clock.now());
        Redraw();
        return;
    }
    // A line at every tenth of each phase, so a log of the run stays short.
    const int tenth = percent / 10 * 10;
    // -1 matches no tenth, so a new phase prints its first line even at the same figure.
    if (phase != s.phase)
        s.lastTenth = -1;
    s.phase = phase;
    if (tenth == s.lastTenth)
        return;
    s.lastTenth = tenth;
    std::fprintf(options_.progress, "%s: %s %d%%\n", s.name.c_str(), phase.c_str(), tenth);
    std::fflush(options_.progress);
}

void DockBoard::Finished(int slot) {
    std::lock_guard lock(mutex_);
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (!s.active)
        return;
    // Redraw leaves out inactive slots, so this must come first.
    s.active = false;
    if (options_.progressBar && !options_.quiet)
        Redraw();
}

void DockBoard::Print(const std::string& text) {
    std::lock_guard lock(mutex_);
    const bool redraw = live_.Shown() > 0;
    Erase();
    std::fputs(text.c_str(), options_.out);
    std::fflush(options_.out);
    if (redraw)
        Redraw();
}

}  // namespace velkorctl
