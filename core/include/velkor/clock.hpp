#pragma once
// Every sleep and time-out of the updater and of the dock simulator goes through a Clock, so
// tests run in simulated time: deterministic and instant, whatever the machine's load.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace velkor {

class Clock {
public:
    enum class Mode {
        Instant,  // nothing takes time; now() stays where it is
        Virtual,  // simulated time: sleeps, time-outs and modelled costs advance now()
        Real      // the process's steady clock; sleeps really sleep
    };
    using Duration = std::chrono::nanoseconds;

    explicit Clock(Mode mode = Mode::Real);

    Mode mode() const { return mode_; }

    // Time since the clock was made (virtual or real).
    Duration now() const;

    // Waits for d: really (Real), by advancing simulated time (Virtual) or not at all (Instant).
    void sleep_for(Duration d);

    // Charges modelled work (USB frames, flash busy time) without a real wait. Real and Instant
    // ignore it: in Real mode the time passes by itself.
    void advance(Duration d);

    std::int64_t now_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now()).count();
    }
    void sleep_ms(std::int64_t ms) { sleep_for(std::chrono::milliseconds(ms)); }

private:
    Mode mode_;
    std::chrono::steady_clock::time_point origin_;
    std::atomic<std::int64_t> virtual_ns_{0};
};

const char* to_string(Clock::Mode mode);

}  // namespace velkor
