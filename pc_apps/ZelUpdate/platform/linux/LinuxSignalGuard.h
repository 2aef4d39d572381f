// LinuxSignalGuard: SIGINT, SIGTERM and SIGHUP held while the programmer is being written,
// SIGTSTP (Ctrl-Z) deferred while an update runs, and SIGPIPE ignored, for the life of the
// object.
//
// Implements: platform::TerminationSignals. Outside a hold the three signals keep their
// default course: the handler puts the default action back and raises the signal again, so
// the process ends at once with the status of that signal, as without the guard. During a hold
// the first one is remembered and a byte is written to a pipe whose read end (WakeFd) the
// front-ends' loops watch (poll, QSocketNotifier), so a loop that waits wakes up. Once the
// program has said how it ended, EndByHeldSignal ends it by that signal, so that a shell sees
// a command killed by the signal (bash goes on with a loop after an exit 130, and stops it only
// for a child that SIGINT killed); the status the shell shows is the same 128 + n. SIGPIPE is
// ignored: a write to a closed pipe fails with EPIPE, and the writer decides what that means.
//
// Stop signals have a hold of their own (HoldStops), since a window program holds the others
// for its whole life and must still stop on Ctrl-Z outside an update. During it a SIGTSTP is
// remembered and the process stops once the hold ends (its default action, raised then: a
// process stopped in the middle of a transfer leaves the programmer's reports to the kernel's
// queue, which overflows, and a good update reads as failed); outside it the process stops at once, as
// without the guard, and the hold is in force again when it goes on. A deferred SIGTSTP is no
// termination signal: HeldSignal and the wake-up pipe do not see it. SIGTTOU is ignored during
// the hold: a background process's write to a terminal with `stty tostop` goes through instead
// of stopping the process; the next write after the hold stops it (a caught SIGTTOU would make
// the write fail and try again forever). StopsDuringUpdates drives the hold from an update's
// marks.
//
// Uses: sigaction, raise, pthread_sigmask, pipe2 (O_NONBLOCK | O_CLOEXEC), read and write on
// the pipe, fflush.
// Does not implement: SIGQUIT (it still ends the process with a core dump, on purpose); SIGSTOP
// (it cannot be caught: `kill -STOP` stops the process at once, in an update too); SIGTTIN (the
// programs read no terminal during an update; an ignored one would turn a read into EIO, the
// input's end); any other signal; holding in one thread only (signals are the process's).
// Quirks it absorbs:
// - The handlers use async-signal-safe calls only (sigaction, raise, pthread_sigmask, write)
//   and lock-free atomics; errno is kept.
// - A signal may be delivered to any thread that does not block it: the backend's own threads
//   block the program's signals (MainThreadSignals), so that only the main thread takes them;
//   threads of others (Qt's) may still take one, which changes nothing (the hold is process-
//   wide, and raise() from the handler ends or stops the whole process).
// - Handlers are installed with SA_RESTART; a poll or sleep that the signal interrupts still
//   returns EINTR, which every waiting call of the backends retries.
// - A signal that was ignored when the guard came (nohup ignores SIGHUP, a script's background
//   job SIGINT, a shell without job control SIGTSTP) stays ignored.
// - EndByHeldSignal flushes the C streams first (std::cout writes through stdout, fully buffered
//   in a pipe): what the program wrote is out before the signal ends it without exit().
// - Only one guard can be in force at a time: the handlers are the process's. The previous
//   actions come back on destruction.
#pragma once

#include <signal.h>

#include <string>

#include "platform/SessionEndHold.h"
#include "platform/TerminationSignals.h"
#include "platform/linux/UniqueFd.h"

namespace zel {

class LinuxSignalGuard final : public platform::TerminationSignals {
public:
    LinuxSignalGuard();
    ~LinuxSignalGuard() override;
    LinuxSignalGuard(const LinuxSignalGuard&) = delete;
    LinuxSignalGuard& operator=(const LinuxSignalGuard&) = delete;

    // TerminationSignals.
    void Hold(bool hold) override;
    int HeldSignal() const override;

    // Readable once a signal has been held; -1 when the pipe could not be made (the loops then
    // see the signal at their next turn only).
    int WakeFd() const { return m_wakeRead.Get(); }
    // Empties the pipe (the held signal stays held).
    void DrainWake();

    // With a signal held: flushes the C streams and ends the process by that signal's default
    // action, as it would have ended without the guard (exit status: killed by the signal).
    // Otherwise returns `status`, whatever it is (an exit code of 128 or more ends nothing).
    int EndByHeldSignal(int status);

    // true: SIGTSTP waits and SIGTTOU is ignored from now on; false: no longer, and a SIGTSTP
    // that came meanwhile stops the process here, before this returns (once it goes on).
    // Independent of Hold. Holding what is held already changes nothing.
    void HoldStops(bool hold);

private:
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    struct sigaction m_previous[5] {};
};

// The update's hold on stop signals, taken from the update's own marks: the command line's run
// and the main dialog ask that the session's end wait (platform::SessionEndHold) from the Update
// press to the end of the update and its verification, and hold stop signals for exactly as
// long. Each call is passed on to `next` (the system's own session-end hold), if any: when it
// lets go, `next` first, so that a process stopped then holds nothing of the system's.
class StopsDuringUpdates final : public platform::SessionEndHold {
public:
    explicit StopsDuringUpdates(LinuxSignalGuard& guard, platform::SessionEndHold* next = nullptr)
        : m_guard(guard), m_next(next) {}

    void HoldSessionEnd(const std::string& reason) override {
        if (!reason.empty()) m_guard.HoldStops(true);
        if (m_next != nullptr) m_next->HoldSessionEnd(reason);
        if (reason.empty()) m_guard.HoldStops(false);
    }

private:
    LinuxSignalGuard& m_guard;
    platform::SessionEndHold* m_next;
};

// The signals that are the main thread's (SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU,
// SIGCHLD, SIGWINCH; SIGQUIT is left to any thread: it ends the process wherever it lands)
// blocked in the calling thread while the object lives. A thread started meanwhile keeps them
// blocked for its whole life: the backend starts its threads under one of these.
class MainThreadSignals {
public:
    MainThreadSignals() {
        sigset_t theirs;  // not "signals": Qt's programs include this header, and Qt has that macro
        sigemptyset(&theirs);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH})
            sigaddset(&theirs, signal);
        ::pthread_sigmask(SIG_BLOCK, &theirs, &m_previous);
    }
    ~MainThreadSignals() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    MainThreadSignals(const MainThreadSignals&) = delete;
    MainThreadSignals& operator=(const MainThreadSignals&) = delete;

private:
    sigset_t m_previous{};
};

}  // namespace zel
