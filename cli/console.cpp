/*
 * Switches a Windows console to reading escape sequences and builds the strings that redraw or
 * clear a live line. SetUpConsole keeps stderr's answer in an atomic flag, which callers read
 * through StderrTakesEscapes and pass on as the escapes argument. Until that call, and on other
 * systems, the flag is true.
 */
#include "console.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>

namespace velkorctl {
namespace {
std::atomic<bool> g_stderr_escapes{true};

#ifdef _WIN32
ConsoleModeApi WindowsConsole(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return {
        [handle](std::uint32_t& mode) {
            DWORD m = 0;
            if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &m))
                return false;
            mode = m;
            return true;
        },
        [handle](std::uint32_t mode) { return SetConsoleMode(handle, mode) != 0; }};
}
#endif
}  // namespace

bool TurnOnEscapes(const ConsoleModeApi& api) {
    std::uint32_t mode = 0;
    if (!api.get(mode))
        return true;  // a file, a pipe or a terminal that reads escapes itself
    if ((mode & kVirtualTerminalProcessing) != 0)
        return true;
    // The bits that get returned are kept and this one is added, so the stream's other modes stay
    // as they were.
    return api.set(mode | kVirtualTerminalProcessing);
}

void SetUpConsole() {
#ifdef _WIN32
    TurnOnEscapes(WindowsConsole(STD_OUTPUT_HANDLE));
    g_stderr_escapes = TurnOnEscapes(WindowsConsole(STD_ERROR_HANDLE));
#endif
}

bool StderrTakesEscapes() { return g_stderr_escapes; }

std::string OverwriteLine(const std::string& line, std::size_t shown, bool escapes) {
    if (escapes)
        return "\r" + line + "\033[K";
    // Blanks what a longer line left behind: 12 shown and 9 new characters give 3 spaces. The test
    // keeps the unsigned subtraction from wrapping when the new line is the longer one.
    return "\r" + line + std::string(shown > line.size() ? shown - line.size() : 0, ' ');
}

std::string EraseLine(std::size_t shown, bool escapes) {
    if (escapes)
        return "\r\033[K";
    return "\r" + std::string(shown, ' ') + "\r";
}

}  // namespace velkorctl
