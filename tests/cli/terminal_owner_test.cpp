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

TEST_F(LiveLine, TheLiveLineIsDrawnOnEveryNewPercentButItsSpeedAtMostFiveTimesASecond) {
    TerminalOwner owner(options, clock);

    // 100000 bytes: 64 bytes a report every 2 ms stays within one per cent for 30 reports.
    const auto phase = velkor::UpdatePhase::WriteRegion1;
    owner.Progress({phase, 0, 100000});
    for (std::uint32_t done = 64; done <= 64 * 30; done += 64) {
        clock.advance(std::chrono::milliseconds(2));
        owner.Progress({phase, done, 100000});
    }
    // 60 ms in all: the first report, and the one where the per cent went from 0 to 1 (at
    // 1000 bytes); the speed and time left changed in between but were not drawn.
    EXPECT_EQ(Draws(progress), 2u);

    // Past 200 ms, the speed is drawn again though the per cent stays.
    clock.advance(std::chrono::milliseconds(250));
    owner.Progress({phase, 64 * 31, 100000});
    EXPECT_EQ(Draws(progress), 3u);

    // A new phase is drawn at once.
    owner.Progress({velkor::UpdatePhase::Erase, 0, 100000});
    EXPECT_EQ(Draws(progress), 4u);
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
