/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls on the event thread through a self-pipe. The handler
 * writes each signal's number as one byte into a non-blocking pipe, and a socket notifier on the
 * pipe's read end calls DeliverPending, which passes each byte to the callback. The pipe and the
 * interrupt flags live at file scope, shared between the handler and the watch. The destructor
 * restores the default actions before closing the pipe.
 */
#include "app/signal_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace ov {

namespace {

int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gInterrupts = 0;
volatile std::sig_atomic_t gSecondInterruptToo = 0;

void OnSignal(int signal) {
    if (signal == SIGINT && gInterrupts != 0 && gSecondInterruptToo == 0) {
        // The second Ctrl-C: the operator means it.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    if (signal == SIGINT) gInterrupts = 1;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &number, 1);
}

}  // namespace

SignalWatch::SignalWatch(std::function<void(int)> onSignal, bool secondInterruptToo)
    : onSignal_(std::move(onSignal)) {
    gInterrupts = 0;
    gSecondInterruptToo = secondInterruptToo ? 1 : 0;
    // If the pipe cannot be made, no handler is installed, so the three signals keep their default
    // actions.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this,
                     [this] { DeliverPending(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by one of these signals restart instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void SignalWatch::DeliverPending() {
    if (gPipe[0] < 0) return;
    unsigned char number = 0;
    // Reads until the non-blocking pipe is empty, so one notifier activation delivers every byte
    // already queued.
    while (::read(gPipe[0], &number, 1) == 1) {
        if (received_ == 0) received_ = number;
        if (onSignal_) onSignal_(number);
    }
}

SignalWatch::~SignalWatch() {
    // The handlers go back to their defaults before the pipe closes, so OnSignal cannot write to a
    // closed descriptor.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    notifier_.reset();
    for (int& fd : gPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void EndProcessBySignal(int signal) {
    if (signal == 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace ov
