#include "velkor/link/dock_lock.hpp"

#include <zlib.h>

#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "velkor/base/files.hpp"
#include "velkor/base/tmp_folder.hpp"
#endif

namespace velkor {

namespace {

// Long enough for any port, name or serial; paths beyond it are cut and hashed, so that the
// name stays well inside NAME_MAX and a Windows object name.
constexpr std::size_t kMaxNameLength = 160;

}  // namespace

std::string DockLockName(const DockKey& key) {
    const std::string text = key.Text();
    std::string name;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '.' || u == '_' || u == '-') {
            name += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", unsigned{u});
            name += hex;
        }
    }
    if (name.size() > kMaxNameLength) {
        const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()),
                                  static_cast<uInt>(text.size()));
        char tail[16];
        std::snprintf(tail, sizeof tail, "~%08lX", static_cast<unsigned long>(crc));
        name = name.substr(0, kMaxNameLength) + tail;
    }
    return name;
}

std::string DockBusyWarning(const std::string& heldBy, const std::string& error) {
    if (!error.empty())
        return "WARNING: The device cannot be locked (" + error + ")!";
    return "WARNING: The device is in use by " + heldBy + "!";
}

#ifndef _WIN32

namespace {

constexpr std::size_t kMaxDescription = 256;

bool Fail(std::string* error, const std::string& text) {
    if (error != nullptr)
        *error = text;
    return false;
}

// "velkorctl update, process 1234" from the file's "velkorctl update\n1234\n"; "another
// program" while it holds nothing readable (its holder has yet to write it).
std::string ReadHolder(int fd) {
    char buf[kMaxDescription];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto newline = text.find('\n');
    if (newline == std::string::npos || newline == 0)
        return "another program";
    std::string who;
    for (const char c : text.substr(0, newline))
        who += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    const std::string rest = text.substr(newline + 1);
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    if (pid <= 0)
        return who;
    return who + ", process " + std::to_string(pid);
}

}  // namespace

std::string DefaultDockLockDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/')
        return std::string(runtime) + "/velkor";
    return UserTmpFolder("/tmp/velkor-" + std::to_string(::geteuid()));
}

std::optional<DockLock> DockLock::TryTake(const DockKey& key, std::string_view holder,
                                          std::string* heldBy, std::string* error) {
    return TryTakeIn(DefaultDockLockDir(), key, holder, heldBy, error);
}

std::optional<DockLock> DockLock::TryTakeIn(const std::string& dir, const DockKey& key,
                                            std::string_view holder, std::string* heldBy,
                                            std::string* error) {
    if (heldBy != nullptr)
        heldBy->clear();
    if (error != nullptr)
        error->clear();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        Fail(error, dir + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // A folder another user can write could hold their file (or link) under a dock's name.
    if (!CheckPrivateFolder(dir, error))
        return std::nullopt;
    const std::string path = dir + "/" + DockLockName(key) + ".lock";
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        Fail(error, path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // Closed here unless it becomes the lock; closing never touches another holder's text.
    auto refuse = [fd](std::string* out, const std::string& text) {
        ::close(fd);
        Fail(out, text);
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return refuse(error, path + ": not a regular file of this user");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return refuse(error, path + ": " + std::strerror(errno));
        if (heldBy != nullptr)
            *heldBy = ReadHolder(fd);
        return refuse(nullptr, "");
    }
    DockLock lock;
    lock.fd_ = fd;
    // Ours now: whatever a dead holder left is replaced by who holds it.
    const std::string description = std::string(holder) + "\n" + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, description.data(), description.size(), 0) !=
                                       static_cast<ssize_t>(description.size())) {
        Fail(error, path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    return lock;
}

DockLock::DockLock(DockLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DockLock& DockLock::operator=(DockLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DockLock::~DockLock() { Release(); }

void DockLock::Release() {
    if (fd_ < 0)
        return;
    // No description outlives its holder; the file stays, since removing it could let a
    // second program lock a file the first has just opened.
    (void)::ftruncate(fd_, 0);
    ::close(fd_);  // lets go of the lock
    fd_ = -1;
}

#endif

}  // namespace velkor
