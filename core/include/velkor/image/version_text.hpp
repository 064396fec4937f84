#pragma once
// The two ways a firmware version is written, and reading the controller's form back.
#include "velkor/image/firmware_map.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// The settings caption: "%x.%x.%d_%02x.%02x" (BaseSub in decimal), e.g. "1.12.0_02.16".
std::string FormatExpectedVersion(const FirmwareVersion& v);

// The controller's text: "%X.%X.%X_%02x.%02x", e.g. "1.12.0_02.16".
std::string FormatCurrentVersion(const FirmwareVersion& v);

// Reads "a.b.c_d.e" with every field hexadecimal, as the controller's text shows them
// ("1.11.9_00.01", "1.12.0_02.16"). Empty for anything else or a field that does not fit.
std::optional<FirmwareVersion> ParseVersionText(std::string_view text);

}  // namespace velkor
