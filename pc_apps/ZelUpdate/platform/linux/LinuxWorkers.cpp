#include "platform/linux/LinuxWorkers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace zel {

ChildProcess::~ChildProcess() {
    if (!Running()) return;
    // SIGTERM, not SIGKILL: a worker in an update holds it and finishes the update first.
    Signal(SIGTERM);
    Wait();
}

void ChildProcess::Signal(int signal) const {
    if (Running()) ::kill(m_pid, signal);
}

int ChildProcess::Wait() {
    if (!Running()) return -1;
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (waited < 0) return -1;  // its end is unknown: never read as a success
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

LinuxWorkers::LinuxWorkers(int wakeFd) : m_wakeFd(wakeFd) {
    // SIGCHLD ignored (inherited so across exec) or with SA_NOCLDWAIT: the kernel would reap the
    // workers itself, and waitpid would find none.
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 &&
        (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0)) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(SIGCHLD, &fallback, nullptr);
    }
}

LinuxWorkers::~LinuxWorkers() = default;

std::optional<std::size_t> LinuxWorkers::Start(const std::vector<std::string>& arguments) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(pipe[0]);
    const UniqueFd writeEnd(pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);  // dup2 clears close-on-exec
    std::vector<std::string> line{"zelupdate-cli"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : line) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;

    m_workers.push_back(std::make_unique<Worker>(Worker{ChildProcess(pid), std::move(readEnd), {}, false}));
    return m_workers.size() - 1;
}

std::optional<platform::WorkerEvent> LinuxWorkers::Ready() {
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        Worker& worker = *m_workers[i];
        if (worker.ended) continue;
        const std::size_t end = worker.taken.find('\n');
        if (end != std::string::npos) {
            platform::WorkerEvent event{i, worker.taken.substr(0, end), 0};
            worker.taken.erase(0, end + 1);
            return event;
        }
        if (worker.out.Valid()) continue;
        if (!worker.taken.empty()) {
            platform::WorkerEvent event{i, std::move(worker.taken), 0};
            worker.taken.clear();
            return event;
        }
        worker.ended = true;
        return platform::WorkerEvent{i, std::nullopt, worker.process.Wait()};
    }
    return std::nullopt;
}

std::optional<platform::WorkerEvent> LinuxWorkers::Next() { return Wait(-1); }

std::optional<platform::WorkerEvent> LinuxWorkers::NextWithin(std::chrono::milliseconds limit) {
    return Wait(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 1 << 30)));
}

std::optional<platform::WorkerEvent> LinuxWorkers::Wait(int timeoutMs) {
    const bool bounded = timeoutMs >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    for (;;) {
        if (auto event = Ready()) return event;
        std::vector<pollfd> watched;
        std::vector<Worker*> owners;
        for (const auto& worker : m_workers) {
            if (!worker->out.Valid()) continue;
            watched.push_back({worker->out.Get(), POLLIN, 0});
            owners.push_back(worker.get());
        }
        if (watched.empty() && !bounded) return std::nullopt;
        const std::size_t wakeAt = watched.size();
        if (m_wakeFd >= 0) watched.push_back({m_wakeFd, POLLIN, 0});
        if (bounded)
            for (const int fd : m_wakeOn) watched.push_back({fd, POLLIN, 0});
        int wait = -1;
        if (bounded) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = ::poll(watched.data(), watched.size(), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (ready == 0) return std::nullopt;  // the limit has passed
        if (m_wakeFd >= 0 && watched[wakeAt].revents != 0) {
            m_wakeFd = -1;  // told once; the signal stays held
            return std::nullopt;
        }
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (watched[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(owners[i]->out.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                owners[i]->out.Reset();  // its end (or a pipe that cannot be read: the same)
            else
                owners[i]->taken.append(buffer, static_cast<std::size_t>(got));
        }
        if (auto event = Ready()) return event;
        for (std::size_t i = wakeAt + (m_wakeFd >= 0 ? 1 : 0); i < watched.size(); ++i)
            if (watched[i].revents != 0) return std::nullopt;  // a wake-up descriptor's owner has news
    }
}

void LinuxWorkers::Signal(int signal) {
    for (const auto& worker : m_workers) worker->process.Signal(signal);
}

}  // namespace zel
