// velkorctl's progress line, on a virtual clock: the figures of a run are the same every time.
#include "progress_line.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace velkorctl {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, LiveLineWithSpeedAndTimeLeft) {
    velkor::Clock clock(velkor::Clock::Mode::Virtual);
    ProgressLine line(clock);
    // 62740 bytes; the phase's first report starts its clock.
    EXPECT_EQ(line.Live({velkor::UpdatePhase::WriteRegion1, 32, 62740}),
              "writing region 1 [          ] 0%");
    clock.advance(milliseconds(3200));
    // 30080 bytes more in 3.2 s: 9400 B/s = 9.2 KiB/s; 32628 bytes left: 3.47 s, shown as 4.
    EXPECT_EQ(line.Live({velkor::UpdatePhase::WriteRegion1, 30112, 62740}),
              "writing region 1 [####      ] 47%  9.2 KiB/s  4 s left");
    clock.advance(milliseconds(3471));
    EXPECT_EQ(line.Live({velkor::UpdatePhase::WriteRegion1, 62740, 62740}),
              "writing region 1 [##########] 100%  9.2 KiB/s");
}

TEST(ProgressLine, EachPhaseStartsAgain) {
    velkor::Clock clock(velkor::Clock::Mode::Virtual);
    ProgressLine line(clock);
    EXPECT_EQ(line.Live({velkor::UpdatePhase::Erase, 0, 62740}), "erasing [          ] 0%");
    clock.advance(milliseconds(500));
    EXPECT_EQ(line.Live({velkor::UpdatePhase::Erase, 62740, 62740}),
              "erasing [##########] 100%  122.5 KiB/s");
    clock.advance(milliseconds(10000));
    // Time spent before the write phase's first chunk does not count for its speed.
    EXPECT_EQ(line.Live({velkor::UpdatePhase::WriteRegion1, 32, 62740}),
              "writing region 1 [          ] 0%");
    // A locating sector is one unit, not bytes: no speed.
    clock.advance(milliseconds(100));
    EXPECT_EQ(line.Live({velkor::UpdatePhase::LocatingWords, 1, 1}),
              "locating words [##########] 100%");
    // The second erase (region 0) starts over although the phase's name is the same.
    EXPECT_EQ(line.Live({velkor::UpdatePhase::Erase, 62740, 62740}), "erasing [##########] 100%");
    EXPECT_EQ(line.Live({velkor::UpdatePhase::Erase, 0, 62740}), "erasing [          ] 0%");
}

TEST(ProgressLine, PlainLinesPerPhaseAndTenth) {
    velkor::Clock clock(velkor::Clock::Mode::Virtual);
    ProgressLine line(clock);
    std::vector<std::string> lines;
    auto feed = [&](velkor::UpdateProgress p) {
        if (auto l = line.Plain(p))
            lines.push_back(*l);
    };
    feed({velkor::UpdatePhase::Erase, 0, 1000});
    feed({velkor::UpdatePhase::Erase, 1000, 1000});
    for (std::uint32_t done = 32; done < 1000; done += 32)
        feed({velkor::UpdatePhase::WriteRegion1, done, 1000});
    feed({velkor::UpdatePhase::WriteRegion1, 1000, 1000});
    feed({velkor::UpdatePhase::CopyRegion0, 0, 1000});
    feed({velkor::UpdatePhase::CopyRegion0, 1000, 1000});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "erasing 0%", "erasing 100%", "writing region 1 0%",
                         "writing region 1 10%", "writing region 1 20%", "writing region 1 30%",
                         "writing region 1 40%", "writing region 1 50%", "writing region 1 60%",
                         "writing region 1 70%", "writing region 1 80%", "writing region 1 90%",
                         "writing region 1 100%", "copying region 0 0%", "copying region 0 100%"}));
}

}  // namespace
}  // namespace velkorctl
