// The image check: Parse must never read outside the image, and an image it accepts must hold
// both regions as the update writes them.
#include "velkor/image/firmware_map.hpp"
#include "velkor/image/sample_image.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(const std::uint8_t* image, std::size_t size) {
    velkor::Tps65982FirmwareMap map;
    const auto problems = map.Parse(image, size);
    if (!problems.empty())
        return;
    const std::uint64_t length = map.Region0Length;
    const std::uint64_t r0 = map.Region0Start, r1 = map.Region1Start;
    if (length == 0 || map.Region1Length == 0 || r0 < 0x2000 || r1 < 0x2000 || r0 + length > size ||
        r1 + length > size || (r0 < r1 + length && r1 < r0 + length) || r0 + 0x8C8 > size)
        std::abort();
    // Every byte written lies inside the dock's 1 MiB flash, and so inside the 24-bit addresses
    // the bridge's SPI commands carry.
    constexpr std::uint64_t kFlash = 0x100000;
    if (size <= kFlash && (r0 + length > kFlash || r1 + length > kFlash))
        std::abort();
    for (const std::uint64_t address : {r0, r1, r0 + length - 1, r1 + length - 1})
        if (size <= kFlash && address >= (std::uint64_t{1} << 24))
            std::abort();
}

// Sample words worth bending: the locating words and the header words of both regions.
constexpr std::uint32_t kHotSpots[] = {0x0000, 0x0FFC,  0x1000,  0x1FFC, 0x2008,
                                       0x200C, 0x12008, 0x1200C, 0x2034, 0x28C4};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // First byte odd: the input is the image. Even: the sample image, cut to a length and with
    // words at the spots that matter replaced, so the deep paths are reached at once.
    if (size == 0 || (data[0] & 1) != 0) {
        std::vector<std::uint8_t> exact(data, data + size);  // exact size for the sanitizer
        Check(exact.data(), exact.size());
        return 0;
    }
    static const std::vector<std::uint8_t> sample = velkor::MakeSampleImage({1, 0x12, 0, 2, 0x16});
    std::size_t at = 1;
    std::size_t length = sample.size();
    if (size >= 5) {
        std::uint32_t cut = 0;
        std::memcpy(&cut, data + 1, 4);
        length = (cut & 0x80000000u) ? cut % (sample.size() + 1) : sample.size();
        at = 5;
    }
    std::vector<std::uint8_t> image(sample.begin(), sample.begin() + static_cast<long>(length));
    while (at + 5 <= size) {
        const std::uint32_t spot = kHotSpots[data[at] % std::size(kHotSpots)];
        if (spot + 4 <= image.size())
            std::memcpy(image.data() + spot, data + at + 1, 4);
        at += 5;
    }
    Check(image.data(), image.size());
    return 0;
}
