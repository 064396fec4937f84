#pragma once
// An image buffer: the bytes of one firmware image, loaded from a resource of a program file
// or from a file. Size 0 means no image; a failed load may keep an earlier array.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velkor {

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
    // the user's default while the file is opened and the classic "C" afterwards.
    std::uint32_t LoadFromFile(const std::string& fileName);

    // The bytes (null before the first load) and their count (0: no image). Readers take no
    // lock: a buffer must not be reloaded while something reads it.
    const std::uint8_t* Data() const { return data_.get(); }
    std::uint32_t Size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t size_ = 0;
    std::mutex lock_;
};

}  // namespace velkor
