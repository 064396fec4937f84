#include "stop_signals.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>

#include "commands.hpp"

namespace velkorctl {
namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_settled{false};

#ifdef _WIN32
// A console that closes, a logout or a shutdown ends the process once the handler returns:
// the handler holds it until the update has stopped, within the few seconds Windows allows.
constexpr int kConsoleHoldMs = 4000;

const char* g_notice = StopSignals::kStoppingNotice;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (!g_requested.exchange(true))
        std::fputs(g_notice, stderr);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int waited = 0; !g_settled && waited < kConsoleHoldMs; waited += 50)
            ::Sleep(50);
    }
    return TRUE;
}
#endif

}  // namespace

#ifdef _WIN32

StopSignals::StopSignals(const char* notice) {
    g_notice = notice;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
    Settled();
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

#else

StopSignals::StopSignals(const char* notice) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Blocked here, in every thread made from now on, and read from a descriptor: no handler
    // interrupts a dock's exchange half way.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        // Without a descriptor the signals keep their ordinary effect.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        PrintError("cannot catch signals: Ctrl-C ends the program at once");
        return;
    }
    const bool terminal = IsTerminal(stderr);
    thread_ = std::thread([this, terminal, notice] {
        for (;;) {
            pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;  // EINTR: nothing is delivered to this thread, but be safe
            if (fds[1].revents != 0)
                return;
            signalfd_siginfo info{};
            if (::read(signalFd_, &info, sizeof info) != sizeof info)
                continue;
            if (!g_requested.exchange(true)) {
                // A live progress line is on the terminal: the notice goes below it. A
                // terminal that is gone fails the write, which is fine.
                if (terminal)
                    std::fputs("\n", stderr);
                std::fputs(notice, stderr);
                std::fflush(stderr);
            }
        }
    });
}

StopSignals::~StopSignals() {
    if (thread_.joinable()) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(wake_[1], &b, 1);
        thread_.join();
    }
    for (int fd : {signalFd_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
    // Signals still pending stay blocked: the command has its answer and is about to return.
}

#endif

bool StopSignals::Requested() { return g_requested.load(); }

void StopSignals::Settled() { g_settled = true; }

}  // namespace velkorctl
