/*
 * Creates and checks the folder that holds the simulator's sockets, and builds the file names and
 * socket addresses used with it; creation ends in the same check, so a folder that was already
 * there must meet the same rules.
 */
#include "velkor/sim/private_dir.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velkor/build_config.hpp"

namespace velkor::sim {

namespace {

bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

}  // namespace

bool CheckPrivateDir(const std::string& dir, std::string* error) {
    struct stat st {};
    // lstat reports a symbolic link itself, so a link to a directory fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0)
        return Fail(error, dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return Fail(error, dir + ": not a directory");
    if (st.st_uid != ::geteuid())
        return Fail(error, dir + ": belongs to another user");
    // Mode 0750 gives 0750 & 077 = 050 and is refused; 0700 gives 0.
    if ((st.st_mode & 077) != 0)
        return Fail(error, dir + ": open to other users (must be mode 0700)");
    return true;
}

bool EnsurePrivateDir(const std::string& dir, std::string* error) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(error, dir + ": " + std::strerror(errno));
    return CheckPrivateDir(dir, error);
}

std::string DockSocketFileName(const std::string& name) {
    return std::string(kMatchText) + "#" + name + ".sock";
}

std::string DockSerialFileName(const std::string& name) { return name + ".serial"; }

bool UnixSocketAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The size leaves out the ending null: where sun_path has 108 bytes, 107 characters fit and
    // 108 do not.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace velkor::sim
