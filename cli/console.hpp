#pragma once
// Live rows: the progress lines at the bottom of a terminal that are redrawn in place (an
// update's live line, the several-dock board). A terminal, and any stream that is no Windows
// console, gets escape sequences. A Windows console is drawn with the console's own calls:
// Wine's console takes virtual terminal processing and then prints the escapes as text, and
// consoles before Windows 10 refuse it.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velkor/clock.hpp"

namespace velkorctl {

// A console's cursor, and the width of its window.
struct ConsoleState {
    int column = 0;
    int row = 0;
    int width = 0;
};

// The few calls of a Windows console that live rows need; tests stand in for them.
struct ConsoleApi {
    std::function<bool(ConsoleState& state)> state;      // false: no console (any more)
    std::function<void(int column, int row)> moveTo;     // the cursor
    std::function<void(const std::string& utf8)> write;  // at the cursor; "\n" starts a row
    std::function<void(int row, int count)> blank;       // empties whole rows
};

// The console that `stream` writes to; none for a file, a pipe, or on Linux.
std::optional<ConsoleApi> ConsoleOf(std::FILE* stream);

class LiveRows {
public:
    // `columns`: the terminal's width, asked at each draw, for escapes (a console tells its own);
    // not set, or 0: rows are drawn whole.
    LiveRows(std::FILE* stream, std::optional<ConsoleApi> console, std::function<int()> columns);

    // Replaces the rows on the screen with `rows`, each cut to the width. The cursor stays at
    // the end of the last row, so that the next draw finds them again.
    void Show(const std::vector<std::string>& rows);
    // Empties the rows and puts the cursor at the start of the first one's row.
    void Clear();
    std::size_t Shown() const { return shown_.size(); }

private:
    void ShowOnConsole(const std::vector<std::string>& rows);

    std::FILE* stream_;
    std::optional<ConsoleApi> console_;
    std::function<int()> columns_;
    std::vector<std::size_t> shown_;  // the characters of each row on the screen
};

// How often live rows are drawn again: an urgent draw (a new phase, a phase's end) at once,
// anything else (per cent, speed, time left) at most five times a second. A console can be slow
// (Wine's takes some 6 ms a draw), and the thread that draws is the one doing the work.
class RedrawPace {
public:
    // Whether to draw now; `shown`: rows are on the screen (the first draw is always due).
    bool Due(bool urgent, bool shown, velkor::Clock::Duration now) const {
        return urgent || !shown || now - drawnAt_ >= std::chrono::milliseconds(200);
    }
    void Drawn(velkor::Clock::Duration now) { drawnAt_ = now; }

private:
    velkor::Clock::Duration drawnAt_{};
};

// The width in characters of the terminal (the console window on Windows) that `stream` writes
// to; 0 when it is none or does not tell.
int TerminalColumns(std::FILE* stream);

// `line` cut to fit a row of `columns` without wrapping (0: no limit). One column stays free: a
// console that wraps as soon as the last column is written would start a second row, and a
// redraw that goes up one row per line would then leave a line behind at every refresh.
std::string FitToColumns(const std::string& line, int columns);

}  // namespace velkorctl
