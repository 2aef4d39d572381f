// zelupdate-cli on three programmers at once through a real kernel's HID stack: three emulated
// programmers behind /dev/uhid, each sending a report every 3 ms at most, and
// `update --all` run as a child process; it starts a worker process of its own per programmer.
// What is checked: every programmer holds the images byte for byte, each programmer's
// transfers ran while the others' did (the programmers' own traffic records, on one clock),
// an unplug of one in the middle of its update ends its run alone, and a worker does not run on
// a programmer that took the node of the one it was started for. As in the other command-line
// scenarios, the device threads run first on CPU 0 and zelupdate-cli (with its workers) shares
// that CPU with them (CliChild.h: DeviceThreadsAhead): a device thread takes each report the
// moment it is written, as hardware would, however many workers write. The programmers send
// at a third of full speed: the guest's one CPU (emulated, on a shared machine) cannot carry
// three workers' drain threads and three device threads at a report per millisecond each, and
// the kernel's hidraw ring of 64 reports would overflow under a starved drain; the test is
// about the workers running side by side and apart, and the full-speed figure is the
// benchmark's (tools/bench-parallel.sh).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/Reports.h"
#include "platform/linux/UhidProgrammer.h"
#include "CliChild.h"

namespace zel {
namespace {

using Json = nlohmann::json;
using kernel_tests::CliChild;
using kernel_tests::JsonEvents;

constexpr int kProgrammers = 3;
constexpr emu::Duration kInputSpacing = std::chrono::milliseconds(3);

class ParallelCli : public ::testing::Test {
protected:
    std::unique_ptr<UhidProgrammer> Plug(int n, emu::StartState start, emu::ProgrammerFaults faults = {}) {
        const std::string port = "usb-zel-par-" + std::to_string(n) + "/input0";
        return kernel_tests::PlugProgrammer(clock, start, faults, Serial(n), port, kInputSpacing);
    }
    static std::string Serial(int n) { return "QFP-P" + std::to_string(n); }

    // When the programmer took the write command (the update's start) and its last report went
    // or came.
    static std::pair<emu::TimePoint, emu::TimePoint> UpdateSpan(const UhidProgrammer& programmer) {
        return programmer.Inspect([](const emu::EmulatedProgrammer& model) {
            emu::TimePoint start{emu::TimePoint::max()};
            for (const emu::TrafficEntry& entry : model.Traffic())
                if (entry.kind == emu::TrafficEntry::Kind::Output && entry.bytes.size() > 2 &&
                    entry.bytes[1] + 256u * entry.bytes[2] == CMD_WRITE_CONTENTS) {
                    start = entry.time;
                    break;
                }
            return std::pair{start, model.Traffic().empty() ? emu::TimePoint{} : model.Traffic().back().time};
        });
    }
    static Json ResultOf(const std::string& out, const std::string& id) {
        for (const Json& result : JsonEvents(out, "result"))
            if (result["id"] == id) return result;
        return nullptr;
    }

