#pragma once
// SIGINT, SIGTERM and SIGHUP reach the window's thread as a call: the handler only writes the
// signal's number to a socket pair, whose other end a QSocketNotifier reads (the pattern Qt's
// documentation gives for Unix signals). The previous handlers come back when it is destroyed.
#include <QObject>

#include <signal.h>

#include <functional>

class QSocketNotifier;

namespace velkor::app {

class SignalPipe final : public QObject {
public:
    explicit SignalPipe(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~SignalPipe() override;
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Whether the signals are caught (false: they keep their ordinary effect).
    bool Catching() const { return catching_; }

    // Blocks the signals in the calling thread while it lives: a thread started meanwhile
    // keeps them blocked, so that the handler never interrupts its system calls.
    class BlockedHere {
    public:
        BlockedHere();
        ~BlockedHere();
        BlockedHere(const BlockedHere&) = delete;
        BlockedHere& operator=(const BlockedHere&) = delete;

    private:
        sigset_t previous_;
    };

private:
    void Drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool catching_ = false;
};

}  // namespace velkor::app
