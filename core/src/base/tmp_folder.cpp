/*
 * Picks the user's temporary folder: the fixed path when it is free or already private to the
 * user, else a randomly named one recorded in the cache folder. The record lets later calls find
 * the same folder, and a file lock keeps two programs from each making their own.
 */
#include "velkor/base/tmp_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "velkor/base/files.hpp"

namespace velkor {
namespace {

// Relative values are ignored, as they would depend on the current directory. An empty result
// means that no folder was found.
std::string CacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/')
        return std::string(cache) + "/velkor";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return std::string(home) + "/.cache/velkor";
    return "";
}

// The recorded folder, when the record is there and names a private folder of ours.
std::string Recorded(const std::string& record) {
    // The whole content is the path, with no trimming, just as UserTmpFolder writes it.
    std::string path;
    if (ReadRegularFile(record, 4096, &path) != FileReadError::None || path.empty() ||
        path.front() != '/' || !CheckPrivateFolder(path))
        return "";
    return path;
}

}  // namespace

std::string UserTmpFolder(const std::string& fixed, std::string* error) {
    struct stat st {};
    if (::lstat(fixed.c_str(), &st) != 0 || CheckPrivateFolder(fixed))
        return fixed;
    // A failure also returns the fixed path, so only *error tells the caller that it is unusable.
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = fixed + " is taken, and " + why;
        return fixed;
    };
    const std::string cache = CacheFolder();
    if (cache.empty())
        return fail("no cache folder to record another one in (HOME is not set)");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(cache).parent_path(), ec);
    // An existing folder is accepted here because its owner and mode are checked next.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(cache + ": " + std::strerror(errno));
    std::string why;
    if (!CheckPrivateFolder(cache, &why))
        return fail(why);

    // One program at a time looks and makes: all of the user's programs end with one folder.
    const std::string record = cache + "/" + std::filesystem::path(fixed).filename().string();
    // The lock has its own file because the record is replaced by a rename, and a lock on the old
    // record would not hold on the new one.
    const int lock =
        ::open((record + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return fail(record + ".lock: " + std::strerror(errno));
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Read under the lock, so a program that waited finds the folder the first one made.
    std::string folder = Recorded(record + ".path");
    if (folder.empty()) {
        std::string made = fixed + "-XXXXXX";
        if (::mkdtemp(made.data()) == nullptr) {
            why = made + ": " + std::strerror(errno);
        } else if (!ReplaceFileContent(record + ".path", made, FileWriteMode::New, &why)) {
            why = record + ".path: " + why;
            ::rmdir(made.c_str());
        } else {
            folder = made;
        }
    }
    ::close(lock);
    return folder.empty() ? fail(why) : folder;
}

}  // namespace velkor
