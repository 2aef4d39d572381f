// zelupdate-cli watch through a real kernel's HID stack: the station runs as a child process and
// learns of the programmers from the kernel's uevents (the guest has no udevd), while the test
// plugs emulated programmers into /dev/uhid one after another, each while the one before is
// being updated. One pulls itself out in the middle of its update (its result fails, the
// others' do not), and one is pulled out and plugged in again once it is done (taken twice).
// Then SIGTERM ends the station. The programmers send at a third of full speed, as in
// ParallelCliTest, and the device threads run ahead of the utility (CliChild.h).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "platform/linux/UhidProgrammer.h"
#include "CliChild.h"

namespace zel {
namespace {

using Json = nlohmann::json;
using kernel_tests::CliChild;
using kernel_tests::JsonEvents;

constexpr emu::Duration kInputSpacing = std::chrono::milliseconds(3);
constexpr auto kRunTimeout = std::chrono::minutes(4);  // the longest a wait for the station's lines lasts

// What the station has said so far, for the test's thread to wait on.
class Said {
public:
    bool Line(const std::string& text) {
        const Json event = Json::parse(text, nullptr, false);
        std::lock_guard lock(m_mutex);
        if (event.is_object() && event.contains("id")) {
            const std::string id = event["id"].is_string() ? event["id"].get<std::string>() : "";
            const std::string kind = event.value("event", "");
            if (kind == "progress" && event.value("phase", "") == "sending") m_sending[id] = true;
            if (kind == "result") ++m_results[id];
        }
        m_changed.notify_all();
        return true;
    }
    // Waits until `ready` holds of what was said; false when it does not in time.
    template <typename Ready>
    bool WaitFor(Ready ready) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kRunTimeout, [&] { return ready(m_sending, m_results); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, bool> m_sending;      // by id: its update has begun to send
    std::map<std::string, int> m_results;       // by id: results so far
};

class WatchCli : public ::testing::Test {
protected:
    std::unique_ptr<UhidProgrammer> Plug(int n, emu::StartState start, emu::ProgrammerFaults faults = {}) {
        const std::string port = "usb-zel-watch-" + std::to_string(n) + "/input0";
        return kernel_tests::PlugProgrammer(clock, start, faults, Serial(n), port, kInputSpacing);
    }
    static std::string Serial(int n) { return "QFP-W" + std::to_string(n); }

    kernel_tests::DeviceThreadsAhead ahead;
    emu::RealClock clock;
};

TEST_F(WatchCli, TakesProgrammersAsTheyArePluggedInAndEndsOnSigterm) {
    using Sending = std::map<std::string, bool>;
    using Results = std::map<std::string, int>;
    std::vector<std::unique_ptr<UhidProgrammer>> programmers;
    programmers.push_back(Plug(0, emu::StartState::Older));  // there when the station starts

    Said said;
    CliChild cli({"watch", "--update", "--yes", "--json", "--no-history"},
                 [&](const std::string& line, pid_t) { return said.Line(line); });
    ASSERT_TRUE(said.WaitFor([](const Sending& s, const Results&) { return s.contains(Serial(0)); })) << cli.Out();
    programmers.push_back(Plug(1, emu::StartState::Blank));
    ASSERT_TRUE(said.WaitFor([](const Sending& s, const Results&) { return s.contains(Serial(1)); })) << cli.Out();
    emu::ProgrammerFaults unplug;
    unplug.unplugAtOutputReport = 400;  // while the blocks are being sent
    programmers.push_back(Plug(2, emu::StartState::Older, unplug));
    ASSERT_TRUE(said.WaitFor([](const Sending&, const Results& r) {
        return r.contains(Serial(0)) && r.contains(Serial(1)) && r.contains(Serial(2));
    })) << cli.Out();

    // Done and left in the hub: not taken again. Pulled out and plugged in: taken again.
    programmers[0]->Unplug();
    EXPECT_TRUE(programmers[0]->Plug()) << programmers[0]->Error();
    EXPECT_NE(programmers[0]->WaitForHidrawNode(kernel_tests::kHidrawNodeTimeoutMs), "");
    ASSERT_TRUE(said.WaitFor([](const Sending&, const Results& r) { return r.at(Serial(0)) == 2; })) << cli.Out();

    ASSERT_EQ(::kill(cli.Pid(), SIGTERM), 0);
    EXPECT_EQ(cli.Wait(), 128 + SIGTERM) << cli.Out();
    EXPECT_TRUE(cli.Signaled()) << "it ends by the signal, after its summary";

    std::vector<std::string> outcomes;
    for (const Json& result : JsonEvents(cli.Out(), "result"))
        outcomes.push_back(result["id"].get<std::string>() + " " + result["outcome"].get<std::string>());
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{Serial(0) + " up-to-date", Serial(0) + " updated",
                                                  Serial(1) + " updated", Serial(2) + " update-error"}));
    EXPECT_TRUE(kernel_tests::HoldsCarriedImages(*programmers[0]));
    EXPECT_TRUE(kernel_tests::HoldsCarriedImages(*programmers[1]));
    EXPECT_FALSE(programmers[2]->Present());
    const std::vector<Json> summary = JsonEvents(cli.Out(), "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["exitCode"], 143);
    EXPECT_EQ(summary[0]["devices"], 4);
    EXPECT_EQ(summary[0]["updated"], 2);
    EXPECT_EQ(summary[0]["upToDate"], 1);
    EXPECT_EQ(summary[0]["failed"], 1);
    std::vector<std::string> left;
    for (const Json& event : JsonEvents(cli.Out(), "left")) left.push_back(event["id"]);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{Serial(0), Serial(2)}));
}

}  // namespace
}  // namespace zel
