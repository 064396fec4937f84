#pragma once
// Output reports for tests that talk to a virtual dock byte by byte.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "velkor/hid_backend.hpp"

namespace velkor::sim::test {

// Report id 3, then the given bytes from byte 1 on; the rest zero.
inline Report Request(const std::vector<std::uint8_t>& from_byte1) {
    Report r{};
    r[0] = 0x03;
    std::copy(from_byte1.begin(), from_byte1.end(), r.begin() + 1);
    return r;
}

// A flash read of one byte at address: its echo tells the answers apart.
inline Report ReadAt(std::uint32_t address) {
    return Request({0x11, 0x01, 0x04, 0x03, static_cast<std::uint8_t>(address >> 16),
                    static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

}  // namespace velkor::sim::test