    kernel_tests::DeviceThreadsAhead ahead;
    emu::RealClock clock;
};

TEST_F(ParallelCli, UpdateAllUpdatesEveryProgrammerAtOnce) {
    std::vector<std::unique_ptr<UhidProgrammer>> programmers;
    for (int n = 0; n < kProgrammers; ++n)
        programmers.push_back(Plug(n, n % 2 == 0 ? emu::StartState::Older : emu::StartState::Blank));

    CliChild cli({"update", "--all", "--yes", "--json"});
    ASSERT_EQ(cli.Wait(), 0) << cli.Out();
    const std::vector<Json> lines = JsonEvents(cli.Out(), "summary");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["devices"], kProgrammers);
    const std::string& out = cli.Out();
    const std::size_t lastLine = out.rfind('\n', out.size() - 2) + 1;  // npos + 1: the first line
    EXPECT_EQ(Json::parse(out.substr(lastLine)), lines[0]) << "the summary is the last line";
    for (int n = 0; n < kProgrammers; ++n) {
        SCOPED_TRACE(Serial(n));
        EXPECT_EQ(ResultOf(cli.Out(), Serial(n))["outcome"], "updated");
        EXPECT_TRUE(kernel_tests::HoldsCarriedImages(*programmers[n]));
    }
    // Every update began before any of them had ended.
    emu::TimePoint lastStart{emu::TimePoint::min()};
    emu::TimePoint firstEnd{emu::TimePoint::max()};
    for (const auto& programmer : programmers) {
        const auto [start, end] = UpdateSpan(*programmer);
        lastStart = std::max(lastStart, start);
        firstEnd = std::min(firstEnd, end);
    }
    EXPECT_LT(lastStart, firstEnd);
}

TEST_F(ParallelCli, AnUnplugEndsThatProgrammersRunAlone) {
    std::vector<std::unique_ptr<UhidProgrammer>> programmers;
    emu::ProgrammerFaults unplug;
    unplug.unplugAtOutputReport = 400;  // while the blocks are being sent
    for (int n = 0; n < kProgrammers; ++n)
        programmers.push_back(Plug(n, emu::StartState::Older, n == 1 ? unplug : emu::ProgrammerFaults{}));

    CliChild cli({"update", "--all", "--yes", "--json"});
    EXPECT_EQ(cli.Wait(), 6) << cli.Out();
    const Json failed = ResultOf(cli.Out(), Serial(1));
    EXPECT_EQ(failed["outcome"], "update-error") << cli.Out();
    EXPECT_EQ(failed["exitCode"], 6);
    EXPECT_EQ(failed["warning"], "Error Updating Contents!");
    EXPECT_FALSE(programmers[1]->Present());
    for (int n : {0, 2}) {
        SCOPED_TRACE(Serial(n));
        EXPECT_EQ(ResultOf(cli.Out(), Serial(n))["outcome"], "updated");
        EXPECT_TRUE(kernel_tests::HoldsCarriedImages(*programmers[n]));
    }
    EXPECT_EQ(JsonEvents(cli.Out(), "summary").at(0)["exitCode"], 6);
}

// With --jobs 1 one programmer waits while the other is read back. Meanwhile the waiting one is
// pulled out and another, with a serial number of its own, plugged in: the kernel gives it the
// lowest free hidraw node, the one just freed. The waiting programmer's worker, told its whole
// identity, finds the newcomer at that node and takes nothing: the programmer listed is not
// found, the newcomer is sent nothing, and the command does not end with 0.
TEST_F(ParallelCli, AProgrammerThatTookTheNodeOfAWaitingOneIsNotRunOn) {
    std::vector<std::unique_ptr<UhidProgrammer>> programmers;
    std::vector<std::string> nodes;
    for (int n = 0; n < 2; ++n) {
        programmers.push_back(Plug(n, emu::StartState::Older));
        nodes.push_back(programmers.back()->WaitForHidrawNode(kernel_tests::kHidrawNodeTimeoutMs));
    }
    int waiting = -1;  // the one pulled out
    std::unique_ptr<UhidProgrammer> newcomer;
    std::string nodeOfNewcomer;
    // status, not update: a read-back is time enough for the swap, and the guest's time is short.
    CliChild cli({"status", "--all", "--json", "--jobs", "1"}, [&](const std::string& line, pid_t) {
        // The first progress names the programmer whose worker runs; the other one waits.
        const Json event = Json::parse(line, nullptr, false);
        if (waiting >= 0 || !event.is_object() || event.value("event", "") != "progress") return true;
        waiting = event.value("id", "") == Serial(0) ? 1 : 0;
        programmers[waiting]->Unplug();
        newcomer = Plug(9, emu::StartState::Older);
        nodeOfNewcomer = newcomer->WaitForHidrawNode(kernel_tests::kHidrawNodeTimeoutMs);
        return true;
    });
    EXPECT_EQ(cli.Wait(), 4) << cli.Out();
    ASSERT_GE(waiting, 0) << cli.Out();
    ASSERT_EQ(nodeOfNewcomer, nodes[waiting]) << "the newcomer did not get the freed node; nothing was tried";
    const int running = 1 - waiting;
    const Json listed = ResultOf(cli.Out(), Serial(waiting));
    EXPECT_EQ(listed["outcome"], "no-programmer") << cli.Out();
    EXPECT_EQ(listed["exitCode"], 4);
    EXPECT_EQ(listed["node"], nodes[waiting]);
    EXPECT_TRUE(ResultOf(cli.Out(), Serial(9)).is_null());
    EXPECT_EQ(newcomer->OutputReportsTaken(), 0u);
    EXPECT_EQ(ResultOf(cli.Out(), Serial(running))["outcome"], "read");
}

}  // namespace
}  // namespace zel
