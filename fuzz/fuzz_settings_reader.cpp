// The settings reader on any text: lookups and integers never fail badly, and a value that was
// written reads back.
#include "velkor/settings/profile.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

// The length is passed on, so embedded zero bytes stay part of the text. Integer results are
// discarded, because any number is acceptable for arbitrary text; a value found must still keep
// within kProfileValueMax.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const char* const kKeys[][2] = {
        {"PCB", "PCB_NUMBER_ID"}, {"FIRMWARE", "BaseMinor"}, {"LAYOUT", "Caption"},
        {"MODE", "AutoUpdate"},   {"VALUE", "DelayUpdate"},  {"mode", "forcedupdate"},
    };
    for (const auto& k : kKeys) {
        const auto value = velkor::ProfileLookup(text, k[0], k[1]);
        if (value) {
            if (value->size() > velkor::kProfileValueMax)
                std::abort();
            (void)velkor::ParseProfileInteger(*value);
        }
    }
    (void)velkor::ParseProfileInteger(text);

    // The input may already hold this key, or broken lines around it; the lookup must still find
    // the new value, not an older one.
    const std::string written = velkor::ProfileWrite(text, "MODE", "ForcedUpdate", "1");
    const auto back = velkor::ProfileLookup(written, "MODE", "ForcedUpdate");
    if (!back || *back != "1")
        std::abort();
    return 0;
}
