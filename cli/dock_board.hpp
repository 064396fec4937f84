#pragma once
// The terminal shared by several docks handled at once (update --all, verify --all, watch):
// each dock's lines go to standard output prefixed with its short name ("dock2: Updating...");
// on a terminal, standard error keeps one progress line per running dock at its bottom, redrawn
// in place; otherwise a dock's progress is a line at every tenth. Thread-safe: every dock's
// thread writes through it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console.hpp"
#include "velkor/clock.hpp"

namespace velkorctl {

class DockBoard {
public:
    struct Options {
        bool quiet = false;        // --json: nothing but what Print is given
        bool progressBar = false;  // a progress line per dock, redrawn in place
        std::FILE* out = stdout;
        std::FILE* progress = stderr;
        // The terminal's width, asked at each redraw (a window can be resized): the progress
        // lines are cut to it, so that none wraps onto a row the redraw does not go back over.
        // Not set, or 0: lines are drawn whole.
        std::function<int()> columns;
        // The console `progress` writes to (ConsoleOf): drawn with its calls, not escapes.
        std::optional<ConsoleApi> console;
        // Times the redraws (null: the real clock).
        const velkor::Clock* clock = nullptr;
        // Every dock's progress as it comes, for a station's page (called on the dock's thread).
        std::function<void(int slot, const std::string& phase, std::uint64_t done,
                           std::uint64_t total)>
            onProgress;
        // A dock's firmware version as read at its arrival, before its update (for the page).
        std::function<void(int slot, const std::string& versionBefore)> onFigures;
    };
    explicit DockBoard(const Options& options);
    ~DockBoard();
    DockBoard(const DockBoard&) = delete;
    DockBoard& operator=(const DockBoard&) = delete;

    // A dock's place on the board; its progress line shows once it reports progress.
    int Add(const std::string& shortName);
    // "name: line" on standard output (not when quiet).
    void Line(int slot, const std::string& line);
    // A line of the dock's own on standard error ("name: caption: text"), e.g. a warning box.
    void ErrorLine(int slot, const std::string& line);
    // done of total in a phase ("writing region 1"); total 0 is ignored.
    void Progress(int slot, const std::string& phase, std::uint64_t done, std::uint64_t total);
    // The dock's figures were read: its version before the update.
    void Figures(int slot, const std::string& versionBefore);
    // The dock is finished: its progress line goes.
    void Finished(int slot);
    // Text printed whole on standard output, even when quiet (JSON lines, summaries).
    void Print(const std::string& text);

private:
    struct Slot {
        std::string name;
        std::string phase;
        int percent = -1;
        int lastTenth = -1;
        bool active = false;
    };
    void Erase();   // caller holds mutex_
    void Redraw();  // caller holds mutex_
    std::string BarLine(const Slot& slot) const;

    Options options_;
    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::size_t nameWidth_ = 0;
    LiveRows live_;
    velkor::Clock realClock_;
    RedrawPace pace_;
};

}  // namespace velkorctl
