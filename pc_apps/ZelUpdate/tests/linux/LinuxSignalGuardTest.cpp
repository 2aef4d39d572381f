// LinuxSignalGuard with real signals, raised at the test process itself (raise() delivers
// before it returns: nothing waits). The cases that end the process run as death tests, or in a
// child of their own when what it writes and how it ends are both looked at.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/linux/HidrawDevices.h"
#include "platform/linux/LinuxSignalGuard.h"
#include "platform/linux/UniqueFd.h"

namespace zel {
namespace {

bool Readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

// A child process whose stdout is a pipe to the test (as for zelupdate-cli under a script: fully
// buffered), running `body`, which must not return.
class Child {
public:
    template <typename Body>
    explicit Child(Body body) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_out.Reset(fds[0]);
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            body();
            ::_exit(99);
        }
        ::close(fds[1]);
    }
    ~Child() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::kill(m_pid, SIGCONT);
        ::waitpid(m_pid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // What it wrote, up to and with the line `line` (waiting for it), or all it wrote before its
    // output ended or stayed silent for 10 s (a child stopped too early).
    std::string ReadThrough(const std::string& line) {
        while (m_taken.find(line + "\n") == std::string::npos) {
            pollfd out{m_out.Get(), POLLIN, 0};
            if (::poll(&out, 1, 10000) == 0) break;
            char buffer[256];
            const ssize_t got = ::read(m_out.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            m_taken.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t end = m_taken.find(line + "\n");
        const std::string through = m_taken.substr(0, end == std::string::npos ? std::string::npos : end + line.size() + 1);
        m_taken.erase(0, through.size());
        return through;
    }
    // Nothing more written yet (what was read is all there is so far).
    bool Quiet() const { return m_taken.empty() && !Readable(m_out.Get()); }
    // waitpid with WUNTRACED: how it stands next (stopped or ended).
    int NextStatus() {
        int status = 0;
        while (::waitpid(m_pid, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (!WIFSTOPPED(status)) m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    UniqueFd m_out;
    std::string m_taken;
};

class GuardSignals : public ::testing::TestWithParam<int> {};

TEST_P(GuardSignals, HeldDuringAHoldWithTheLoopWokenAndKeptUntilTheEnd) {
    const int signal = GetParam();
    LinuxSignalGuard guard;
    ASSERT_GE(guard.WakeFd(), 0);
    guard.Hold(true);
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(guard.HeldSignal(), signal);
    EXPECT_TRUE(Readable(guard.WakeFd()));
    guard.DrainWake();
    EXPECT_FALSE(Readable(guard.WakeFd()));

    // A second one is held as well, and the first stays the one that counts; the hold cannot
    // be given up any more: the process is ending.
    guard.Hold(false);
    ASSERT_EQ(::raise(signal == SIGINT ? SIGTERM : SIGINT), 0);
    EXPECT_EQ(guard.HeldSignal(), signal);
}

TEST_P(GuardSignals, OutsideAHoldTheSignalEndsTheProcessAtOnce) {
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            LinuxSignalGuard guard;
            guard.Hold(true);
            guard.Hold(false);
            ::raise(signal);
            ::_exit(0);  // not reached
        },
        ::testing::KilledBySignal(signal), "");
}

TEST_P(GuardSignals, AHeldSignalEndsTheProcessByItsDefaultActionWhenAsked) {
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            LinuxSignalGuard guard;
            guard.Hold(true);
            ::raise(signal);
            guard.EndByHeldSignal(0);
            ::_exit(0);  // not reached
        },
        ::testing::KilledBySignal(signal), "");
}

// As a shell sees a command that a held signal ended (bash stops a loop only for a child that
// the signal killed): what it wrote is out, stdout a pipe and so fully buffered, and then it is
// killed by the signal, not ended with 128 + n.
TEST_P(GuardSignals, AHeldSignalEndsTheProcessOnlyAfterWhatItWroteIsOut) {
    const int signal = GetParam();
    Child child([signal] {
        LinuxSignalGuard guard;
        guard.Hold(true);
        ::raise(signal);
        std::printf("result\n");
        guard.Hold(false);
        std::printf("summary\n");
        guard.EndByHeldSignal(128 + signal);
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.ReadThrough("summary"), "result\nsummary\n");
    const int status = child.NextStatus();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
}

INSTANTIATE_TEST_SUITE_P(EachSignal, GuardSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(LinuxSignalGuard, NothingHeldLeavesTheStatusAsItIs) {
    LinuxSignalGuard guard;
    guard.Hold(true);
    EXPECT_EQ(guard.HeldSignal(), 0);
    EXPECT_EQ(guard.EndByHeldSignal(7), 7);
}

TEST(LinuxSignalGuard, AClosedPipeFailsTheWriteInsteadOfEndingTheProcess) {
    LinuxSignalGuard guard;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const char byte = 'x';
    errno = 0;
    EXPECT_EQ(::write(fds[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

TEST(LinuxSignalGuard, ASignalIgnoredBeforeStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);  // as nohup leaves it
    {
        LinuxSignalGuard guard;
        guard.Hold(true);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_EQ(guard.HeldSignal(), 0);
    }
    ::sigaction(SIGHUP, &before, nullptr);
}

extern "C" void OwnHandler(int) {}

TEST(LinuxSignalGuard, PutsBackTheActionsItFound) {
    struct sigaction mine {};
    mine.sa_handler = OwnHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction before[2] {};
    ASSERT_EQ(::sigaction(SIGHUP, &mine, &before[0]), 0);
    ASSERT_EQ(::sigaction(SIGPIPE, &mine, &before[1]), 0);
    {
        LinuxSignalGuard guard;
        struct sigaction during {};
        ::sigaction(SIGPIPE, nullptr, &during);
        EXPECT_EQ(during.sa_handler, SIG_IGN);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, &OwnHandler);
    ::sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, &OwnHandler);
    ::sigaction(SIGHUP, &before[0], nullptr);
    ::sigaction(SIGPIPE, &before[1], nullptr);
}

// Ctrl-Z: outside an update's hold on stop signals (a window program's whole-life hold of the
// termination signals is none) the process stops at once; during it SIGTSTP waits and SIGTTOU is
// ignored, and the process stops when the hold ends, and goes on from there after SIGCONT. The
// hold is in force again after a stop, and a deferred SIGTSTP is no termination signal.
TEST(LinuxSignalGuard, CtrlZDuringAnUpdateStopsTheProcessOnlyOnceTheUpdateHasEnded) {
    Child child([] {
        // A group of its own, whose parent (this test) is in another group of the session: the
        // kernel drops stop signals sent to an orphaned group, which the test's own group is when
        // it runs under a service or a detached job.
        ::setpgid(0, 0);
        LinuxSignalGuard guard;
        guard.Hold(true);
        StopsDuringUpdates stops(guard);
        std::printf("life hold\n");
        std::fflush(stdout);
        ::raise(SIGTSTP);
        stops.HoldSessionEnd("Updating");
        ::raise(SIGTSTP);
        ::raise(SIGTTOU);
        std::printf("update: held %d, woken %d\n", guard.HeldSignal(), Readable(guard.WakeFd()) ? 1 : 0);
        std::fflush(stdout);
        stops.HoldSessionEnd("");
        std::printf("update over\n");
        std::fflush(stdout);
        stops.HoldSessionEnd("Updating");
        stops.HoldSessionEnd("Updating");  // held already
        ::raise(SIGTSTP);
        stops.HoldSessionEnd("");
        std::printf("second update over\n");
        std::fflush(stdout);
        ::_exit(0);
    });
    ASSERT_TRUE(child.Started());
    const auto expectStoppedAfter = [&child](const std::string& line) {
        EXPECT_EQ(child.ReadThrough(line), line + "\n");
        const int status = child.NextStatus();
        ASSERT_TRUE(WIFSTOPPED(status)) << "after \"" << line << "\": status " << status;
        EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
        EXPECT_TRUE(child.Quiet()) << "stopped only after writing more";
        ::kill(child.Pid(), SIGCONT);
    };
    expectStoppedAfter("life hold");
    expectStoppedAfter("update: held 0, woken 0");
    expectStoppedAfter("update over");
    EXPECT_EQ(child.ReadThrough("second update over"), "second update over\n");
    const int status = child.NextStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The threads of the Linux backend (a read channel's drain thread) leave the signals of the
// program to its main thread: a signal one of them took would run the guard's handler there,
// and a wait of the main thread's (ppoll's mask, sigwait) would never see it.
TEST(LinuxSignalGuard, ADrainThreadLeavesTheProgramsSignalsToTheMainThread) {
    const auto tasks = [] {
        std::set<std::string> found;
        if (const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/task"), ::closedir); dir)
            while (const dirent* entry = ::readdir(dir.get()))
                if (entry->d_name[0] != '.') found.insert(entry->d_name);
        return found;
    };
    const std::set<std::string> before = tasks();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    const UniqueFd device(ends[1]);
    const auto channel = hidraw::HidrawReadChannel::Open(UniqueFd(ends[0]), false, 65);
    ASSERT_TRUE(channel);
    std::string drain;
    for (const std::string& task : tasks())
        if (!before.contains(task)) drain = task;
    ASSERT_FALSE(drain.empty()) << "no thread of the channel's";

    // A thread starts with every signal blocked and sets its own mask before it runs its code:
    // its mask is looked at once it sleeps (on the node).
    const auto field = [&drain](const std::string& name) {
        std::ifstream status("/proc/self/task/" + drain + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
        return std::string();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (field("State").find('S') == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_NE(field("State").find('S'), std::string::npos) << "the drain thread never slept";
    const unsigned long long blocked = std::stoull(field("SigBlk"), nullptr, 16);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCHLD})
        EXPECT_NE(blocked & (1ULL << (signal - 1)), 0u) << sigabbrev_np(signal) << " may reach the drain thread";
}

}  // namespace
}  // namespace zel
