#pragma once
// Resources carried inside a program file. On Linux there is no resource compiler: a program
// carries its resources in an ELF section named "velkor_rsrc" (see cmake/EmbedResource.cmake),
// a run of entries, each 8-byte aligned:
//   "VKRS", type (u32), id (u32), reserved (u32), size (u64), size bytes of data, padding.
// Integers are in the ELF file's byte order. A module is found by its file's path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velkor {

inline constexpr std::uint16_t kRtRcdata = 10;
inline constexpr const char* kResourceSectionName = "velkor_rsrc";

struct ResourceEntry {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::size_t offset = 0;  // of the data within the section
    std::uint64_t size = 0;
};

// Reads the entries of a resource section; stops at the first malformed entry and never reads
// outside [section, section + size).
std::vector<ResourceEntry> ParseResourceTable(const std::uint8_t* section, std::size_t size,
                                              bool littleEndian);

// A program file's resources: its "velkor_rsrc" section, read from the file.
class ModuleFile {
public:
    // Null when path is not an ELF file that can be read (a path that is "no module"). An ELF
    // file without the section is a module without resources.
    static std::unique_ptr<ModuleFile> Load(const std::string& path);

    // Null when the module has no resource with that id and type.
    const ResourceEntry* Find(std::uint16_t id, std::uint16_t type) const;
    const std::uint8_t* DataOf(const ResourceEntry& entry) const {
        return section_.data() + entry.offset;
    }

private:
    std::vector<std::uint8_t> section_;
    std::vector<ResourceEntry> entries_;
};

// The running program's own file: "/proc/self/exe" itself (not the path it names, which an
// upgrade may have given to another file); empty when it cannot be read.
std::string CurrentModuleFileName();

// A read-only view of one resource of a loaded module; the bytes belong to the module.
class CResourceStream {
public:
    // module may be null; any failure leaves Size() 0 and Data() null.
    CResourceStream(const ModuleFile* module, std::uint16_t id, std::uint16_t type);
    virtual ~CResourceStream() = default;
    CResourceStream(const CResourceStream&) = delete;
    CResourceStream& operator=(const CResourceStream&) = delete;

    std::uint64_t Size() const { return size_; }
    const std::uint8_t* Data() const { return data_; }

    // Copies the whole resource to the start of buffer (count must be at least Size()) and
    // returns Size(); copies nothing and returns 0 when count is too small.
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t count) const;

private:
    const ResourceEntry* resource_ = nullptr;
    std::uint64_t size_ = 0;
    const std::uint8_t* data_ = nullptr;
};

}  // namespace velkor
