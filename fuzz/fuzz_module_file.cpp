// The ELF reading of a program file (the resources inside it): any file, however its headers
// lie about counts, sizes and offsets, loads or is refused without reading outside the file or
// taking memory beyond its own size. The input is handed over as a file, the way it is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "velkor/image/bin_data.hpp"
#include "velkor/image/resource_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("module", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const auto module = velkor::ModuleFile::Load(path);
    if (module) {
        for (std::uint16_t id : {std::uint16_t{64}, std::uint16_t{1}}) {
            const velkor::CResourceStream stream(module.get(), id, velkor::kRtRcdata);
            if (stream.Size() > size)
                std::abort();  // a resource is never larger than the file that holds it
        }
    }
    velkor::BinData image;
    if (image.LoadFromResource(path, 64) > size + 63)
        std::abort();
    return 0;
}
