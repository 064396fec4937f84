#pragma once
// The folder that holds virtual docks' sockets: it must be ours and closed to everyone else,
// since anyone who can connect can rewrite a dock's flash.
#include <sys/un.h>

#include <string>

namespace velkor::sim {

// Creates `dir` (mode 0700) when it is missing. Fails when it is not a directory of its own
// (a symbolic link counts as not), belongs to another user or is open to group or others.
bool EnsurePrivateDir(const std::string& dir, std::string* error = nullptr);

// The same checks without creating anything.
bool CheckPrivateDir(const std::string& dir, std::string* error = nullptr);

// "<match text>#NAME.sock": a virtual dock's socket file name.
std::string DockSocketFileName(const std::string& name);

// "NAME.serial": beside a dock's socket, the USB serial number it reports (one line), when the
// simulator was given one.
std::string DockSerialFileName(const std::string& name);

// The address of the Unix socket at path; false when the path is too long for one.
bool UnixSocketAddress(const std::string& path, sockaddr_un& addr);

}  // namespace velkor::sim
