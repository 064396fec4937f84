/*
 * Turns Unix signals into ordinary calls from Qt's event loop. OnSignal writes one byte per signal
 * to a non-blocking socket pair, the notifier wakes on the other end, and Drain passes each byte
 * to the callback. The pair and the saved handlers are global because a signal handler is given no
 * object, so only one SignalPipe catches signals at a time.
 */
#include "signal_pipe.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace velkor::app {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int g_pair[2] = {-1, -1};  // [0] written by the handler, [1] read by the window
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

extern "C" void OnSignal(int signal) {
    // write() may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const char b = static_cast<char>(signal);
    // Non-blocking: a full pipe already says the window has signals to read.
    [[maybe_unused]] const auto n = ::write(g_pair[0], &b, 1);
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (g_pair[0] >= 0)
        return;  // one per program
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair) != 0) {
        g_pair[0] = g_pair[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    // The handlers go in last, once the pair they write to exists.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    catching_ = true;
}

SignalPipe::~SignalPipe() {
    if (!catching_)
        return;
    // Undone in reverse: first the handlers, then the notifier, then the descriptors it watches.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete notifier_;
    for (int& fd : g_pair) {
        ::close(fd);
        fd = -1;
    }
}

SignalPipe::BlockedHere::BlockedHere() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals)
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

// The old mask comes back whole, so a signal that was blocked before stays blocked.
SignalPipe::BlockedHere::~BlockedHere() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void SignalPipe::Drain() {
    char buf[16];
    for (;;) {
        const auto n = ::read(g_pair[1], buf, sizeof buf);
        // An emptied socket gives -1 instead of waiting, which ends the loop.
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            onSignal_(buf[i]);
    }
}

}  // namespace velkor::app
