// LinuxWorkers with real processes: the workers are this test program again, started with a
// filter that runs only WorkerBody, which writes the lines and ends as the environment tells it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/LinuxWorkers.h"
#include "platform/linux/UniqueFd.h"

namespace zel {
namespace {

// Run as a worker only: ZEL_WORKER_LINES lines "<name> <i>" (the last one without '\n'), then
// the exit code ZEL_WORKER_EXIT, or a wait for a signal when it is "wait".
TEST(LinuxWorkersChild, WorkerBody) {
    const char* name = std::getenv("ZEL_WORKER_NAME");
    if (name == nullptr) GTEST_SKIP() << "run as a worker only";
    const int lines = std::atoi(std::getenv("ZEL_WORKER_LINES"));
    for (int i = 0; i < lines; ++i) std::printf("%s %d%s", name, i, i + 1 < lines ? "\n" : "");
    std::fflush(stdout);
    const std::string exit = std::getenv("ZEL_WORKER_EXIT");
    if (exit == "wait") ::pause();
    ::_exit(std::atoi(exit.c_str()));
}

struct Seen {
    std::vector<std::string> lines;
    std::optional<int> exitCode;
};

std::optional<std::size_t> StartWorker(LinuxWorkers& workers, const char* name, int lines, const char* exit) {
    ::setenv("ZEL_WORKER_NAME", name, 1);
    ::setenv("ZEL_WORKER_LINES", std::to_string(lines).c_str(), 1);
    ::setenv("ZEL_WORKER_EXIT", exit, 1);
    auto worker = workers.Start({"--gtest_filter=LinuxWorkersChild.WorkerBody"});
    ::unsetenv("ZEL_WORKER_NAME");
    return worker;
}

// Everything up to the end of the worker `until` ends.
void Collect(LinuxWorkers& workers, std::map<std::size_t, Seen>& seen, std::size_t until) {
    while (!seen[until].exitCode) {
        const auto event = workers.Next();
        ASSERT_TRUE(event);
        Seen& of = seen[event->worker];
        ASSERT_FALSE(of.exitCode) << "an event after the end";
        if (event->line)
            of.lines.push_back(*event->line);
        else
            of.exitCode = event->exitCode;
    }
}

TEST(LinuxWorkers, LinesAndEndsOfSeveralWorkersEachInItsOrder) {
    LinuxWorkers workers;
    const auto a = StartWorker(workers, "a", 3, "0");
    const auto b = StartWorker(workers, "b", 2000, "7");  // more than a pipe holds
    const auto c = StartWorker(workers, "c", 0, "wait");
    ASSERT_TRUE(a && b && c);
    std::map<std::size_t, Seen> seen;
    Collect(workers, seen, *a);
    Collect(workers, seen, *b);
    // gtest's own lines come first; the worker's are the last ones, the last without '\n'.
    const auto tail = [](const Seen& of, std::size_t n) {
        return std::vector<std::string>(of.lines.end() - static_cast<std::ptrdiff_t>(std::min(n, of.lines.size())),
                                        of.lines.end());
    };
    EXPECT_EQ(tail(seen[*a], 3), (std::vector<std::string>{"a 0", "a 1", "a 2"}));
    EXPECT_EQ(seen[*a].exitCode, 0);
    EXPECT_EQ(tail(seen[*b], 1), std::vector<std::string>{"b 1999"});
    EXPECT_EQ(seen[*b].exitCode, 7);
    EXPECT_FALSE(seen[*c].exitCode);

    workers.Signal(SIGTERM);  // only c still runs
    Collect(workers, seen, *c);
    EXPECT_EQ(seen[*c].exitCode, 128 + SIGTERM);
    EXPECT_FALSE(workers.Next()) << "none is running";
}

TEST(LinuxWorkers, AWakeUpEndsOneWaitAndAWorkerLeftRunningIsReaped) {
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    const UniqueFd wakeRead(wake[0]);
    const UniqueFd wakeWrite(wake[1]);
    {
        LinuxWorkers workers(wakeRead.Get());
        ASSERT_TRUE(StartWorker(workers, "w", 0, "wait"));
        ASSERT_EQ(::write(wakeWrite.Get(), "x", 1), 1);
        EXPECT_FALSE(workers.Next());  // the wake-up
        // Told once: from now on the wait is for the workers (gtest's lines come first).
        const auto event = workers.Next();
        ASSERT_TRUE(event);
        EXPECT_TRUE(event->line);
    }  // the worker still waits for a signal: sent SIGTERM and reaped here
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child left unreaped";
}

// The bounded wait: the workers' lines as Next gives them; a descriptor given to WakeOn ends a
// wait while it is readable (left for its owner to read), however long the limit; with nothing
// to wait for the limit passes.
TEST(LinuxWorkers, ABoundedWaitEndsAtAnEventAWakeUpOrItsLimit) {
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    const UniqueFd wakeRead(wake[0]);
    const UniqueFd wakeWrite(wake[1]);
    LinuxWorkers workers;
    workers.WakeOn(wakeRead.Get());
    EXPECT_FALSE(workers.NextWithin(std::chrono::milliseconds(1)));  // no worker, nothing ready

    const auto a = StartWorker(workers, "a", 3, "wait");  // "a 2" stays without its '\n'
    ASSERT_TRUE(a);
    std::vector<std::string> lines;
    while (lines.size() < 2 || lines.back() != "a 1") {
        const auto event = workers.NextWithin(std::chrono::hours(1));
        ASSERT_TRUE(event);
        ASSERT_TRUE(event->line);
        lines.push_back(*event->line);
    }
    ASSERT_EQ(::write(wakeWrite.Get(), "x", 1), 1);
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(workers.NextWithin(std::chrono::hours(1))) << "woken while readable";
    char byte = 0;
    ASSERT_EQ(::read(wakeRead.Get(), &byte, 1), 1);
    EXPECT_FALSE(workers.NextWithin(std::chrono::milliseconds(20)));  // the worker waits; the limit passes

    workers.Signal(SIGTERM);
    std::optional<platform::WorkerEvent> end;
    do {
        end = workers.NextWithin(std::chrono::hours(1));
        ASSERT_TRUE(end);
    } while (end->line);
    EXPECT_EQ(end->exitCode, 128 + SIGTERM);
}

// SIGCHLD ignored by the one who started the program (a service manager, a script's trap): left
// so, the kernel would reap the workers itself, waitpid would fail with ECHILD and a worker's
// failure would read as success. The child of the death test exits with the code it read.
[[noreturn]] void ReadAWorkerThatExits7WithSigchldIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGCHLD, &ignore, nullptr);
    LinuxWorkers workers;
    const auto worker = StartWorker(workers, "x", 1, "7");
    if (!worker) ::_exit(100);
    std::map<std::size_t, Seen> seen;
    Collect(workers, seen, *worker);
    ::_exit(seen[*worker].exitCode.value_or(101));
}

TEST(LinuxWorkers, AnInheritedIgnoredSigchldDoesNotHideAWorkersExitCode) {
    EXPECT_EXIT(ReadAWorkerThatExits7WithSigchldIgnored(), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace zel
