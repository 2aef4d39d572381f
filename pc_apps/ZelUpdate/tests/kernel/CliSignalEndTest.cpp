// zelupdate-cli and the signals a shell sends, through a real kernel's HID stack: a SIGINT in the
// middle of the sending is held until the update and its verification have ended; the command
// then writes its result and summary and ends by the signal itself, as a shell expects of a
// command that Ctrl-C ended (bash stops a loop only for such a child). The same for the parent
// of --all, which passes the signal on to its workers. Ctrl-Z (SIGTSTP) in the middle of the
// sending stops the command only once the update and its verification have ended.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliChild.h"
#include "emulator/EmulatedProgrammer.h"
#include "platform/linux/UhidProgrammer.h"

namespace zel {
namespace {

using Json = nlohmann::json;
using kernel_tests::CliChild;
using kernel_tests::JsonEvents;

// Two programmers' device threads and zelupdate-cli's processes share one CPU (DeviceThreadsAhead):
// a third of full speed, as in the other tests of several programmers.
constexpr emu::Duration kInputSpacing = std::chrono::milliseconds(3);

class CliSignalEnd : public ::testing::Test {
protected:
    std::unique_ptr<UhidProgrammer> Plug(int n) {
        const std::string port = "usb-zel-sig-" + std::to_string(n) + "/input0";
        return kernel_tests::PlugProgrammer(clock, emu::StartState::Older, {}, Serial(n), port, kInputSpacing);
    }
    static std::string Serial(int n) { return "QFP-S" + std::to_string(n); }
    static bool SendingFrom30(const Json& event) {
        return event.value("event", "") == "progress" && event.value("phase", "") == "sending" &&
               event.value("percent", 0) >= 30;
    }

    kernel_tests::DeviceThreadsAhead ahead;
    emu::RealClock clock;
};

TEST_F(CliSignalEnd, AnUpdateHeldThroughSigintEndsByItAfterItsResultAndSummary) {
    const auto programmer = Plug(0);
    bool sent = false;
    CliChild cli({"update", "--device", Serial(0), "--yes", "--json", "--no-history"},
                 [&](const std::string& line, pid_t child) {
                     if (!sent && SendingFrom30(Json::parse(line))) {
                         sent = true;
                         EXPECT_EQ(::kill(child, SIGINT), 0);
                     }
                     return true;
                 });
    EXPECT_EQ(cli.Wait(), 128 + SIGINT) << cli.Out();
    ASSERT_TRUE(sent) << cli.Out();
    EXPECT_TRUE(cli.Signaled()) << "it exited with 130 instead of ending by SIGINT";
    const std::vector<Json> results = JsonEvents(cli.Out(), "result");
    ASSERT_EQ(results.size(), 1u) << cli.Out();
    EXPECT_EQ(results[0]["outcome"], "updated");
    const std::vector<Json> summary = JsonEvents(cli.Out(), "summary");
    ASSERT_EQ(summary.size(), 1u) << cli.Out();
    EXPECT_EQ(summary[0]["exitCode"], 128 + SIGINT);
    EXPECT_TRUE(kernel_tests::HoldsCarriedImages(*programmer));
}

TEST_F(CliSignalEnd, UpdateAllHeldThroughSigintEndsByItOnceItsWorkersHaveEnded) {
    const auto first = Plug(1);
    const auto second = Plug(2);
    std::set<std::string> sending;
    bool sent = false;
    CliChild cli({"update", "--all", "--yes", "--json", "--no-history"}, [&](const std::string& line, pid_t child) {
        const Json event = Json::parse(line);
        if (SendingFrom30(event)) sending.insert(event.value("id", ""));
        if (!sent && sending.size() == 2) {
            sent = true;
            EXPECT_EQ(::kill(child, SIGINT), 0);  // the parent alone: it passes the signal on
        }
        return true;
    });
    EXPECT_EQ(cli.Wait(), 128 + SIGINT) << cli.Out();
    ASSERT_TRUE(sent) << cli.Out();
    EXPECT_TRUE(cli.Signaled()) << "it exited with 130 instead of ending by SIGINT";
    const std::vector<Json> results = JsonEvents(cli.Out(), "result");
    ASSERT_EQ(results.size(), 2u) << cli.Out();
    for (const Json& result : results) EXPECT_EQ(result["outcome"], "updated") << result.dump();
    const std::vector<Json> summary = JsonEvents(cli.Out(), "summary");
    ASSERT_EQ(summary.size(), 1u) << cli.Out();
    EXPECT_EQ(summary[0]["exitCode"], 128 + SIGINT);
    EXPECT_TRUE(kernel_tests::HoldsCarriedImages(*first));
    EXPECT_TRUE(kernel_tests::HoldsCarriedImages(*second));
}

// Ctrl-Z in the middle of the sending. Stopped in the middle, the utility would leave the
// programmer's verification read-back to the kernel's queue of 63 reports, which overflows within
// a fraction of a second: so at the stop the update must be over, and the command, left stopped
// for a while, still says it succeeded. The kernel drops a stop signal's default action in a
// process group that no parent outside it in the session looks after (an orphaned one: here the
// test program's, whose parent is init), as a stopped job there could never be continued. So the
// scenario runs in a child of the test program, in a process group of its own, as a shell's
// job would; it says what went wrong on stderr and exits with 0 when nothing did. (Not a death
// test: those capture stderr in a file, and the guest has no /tmp.)
[[noreturn]] void CtrlZScenario(emu::Clock& clock) {
    ::setpgid(0, 0);
    std::string wrong;
    {
        const auto programmer = kernel_tests::PlugProgrammer(clock, emu::StartState::Older, {}, "QFP-S3",
                                                             "usb-zel-sig-3/input0", kInputSpacing);
        std::mutex mutex;
        bool sent = false;
        CliChild cli({"update", "--device", "QFP-S3", "--yes", "--json", "--no-history"},
                     [&](const std::string& line, pid_t child) {
                         const std::lock_guard lock(mutex);
                         const Json event = Json::parse(line);
                         if (!sent && event.value("event", "") == "progress" && event.value("phase", "") == "sending" &&
                             event.value("percent", 0) >= 30) {
                             sent = true;
                             ::kill(child, SIGTSTP);
                         }
                         return true;
                     });
        int status = 0;
        while (::waitpid(cli.Pid(), &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (!WIFSTOPPED(status)) {
            std::fprintf(stderr, "not stopped: status %d\n", status);
            ::_exit(1);
        }
        if (!kernel_tests::HoldsCarriedImages(*programmer)) wrong += "stopped before the update had ended; ";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // long enough to overflow the node
        ::kill(cli.Pid(), SIGCONT);
        const int exitCode = cli.Wait();
        const std::vector<Json> results = JsonEvents(cli.Out(), "result");
        if (exitCode != 0 || results.size() != 1 || results[0]["outcome"] != "updated")
            wrong += "exit code " + std::to_string(exitCode) + ", output:\n" + cli.Out();
    }
    if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
    ::_exit(wrong.empty() ? 0 : 1);
}

TEST_F(CliSignalEnd, CtrlZDuringAnUpdateStopsItOnlyOnceTheUpdateHasEnded) {
    std::fflush(nullptr);
    const pid_t scenario = ::fork();
    ASSERT_GE(scenario, 0);
    if (scenario == 0) CtrlZScenario(clock);
    int status = 0;
    while (::waitpid(scenario, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (what went wrong: above)";
}

}  // namespace
}  // namespace zel
