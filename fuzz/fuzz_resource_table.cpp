// The resource table of a program file: never reads outside the section, entries stay inside.
#include "velkor/image/resource_stream.hpp"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> section(data, data + size);
    for (bool le : {true, false}) {
        for (const auto& e : velkor::ParseResourceTable(section.data(), section.size(), le))
            if (e.offset > size || e.size > size - e.offset)
                std::abort();
    }
    return 0;
}
