// The several-dock board as a narrow terminal shows it: what it writes is played on a model of a
// terminal's screen (rows, a cursor, the escapes the board uses), with either way of wrapping at
// the last column, and the screen must hold the board's lines once, however often it redraws.
// And how often it redraws, on a virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dock_board.hpp"
#include "stream_text.hpp"

#include <chrono>

namespace velkorctl {
namespace {

// A terminal of `width` columns. xterm and the Linux console keep the cursor on the last
// column until the next character comes ("deferred"); a console without that moves it to the
// next row at once.
class Screen {
public:
    Screen(std::size_t width, bool deferredWrap) : width_(width), deferred_(deferredWrap) {}

    void Play(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char ch = bytes[i];
            if (ch == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                int n = 0;
                while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9')
                    n = n * 10 + (bytes[j++] - '0');
                Escape(bytes[j], n);
                i = j;
            } else if (ch == '\n') {
                ++row_;  // the terminal's output turns a line feed into a new line
                col_ = 0;
                pending_ = false;
            } else if (ch == '\r') {
                col_ = 0;
                pending_ = false;
            } else {
                Put(ch);
            }
        }
    }

    // The rows written so far, and the cursor's row.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows = rows_;
        rows.resize(std::max(rows.size(), row_));
        return rows;
    }
    std::size_t CursorRow() const { return row_; }

private:
    void Escape(char command, int n) {
        pending_ = false;
        if (command == 'A') {
            row_ -= std::min<std::size_t>(row_, static_cast<std::size_t>(n == 0 ? 1 : n));
        } else if (command == 'J') {  // clear to the end of the screen
            if (row_ < rows_.size()) {
                rows_.resize(row_ + 1);
                rows_[row_].resize(std::min(rows_[row_].size(), col_));
            }
        } else if (command == 'K' && row_ < rows_.size()) {
            rows_[row_].resize(std::min(rows_[row_].size(), col_));
        }
    }

    void Put(char ch) {
        if (pending_) {
            ++row_;
            col_ = 0;
            pending_ = false;
        }
        if (rows_.size() <= row_)
            rows_.resize(row_ + 1);
        std::string& line = rows_[row_];
        if (line.size() <= col_)
            line.resize(col_ + 1, ' ');
        line[col_] = ch;
        if (++col_ < width_)
            return;
        if (deferred_) {
            col_ = width_ - 1;
            pending_ = true;
        } else {
            ++row_;
            col_ = 0;
        }
    }

    std::size_t width_;
    bool deferred_;
    std::vector<std::string> rows_;
    std::size_t row_ = 0;
    std::size_t col_ = 0;
    bool pending_ = false;
};

TEST(DockBoardTest, ANarrowTerminalKeepsOneRowPerDockAtEveryRedraw) {
    for (const bool deferred : {true, false}) {
        SCOPED_TRACE(deferred ? "deferred wrap" : "wrap at once");
        std::FILE* terminal = std::tmpfile();
        ASSERT_NE(terminal, nullptr);
        {
            velkor::Clock clock(velkor::Clock::Mode::Virtual);
            DockBoard::Options options;
            options.clock = &clock;
            options.progressBar = true;
            options.out = terminal;  // standard output and error on one terminal
            options.progress = terminal;
            options.columns = [] { return 20; };
            DockBoard board(options);
            const int first = board.Add("dock0");
            const int second = board.Add("dock1");
            for (int done = 1; done <= 40; ++done) {
                clock.advance(std::chrono::milliseconds(250));  // every per cent is drawn
                board.Progress(first, "writing region 1", static_cast<std::uint64_t>(done), 100);
                if (done == 10)
                    board.Progress(second, "erasing", 10, 100);
                if (done == 20)
                    board.Line(first, "Updating...");
            }
            Screen screen(20, deferred);
            screen.Play(testing::StreamText(terminal));
            // 40% of the 30-column bar is 12 '#', 10% is 3; each row is cut to 19 columns.
            const std::vector<std::string> expected = {
                "dock0: Updating...",
                "dock0  [###########",
                "dock1  [###        ",
            };
            EXPECT_EQ(screen.Rows(), expected);
            EXPECT_EQ(screen.CursorRow(), 2u) << "the cursor stays on the board's last row";
        }
        std::fclose(terminal);
    }
}

// A redraw of the board: each starts with dock0's line.
std::size_t Redraws(std::FILE* file) {
    const std::string bytes = testing::StreamText(file);
    std::size_t n = 0;
    for (std::size_t at = bytes.find("dock0  ["); at != std::string::npos;
         at = bytes.find("dock0  [", at + 1))
        ++n;
    return n;
}

TEST(DockBoardTest, ANewPerCentIsRedrawnAtMostFiveTimesASecondANewPhaseAndAPhasesEndAtOnce) {
    velkor::Clock clock(velkor::Clock::Mode::Virtual);
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    // The board erases itself when it goes, so it goes before the file is closed.
    {
        DockBoard::Options options;
        options.progressBar = true;
        options.out = terminal;
        options.progress = terminal;
        options.clock = &clock;
        DockBoard board(options);
        const int dock = board.Add("dock0");
        // 1% to 30% within 150 ms: only the first is drawn.
        for (int done = 1; done <= 30; ++done) {
            clock.advance(std::chrono::milliseconds(5));
            board.Progress(dock, "writing region 1", static_cast<std::uint64_t>(done), 100);
        }
        EXPECT_EQ(Redraws(terminal), 1u);
        // 200 ms after that draw, the next per cent is.
        clock.advance(std::chrono::milliseconds(55));
        board.Progress(dock, "writing region 1", 31, 100);
        EXPECT_EQ(Redraws(terminal), 2u);
        // The phase's end at once.
        board.Progress(dock, "writing region 1", 100, 100);
        EXPECT_EQ(Redraws(terminal), 3u);
        // A new phase at once.
        board.Progress(dock, "erasing", 0, 100);
        EXPECT_EQ(Redraws(terminal), 4u);
    }
    std::fclose(terminal);
}

}  // namespace
}  // namespace velkorctl
