#pragma once
// What the simulator's server and its clients agree on about where virtual docks live: the
// private folder, the socket file names and addresses, the catch-up marker. A small library of
// its own (velkor_sim_folder), so that the programs reach virtual docks without linking the
// dock models.
//
// The folder must be ours and closed to everyone else, since anyone who can connect can
// rewrite a dock's flash.
#include <sys/un.h>

#include <cstdint>
#include <string>

namespace velkor::sim {

// Where virtual docks live unless told otherwise: $XDG_RUNTIME_DIR/velkor-sim when that is
// set, else /tmp/velkor-sim-<uid> (or, when another user took that name, the folder that
// UserTmpFolder records for it). velkorctl, the window and velkor-dock-sim all use this.
std::string DefaultSimulatorDir();

// Creates `dir` (mode 0700) when it is missing. Fails when it is not a directory of its own
// (a symbolic link counts as not), belongs to another user or is open to group or others.
bool EnsurePrivateDir(const std::string& dir, std::string* error = nullptr);

// The same checks without creating anything.
bool CheckPrivateDir(const std::string& dir, std::string* error = nullptr);

// "<match text>#NAME.sock": a virtual dock's socket file name.
std::string DockSocketFileName(const std::string& name);

// The address of the Unix socket at path; false when the path is too long for one.
bool UnixSocketAddress(const std::string& path, sockaddr_un& addr);

// The one-byte packet a client sends to learn which of its reports are the newest 64, and the
// one-byte answer that follows everything the server still holds for that connection.
inline constexpr std::uint8_t kCatchUpMarker = 0x00;

}  // namespace velkor::sim
