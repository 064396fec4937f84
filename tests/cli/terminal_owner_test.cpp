// velkorctl's live progress line on a virtual clock: how often it is drawn.
#include "terminal_owner.hpp"

#include "commands.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace velkorctl {

// The command-line program's own (its main.cpp), which the stop-signal handling calls.
void PrintError(const std::string&) {}
bool IsTerminal(std::FILE*) { return false; }

namespace {

// The number of times the live line was drawn: each draw starts with a carriage return.
std::size_t Draws(std::FILE* f) {
    const std::string drawn = testing::StreamText(f);
    return static_cast<std::size_t>(std::count(drawn.begin(), drawn.end(), '\r'));
}

// A live line on a terminal (a temporary file) and a virtual clock.
struct LiveLine : ::testing::Test {
    void SetUp() override {
        progress = std::tmpfile();
        ASSERT_NE(progress, nullptr);
        options.progressBar = true;
        options.progress = progress;
    }
    void TearDown() override {
        if (progress != nullptr)
            std::fclose(progress);
    }
    velkor::Clock clock{velkor::Clock::Mode::Virtual};
    std::FILE* progress = nullptr;
    TerminalOwner::Options options;
};

TEST_F(LiveLine, ANewPhaseAndAPhasesEndAreDrawnAtOnceAnythingElseAtMostFiveTimesASecond) {
    TerminalOwner owner(options, clock);

    // 10000 bytes, 100 a report every 2 ms: every report a new per cent, 1% to 30% in 60 ms.
    const auto phase = velkor::UpdatePhase::WriteRegion1;
    owner.Progress({phase, 0, 10000});
    for (std::uint32_t done = 100; done <= 3000; done += 100) {
        clock.advance(std::chrono::milliseconds(2));
        owner.Progress({phase, done, 10000});
    }
    // Only the phase's first report: the per cents, speeds and times left after it were not.
    EXPECT_EQ(Draws(progress), 1u);

    // Past 200 ms, the next report is drawn.
    clock.advance(std::chrono::milliseconds(250));
    owner.Progress({phase, 3100, 10000});
    EXPECT_EQ(Draws(progress), 2u);

    // The phase's end at once, and it is what the line shows.
    owner.Progress({phase, 10000, 10000});
    EXPECT_EQ(Draws(progress), 3u);
    EXPECT_NE(testing::StreamText(progress).find("writing region 1 [##########] 100%"),
              std::string::npos);

    // A new phase at once, and a phase that starts over (each region's erase) too.
    owner.Progress({velkor::UpdatePhase::Erase, 0, 10000});
    EXPECT_EQ(Draws(progress), 4u);
    clock.advance(std::chrono::milliseconds(2));
    owner.Progress({velkor::UpdatePhase::Erase, 5000, 10000});
    EXPECT_EQ(Draws(progress), 4u);
    owner.Progress({velkor::UpdatePhase::Erase, 100, 10000});
    EXPECT_EQ(Draws(progress), 5u);
}

TEST_F(LiveLine, TheLiveLineIsCutToTheTerminalsWidth) {
    options.columns = [] { return 34; };
    TerminalOwner owner(options, clock);
    for (std::uint32_t done = 0; done <= 100000; done += 5000) {
        clock.advance(std::chrono::milliseconds(300));
        owner.Progress({velkor::UpdatePhase::WriteRegion1, done, 100000});
    }
    const std::string drawn = testing::StreamText(progress);
    // Each draw is "\r", the line, "ESC[K": 33 columns at most, so that it never wraps.
    std::size_t draws = 0;
    std::string last;
    for (std::size_t at = drawn.find('\r'); at != std::string::npos;
         at = drawn.find('\r', at + 1)) {
        const std::size_t end = drawn.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = drawn.substr(at + 1, end - at - 1);
        EXPECT_LE(line.size(), 33u) << line;
        last = line;
        ++draws;
    }
    EXPECT_EQ(draws, 21u);  // every 5%
    EXPECT_EQ(last, "writing region 1 [##########] 100");
}

}  // namespace
}  // namespace velkorctl
