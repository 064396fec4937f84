// The texts people type: a simulator fault (--fault) and a firmware version (a.b.c_d.e). A
// parse that succeeds must give a fault that prints back to an equal one, and a version that
// formats back to text that parses to the same version.
#include <cstdlib>
#include <string>
#include <string_view>

#include "velkor/image/version_text.hpp"
#include "velkor/sim/fault.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto fault = velkor::sim::ParseFault(text, &error)) {
        const std::string printed = velkor::sim::ToString(*fault);
        const auto again = velkor::sim::ParseFault(printed, &error);
        if (!again || velkor::sim::ToString(*again) != printed)
            std::abort();
    }
    if (const auto version = velkor::ParseVersionText(text)) {
        const auto again = velkor::ParseVersionText(velkor::FormatCurrentVersion(*version));
        if (!again || !(*again == *version))
            std::abort();
    }
    return 0;
}
