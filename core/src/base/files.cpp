/*
 * Reads whole regular files up to a size limit and replaces files by way of a temporary neighbour.
 * A thin layer of helpers hides the differences between Windows and POSIX calls, and the rest is
 * written once on top of it. A write goes through StagedFile: the constructor creates the hidden
 * file, Commit fills, syncs, closes and renames it over the target, and the destructor removes
 * whatever was not committed. Failures come back as an enum value or as text, not as exceptions of
 * this code's own.
 */
#include "velkor/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velkor {
namespace {

#ifdef _WIN32
using StatBuf = struct _stat64;
int StatPath(const std::string& p, StatBuf* st) { return _stat64(p.c_str(), st); }
int StatHandle(int fd, StatBuf* st) { return _fstat64(fd, st); }
int OpenRead(const std::string& p) { return _open(p.c_str(), _O_RDONLY | _O_BINARY); }
int OpenNew(const std::string& p) {
    return _open(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long long ReadSome(int fd, char* buf, std::size_t n) {
    return _read(fd, buf, static_cast<unsigned>(n));
}
long long WriteSome(int fd, const char* buf, std::size_t n) {
    return _write(fd, buf, static_cast<unsigned>(n));
}
int CloseHandle(int fd) { return _close(fd); }
int SyncHandle(int fd) { return _commit(fd); }
bool IsRegular(const StatBuf& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
#else
using StatBuf = struct stat;
int StatPath(const std::string& p, StatBuf* st) { return ::stat(p.c_str(), st); }
int StatHandle(int fd, StatBuf* st) { return ::fstat(fd, st); }
int OpenRead(const std::string& p) {
    // Non-blocking: a FIFO put in the file's place opens at once and is then refused.
    return ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
// O_EXCL makes an existing name fail with EEXIST, which the StagedFile constructor takes as a cue
// to try another suffix. The 0666 is narrowed by the process's umask.
int OpenNew(const std::string& p) {
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
long long ReadSome(int fd, char* buf, std::size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}
long long WriteSome(int fd, const char* buf, std::size_t n) {
    ssize_t r;
    do {
        r = ::write(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}
int CloseHandle(int fd) { return ::close(fd); }
int SyncHandle(int fd) { return ::fsync(fd); }
bool IsRegular(const StatBuf& st) { return S_ISREG(st.st_mode); }
#endif

// ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either and
// counts as Missing.
FileReadError FromErrno(int err) {
    return (err == ENOENT || err == ENOTDIR) ? FileReadError::Missing : FileReadError::CannotOpen;
}

// A bare name such as "fw.bin" has no parent and gives ".", so the temporary file still lands
// beside its target and the later rename stays within one folder.
std::string Folder(const std::string& target) {
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::string FileReadErrorText(FileReadError error, std::uint64_t limit) {
    switch (error) {
    case FileReadError::None:
        return {};
    case FileReadError::Missing:
        return "does not exist";
    case FileReadError::NotRegular:
        return "is not a regular file";
    case FileReadError::TooLarge:
        return "is larger than " + std::to_string(limit) + " bytes";
    case FileReadError::CannotOpen:
        return "cannot be opened";
    case FileReadError::ReadFailed:
        return "could not be read";
    }
    return {};
}

// Links are followed, so a link to a regular file passes. *size is set only when None is returned.
FileReadError RegularFileSize(const std::string& path, std::uint64_t* size) {
    StatBuf st{};
    if (StatPath(path, &st) != 0)
        return FromErrno(errno);
    if (!IsRegular(st))
        return FileReadError::NotRegular;
    *size = static_cast<std::uint64_t>(st.st_size);
    return FileReadError::None;
}

// The limit is tested on the path, on the open handle and again while reading. *out is replaced
// only on success, so after a failure the caller still has its old text.
FileReadError ReadRegularFile(const std::string& path, std::uint64_t limit, std::string* out) {
    // Looked at before opening: opening a device can itself do something.
    std::uint64_t size = 0;
    if (const FileReadError e = RegularFileSize(path, &size); e != FileReadError::None)
        return e;
    if (size > limit)
        return FileReadError::TooLarge;
    const int fd = OpenRead(path);
    if (fd < 0)
        return FromErrno(errno);
    StatBuf st{};
    FileReadError result = FileReadError::None;
    std::string text;
    // The path may name another file by now, so type and size are asked again of the handle that
    // will be read.
    if (StatHandle(fd, &st) != 0) {
        result = FileReadError::ReadFailed;
    } else if (!IsRegular(st)) {
        result = FileReadError::NotRegular;  // swapped between the look and the open
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        result = FileReadError::TooLarge;
    } else {
        text.reserve(static_cast<std::size_t>(st.st_size));
        // A file that grows while it is read is cut off at the limit, not followed.
        char chunk[65536];
        while (true) {
            const long long n = ReadSome(fd, chunk, sizeof chunk);
            if (n < 0) {
                result = FileReadError::ReadFailed;
                break;
            }
            if (n == 0)
                break;
            // A file of exactly the limit passes. With a limit of 100000, a first chunk of 65536
            // fits, but a second of 34465 would make 100001 and gives TooLarge, with no partial
            // text handed out.
            if (text.size() + static_cast<std::uint64_t>(n) > limit) {
                result = FileReadError::TooLarge;
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    CloseHandle(fd);
    if (result == FileReadError::None)
        *out = std::move(text);
    return result;
}

// The default suffix is eight hex digits from a generator that the lambda owns; it is mutable
// because each call moves the generator on.
StagedFile::StagedFile(std::string target)
    : StagedFile(std::move(target), [gen = std::mt19937(std::random_device{}())]() mutable {
          char suffix[16];
          std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(gen()));
          return std::string(suffix);
      }) {}

// For "/a/fw.bin" and the suffix "0000002a" the name is "/a/.fw.bin.0000002a.tmp". A constructor
// failure is not thrown: it stays in error_, and Commit then returns false.
StagedFile::StagedFile(std::string target, const std::function<std::string()>& nextSuffix)
    : target_(std::move(target)) {
    const std::string folder = Folder(target_);
    const std::string base = std::filesystem::path(target_).filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "/." + base + "." + nextSuffix() + ".tmp";
        const int fd = OpenNew(name);
        if (fd >= 0) {
            name_ = std::move(name);
            handle_ = fd;
            return;
        }
        // Only a taken name is worth another try; a missing folder or a denied permission would
        // fail the same way with each suffix.
        if (errno != EEXIST) {
            error_ = std::strerror(errno);
            return;
        }
    }
    error_ = "no free name for a new file";
}

StagedFile::~StagedFile() { Discard(); }

// A negative handle_ means that nothing is staged, so this may be called again, and the destructor
// does nothing after a Commit. The file is closed first because Windows does not remove it while
// it is open here.
void StagedFile::Discard() {
    if (handle_ < 0)
        return;
    CloseHandle(handle_);
    handle_ = -1;
    std::remove(name_.c_str());
}

// Works once per object: success and failure both leave handle_ at -1, so a second call returns
// false.
bool StagedFile::Commit(const void* data, std::size_t size, FileWriteMode mode) {
    if (handle_ < 0) {
        // A reason left by the constructor or by an earlier failed Commit is kept, as it tells
        // more than the general text.
        if (error_.empty())
            error_ = "nothing staged";
        return false;
    }
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const long long n = WriteSome(handle_, p, left);
        // A write may take only part of the data, and the loop goes on from there. Zero bytes
        // counts as a failure, since retrying could loop forever.
        if (n <= 0) {
            // The text is made before Discard, whose close and remove may change errno.
            error_ = n < 0 ? std::strerror(errno) : "the disk took nothing";
            Discard();
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
#ifndef _WIN32
    // Mode and owner are set on the temporary file before the rename, so the target does not
    // appear under its name with the new file's default ones.
    StatBuf old{};
    if (mode == FileWriteMode::KeepExisting && StatPath(target_, &old) == 0 && IsRegular(old)) {
        ::fchmod(handle_, old.st_mode & 07777);
        if (::geteuid() == 0)
            (void)!::fchown(handle_, old.st_uid, old.st_gid);  // root keeps the user's file theirs
    }
#else
    (void)mode;
#endif
    // A full disk often shows only here (delayed allocation).
    if (SyncHandle(handle_) != 0) {
        error_ = std::strerror(errno);
        Discard();
        return false;
    }
    // The handle is given up before the close, so the destructor cannot close the same number
    // again. From here on Discard does nothing, which is why the failures below remove name_
    // themselves.
    const int fd = handle_;
    handle_ = -1;
    if (CloseHandle(fd) != 0) {
        error_ = std::strerror(errno);
        std::remove(name_.c_str());
        return false;
    }
    std::error_code ec;
    // The rename comes last, once the data is synced and closed: a failure before it leaves the
    // old target as it was.
    std::filesystem::rename(name_, target_, ec);
    if (ec) {
        error_ = ec.message();
        std::remove(name_.c_str());
        return false;
    }
    return true;
}

#ifndef _WIN32
// On Windows: private_folder_win32.cpp (owner and access list).
bool CheckPrivateFolder(const std::string& dir, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = dir + ": " + why;
        return false;
    };
    struct stat st {};
    // lstat looks at the name itself, so a link to a folder is refused as not a directory.
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail("not a directory");
    if (st.st_uid != ::geteuid())
        return fail("belongs to another user");
    // Any right for group or others is refused: 0750 leaves 050 under the mask, 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return fail("open to other users (must be mode 0700)");
    return true;
}
#endif

bool ReplaceFileContent(const std::string& path, const std::string& data, FileWriteMode mode,
                        std::string* error) {
    StagedFile staged(path);
    const bool done = staged.Commit(data.data(), data.size(), mode);
    if (!done && error != nullptr)
        *error = staged.error();
    return done;
}

}  // namespace velkor
