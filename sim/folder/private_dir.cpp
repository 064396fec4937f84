/*
 * Picks the folder for virtual docks on Unix systems, makes sure it is private, and builds the
 * socket file names and addresses used in it.
 */
#include "velkor/sim/private_dir.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "velkor/base/files.hpp"
#include "velkor/base/tmp_folder.hpp"
#include "velkor/build_config.hpp"

namespace velkor::sim {

namespace {

bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

}  // namespace

std::string DefaultSimulatorDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/velkor-sim";
    return UserTmpFolder("/tmp/velkor-sim-" + std::to_string(::getuid()));
}

bool CheckPrivateDir(const std::string& dir, std::string* error) {
    return CheckPrivateFolder(dir, error);
}

bool EnsurePrivateDir(const std::string& dir, std::string* error) {
    // An existing entry may be a file, a link or another user's folder, so EEXIST only leads on to
    // the check. The parent must exist: mkdir makes one level.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(error, dir + ": " + std::strerror(errno));
    return CheckPrivateDir(dir, error);
}

std::string DockSocketFileName(const std::string& name) {
    return std::string(kMatchText) + "#" + name + ".sock";
}

bool UnixSocketAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating zero needs a byte: with a 108-byte sun_path,
    // 107 characters fit and 108 do not.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace velkor::sim
