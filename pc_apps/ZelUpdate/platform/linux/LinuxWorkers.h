// LinuxWorkers: zelupdate-cli's worker processes, one per programmer.
//
// Implements: platform::Workers. A worker is this executable again (/proc/self/exe), started with
// posix_spawn: stdin /dev/null, stdout a pipe to this process, stderr shared. Next polls every
// worker's pipe at once (and the wake-up pipe of a signal guard, when given), splits what comes
// into lines, and reaps a worker with waitpid once its pipe is at its end. NextWithin polls the
// same with a time-out, and also the descriptors given to WakeOn (a device monitor's): it
// returns as soon as one is readable, leaving what it holds to its owner.
// Uses: posix_spawn, pipe2, poll, read, waitpid, kill, sigaction (SIGCHLD).
// Does not implement: a worker's stdin (it asks nobody) or its stderr (the parent's own).
// Quirks it absorbs:
// - Every descriptor is close-on-exec: a worker inherits none of the other workers' pipes, so
//   each pipe ends when its own worker ends.
// - A last line without '\n' is delivered before the end.
// - Each worker's pid is owned by a ChildProcess, which sends it SIGTERM and reaps it if it is
//   still running when the object goes (never a zombie, never a worker left behind; a worker
//   in an update holds the signal and finishes the update first).
// - A worker's exit status: its exit code, or 128 + the signal that ended it (a worker that
//   held the signal through its update ends by it once it has written its result); -1 when
//   waitpid fails, so that an end nobody saw never reads as a success.
// - SIGCHLD inherited as ignored (a service manager's or a script's setting, kept across exec):
//   the kernel would reap every worker itself, waitpid would fail with ECHILD and a worker that
//   failed would read as 0. The first LinuxWorkers puts SIGCHLD's default action back, for the
//   rest of the process's life: the workers' parent is the one that waits for children, so it
//   is done here rather than in the signal guard, which every program has and which puts back
//   what it found when it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/Workers.h"
#include "platform/linux/UniqueFd.h"

namespace zel {

// One child process: on destruction, if it still runs, sends it SIGTERM and waits for its end.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running() const { return m_pid > 0; }
    void Signal(int signal) const;
    // Waits for its end: its exit code, or 128 + the signal that ended it; -1 when its end could
    // not be learnt.
    int Wait();

private:
    pid_t m_pid = -1;
};

class LinuxWorkers final : public platform::Workers {
public:
    // `wakeFd`: readable once a termination signal was held (LinuxSignalGuard::WakeFd); -1: none.
    // Puts SIGCHLD's default action back when it was ignored.
    explicit LinuxWorkers(int wakeFd = -1);
    ~LinuxWorkers() override;

    std::optional<std::size_t> Start(const std::vector<std::string>& arguments) override;
    std::optional<platform::WorkerEvent> Next() override;
    std::optional<platform::WorkerEvent> NextWithin(std::chrono::milliseconds limit) override;
    void Signal(int signal) override;

    // NextWithin also returns (with none) while `fd` is readable; its owner reads it. The
    // descriptor must stay open as long as this object may wait on it.
    void WakeOn(int fd) { m_wakeOn.push_back(fd); }

private:
    struct Worker {
        ChildProcess process;
        UniqueFd out;       // its stdout; closed once at its end
        std::string taken;  // read, not yet a whole line
        bool ended = false; // reaped and told
    };

    // The next event already read, if any.
    std::optional<platform::WorkerEvent> Ready();
    // Next (timeoutMs < 0, no wake-up descriptors of WakeOn) or NextWithin.
    std::optional<platform::WorkerEvent> Wait(int timeoutMs);

    int m_wakeFd;
    std::vector<int> m_wakeOn;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

}  // namespace zel
