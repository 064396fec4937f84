/*
 * Finds the two firmware regions in an image and lists what would make writing them go wrong.
 * Parse reads the locating words, adds each pointer and offset to get a region's start, reads both
 * headers and the version bytes, then checks the regions against the image, the flash, the sectors
 * and each other. Problems are gathered as text rather than ending the work at the first one, so
 * fields may be filled although the list is not empty. The data and body pointers point into the
 * caller's image, which must outlive their use.
 */
#include "velkor/image/firmware_map.hpp"

#include <cstdio>

#include "velkor/link/protocol.hpp"  // the flash's size and sectors

namespace velkor {
namespace {

// Offsets of the version bytes from a region's start.
constexpr std::uint32_t kVersionBaseSub = 0x34;
constexpr std::uint32_t kVersionBaseMinor = 0x35;
constexpr std::uint32_t kVersionBaseMajor = 0x36;  // two bytes, low first
constexpr std::uint32_t kVersionExtendedMinor = 0x8C6;
constexpr std::uint32_t kVersionExtendedMajor = 0x8C7;

std::string Hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Subtracting instead of adding keeps a huge length from overflowing. With size 0x2000, four bytes
// at 0x1FFE fail because only 2 are left; a zero length at the very end passes.
bool Inside(std::uint64_t begin, std::uint64_t length, std::size_t size) {
    return begin <= size && length <= size - begin;
}

std::string Span(std::uint64_t begin, std::uint64_t length) {
    return "[" + Hex(begin) + ", " + Hex(begin + length) + ")";
}

// Reads one region's header, or says why it cannot.
void ReadRegion(const std::uint8_t* image, std::size_t size, int index, std::uint32_t start,
                RegionHeader& header, const std::uint8_t*& data, const std::uint8_t*& body,
                std::uint32_t& length, std::vector<std::string>& problems) {
    const std::string name = "region " + std::to_string(index);
    // After this return the data pointer is still null, which Parse later takes as the sign that
    // the region has no header.
    if (!Inside(start, kRegionHeaderSize, size)) {
        problems.push_back(name + " header at " + Hex(start) + " lies outside the image (" +
                           std::to_string(size) + " bytes)");
        return;
    }
    const std::uint8_t* h = image + start;
    header.Tag = ReadLe32(h);
    header.Word1 = ReadLe32(h + 4);
    header.BodyOffset = ReadLe32(h + 8);
    header.BodyLength = ReadLe32(h + 12);
    header.Word4 = ReadLe32(h + 16);
    data = h + kRegionHeaderSize;
    // A body offset outside the image leaves the body pointer null and adds no problem of its own,
    // so check the pointer before using it.
    if (Inside(start, header.BodyOffset, size))
        body = h + header.BodyOffset;
    // Offset 0xFFFFFFF0 and length 0x20 give 0x10. The wrapped value is still stored, and the
    // 64-bit sum below reports it.
    length = header.BodyOffset + header.BodyLength;  // 32-bit, as the controller adds them
    // A sum that wraps names a small length by huge words: no image of ours has one.
    if (std::uint64_t{header.BodyOffset} + header.BodyLength > 0xFFFFFFFFu)
        problems.push_back(name + " body offset " + Hex(header.BodyOffset) + " and length " +
                           Hex(header.BodyLength) + " wrap around 32 bits");
}

// The sectors that the update erases for each region reach no byte of the other region. (A
// region that starts inside the locating sectors is reported on its own; one that starts past
// them erases none of them.)
void AddEraseProblems(const std::uint32_t starts[2], std::uint64_t length,
                      std::vector<std::string>& problems) {
    // The start is rounded down and the end up to whole sectors. With 4 KiB sectors, region 0 at
    // 0x2000 with length 0x1800 is erased up to 0x4000, so a region 1 at 0x3800 would lose its
    // first bytes although the two do not overlap.
    for (int i = 0; i < 2; ++i) {
        const std::uint64_t begin = std::uint64_t{starts[i] / kFlashSectorSize} * kFlashSectorSize;
        const std::uint64_t end =
            (starts[i] + length + kFlashSectorSize - 1) / kFlashSectorSize * kFlashSectorSize;
        const std::uint64_t other = starts[1 - i];
        if (begin < other + length && other < end)
            problems.push_back("the erase of region " + std::to_string(i) + " " +
                               Span(begin, end - begin) + " reaches into region " +
                               std::to_string(1 - i) + " " + Span(other, length));
    }
}

}  // namespace

// An empty list means that no problem was found. The fields are cleared first, so nothing of an
// earlier image shows through when this one is refused.
std::vector<std::string> Tps65982FirmwareMap::Parse(const std::uint8_t* image, std::size_t size) {
    Clear();
    std::vector<std::string> problems;
    if (image == nullptr || size == 0) {
        problems.push_back("the image is empty");
        return problems;
    }
    if (size < kLocatingSectorsEnd) {
        problems.push_back("the image is " + std::to_string(size) +
                           " bytes, shorter than its locating sectors (0x2000 bytes)");
    }

    // A word outside the image reads as 0; this can matter only for a short image, which is given
    // up before its regions are read.
    auto word = [&](std::uint32_t address) -> std::uint32_t {
        return Inside(address, 4, size) ? ReadLe32(image + address) : 0;
    };
    Region0Pointer = word(kRegion0PointerAddress);
    Region0Offset = word(kRegion0OffsetAddress);
    Region1Pointer = word(kRegion1PointerAddress);
    Region1Offset = word(kRegion1OffsetAddress);
    // Pointer 0xFFFFF000 and offset 0x3000 give start 0x2000, which looks ordinary, so the wrap
    // itself is tested further down.
    Region0Start = Region0Pointer + Region0Offset;  // wraps, as on the device
    Region1Start = Region1Pointer + Region1Offset;
    if (size < kLocatingSectorsEnd)
        return problems;

    ReadRegion(image, size, 0, Region0Start, Region0Header, Region0Data, Region0Body, Region0Length,
               problems);
    ReadRegion(image, size, 1, Region1Start, Region1Header, Region1Data, Region1Body, Region1Length,
               problems);
    // A start that wraps is a start by accident of arithmetic: refused.
    const std::uint32_t pointers[2][2] = {{Region0Pointer, Region0Offset},
                                          {Region1Pointer, Region1Offset}};
    for (int i = 0; i < 2; ++i)
        if (std::uint64_t{pointers[i][0]} + pointers[i][1] > 0xFFFFFFFFu)
            problems.push_back("region " + std::to_string(i) + " pointer " + Hex(pointers[i][0]) +
                               " and offset " + Hex(pointers[i][1]) + " wrap around 32 bits");

    // Held in 64 bits so that adding the version offsets to a start near 4 GiB cannot wrap back
    // into the image.
    const std::uint64_t r0 = Region0Start;
    // Two ranges are tested: the four bytes at 0x34 to 0x37 and the two at 0x8C6 and 0x8C7. Bytes
    // 0x01, 0x02 at 0x36 make a BaseMajor of 0x0201.
    if (Inside(r0 + kVersionBaseSub, kVersionBaseMajor + 2 - kVersionBaseSub, size) &&
        Inside(r0 + kVersionExtendedMinor, 2, size)) {
        const std::uint8_t* v = image + Region0Start;
        Version.BaseMajor =
            static_cast<std::uint16_t>(v[kVersionBaseMajor] | (v[kVersionBaseMajor + 1] << 8));
        Version.BaseMinor = v[kVersionBaseMinor];
        Version.BaseSub = v[kVersionBaseSub];
        Version.ExtendedMajor = v[kVersionExtendedMajor];
        Version.ExtendedMinor = v[kVersionExtendedMinor];
    } else {
        problems.push_back("region 0 version bytes at " + Hex(r0 + kVersionBaseSub) + " to " +
                           Hex(r0 + kVersionExtendedMajor) + " lie outside the image");
    }

    // The update writes both regions over Region0Length bytes.
    const std::uint64_t length = Region0Length;
    // Both regions are measured with region 0's length. If that is 0, as when its header could not
    // be read, the range and overlap checks are skipped.
    const std::uint32_t starts[2] = {Region0Start, Region1Start};
    const std::uint32_t lengths[2] = {Region0Length, Region1Length};
    const bool headers[2] = {Region0Data != nullptr, Region1Data != nullptr};
    for (int i = 0; i < 2; ++i) {
        const std::string name = "region " + std::to_string(i);
        // The start is known even without a readable header, so this test comes before the skip.
        if (starts[i] < kLocatingSectorsEnd)
            problems.push_back(name + " starts at " + Hex(starts[i]) +
                               ", inside the locating sectors 0x0000-0x1FFF");
        if (!headers[i])
            continue;
        if (lengths[i] == 0)
            problems.push_back(name + " has length 0");
        // The same span is held against the image here and against the flash below, since an image
        // may be longer than the flash.
        if (length != 0 && !Inside(starts[i], length, size))
            problems.push_back(name + " " + Span(starts[i], length) +
                               " reaches past the end of the image (" + Hex(size) + " bytes)");
        // The update erases whole sectors from the region's start: a start inside a sector
        // would either leave the region's last bytes unerased or erase a neighbour's.
        if (starts[i] % kFlashSectorSize != 0)
            problems.push_back(name + " starts at " + Hex(starts[i]) +
                               ", not on a 4 KiB sector boundary");
        if (length != 0 && !Inside(starts[i], length, kFlashSize))
            problems.push_back(name + " " + Span(starts[i], length) +
                               " lies outside the 1 MiB flash");
    }
    if (headers[0] && headers[1] && length != 0) {
        const std::uint64_t a = Region0Start, b = Region1Start;
        // The ends are exclusive, so regions that merely touch do not overlap. The erase check
        // runs only for separate regions, as overlapping ones would just be reported again.
        if (a < b + length && b < a + length)
            problems.push_back("regions 0 " + Span(a, length) + " and 1 " + Span(b, length) +
                               " overlap");
        else
            AddEraseProblems(starts, length, problems);
    }
    // A differing length is a problem of its own, because region 1 would be written too short or
    // too long.
    if (headers[0] && headers[1] && Region0Length != Region1Length)
        problems.push_back("region lengths differ (" + Hex(Region0Length) + " and " +
                           Hex(Region1Length) + "); both regions are written over " +
                           Hex(Region0Length) + " bytes");
    return problems;
}

// A region whose header was read has a non-null data pointer, so a full-size image of zeros does
// not count as empty after Parse.
bool Tps65982FirmwareMap::IsEmpty() const {
    const RegionHeader zero{};
    auto empty = [&](const RegionHeader& h) {
        return h.Tag == zero.Tag && h.Word1 == zero.Word1 && h.BodyOffset == zero.BodyOffset &&
               h.BodyLength == zero.BodyLength && h.Word4 == zero.Word4;
    };
    return Region0Start == 0 && Region1Start == 0 && Region0Length == 0 && Region1Length == 0 &&
           Region0Pointer == 0 && Region0Offset == 0 && Region1Pointer == 0 && Region1Offset == 0 &&
           empty(Region0Header) && empty(Region1Header) && Region0Data == nullptr &&
           Region0Body == nullptr && Region1Data == nullptr && Region1Body == nullptr &&
           Version == FirmwareVersion{};
}

}  // namespace velkor
