#pragma once
// Files from outside: read without blocking and within a size, written whole or not at all.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velkor {

enum class FileReadError {
    None,
    Missing,     // no such file
    NotRegular,  // a folder, FIFO, device or socket: never read, so nothing can block
    TooLarge,    // more than the caller's limit; nothing was read
    CannotOpen,  // permission, or anything else the system refuses
    ReadFailed,  // an error or a short read part-way
};

// The reason, to follow the file's name: "is not a regular file", "is larger than N bytes".
std::string FileReadErrorText(FileReadError error, std::uint64_t limit);

// The size of the regular file at path (links followed), or why it is refused. Opens nothing.
FileReadError RegularFileSize(const std::string& path, std::uint64_t* size);

// Opens path without blocking (a FIFO never hangs the caller), accepts a regular file only and
// reads it whole when it holds at most limit bytes. *out is set only on success.
FileReadError ReadRegularFile(const std::string& path, std::uint64_t limit, std::string* out);

enum class FileWriteMode {
    New,           // the mode a new file gets (0666 less the umask)
    KeepExisting,  // the mode of the file being replaced, when there is one
};

// A new file beside a target, created exclusively (never through a link), that replaces the
// target only when Commit has written it whole: the target then holds either its old content or
// the new one, never a part. A staged file not committed is removed; nothing else ever is.
class StagedFile {
public:
    explicit StagedFile(std::string target);
    // The same with the names' suffixes from nextSuffix instead of random ones, so that a test
    // can plant something at the name first.
    StagedFile(std::string target, const std::function<std::string()>& nextSuffix);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool ok() const { return handle_ >= 0; }
    const std::string& error() const { return error_; }  // why, after a failure
    const std::string& name() const { return name_; }    // the staged file's path

    // Writes data, flushes it to the disk and renames the staged file over the target.
    bool Commit(const void* data, std::size_t size, FileWriteMode mode);

private:
    void Discard();

    std::string target_;
    std::string name_;
    std::string error_;
    int handle_ = -1;
};

// A folder that only this user can change: a directory of its own (a symbolic link counts as
// not), owned by the effective user, closed to group and others (mode 0700 or less). On
// Windows: not a link, owned by this user, the administrators or the system, and no access entry
// lets anyone else add, remove or take over its files. Anything else may hold files planted by
// another user. *error says why it is refused.
bool CheckPrivateFolder(const std::string& dir, std::string* error = nullptr);

// StagedFile in one call; *error (when given) says why on failure.
bool ReplaceFileContent(const std::string& path, const std::string& data, FileWriteMode mode,
                        std::string* error);

}  // namespace velkor
