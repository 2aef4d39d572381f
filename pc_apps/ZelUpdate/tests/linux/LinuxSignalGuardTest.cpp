// LinuxSignalGuard with real signals, raised at the test process itself (raise() delivers
// before it returns: nothing waits). The cases that end the process run as death tests.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/LinuxSignalGuard.h"

namespace zel {
namespace {

bool Readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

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

}  // namespace
}  // namespace zel
