/*
 * Finds the resources embedded in a program file and hands out their bytes. ModuleFile::Load walks
 * the ELF section table, copies the resource section into memory and has ParseResourceTable turn
 * it into entries; Find looks an entry up by id and type, and CResourceStream copies its bytes
 * out. Load answers null for a file that is not ELF or whose tables do not fit it, but an empty
 * module for one that carries no resources. A stream keeps pointers obtained from the module, so
 * the module has to outlive it.
 */
#include "velkor/image/resource_stream.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>
#include <limits>

namespace velkor {
namespace {

constexpr char kEntryMagic[4] = {'V', 'K', 'R', 'S'};
constexpr std::size_t kEntryHeaderSize = 24;

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// Bytes 12 34 give 0x3412 as little endian and 0x1234 otherwise. At most 8 bytes fit the result.
std::uint64_t ReadUInt(const std::uint8_t* p, int bytes, bool littleEndian) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int shift = littleEndian ? 8 * i : 8 * (bytes - 1 - i);
        v |= std::uint64_t{p[i]} << shift;
    }
    return v;
}

#ifndef _WIN32
// Reads count bytes at offset; false when the file is shorter.
bool ReadAt(std::ifstream& in, std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    // seekg takes a signed offset, and a larger value would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()))
        return false;
    // An earlier short read leaves the fail bit set, and seekg would then not move.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count);
}

struct Section {
    std::uint64_t nameOffset = 0;
    std::uint64_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t link = 0;
};

constexpr std::uint64_t kShtNobits = 8;
#endif  // Windows: resource_stream_win32.cpp

}  // namespace

std::vector<ResourceEntry> ParseResourceTable(const std::uint8_t* section, std::size_t size,
                                              bool littleEndian) {
    std::vector<ResourceEntry> entries;
    std::size_t at = 0;
    // at never passes size, so the subtraction cannot wrap: padding advances 8 bytes when at least
    // 24 are left, and the jump to the next entry is taken only below size.
    while (size - at >= kEntryHeaderSize) {
        const std::uint8_t* p = section + at;
        if (std::memcmp(p, kEntryMagic, 4) != 0) {
            // Padding the linker put between two entries.
            if (ReadUInt(p, 8, true) == 0) {
                at += 8;
                continue;
            }
            break;
        }
        ResourceEntry e;
        e.type = static_cast<std::uint32_t>(ReadUInt(p + 4, 4, littleEndian));
        e.id = static_cast<std::uint32_t>(ReadUInt(p + 8, 4, littleEndian));
        e.size = ReadUInt(p + 16, 8, littleEndian);
        e.offset = at + kEntryHeaderSize;
        // Tested by subtraction because e.offset + e.size could wrap for a huge size. An entry
        // that runs past the end stops the parse, and the entries before it are kept.
        if (e.size > size - e.offset)
            break;
        entries.push_back(e);
        // Entries start on multiples of 8: data at offset 24 with size 5 ends at 29, so the next
        // entry is looked for at 32.
        const std::uint64_t next = (e.offset + e.size + 7) & ~std::uint64_t{7};
        if (next >= size)
            break;
        at = static_cast<std::size_t>(next);
    }
    return entries;
}

