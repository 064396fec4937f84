// Arbitrary answers on the simulator's control socket, as a planted or broken server could send
// them: the status line is cut and made printable, the payload kept whole, nothing read past the
// answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::string payload, error;
    const bool ok = velkor::sim::tool::ParseControlReply(all, payload, &error);
    if (ok && payload.size() >= size)
        std::abort();
    if (!ok && error.size() > 512 + 64)
        std::abort();
    for (const char ch : error) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            std::abort();  // no escape reaches a terminal
    }
    return 0;
}
