// LogindInhibitor against a logind faked on a D-Bus of the test's own (PrivateBus.h): which lock
// it asks for, that it keeps the descriptor it gets for as long as the hold lasts and no longer,
// and that without a bus, without logind, with a refusal or on a bus that never answers it holds
// nothing, says nothing and returns within its time.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/LogindInhibitor.h"
#include "tests/linux/PrivateBus.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::PollFor;
using test::PrivateBus;
using test::StderrCapture;

constexpr const char* kReason = "Updating the programmer";

// org.freedesktop.login1.Manager.Inhibit as logind answers it: a descriptor whose other end
// logind keeps, and whose closing ends the lock.
struct FakeLogind {
    struct Call {
        std::string what, who, why, mode;
        bool operator==(const Call&) const = default;
    };

    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<UniqueFd> lockEnds;  // logind's end of each lock handed out, in order
    bool refuse = false;

    static int Inhibit(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        auto& fake = *static_cast<FakeLogind*>(userdata);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode); r < 0) return r;
        std::lock_guard lock(fake.mutex);
        fake.calls.push_back({what, who, why, mode});
        if (fake.refuse) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        fake.lockEnds.emplace_back(ends[0]);
        const UniqueFd handedOut(ends[1]);  // the message carries a copy
        return sd_bus_reply_method_return(message, "h", handedOut.Get());
    }

    std::vector<Call> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // The holder still has its end of lock `n` open.
    bool LockHeld(std::size_t n) {
        int fd = -1;
        {
            std::lock_guard lock(mutex);
            fd = lockEnds.at(n).Get();
        }
        return PollFor(fd, POLLIN, 0ms) == 0;
    }
    // The holder closed its end of lock `n` (waited for at most 5 s).
    bool LockReleased(std::size_t n) {
        int fd = -1;
        {
            std::lock_guard lock(mutex);
            fd = lockEnds.at(n).Get();
        }
        return (PollFor(fd, POLLIN, 5000ms) & POLLHUP) != 0;
    }
};

const sd_bus_vtable kLogindVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

std::unique_ptr<FakeService> ServeLogind(const PrivateBus& bus, FakeLogind& logind) {
    return std::make_unique<FakeService>(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", kLogindVtable, &logind);
}

class LogindInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start (is it installed?)"; }
    LogindInhibitorOptions Options(std::chrono::milliseconds timeout = 2000ms) const { return {bus.Address(), timeout}; }

    PrivateBus bus;
    FakeLogind logind;
};

TEST_F(LogindInhibitorTest, TakesABlockingSleepAndShutdownLockAndKeepsItForAsLongAsTheHoldLasts) {
    const auto service = ServeLogind(bus, logind);
    auto inhibitor = std::make_unique<LogindInhibitor>("zelupdate-cli", Options());

    inhibitor->HoldSessionEnd(kReason);
    ASSERT_EQ(logind.Calls(), (std::vector<FakeLogind::Call>{{"sleep:shutdown", "zelupdate-cli", kReason, "block"}}));
    EXPECT_TRUE(inhibitor->Holding());
    EXPECT_TRUE(logind.LockHeld(0));

    inhibitor->HoldSessionEnd(kReason);  // held already: logind is not asked again
    EXPECT_EQ(logind.Calls().size(), 1u);
    EXPECT_TRUE(logind.LockHeld(0));

    inhibitor->HoldSessionEnd("");
    EXPECT_TRUE(logind.LockReleased(0));
    EXPECT_FALSE(inhibitor->Holding());

    // The next update takes a lock of its own; the object's end lets it go.
    inhibitor->HoldSessionEnd(kReason);
    ASSERT_EQ(logind.Calls().size(), 2u);
    EXPECT_TRUE(logind.LockHeld(1));
    inhibitor.reset();
    EXPECT_TRUE(logind.LockReleased(1));
}

TEST_F(LogindInhibitorTest, ANewReasonTakesANewLockBeforeTheOldOneGoes) {
    const auto service = ServeLogind(bus, logind);
    LogindInhibitor inhibitor("zelupdate", Options());
    inhibitor.HoldSessionEnd("first");
    inhibitor.HoldSessionEnd("second");
    const std::vector<FakeLogind::Call> calls = logind.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].why, "second");
    EXPECT_TRUE(logind.LockReleased(0));
    EXPECT_TRUE(logind.LockHeld(1));

    // Refused this time: the lock held stays rather than none.
    logind.refuse = true;
    inhibitor.HoldSessionEnd("third");
    EXPECT_EQ(logind.Calls().size(), 3u);
    EXPECT_TRUE(logind.LockHeld(1));
    EXPECT_TRUE(inhibitor.Holding());
}

// Where nothing can hold the session's end, the hold holds nothing, quietly and soon.
TEST_F(LogindInhibitorTest, WithoutABusOrLogindOrItsConsentNothingIsHeldOrSaid) {
    const std::string dir = bus.Dir();
    const test::SilentSocket silent(dir + "/silent");
    struct Case {
        const char* name;
        std::string address;
        bool serve;
        bool refuse;
        std::size_t calls;  // reaching the fake logind
    };
    const std::vector<Case> cases{
        {"no bus at all", "unix:path=" + dir + "/none", false, false, 0},
        {"a bus without logind", bus.Address(), false, false, 0},
        {"logind refuses", bus.Address(), true, true, 1},
        {"a bus that never answers", silent.Address(), false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLogind fake;
        fake.refuse = c.refuse;
        const auto service = c.serve ? ServeLogind(bus, fake) : nullptr;
        LogindInhibitor inhibitor("zelupdate", {c.address, 300ms});
        StderrCapture errors;
        const auto start = std::chrono::steady_clock::now();
        inhibitor.HoldSessionEnd(kReason);
        inhibitor.HoldSessionEnd(kReason);  // the same reason again: not asked again
        const auto took = std::chrono::steady_clock::now() - start;
        inhibitor.HoldSessionEnd("");
        EXPECT_FALSE(inhibitor.Holding());
        EXPECT_EQ(fake.Calls().size(), c.calls);
        EXPECT_EQ(errors.Text(), "");
        // The bound is 300 ms per call; several seconds mean a wait without one.
        EXPECT_LT(took, 3s);
    }
}

// A connection that failed is made anew at the next hold: logind that comes later is found.
TEST_F(LogindInhibitorTest, LogindThatComesLaterIsFoundAtTheNextHold) {
    LogindInhibitor inhibitor("zelupdate", Options());
    inhibitor.HoldSessionEnd(kReason);
    EXPECT_FALSE(inhibitor.Holding());
    inhibitor.HoldSessionEnd("");

    const auto service = ServeLogind(bus, logind);
    inhibitor.HoldSessionEnd(kReason);
    EXPECT_TRUE(inhibitor.Holding());
    ASSERT_EQ(logind.Calls().size(), 1u);
    EXPECT_TRUE(logind.LockHeld(0));
}

}  // namespace
}  // namespace zel
