#include "platform/linux/LinuxSignalGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <iterator>

namespace zel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};  // SIGPIPE last: ignored

std::atomic<int> g_holding{0};
std::atomic<int> g_held{0};
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_active{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

void EndByDefaultAction(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);  // inside the handler: delivered, with the default action, once it returns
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
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &m_previous[i]);
        // Ignored when the program started (nohup, a background job of a script): it stays so.
        if (kSignals[i] != SIGPIPE && m_previous[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kSignals[i], kSignals[i] == SIGPIPE ? &ignore : &action, nullptr);
    }
}

LinuxSignalGuard::~LinuxSignalGuard() {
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

int LinuxSignalGuard::EndByHeldSignal(int status) {
    const int signal = g_held.load();
    if (signal == 0) return status;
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
