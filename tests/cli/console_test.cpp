// Live rows as a Windows console shows them, drawn with the console's calls on a fake console
// (a screen buffer, a cursor, rows that scroll off the top), and the escape sequences they are
// drawn with everywhere else.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console.hpp"
#include "stream_text.hpp"

namespace velkorctl {
namespace {

// A console's screen buffer of `height` rows, `width` columns wide: text wraps at the last
// column, and a row past the last scrolls the buffer up. Every call is noted.
class FakeConsole {
public:
    FakeConsole(int width, int height, int cursorRow = 0)
        : width_(width), rows_(static_cast<std::size_t>(height)), row_(cursorRow) {}

    ConsoleApi Api() {
        return {[this](ConsoleState& s) {
                    calls.push_back("state");
                    s = {column_, row_, width_};
                    return true;
                },
                [this](int column, int row) {
                    calls.push_back("moveTo " + std::to_string(column) + "," + std::to_string(row));
                    column_ = column;
                    row_ = row;
                },
                [this](const std::string& text) {
                    calls.push_back("write " + text);
                    Put(text);
                },
                [this](int row, int count) {
                    calls.push_back("blank " + std::to_string(row) + "," + std::to_string(count));
                    for (int r = row; r < row + count; ++r)
                        rows_.at(static_cast<std::size_t>(r)).clear();
                }};
    }

    // What the program prints between draws (its lines on standard output).
    void Put(const std::string& text) {
        for (const char c : text) {
            if (c == '\n') {
                NextRow();
                continue;
            }
            std::string& row = rows_[static_cast<std::size_t>(row_)];
            row.resize(std::max(row.size(), static_cast<std::size_t>(column_ + 1)), ' ');
            row[static_cast<std::size_t>(column_)] = c;
            if (++column_ == width_)
                NextRow();
        }
    }

    // The rows, without the spaces at their ends.
    std::vector<std::string> Screen() const {
        std::vector<std::string> rows;
        for (std::string row : rows_) {
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
        }
        return rows;
    }
    int CursorRow() const { return row_; }

    std::vector<std::string> calls;

private:
    void NextRow() {
        column_ = 0;
        if (++row_ < static_cast<int>(rows_.size()))
            return;
        rows_.erase(rows_.begin());
        rows_.emplace_back();
        row_ = static_cast<int>(rows_.size()) - 1;
    }

    int width_;
    std::vector<std::string> rows_;
    int row_ = 0;
    int column_ = 0;
};

TEST(ConsoleTest, ALiveLineIsRedrawnInPlaceWithThreeCalls) {
    FakeConsole console(20, 4);
    console.Put("Updating...\n");
    LiveRows live(nullptr, console.Api(), nullptr);
    live.Show({"erasing [#  ] 10%"});
    live.Show({"erasing [###] 100%"});
    console.calls.clear();
    live.Show({"writing 5%"});  // shorter: the rest of the row is written over with spaces
    const std::vector<std::string> calls = {"state", "moveTo 0,1", "write writing 5%        "};
    EXPECT_EQ(console.calls, calls);
    // The line is cut to 19 of the 20 columns, so that it never wraps.
    live.Show({"writing region 1 [#####     ] 50%"});
    std::vector<std::string> screen = {"Updating...", "writing region 1 [#", "", ""};
    EXPECT_EQ(console.Screen(), screen);
    live.Clear();
    console.Put("Update complete.\n");
    screen = {"Updating...", "Update complete.", "", ""};
    EXPECT_EQ(console.Screen(), screen);
    EXPECT_EQ(console.CursorRow(), 2);
}

TEST(ConsoleTest, TheBoardKeepsItsRowsAtTheBottomAsLinesScrollAboveIt) {
    // Five rows, the cursor on the last: every new row scrolls the buffer.
    FakeConsole console(30, 5, 4);
    LiveRows live(nullptr, console.Api(), nullptr);
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        live.Show({"dock0 " + n + "%", "dock1 " + n + "%", "dock2 " + n + "%"});
        live.Clear();
        console.Put("dock" + n + ": Updating...\n");
        live.Show({"dock0 " + n + "%", "dock1 " + n + "%", "dock2 " + n + "%"});
    }
    std::vector<std::string> screen = {"dock4: Updating...", "dock5: Updating...", "dock0 5%",
                                       "dock1 5%", "dock2 5%"};
    EXPECT_EQ(console.Screen(), screen);
    // A dock done: its row goes, and the rows below it are emptied.
    live.Show({"dock0 100%"});
    screen = {"dock4: Updating...", "dock5: Updating...", "dock0 100%", "", ""};
    EXPECT_EQ(console.Screen(), screen);
    live.Clear();
    EXPECT_EQ(console.CursorRow(), 2);
    screen = {"dock4: Updating...", "dock5: Updating...", "", "", ""};
    EXPECT_EQ(console.Screen(), screen);
}

TEST(ConsoleTest, ATerminalGetsEscapeSequences) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        LiveRows live(file, std::nullopt, [] { return 12; });
        live.Show({"erasing 10%"});
        live.Show({"dock0 40%", "dock1 a long row"});
        live.Show({"dock0 50%"});
        live.Clear();
    }
    EXPECT_EQ(testing::StreamText(file),
              "\rerasing 10%\x1b[K"
              "\rdock0 40%\x1b[K\ndock1 a lon\x1b[K"
              "\x1b[1A\rdock0 50%\x1b[K\x1b[J"
              "\r\x1b[J");
    std::fclose(file);
}

TEST(ConsoleTest, LinesAreCutToLeaveTheLastColumnFree) {
    EXPECT_EQ(FitToColumns("dock0  [###   ] 40%", 0), "dock0  [###   ] 40%");
    EXPECT_EQ(FitToColumns("dock0  [###   ] 40%", 8), "dock0  ");
    EXPECT_EQ(FitToColumns("dock0", 6), "dock0");
    // Characters, not bytes: "\xc3\xa9" is one (é).
    EXPECT_EQ(FitToColumns("caf\xc3\xa9 bar", 6), "caf\xc3\xa9 ");
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(TerminalColumns(file), 0) << "a file has no width";
    EXPECT_FALSE(ConsoleOf(file).has_value()) << "a file is no console";
    std::fclose(file);
}

}  // namespace
}  // namespace velkorctl
