/*
 * Draws a block of rows that is overwritten in place, either through console calls or through
 * escape sequences. ConsoleOf decides which: a LiveRows built with its result uses the calls if
 * there is one, and escapes otherwise. Both ways rest on the cursor staying on the last row drawn
 * and on shown_ recording how many characters each row holds, from which the next Show or Clear
 * finds the first row again. Other text written to the same terminal must therefore come after a
 * Clear.
 */
#include "console.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "velkor/base/wide_text.hpp"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace velkorctl {
namespace {
// Characters, not bytes: a dock's name may hold any.
std::size_t Characters(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts as
    // one.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}
}  // namespace

// GetConsoleScreenBufferInfo fails for a file or a pipe, which is how those are told from a
// console. The returned calls keep the handle, so the stream must stay open while they are in use.
std::optional<ConsoleApi> ConsoleOf(std::FILE* stream) {
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return std::nullopt;
    ConsoleApi api;
    api.state = [handle](ConsoleState& state) {
        CONSOLE_SCREEN_BUFFER_INFO i;
        if (!GetConsoleScreenBufferInfo(handle, &i))
            return false;
        // Both edges of the window are inclusive: 0 to 79 is a width of 80. Rows are counted in
        // the screen buffer, as moveTo and blank expect.
        state = {i.dwCursorPosition.X, i.dwCursorPosition.Y,
                 i.srWindow.Right - i.srWindow.Left + 1};
        return true;
    };
    api.moveTo = [handle](int column, int row) {
        SetConsoleCursorPosition(handle, {static_cast<SHORT>(column), static_cast<SHORT>(row)});
    };
    api.write = [handle](const std::string& utf8) {
        const std::wstring text = velkor::Utf8ToWide(utf8);
        DWORD written = 0;
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    };
    api.blank = [handle](int row, int count) {
        CONSOLE_SCREEN_BUFFER_INFO i;
        DWORD written = 0;
        // Fills from column 0 over the buffer's full width, which may exceed the window's, and
        // leaves the cursor where it is.
        if (GetConsoleScreenBufferInfo(handle, &i))
            FillConsoleOutputCharacterW(handle, L' ', static_cast<DWORD>(i.dwSize.X * count),
                                        {0, static_cast<SHORT>(row)}, &written);
    };
    return api;
#else
    (void)stream;
    return std::nullopt;
#endif
}

LiveRows::LiveRows(std::FILE* stream, std::optional<ConsoleApi> console,
                   std::function<int()> columns)
    : stream_(stream), console_(std::move(console)), columns_(std::move(columns)) {}

// With three rows shown, drawing "a" and "b" by escapes sends: up 2, "\r", "a", erase to line end,
// "\n", "b", erase to line end, erase below.
void LiveRows::Show(const std::vector<std::string>& rows) {
    if (rows.empty()) {
        Clear();
        return;
    }
    if (console_) {
        ShowOnConsole(rows);
        return;
    }
    // Back to the first row; each row clears the rest of itself, and the rows it had more go.
    const int columns = columns_ ? columns_() : 0;
    std::string out;
    // A count of 0 would still move up one row, so a single row sends no move at all.
    if (shown_.size() > 1)
        out += "\033[" + std::to_string(shown_.size() - 1) + "A";
    out += "\r";
    // Must be taken before shown_ is emptied and refilled with the new rows.
    const bool fewer = rows.size() < shown_.size();
    shown_.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string row = FitToColumns(rows[i], columns);
        out += row + (i + 1 < rows.size() ? "\033[K\n" : "\033[K");
        shown_.push_back(Characters(row));
    }
    if (fewer)
        out += "\033[J";
    std::fputs(out.c_str(), stream_);
    std::fflush(stream_);
}

void LiveRows::ShowOnConsole(const std::vector<std::string>& rows) {
    ConsoleState state;
    // Without a cursor position nothing is drawn, and shown_ still describes the rows of the last
    // draw.
    if (!console_->state(state))
        return;
    // The cursor is at the end of the last row shown, whether or not the buffer scrolled since.
    const int top =
        std::max(0, state.row - static_cast<int>(shown_.empty() ? 0 : shown_.size() - 1));
    // One write, each row padded over what it showed before; "\n" scrolls where rows are added.
    std::string text;
    // Collected aside because shown_ is still needed for the padding and for the rows to blank.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string row = FitToColumns(rows[i], state.width);
        const std::size_t n = Characters(row);
        const std::size_t before = i < shown_.size() ? shown_[i] : 0;
        // A row that held 20 characters and now has 15 gets 5 spaces, so no old tail remains.
        text += row + std::string(before > n ? before - n : 0, ' ');
        if (i + 1 < rows.size())
            text += '\n';
        shown.push_back(n);
    }
    console_->moveTo(0, top);
    console_->write(text);
    // With fewer rows than before the write adds none and cannot scroll, so top still holds here.
    if (shown_.size() > rows.size())
        console_->blank(top + static_cast<int>(rows.size()),
                        static_cast<int>(shown_.size() - rows.size()));
    shown_ = std::move(shown);
}

void LiveRows::Clear() {
    if (shown_.empty())
        return;
    const int above = static_cast<int>(shown_.size()) - 1;
    if (console_) {
        ConsoleState state;
        if (console_->state(state)) {
            const int top = std::max(0, state.row - above);
            console_->blank(top, static_cast<int>(shown_.size()));
            console_->moveTo(0, top);
        }
    } else {
        std::string out = above > 0 ? "\033[" + std::to_string(above) + "A" : "";
        std::fputs((out + "\r\033[J").c_str(), stream_);
        std::fflush(stream_);
    }
    // Forgotten even if the console gave no state, so the next Show starts at the cursor's row.
    shown_.clear();
}

int TerminalColumns(std::FILE* stream) {
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    // Fails when the stream is no terminal; the 0 makes FitToColumns leave lines whole.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

std::string FitToColumns(const std::string& line, int columns) {
    if (columns <= 0)
        return line;
    // Counted in code points (the board's lines are ASCII but for names a dock reports).
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            continue;
        // Tested at the first byte of a character, so the cut never splits one. "abcdef" in 4
        // columns has room for 3 and is cut at index 3, to "abc".
        if (shown == room)
            return line.substr(0, i);
        ++shown;
    }
    return line;
}

}  // namespace velkorctl
