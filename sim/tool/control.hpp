#pragma once
// The control socket of a running velkor-dock-sim: `<dir>/NAME.ctl`, a SOCK_STREAM socket
// beside the dock's. A client sends one command line; the answer is "ok" or "error: TEXT" on
// the first line, then the command's output, then the server closes the connection.
//
//   state        JSON: plugged, power_on, booted_region, version, flash_sha256, exchanges, ...
//   exchanges    every request ("> ") and answer ("< ") so far, 64 bytes in hex per line
//   dump-flash   the 1 MiB of flash, raw
//   unplug, plug the dock leaves or comes back
//   quit         the simulator stops
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "velkor/sim/dock.hpp"
#ifdef _WIN32
// Windows: a named pipe listed by `<dir>\NAME.ctl` (control_win32.cpp), same commands.
#include "velkor/sim/pipe_server.hpp"
#else
#include "velkor/sim/socket_server.hpp"
#endif

namespace velkor::sim::tool {

#ifdef _WIN32
using DockServer = PipeDockServer;
#else
using DockServer = SocketDockServer;
#endif

std::string ControlSocketPath(const std::string& dir, const std::string& name);

class ControlServer {
public:
    ControlServer(Dock& dock, DockServer& server, std::string path,
                  std::function<std::string()> state);
    ~ControlServer();

    bool Start(std::string* error);
    void Stop();
    bool quit_requested() const { return quit_.load(); }

private:
    void Run();
    // The answer to one command line.
    std::string Answer(const std::string& line);

    Dock& dock_;
    DockServer& server_;
    std::string path_;
    std::function<std::string()> state_;
#ifdef _WIN32
    std::wstring pipe_name_;
    void* first_instance_ = nullptr;  // made by Start, so the name is ours before it is listed
    void* wake_ = nullptr;            // event
    CurrentUserOnly security_;
#else
    void Serve(int fd);
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
#endif
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> quit_{false};
};

// More than any answer of a simulator (the flash, or the exchanges of several updates).
inline constexpr std::size_t kControlReplyLimit = 64u << 20;

// Client side: sends `command` and returns the status line's verdict, the text after it and
// the payload. False when no simulator answers, when the socket's folder is not private (see
// CheckPrivateDir), when the process at the other end is another user's, or when the answer
// is longer than kControlReplyLimit.
bool ControlRequest(const std::string& path, const std::string& command, std::string& payload,
                    std::string* error);

// The answer's status line and payload: false with the status (made printable, at most 512
// characters) as the error unless it is "ok".
bool ParseControlReply(std::string_view all, std::string& payload, std::string* error);

// text with control characters (but line ends and tabs) shown as '?', for a terminal.
std::string Printable(std::string_view text);

}  // namespace velkor::sim::tool
