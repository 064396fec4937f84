// Docks that answer anything at all: the arrival queries and the whole update run to their end
// within their bounded time-outs, and no flash address outside the image's sectors (the
// locating sectors and the two regions) is ever erased, programmed or copied onto, whatever the
// answers claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "link/fake_backend.hpp"
#include "update_rig.hpp"

namespace velkor::testing {
namespace {

struct Span {
    std::uint64_t begin, end;
};

// The flash bytes a request would change, if any (the bridge's report layouts: byte 1 the
// command, then its fields).
std::optional<Span> WrittenBy(const Report& r) {
    const std::uint64_t address = (std::uint64_t{r[5]} << 16) | (std::uint64_t{r[6]} << 8) | r[7];
    if (r[1] == 0x12 && r[4] == 0x20)  // sector erase of r[2] sectors
        return Span{address, address + std::uint64_t{r[2]} * 0x1000};
    if (r[1] == 0x12 && r[4] == 0x02)  // page program of r[2] bytes
        return Span{address, address + r[2]};
    if (r[1] == 0x15) {  // region copy: r[2] sectors erased at the destination, then written
        const std::uint64_t destination = (std::uint64_t{r[6]} << 16) | (std::uint64_t{r[7]} << 8);
        return Span{destination, destination + std::uint64_t{r[2]} * 0x1000};
    }
    return std::nullopt;
}

TEST(HostileDock, NothingOutsideTheImagesSectorsIsEverWritten) {
    // Each answer echoes the first `echo` bytes of its request (so that some echo checks pass
    // and the deeper steps are reached) and is random after that.
    for (const std::size_t echo :
         {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{8}, std::size_t{64}}) {
        for (unsigned seed = 0; seed < 12; ++seed) {
            UpdateRig rig;
            FakeBackend hostile(rig.clock);
            std::mt19937 random(seed * 131 + static_cast<unsigned>(echo));
            hostile.respond = [&](const Report& request) -> std::optional<Report> {
                if (random() % 16 == 0)
                    return std::nullopt;  // now and then, silence
                Report answer{};
                for (auto& b : answer)
                    b = static_cast<std::uint8_t>(random());
                std::copy_n(request.begin(), echo, answer.begin());
                return answer;
            };
            rig.env.backend = &hostile;
            rig.QueryDevice();  // the device map comes from the hostile answers too
            UpdateOptions options;
            options.autoReset = seed % 2 == 1;
            const std::uint32_t report = rig.Run(options);
            // Random answers never make a written image verify: a report of 0 (success)
            // would mean a check took a hostile answer for a good one.
            EXPECT_NE(report, 0u) << "echo " << echo << " seed " << seed;

            const std::uint64_t r0 = rig.imageMap.Region0Start, r1 = rig.imageMap.Region1Start;
            const std::uint64_t length = rig.imageMap.Region0Length;
            auto sectors = [](std::uint64_t begin, std::uint64_t end) {
                return Span{begin / 0x1000 * 0x1000, (end + 0xFFF) / 0x1000 * 0x1000};
            };
            const Span allowed[] = {
                {0, 0x2000}, sectors(r0, r0 + length), sectors(r1, r1 + length)};
            for (const Report& request : hostile.requests) {
                const auto written = WrittenBy(request);
                if (!written || written->begin == written->end)
                    continue;
                bool inside = false;
                for (const Span& a : allowed)
                    inside = inside || (written->begin >= a.begin && written->end <= a.end);
                EXPECT_TRUE(inside) << "echo " << echo << " seed " << seed << ": writes ["
                                    << std::hex << written->begin << ", " << written->end << ")";
            }
        }
    }
}

}  // namespace
}  // namespace velkor::testing
