#pragma once
// The end of velkorctl asked for from outside while it may be writing a dock: Ctrl-C, a closed
// terminal, a logout, a service stop (SIGINT, SIGHUP, SIGTERM; on Windows the console's
// events). The first one asks every update in progress to stop at its next safe point (the
// faces' StopRequested reads Requested()), where the update switches the controller back on
// and reports failure; the command then ends with kExitInterrupted. Further signals change
// nothing: the wait is at most one region's write, and ending sooner could leave the
// controller switched off.
#include <atomic>
#include <thread>

namespace velkorctl {

class StopSignals {
public:
    static constexpr const char* kStoppingNotice =
        "velkorctl: stopping at the next safe point; the dock keeps a firmware that starts and "
        "its controller is switched back on (further signals change nothing)\n";

    // Catches the signals from here on, until destroyed; SIGPIPE is ignored, so that output to
    // a terminal or a pipe that is gone fails quietly. Made before any thread of the command:
    // the signals are blocked in every thread and taken by one thread of its own. notice is
    // the line printed on stderr at the first signal.
    explicit StopSignals(const char* notice = kStoppingNotice);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop was asked for; safe from any thread, never blocks.
    static bool Requested();
    // The command is past its last write to a dock: a Windows console that is closing may end
    // the program now.
    static void Settled();

private:
#ifndef _WIN32
    int signalFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
#endif
};

}  // namespace velkorctl
