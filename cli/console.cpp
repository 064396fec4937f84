#include "console.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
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
    return "\r" + line + std::string(shown > line.size() ? shown - line.size() : 0, ' ');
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
        if (shown == room)
            return line.substr(0, i);
        ++shown;
    }
    return line;
}

std::string EraseLine(std::size_t shown, bool escapes) {
    if (escapes)
        return "\r\033[K";
    return "\r" + std::string(shown, ' ') + "\r";
}

}  // namespace velkorctl
