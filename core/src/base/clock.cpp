/*
 * Tells time and sleeps in one of three modes. Real follows the steady clock from construction on,
 * Virtual moves a counter when sleep_for or advance is called, and Instant returns from a sleep at
 * once and leaves the counter still.
 */
#include "velkor/clock.hpp"

#include <thread>

namespace velkor {

Clock::Clock(Mode mode) : mode_(mode), origin_(std::chrono::steady_clock::now()) {}

Clock::Duration Clock::now() const {
    switch (mode_) {
    case Mode::Real:
        return std::chrono::steady_clock::now() - origin_;
    case Mode::Virtual:
    case Mode::Instant:
        break;
    }
    return Duration(virtual_ns_.load(std::memory_order_acquire));
}

void Clock::sleep_for(Duration d) {
    if (d <= Duration::zero())
        return;
    switch (mode_) {
    case Mode::Real:
        std::this_thread::sleep_for(d);
        break;
    case Mode::Virtual:
        virtual_ns_.fetch_add(d.count(), std::memory_order_acq_rel);
        break;
    case Mode::Instant:
        break;
    }
}

// Outside Virtual mode this does nothing, and zero or negative steps are dropped, so time cannot
// run backwards.
void Clock::advance(Duration d) {
    if (mode_ == Mode::Virtual && d > Duration::zero())
        virtual_ns_.fetch_add(d.count(), std::memory_order_acq_rel);
}

const char* to_string(Clock::Mode mode) {
    switch (mode) {
    case Clock::Mode::Instant:
        return "instant";
    case Clock::Mode::Virtual:
        return "virtual";
    case Clock::Mode::Real:
        return "real";
    }
    return "?";
}

}  // namespace velkor
