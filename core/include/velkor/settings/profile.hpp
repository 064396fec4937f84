#pragma once
// The INI ("profile file") rules the settings file follows, on text in memory:
// - "[name]" opens a section; "key=value" inside it gives a value; lines before the first
//   section, lines starting with ';' and lines without '=' hold no value.
// - Section and key names match without regard to ASCII letter case; blanks (spaces, tabs)
//   around names and values are ignored; one pair of matching quotes around a value is removed.
// - The first section of a name and the first key of a name in it count.
// - A value is read up to 2047 characters.
// - A write replaces the value of the existing key in place, or adds the key at the end of
//   its section, or adds the section with the key at the end of the text; every other byte
//   stays as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

inline constexpr std::size_t kProfileValueMax = 2047;

// The value of section/key, or nothing when the key is missing.
std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key);

// text with section/key set to value (single-line).
std::string ProfileWrite(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value);

// An integer as the settings file holds it: "0x"/"0X" followed by at least one hex digit, or
// "$" and hex digits (up to 32 bits, taken as the signed 32-bit pattern); otherwise decimal
// with an optional sign that fits in 32 bits signed. The whole text must be the number.
std::optional<std::int32_t> ParseProfileInteger(std::string_view text);

}  // namespace velkor
