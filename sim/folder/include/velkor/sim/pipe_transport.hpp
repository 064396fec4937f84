#pragma once
// Virtual docks on Windows: named pipes in message mode, closed to everyone but the user who
// started the simulator (the pipe's only access entry is that user's) and to remote clients.
// A dock is listed in the simulator's folder by a file "<match text>#NAME.pipe" that holds the
// name of its pipe; the file exists while the dock is on the bus. The control pipe of `ctl` is
// listed the same way by "NAME.ctl".
//
// Protocol as over the Unix socket: a message of up to 64 bytes is an output report, the
// dock's input reports come back as 64-byte messages to every open connection.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velkor::sim {

// Where virtual docks are listed unless told otherwise: %LOCALAPPDATA%\velkor-sim (the
// user's own profile), else velkor-sim in the temporary folder. velkorctl and velkor-dock-sim
// both use this.
std::string DefaultSimulatorDir();

// "<match text>#NAME.pipe".
std::string DockPipeFileName(const std::string& name);

// A pipe name of our own: \\.\pipe\velkor-sim-<process>-<serial>-<tag>.
std::wstring NewPipeName(const std::string& tag);

// Whether the server of `pipe`, a client end just opened by `name`, is the simulator that made
// the name: the process whose id the name carries, running as this user. Anyone else who took
// the name (another user, or another process once that simulator was gone) is refused, with
// the reason in *why; the caller closes the pipe without a word sent.
bool CheckPipeServer(HANDLE pipe, const std::wstring& name, std::string* why);

// A security descriptor whose only entry gives the current user full access.
class CurrentUserOnly {
public:
    CurrentUserOnly();
    ~CurrentUserOnly();
    CurrentUserOnly(const CurrentUserOnly&) = delete;
    CurrentUserOnly& operator=(const CurrentUserOnly&) = delete;
    // Null when the descriptor could not be made.
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// One server end of the pipe `name` for overlapped I/O; message mode when `messages`.
// INVALID_HANDLE_VALUE on failure. `first`: fails when the name is taken already.
HANDLE CreatePipeInstance(const std::wstring& name, bool messages, bool first,
                          CurrentUserOnly& security);

// Creates the simulator's folder when it is missing; false when it is not private
// (CheckPrivateFolder).
bool EnsureSimulatorDir(const std::string& dir, std::string* error);

// The listing file: written whole (under a temporary name, then moved into place), read.
bool WritePipeFile(const std::string& path, const std::wstring& pipe, std::string* error);
std::optional<std::wstring> ReadPipeFile(const std::string& path);

// A client's first message, one byte: the server answers it with the same byte from the thread
// that serves the connection, so once it arrives every answer of the dock reaches this
// connection too (a connection is taken by the server a moment after the client's open).
inline constexpr std::uint8_t kCatchUpMarker = 0x00;

// The text of a Win32 error code.
std::string Win32ErrorText(DWORD code);

}  // namespace velkor::sim
#endif
