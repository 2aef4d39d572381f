// LinuxSignalGuard: SIGINT, SIGTERM and SIGHUP held while the programmer is being written, and
// SIGPIPE ignored, for the life of the object.
//
// Implements: platform::TerminationSignals. Outside a hold the three signals keep their
// default course: the handler puts the default action back and raises the signal again, so
// the process ends at once with the status of that signal, as without the guard. During a hold
// the first one is remembered and a byte is written to a pipe whose read end (WakeFd) the
// front-ends' loops watch (poll, QSocketNotifier), so a loop that waits wakes up. SIGPIPE is
// ignored: a write to a closed pipe fails with EPIPE, and the writer decides what that means.
// Uses: sigaction, raise, pipe2 (O_NONBLOCK | O_CLOEXEC), read and write on the pipe.
// Does not implement: SIGQUIT (it still ends the process with a core dump, on purpose) or any
// other signal; holding in one thread only (signals are the process's).
// Quirks it absorbs:
// - The handler uses async-signal-safe calls only (sigaction, raise, write) and lock-free
//   atomics; errno is kept.
// - A signal may be delivered to any thread (the hidraw drain threads too): the hold is
//   process-wide, and raise() from the handler ends the whole process.
// - Handlers are installed with SA_RESTART; a poll or sleep that the signal interrupts still
//   returns EINTR, which every waiting call of the backends retries.
// - A signal that was ignored when the guard came (nohup ignores SIGHUP, a script's background
//   job SIGINT) stays ignored.
// - Only one guard can be in force at a time: the handlers are the process's. The previous
//   actions come back on destruction.
#pragma once

#include <signal.h>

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

    // With a signal held: ends the process by that signal's default action, as it would have
    // ended without the guard (exit status: killed by the signal). Otherwise returns `status`.
    int EndByHeldSignal(int status);

private:
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    struct sigaction m_previous[4] {};
};

}  // namespace zel
