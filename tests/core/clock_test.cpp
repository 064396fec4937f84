/*
 * Pins down how the clock behaves in its three modes: virtual time moves by the waits and charges
 * made on it, instant time stays at zero, and real time passes by itself and ignores charges.
 */
#include "velkor/clock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using velkor::Clock;
using namespace std::chrono_literals;

TEST(Clock, VirtualSleepsAndChargesAdvanceTime) {
    Clock clock(Clock::Mode::Virtual);
    EXPECT_EQ(clock.now_ms(), 0);
    clock.sleep_ms(3000);
    clock.advance(2ms);
    EXPECT_EQ(clock.now_ms(), 3002);
    clock.sleep_for(-5ms);  // a negative wait is no wait
    EXPECT_EQ(clock.now_ms(), 3002);
}

TEST(Clock, InstantNeverMoves) {
    Clock clock(Clock::Mode::Instant);
    clock.sleep_ms(1000);
    clock.advance(1s);
    EXPECT_EQ(clock.now().count(), 0);
}

TEST(Clock, RealIgnoresChargesButMovesOnItsOwn) {
    Clock clock(Clock::Mode::Real);
    const auto before = clock.now();
    clock.advance(1h);
    // Had the charge counted, the difference would be at least 1h.
    EXPECT_LT(clock.now() - before, 1h);
    clock.sleep_for(1ms);
    EXPECT_GE(clock.now() - before, 1ms);
}

TEST(Clock, VirtualTimeAddsUpAcrossThreads) {
    Clock clock(Clock::Mode::Virtual);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                clock.advance(1ms);
        });
    // Join before reading, so all 4 x 1000 charges of 1 ms are in.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(clock.now_ms(), 4000);
}