#ifndef _WIN32
std::unique_ptr<ModuleFile> ModuleFile::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return nullptr;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0)
        return nullptr;
    const auto fileSize = static_cast<std::uint64_t>(end);
    std::uint8_t ident[64] = {};
    if (!ReadAt(in, 0, 16, ident) || std::memcmp(ident,
                                                 "\x7F"
                                                 "ELF",
                                                 4) != 0)
        return nullptr;
    const bool is64 = ident[4] == 2;
    const bool le = ident[5] == 1;
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2))
        return nullptr;
    // The header's length depends on the class byte, hence a second read after the first 16 bytes.
    const std::size_t ehSize = is64 ? 64 : 52;
    if (!ReadAt(in, 0, ehSize, ident))
        return nullptr;
    const std::uint64_t shoff =
        is64 ? ReadUInt(ident + 0x28, 8, le) : ReadUInt(ident + 0x20, 4, le);
    const std::uint64_t shentsize = ReadUInt(ident + (is64 ? 0x3A : 0x2E), 2, le);
    std::uint64_t shnum = ReadUInt(ident + (is64 ? 0x3C : 0x30), 2, le);
    std::uint64_t shstrndx = ReadUInt(ident + (is64 ? 0x3E : 0x32), 2, le);

    auto module = std::make_unique<ModuleFile>();
    if (shoff == 0)
        return module;  // no section table: a module without resources
    // The table is stepped through by shentsize but only this many bytes of an entry are read, so
    // longer entries are accepted.
    const std::size_t minEntry = is64 ? 64 : 40;
    if (shentsize < minEntry)
        return nullptr;

    auto readSection = [&](std::uint64_t index, Section& s) {
        std::uint8_t sh[64];
        if (!ReadAt(in, shoff + index * shentsize, minEntry, sh))
            return false;
        s.nameOffset = ReadUInt(sh, 4, le);
        s.type = ReadUInt(sh + 4, 4, le);
        s.offset = is64 ? ReadUInt(sh + 0x18, 8, le) : ReadUInt(sh + 0x10, 4, le);
        s.size = is64 ? ReadUInt(sh + 0x20, 8, le) : ReadUInt(sh + 0x14, 4, le);
        s.link = is64 ? ReadUInt(sh + 0x28, 4, le) : ReadUInt(sh + 0x18, 4, le);
        return true;
    };
    Section first;
    if (!readSection(0, first))
        return nullptr;
    if (shnum == 0)
        shnum = first.size;  // more sections than fit the header's field
    // 0xFFFF says that the index did not fit its 16-bit field and stands in section 0's link
    // instead.
    if (shstrndx == 0xFFFF)
        shstrndx = first.link;
    // With at most 1048576 sections and a 16-bit shentsize, the product below cannot overflow.
    if (shnum > 65536UL * 16 || shstrndx >= shnum)
        return nullptr;
    // The section table lies inside the file: a count that says otherwise is not followed.
    if (shoff > fileSize || shnum * shentsize > fileSize - shoff)
        return nullptr;
    Section names;
    if (!readSection(shstrndx, names))
        return nullptr;

    const std::size_t wanted = std::strlen(kResourceSectionName) + 1;
    // Section 0 is the reserved null entry, so the search starts at 1.
    for (std::uint64_t i = 1; i < shnum; ++i) {
        Section s;
        if (!readSection(i, s))
            return nullptr;
        // The wanted name and its terminator must fit between nameOffset and the end of the string
        // table. Testing nameOffset first keeps the subtraction from wrapping.
        if (s.nameOffset >= names.size || names.size - s.nameOffset < wanted)
            continue;
        char name[32] = {};
        if (!ReadAt(in, names.offset + s.nameOffset, wanted, reinterpret_cast<std::uint8_t*>(name)))
            continue;
        // The comparison includes the terminator, so a longer name with the same beginning does
        // not match. A NOBITS section has no bytes in the file to read.
        if (std::memcmp(name, kResourceSectionName, wanted) != 0 || s.type == kShtNobits)
            continue;
        // Never more memory than the file holds, whatever the header says.
        if (s.size > fileSize || s.offset > fileSize - s.size)
            return nullptr;
        module->section_.resize(static_cast<std::size_t>(s.size));
        if (!ReadAt(in, s.offset, module->section_.size(), module->section_.data()))
            return nullptr;
        module->entries_ = ParseResourceTable(module->section_.data(), module->section_.size(), le);
        break;
    }
    return module;
}
#endif

// The first match wins. The result points into entries_, so it is valid only while that list stays
// unchanged.
const ResourceEntry* ModuleFile::Find(std::uint16_t id, std::uint16_t type) const {
    for (const auto& e : entries_)
        if (e.id == id && e.type == type)
            return &e;
    return nullptr;
}

#ifndef _WIN32
std::string CurrentModuleFileName() {
    // The link itself, not the path it names: after an upgrade put a new file at that path,
    // the link still opens the file this process was started from.
    constexpr const char* kSelf = "/proc/self/exe";
    return ::access(kSelf, R_OK) == 0 ? kSelf : std::string();
}
#endif

CResourceStream::CResourceStream(const ModuleFile* module, std::uint16_t id, std::uint16_t type) {
    if (module == nullptr)
        return;
    resource_ = module->Find(id, type);
    if (resource_ == nullptr)
        return;
    data_ = module->DataOf(*resource_);
    size_ = resource_->size;
}

// All or nothing: a buffer smaller than the resource gets no bytes at all. 0 also comes back for a
// resource that was not found or is empty.
std::uint64_t CResourceStream::Read(std::uint8_t* buffer, std::uint64_t count) const {
    if (data_ == nullptr || count < size_)
        return 0;
    std::memcpy(buffer, data_, static_cast<std::size_t>(size_));
    return size_;
}

}  // namespace velkor
