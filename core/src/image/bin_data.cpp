#include "velkor/image/bin_data.hpp"

#include "velkor/base/user_locale.hpp"
#include "velkor/image/resource_stream.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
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

std::uint32_t BinData::LoadFromFile(const std::string& fileName) {
    std::lock_guard<std::mutex> guard(lock_);
    std::locale::global(UserDefaultLocale());
    std::ifstream file(fileName, std::ios::binary | std::ios::ate);
    std::locale::global(std::locale::classic());
    // A folder opens for reading here (not on the described platform) and reports a bogus
    // length; it is a file that cannot be opened.
    std::error_code ec;
    if (file.is_open() && std::filesystem::is_directory(fileName, ec))
        file.close();
    if (!file.is_open()) {
        size_ = 0;
        return 0;
    }
    const std::streamoff end = file.tellg();
    if (end < 0) {
        size_ = 0;  // no length to be had (a pipe): nothing loaded, the old array stays
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(static_cast<std::uint64_t>(end));
    file.seekg(0);
    size_ = n;
    if (n != 0) {
        data_.reset();
        data_.reset(new (std::nothrow) std::uint8_t[n]);
        if (!data_) {
            size_ = 0;
        } else {
            std::memset(data_.get(), 0xFF, n);
            file.read(reinterpret_cast<char*>(data_.get()), static_cast<std::streamsize>(n));
            if (file.fail() || file.bad())
                size_ = 0;  // the new array stays
        }
    }
    file.close();
    return size_;
}

}  // namespace velkor
