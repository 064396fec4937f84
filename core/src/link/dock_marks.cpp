/*
 * Sets, clears and tests marks on docks, where a mark counts as set when a regular file named
 * after the dock and the mark exists, whatever the file holds. DockMarked and MarkDock both ask
 * MarkFolder for the per-user folder first; without one, a test answers false and a change fails.
 */
#include "velkor/link/dock_marks.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#endif

#include "velkor/base/files.hpp"
#include "velkor/link/dock_lock.hpp"

namespace velkor {
namespace {

// The folder, made when missing; empty when there is none to be had.
std::string MarkFolder() {
#ifdef _WIN32
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || *local == '\0')
        return {};
    std::string dir = std::string(local) + "\\velkor";
    // Tests scope their docks' locks; their marks go with them.
    if (const char* s = std::getenv("VELKOR_LOCK_SCOPE"); s != nullptr && *s != '\0')
        dir += "\\" + DockLockName(DockKey{DockKey::Kind::Path, s});
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The directory test decides, since create_directories also returns false for a folder that
    // already existed.
    return std::filesystem::is_directory(dir, ec) ? dir : std::string();
#else
    const std::string dir = DefaultDockLockDir();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return CheckPrivateFolder(dir) ? dir : std::string();
#endif
}

std::string MarkPath(const std::string& dir, const DockKey& key, std::string_view mark) {
    // A dock text of "a:b" with the mark "x" gives dir/a%3Ab.x, because DockLockName escapes what
    // a file name may not carry.
    return dir + "/" + DockLockName(key) + "." + std::string(mark);
}

}  // namespace

bool DockMarked(const DockKey& key, std::string_view mark) {
    const std::string dir = MarkFolder();
    std::uint64_t size = 0;
    return !dir.empty() && RegularFileSize(MarkPath(dir, key, mark), &size) == FileReadError::None;
}

bool MarkDock(const DockKey& key, std::string_view mark, bool set) {
    const std::string dir = MarkFolder();
    if (dir.empty())
        return false;
    const std::string path = MarkPath(dir, key, mark);
    if (set)
        return ReplaceFileContent(path, key.Text() + "\n", FileWriteMode::New, nullptr);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Removing a file that is not there is no error, so clearing an unset mark succeeds.
    return !ec;
}

}  // namespace velkor
