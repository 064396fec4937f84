#include "velkor/image/bin_data.hpp"

#include "velkor/base/user_locale.hpp"
#include "velkor/image/resource_stream.hpp"

#include <cstring>
#include <algorithm>
#include <locale>
#include <new>

namespace velkor {

std::uint32_t BinData::LoadFromResource(const std::string& moduleFileName,
                                        std::uint16_t resourceId) {
    const std::unique_ptr<ModuleFile> module = ModuleFile::Load(moduleFileName);
    if (!module)
        return 0;  // no module: the buffer is not touched
    const CResourceStream stream(module.get(), resourceId, kRtRcdata);

    std::lock_guard<std::mutex> guard(lock_);
    std::uint32_t n = static_cast<std::uint32_t>(stream.Size());
    if (n == 0) {
        size_ = 0;
        return size_;
    }
    if (n % 64 != 0)
        n += 64 - n % 64;
    size_ = n;
    data_.reset();
    data_.reset(new (std::nothrow) std::uint8_t[n]);
    if (!data_) {
        size_ = 0;
        return size_;
    }
    std::memset(data_.get(), 0xFF, n);
    stream.Read(data_.get(), n);
    return size_;
}

std::uint32_t BinData::LoadFromFile(const std::string& fileName, std::uint64_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    std::locale::global(UserDefaultLocale());
    std::string bytes;
    // The size is known and checked before anything is read (the length is never cut to 32
    // bits), and a FIFO or device is refused without waiting on it.
    lastFileError_ = ReadRegularFile(fileName, std::min<std::uint64_t>(limit, 0xFFFFFFFFu), &bytes);
    std::locale::global(std::locale::classic());
    if (lastFileError_ == FileReadError::ReadFailed) {
        size_ = 0;  // as a short read: the old array is given up
        data_.reset();
        return 0;
    }
    if (lastFileError_ != FileReadError::None || bytes.empty()) {
        size_ = 0;  // nothing loaded: the old array stays
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(bytes.size());
    data_.reset();
    data_.reset(new (std::nothrow) std::uint8_t[n]);
    if (!data_) {
        size_ = 0;
        return 0;
    }
    std::memcpy(data_.get(), bytes.data(), n);
    size_ = n;
    return size_;
}

std::string FileLoadFailure(const BinData& buf) {
    if (buf.LastFileError() == FileReadError::None)
        return "is empty";
    return FileReadErrorText(buf.LastFileError(), kImageFileLimit);
}

}  // namespace velkor
