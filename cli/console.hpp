#pragma once
// Escape sequences on a Windows console ("ESC[K", the board's "ESC[nA") are drawn only with
// virtual terminal processing, which consoles before Windows 10 (and the legacy console)
// refuse. main() asks for it once for stdout and stderr; where stderr's console refuses, the
// live line is overwritten with a carriage return and spaces, and the several-dock board
// prints plain lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace velkorctl {

// One stream's console mode, as GetConsoleMode and SetConsoleMode see it.
struct ConsoleModeApi {
    std::function<bool(std::uint32_t& mode)> get;  // false: the stream is no console
    std::function<bool(std::uint32_t mode)> set;   // false: the console refuses the mode
};

// ENABLE_VIRTUAL_TERMINAL_PROCESSING.
inline constexpr std::uint32_t kVirtualTerminalProcessing = 0x0004;

// Turns virtual terminal processing on when the stream is a console without it. False only for
// a console that refuses it: escape sequences would show there as text.
bool TurnOnEscapes(const ConsoleModeApi& api);

// At start: TurnOnEscapes for stdout and stderr (Windows; nothing elsewhere).
void SetUpConsole();

// Whether live lines on stderr may use escape sequences (true unless its console refused).
bool StderrTakesEscapes();

// "\r" and `line`, padded with spaces over the rest of a line of `shown` characters drawn
// before: ends in "ESC[K" with escapes, else in spaces.
std::string OverwriteLine(const std::string& line, std::size_t shown, bool escapes);

// The width in characters of the terminal (the console window on Windows) that `stream` writes
// to; 0 when it is none or does not tell.
int TerminalColumns(std::FILE* stream);

// `line` cut to fit a row of `columns` without wrapping (0: no limit). One column stays free: a
// console that wraps as soon as the last column is written would start a second row, and a
// redraw that goes up one row per line would then leave a line behind at every refresh.
std::string FitToColumns(const std::string& line, int columns);

// Empties a live line of `shown` characters and puts the cursor at its start.
std::string EraseLine(std::size_t shown, bool escapes);

}  // namespace velkorctl
