// PortalInhibitor against the desktop's Inhibit portal faked on a D-Bus of the test's own
// (PrivateBus.h): what it asks for, that the connection that asked stays on the bus while the hold
// lasts (the portal keeps a request until its caller leaves the bus or closes it) and leaves when
// the hold is lifted, and that without a bus or a portal it holds nothing and says nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/PortalInhibitor.h"
#include "tests/linux/PrivateBus.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::PrivateBus;
using test::StderrCapture;

constexpr const char* kReason = "Updating the programmer";

struct FakePortal {
    struct Call {
        std::string window;
        unsigned flags = 0;
        std::string reason;
        std::string sender;  // the caller's unique name on the bus
    };

    std::mutex mutex;
    std::vector<Call> calls;

    static int Inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& fake = *static_cast<FakePortal*>(userdata);
        Call call;
        const char* window = nullptr;
        if (int r = sd_bus_message_read(message, "su", &window, &call.flags); r < 0) return r;
        call.window = window;
        if (int r = sd_bus_message_enter_container(message, 'a', "{sv}"); r < 0) return r;
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (int r = sd_bus_message_read(message, "s", &key); r < 0) return r;
            if (std::strcmp(key, "reason") == 0) {
                const char* reason = nullptr;
                if (int r = sd_bus_message_read(message, "v", "s", &reason); r < 0) return r;
                call.reason = reason;
            } else if (int r = sd_bus_message_skip(message, "v"); r < 0) {
                return r;
            }
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        call.sender = sd_bus_message_get_sender(message);
        std::lock_guard lock(fake.mutex);
        fake.calls.push_back(call);
        return sd_bus_reply_method_return(message, "o", "/org/freedesktop/portal/desktop/request/1_1/t");
    }

    std::vector<Call> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

const sd_bus_vtable kPortalVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "sua{sv}", "o", &FakePortal::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

class PortalInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start (is it installed?)"; }

    std::unique_ptr<FakeService> ServePortal() {
        return std::make_unique<FakeService>(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.Inhibit", kPortalVtable, &portal);
    }
    // The caller left the bus (waited for at most 5 s: the daemon sees the socket close in its time).
    bool Left(const std::string& sender) {
        for (int tries = 0; tries < 100; ++tries) {
            if (!test::NameHasOwner(bus, sender)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    PrivateBus bus;
    FakePortal portal;
};

TEST_F(PortalInhibitorTest, AsksToHoldALogoutAndASuspendAndStaysOnTheBusForAsLongAsTheHoldLasts) {
    const auto service = ServePortal();
    auto inhibitor = std::make_unique<PortalInhibitor>(PortalInhibitorOptions{bus.Address(), 2000ms});

    inhibitor->HoldSessionEnd(kReason);
    std::vector<FakePortal::Call> calls = portal.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].window, "");
    EXPECT_EQ(calls[0].flags, 1u | 4u);  // logout, suspend
    EXPECT_EQ(calls[0].reason, kReason);
    EXPECT_TRUE(inhibitor->RequestTaken());
    EXPECT_TRUE(test::NameHasOwner(bus, calls[0].sender));

    inhibitor->HoldSessionEnd(kReason);  // held already
    EXPECT_EQ(portal.Calls().size(), 1u);

    inhibitor->HoldSessionEnd("");
    EXPECT_TRUE(Left(calls[0].sender));
    EXPECT_FALSE(inhibitor->RequestTaken());

    // A new reason is a new request from a new connection, taken before the old one goes; the
    // object's end lets the last one go.
    inhibitor->HoldSessionEnd("first");
    inhibitor->HoldSessionEnd("second");
    calls = portal.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].reason, "second");
    EXPECT_TRUE(Left(calls[1].sender));
    EXPECT_TRUE(test::NameHasOwner(bus, calls[2].sender));
    inhibitor.reset();
    EXPECT_TRUE(Left(calls[2].sender));
}

TEST_F(PortalInhibitorTest, WithoutABusOrAPortalNothingIsHeldOrSaid) {
    const test::SilentSocket silent(bus.Dir() + "/silent");
    for (const std::string& address : {"unix:path=" + bus.Dir() + "/none", bus.Address(), silent.Address()}) {
        SCOPED_TRACE(address);
        PortalInhibitor inhibitor({address, 300ms});
        StderrCapture errors;
        const auto start = std::chrono::steady_clock::now();
        inhibitor.HoldSessionEnd(kReason);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(inhibitor.RequestTaken());
        inhibitor.HoldSessionEnd("");
        EXPECT_EQ(errors.Text(), "");
        EXPECT_LT(took, 3s);  // the bound is 300 ms
    }
}

}  // namespace
}  // namespace zel
