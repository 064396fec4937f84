#pragma once
// An image buffer: the bytes of one firmware image, loaded from a resource of a program file
// or from a file. Size 0 means no image; a failed load may keep an earlier array.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "velkor/base/files.hpp"

namespace velkor {

// An image is a picture of the dock's 1 MiB flash: a larger file cannot be one and is refused
// before it is read.
inline constexpr std::uint64_t kImageFileLimit = 0x100000;

class BinData {
public:
    BinData() = default;
    BinData(const BinData&) = delete;
    BinData& operator=(const BinData&) = delete;

    // RCDATA resource resourceId of the program file moduleFileName. The size is rounded up to
    // a multiple of 64, the padding 0xFF. Returns the new size, 0 on failure. A path that is no
    // module leaves the buffer and its size untouched.
    std::uint32_t LoadFromResource(const std::string& moduleFileName, std::uint16_t resourceId);

    // The whole file, exact size. Returns the new size, 0 on failure. The process-wide locale is
    // the user's default while the file is opened and the classic "C" afterwards. Only a regular
    // file of at most limit bytes is read, and opening never blocks (a FIFO is refused); such a
    // refusal keeps the old array.
    std::uint32_t LoadFromFile(const std::string& fileName, std::uint64_t limit = kImageFileLimit);

    // Why the last LoadFromFile failed (None after a success or an empty file).
    FileReadError LastFileError() const { return lastFileError_; }

    // The bytes (null before the first load) and their count (0: no image). Readers take no
    // lock: a buffer must not be reloaded while something reads it.
    const std::uint8_t* Data() const { return data_.get(); }
    std::uint32_t Size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t size_ = 0;
    FileReadError lastFileError_ = FileReadError::None;
    std::mutex lock_;
};

// Why a file load of buf failed, to follow the file's name: "is empty", "is not a regular file",
// "is larger than 1048576 bytes", ...
std::string FileLoadFailure(const BinData& buf);

}  // namespace velkor
