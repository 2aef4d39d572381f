#include "platform/linux/LinuxSignalGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <iterator>

namespace zel {

namespace {

// The termination signals, SIGTSTP (deferred) and SIGPIPE (last: ignored).
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE};

std::atomic<int> g_holding{0};
std::atomic<int> g_held{0};
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_active{false};
std::atomic<int> g_holdingStops{0};
std::atomic<int> g_heldStop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// SIGTTOU's action from before the stop hold, and whether the hold set it to ignored (HoldStops
// only, on the thread that holds).
struct sigaction g_ttouBefore {};
bool g_ttouIgnoredByHold = false;

void EndByDefaultAction(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);  // inside the handler: delivered, with the default action, once it returns
}

// Stops the process now by the stop signal's default action; once it goes on (SIGCONT), the
// guard's handler is back. The signal is let through in this thread for the raise only.
void StopNow(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    struct sigaction guard {};
    ::sigaction(signal, &fallback, &guard);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &only, &before);
    ::raise(signal);  // delivered before raise returns: stopped here
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(signal, &guard, nullptr);
}

extern "C" void OnStopSignal(int signal) {
    const int savedErrno = errno;
    if (g_holdingStops.load() == 0) {
        StopNow(signal);
    } else {
        int none = 0;
        g_heldStop.compare_exchange_strong(none, signal);
    }
    errno = savedErrno;
}

extern "C" void OnTerminationSignal(int signal) {
    const int savedErrno = errno;
    if (g_holding.load() == 0) {
        EndByDefaultAction(signal);
    } else {
        int none = 0;
        g_held.compare_exchange_strong(none, signal);
        const int fd = g_wakeFd.load();
        const char byte = 1;
        if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
            // Full: the loop has not read the last one yet, and wakes anyway.
        }
    }
    errno = savedErrno;
}

}  // namespace

LinuxSignalGuard::LinuxSignalGuard() {
    [[maybe_unused]] const bool wasActive = g_active.exchange(true);
    assert(!wasActive && "one signal guard at a time");
    g_holding = 0;
    g_held = 0;
    g_holdingStops = 0;
    g_heldStop = 0;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_wakeRead.Reset(fds[0]);
        m_wakeWrite.Reset(fds[1]);
    }
    g_wakeFd = m_wakeWrite.Get();

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);  // one handler at a time
    struct sigaction stop = action;
    stop.sa_handler = OnStopSignal;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &m_previous[i]);
        // Ignored when the program started (nohup, a background job of a script, SIGTSTP in a
        // shell without job control): it stays so.
        if (kSignals[i] != SIGPIPE && m_previous[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kSignals[i], kSignals[i] == SIGPIPE ? &ignore : kSignals[i] == SIGTSTP ? &stop : &action, nullptr);
    }
}

LinuxSignalGuard::~LinuxSignalGuard() {
    HoldStops(false);  // a stop that waited comes now
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &m_previous[i], nullptr);
    g_wakeFd = -1;
    g_holding = 0;
    g_held = 0;
    g_active = false;
}

void LinuxSignalGuard::Hold(bool hold) {
    if (hold || g_held.load() != 0) {
        g_holding = 1;
        return;
    }
    g_holding = 0;
    // One that came between the look and the release was still held.
    if (g_held.load() != 0) g_holding = 1;
}

int LinuxSignalGuard::HeldSignal() const { return g_held.load(); }

void LinuxSignalGuard::DrainWake() {
    char bytes[64];
    while (m_wakeRead && ::read(m_wakeRead.Get(), bytes, sizeof bytes) > 0) {
    }
}

void LinuxSignalGuard::HoldStops(bool hold) {
    if (hold) {
        if (g_holdingStops.exchange(1) != 0) return;
        ::sigaction(SIGTTOU, nullptr, &g_ttouBefore);
        g_ttouIgnoredByHold = g_ttouBefore.sa_handler != SIG_IGN;
        if (g_ttouIgnoredByHold) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGTTOU, &ignore, nullptr);
        }
        return;
    }
    // SIGTSTP blocked here while the hold ends: one that comes meanwhile and the one that waited
    // stop the process once, not twice.
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &tstp, &before);
    if (g_holdingStops.exchange(0) != 0 && g_ttouIgnoredByHold) {
        ::sigaction(SIGTTOU, &g_ttouBefore, nullptr);
        g_ttouIgnoredByHold = false;
    }
    if (const int stop = g_heldStop.exchange(0); stop != 0) StopNow(stop);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

int LinuxSignalGuard::EndByHeldSignal(int status) {
    const int signal = g_held.load();
    if (signal == 0) return status;
    // The signal ends the process without exit(): what the program wrote goes out first.
    std::fflush(nullptr);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] != SIGPIPE) ::sigaction(kSignals[i], &m_previous[i], nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    return 128 + signal;  // only if the signal did not end the process
}

}  // namespace zel
