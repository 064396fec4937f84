/*
 * Turns firmware versions into text and back. The two formatters differ in the sub field, which
 * FormatExpectedVersion writes in decimal and FormatCurrentVersion in hexadecimal: a BaseSub of
 * 0x1A gives 26 in the one and 1A in the other. ParseVersionText reads all five fields as
 * hexadecimal, so it reverses FormatCurrentVersion, but the decimal form only for a sub field up
 * to 9.
 */
#include "velkor/image/version_text.hpp"

#include <cstdio>

namespace velkor {

std::string FormatExpectedVersion(const FirmwareVersion& v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%x.%x.%d_%02x.%02x", unsigned{v.BaseMajor},
                  unsigned{v.BaseMinor}, int{v.BaseSub}, unsigned{v.ExtendedMajor},
                  unsigned{v.ExtendedMinor});
    return buf;
}

std::string FormatCurrentVersion(const FirmwareVersion& v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%X.%X.%X_%02x.%02x", unsigned{v.BaseMajor},
                  unsigned{v.BaseMinor}, unsigned{v.BaseSub}, unsigned{v.ExtendedMajor},
                  unsigned{v.ExtendedMinor});
    return buf;
}

// Accepts five fields in the shape 1.2.1A_00.03, in either letter case and with leading zeros. An
// empty field, a wrong separator, a value over its limit or trailing text gives nullopt.
std::optional<FirmwareVersion> ParseVersionText(std::string_view text) {
    static constexpr char kSeparators[] = {'.', '.', '_', '.', '\0'};
    static constexpr unsigned kMax[] = {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned fields[5] = {};
    std::size_t pos = 0;
    for (int f = 0; f < 5; ++f) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < text.size()) {
            const char c = text[pos];
            unsigned d = 0;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                break;
            value = value * 16 + d;
            // Checked after each digit, so value is at most 0xFFFF before the next multiplication
            // and cannot overflow however long the text is.
            if (value > kMax[f])
                return std::nullopt;
            ++digits;
            ++pos;
        }
        if (digits == 0)
            return std::nullopt;
        fields[f] = value;
        // The last field has no separator; the check after the loop makes sure that the text ends
        // there.
        if (kSeparators[f] != '\0') {
            if (pos >= text.size() || text[pos] != kSeparators[f])
                return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size())
        return std::nullopt;
    FirmwareVersion v;
    v.BaseMajor = static_cast<std::uint16_t>(fields[0]);
    v.BaseMinor = static_cast<std::uint8_t>(fields[1]);
    v.BaseSub = static_cast<std::uint8_t>(fields[2]);
    v.ExtendedMajor = static_cast<std::uint8_t>(fields[3]);
    v.ExtendedMinor = static_cast<std::uint8_t>(fields[4]);
    return v;
}

}  // namespace velkor
