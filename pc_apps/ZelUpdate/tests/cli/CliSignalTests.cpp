// zelupdate-cli and the signals that ask it to end, and an output that cannot be written: on
// virtual time, against emulated programmers. A signal "arrives" at a chosen report of the
// wire (SimTerminationSignals); one that would have ended the process is recorded with what had
// been written by then.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/CliApp.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "link/Reports.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/SessionEndHold.h"
#include "platform/sim/SimTerminationSignals.h"

namespace zel::cli {
namespace {

using Json = nlohmann::json;
using cli_tests::CarriedImages;
using cli_tests::JsonLinesOf;
using sim::EmulatedHidDevices;
using DeviceId = EmulatedHidDevices::DeviceId;

constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

// Makes a signal arrive as the programmer takes output report n, or as it is about to send
// input report n (both counted from 1 over the programmer's life, as ProgrammerFaults counts).
class SignalAtReport final : public emu::ReportScript {
public:
    enum class Wire { Output, Input };
    SignalAtReport(sim::SimTerminationSignals& signals, int signal, Wire wire, std::uint64_t n)
        : m_signals(signals), m_signal(signal), m_wire(wire), m_n(n) {}

    std::optional<emu::Duration> InputGap(std::uint64_t n) const override {
        if (m_wire == Wire::Input && n == m_n) Fire();
        return std::nullopt;
    }
    bool InputReadError(std::uint64_t) const override { return false; }
    void RewriteInput(std::uint64_t, std::optional<std::uint32_t>, std::vector<std::uint8_t>&) const override {}
    emu::OutputResult::Kind Output(std::uint64_t n) const override {
        if (m_wire == Wire::Output && n == m_n) Fire();
        return emu::OutputResult::Kind::Taken;
    }
    void StoreBlock(std::uint32_t, std::span<std::uint8_t, CONTENT_BLOCK_SIZE>) const override {}

private:
    void Fire() const {
        if (m_fired) return;
        m_fired = true;
        m_signals.Arrive(m_signal);
    }
    sim::SimTerminationSignals& m_signals;
    int m_signal;
    Wire m_wire;
    std::uint64_t m_n;
    mutable bool m_fired = false;
};

// A stream buffer that takes `room` bytes and then fails every write, as a full disk or a pipe
// whose reader has gone.
class FailingBuffer final : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t room) : m_room(room) {}
    const std::string& Taken() const { return m_taken; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (m_taken.size() >= m_room) return traits_type::eof();
        m_taken.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t m_room;
    std::string m_taken;
};

bool HasEvent(const std::vector<Json>& lines, const std::string& kind) {
    for (const Json& line : lines)
        if (line.value("event", "") == kind) return true;
    return false;
}

class CliSignals : public ::testing::Test {
protected:
    ~CliSignals() override {
        ResetProgrammerLink();
        ResetContentBuffers();
    }

    DeviceId Add(const emu::ProgrammerSetup& setup, const std::string& serial) {
        return devices.AddProgrammer(setup, {}, {serial, "usb-" + serial});
    }
    static emu::ProgrammerSetup Older(const emu::ReportScript* script = nullptr) {
        emu::ProgrammerSetup setup;
        setup.start = emu::StartState::Older;
        setup.faults.script = script;
        return setup;
    }

    int Run(std::vector<std::string> arguments, std::ostream& output, std::ostream& errors,
            std::function<bool(const std::string&)> ask = {}) {
        CliEnvironment environment{devices, clock, output, errors, static_cast<bool>(ask), false, std::move(ask),
                                   "1.0.0.1", &signals};
        return RunCli(arguments, environment);
    }
    int Run(std::vector<std::string> arguments, std::function<bool(const std::string&)> ask = {}) {
        return Run(std::move(arguments), out, err, std::move(ask));
    }

    // The number of the first output report that is the write command; 0: none was sent.
    static std::uint64_t WriteCommandNumber(const emu::EmulatedProgrammer& programmer) {
        std::uint64_t n = 0;
        for (const emu::TrafficEntry& entry : programmer.Traffic()) {
            if (entry.kind != emu::TrafficEntry::Kind::Output) continue;
            ++n;
            if (entry.bytes.size() > 2 && entry.bytes[1] + 256u * entry.bytes[2] == CMD_WRITE_CONTENTS) return n;
        }
        return 0;
    }

    sim::SimClock clock;
    EmulatedHidDevices devices{clock, sim::ReadQueueModel::Drained()};
    sim::SimTerminationSignals signals;
    std::ostringstream out;
    std::ostringstream err;
};

// ---- each signal in each phase ------------------------------------------------------------

// Inputs of the first programmer (choosing it sends nothing): 1 the dialog's version answer,
// 2 the block count, 3-1538 the blocks, 1539 the write's answer, 1540 the verification's count,
// then its blocks. Outputs: 1 the version query, 2 the read command, 3 the write command, 4 on
// the blocks.
struct PhaseCase {
    const char* name;
    SignalAtReport::Wire wire;
    std::uint64_t report;
    bool onSecond;  // the second programmer's report (after the first one's update)
    bool held;      // the update finishes first; otherwise the process ends at once
};

const PhaseCase kPhases[] = {
    {"reading", SignalAtReport::Wire::Input, 40, false, false},
    {"write_command", SignalAtReport::Wire::Output, 3, false, true},
    {"sending", SignalAtReport::Wire::Output, 3 + 512, false, true},
    {"last_block", SignalAtReport::Wire::Output, 3 + 1536, false, true},
    {"verifying", SignalAtReport::Wire::Input, 1540 + 700, false, true},
    {"after_the_update", SignalAtReport::Wire::Input, 40, true, false},  // the next one's read-back
};

struct SignalCase {
    PhaseCase phase;
    int signal;
};

class CliSignalPhases : public CliSignals, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignalPhases, HeldDuringTheUpdateEndingAtOnceOutsideIt) {
    const auto& [phase, signal] = GetParam();
    SignalAtReport script(signals, signal, phase.wire, phase.report);
    const DeviceId first = Add(Older(phase.onSecond ? nullptr : &script), "SN-A");
    const DeviceId second = Add(Older(phase.onSecond ? &script : nullptr), "SN-B");
    const ContentsBuffer startOfSecond = devices.Programmer(second).Contents();
    std::string outAtEnd;
    std::size_t blocksDueAtEnd = 0;
    signals.onEnd = [&](int) {
        outAtEnd = out.str();
        blocksDueAtEnd = devices.Programmer(first).DataReportsDue();
    };

    const int code = Run({"update", "--all", "--yes", "--json"});
    if (!phase.held) {
        // The process would have ended there: by the signal, with nothing more written.
        ASSERT_EQ(signals.EndedBy(), signal);
        EXPECT_EQ(blocksDueAtEnd, 0u) << "ended in the middle of a write";
        const std::vector<Json> lines = JsonLinesOf(outAtEnd);
        EXPECT_FALSE(HasEvent(lines, "summary"));
        EXPECT_EQ(HasEvent(lines, "result"), phase.onSecond);  // the first one's, when it was done
        return;
    }
    EXPECT_EQ(signals.EndedBy(), 0);
    EXPECT_EQ(code, 128 + signal);
    EXPECT_EQ(devices.Programmer(first).Contents(), CarriedImages());
    EXPECT_EQ(devices.Programmer(first).Violations(), std::vector<std::string>{});
    if (phase.wire == SignalAtReport::Wire::Output && phase.report == 3) {
        EXPECT_EQ(WriteCommandNumber(devices.Programmer(first)), 3u);  // the phase is the one meant
    }

    const std::vector<Json> lines = JsonLinesOf(out.str());
    ASSERT_FALSE(lines.empty());
    std::vector<Json> results;
    for (const Json& line : lines)
        if (line["event"] == "result") results.push_back(line);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["outcome"], "updated");
    EXPECT_EQ(results[0]["exitCode"], 0);
    EXPECT_EQ(lines.back()["event"], "summary");
    EXPECT_EQ(lines.back()["exitCode"], 128 + signal);
    EXPECT_EQ(lines.back()["devices"], 1);
    // No further programmer is started.
    EXPECT_EQ(devices.Programmer(second).Contents(), startOfSecond);
    EXPECT_TRUE(devices.Programmer(second).Traffic().empty());

    const std::string name = platform::TerminationSignalName(signal);
    EXPECT_NE(err.str().find(name + " received while programmer SN-A is being updated: finishing the update and "
                                    "its verification first"),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("ending on " + name + ", held until the update of SN-A had ended (exit code " +
                             std::to_string(128 + signal) + "); 1 programmer(s) not started"),
              std::string::npos)
        << err.str();
}

std::vector<SignalCase> SignalCases() {
    std::vector<SignalCase> cases;
    for (const PhaseCase& phase : kPhases)
        for (const int signal : {kSigInt, kSigTerm, kSigHup}) cases.push_back({phase, signal});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachPhase, CliSignalPhases, ::testing::ValuesIn(SignalCases()), [](const auto& info) {
    return std::string(info.param.phase.name) + "_" + platform::TerminationSignalName(info.param.signal);
});

TEST_F(CliSignals, ASignalWhileTheUserIsAskedEndsAtOnceBeforeAnyWrite) {
    const DeviceId id = Add(Older(), "SN-A");
    std::uint64_t writeCommandAtEnd = 1;
    signals.onEnd = [&](int) { writeCommandAtEnd = WriteCommandNumber(devices.Programmer(id)); };
    Run({"update"}, [&](const std::string&) {
        signals.Arrive(kSigInt);
        return true;  // what the user would have answered, had the process lived on
    });
    EXPECT_EQ(signals.EndedBy(), kSigInt);
    EXPECT_EQ(writeCommandAtEnd, 0u);
}

TEST_F(CliSignals, AnUpdateThatFailsAfterTheSignalStillEndsWithTheSignalsCode) {
    SignalAtReport script(signals, kSigTerm, SignalAtReport::Wire::Output, 3 + 100);
    emu::ProgrammerSetup setup = Older(&script);
    setup.faults.unplugAtOutputReport = 3 + 600;
    Add(setup, "SN-A");
    EXPECT_EQ(Run({"update", "--yes"}), 143);
    // In words: the result on stdout, why the code is 143 on stderr.
    EXPECT_NE(out.str().find("outcome:   update-error (exit code 6)"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("Error Updating Contents!"), std::string::npos);
    EXPECT_NE(err.str().find("ending on SIGTERM, held until the update of SN-A had ended (exit code 143)\n"),
              std::string::npos)
        << err.str();
    // Signals end the process at once again only once it has nothing held.
    EXPECT_TRUE(signals.Holding());
}

TEST_F(CliSignals, AfterAnUpdateWithoutSignalsTheyEndTheProcessAtOnceAgain) {
    Add(Older(), "SN-A");
    EXPECT_EQ(Run({"update", "--yes", "--json"}), 0);
    EXPECT_FALSE(signals.Holding());
    // Nor is anything held during a status: no update runs.
    SignalAtReport script(signals, kSigTerm, SignalAtReport::Wire::Input, 60);
    Add(Older(&script), "SN-B");
    Run({"status", "--device", "SN-B", "--json"});
    EXPECT_EQ(signals.EndedBy(), kSigTerm);
}

// ---- an output that cannot be written ------------------------------------------------------

struct BrokenOutputCase {
    const char* name;
    std::size_t outRoom;  // bytes stdout takes before it fails
    bool errBroken;       // stderr fails from the start too
    std::vector<std::string> arguments;
};

class CliBrokenOutput : public CliSignals, public ::testing::WithParamInterface<BrokenOutputCase> {};

TEST_P(CliBrokenOutput, TheProgrammerIsUpdatedAndTheCodeSaysTheOutputFailed) {
    const BrokenOutputCase& c = GetParam();
    const DeviceId id = Add(Older(), "SN-A");
    FailingBuffer outBuffer(c.outRoom);
    std::ostream output(&outBuffer);
    FailingBuffer errBuffer(0);
    std::ostream errors(c.errBroken ? static_cast<std::streambuf*>(&errBuffer) : err.rdbuf());

    EXPECT_EQ(Run(c.arguments, output, errors), 9);
    EXPECT_EQ(devices.Programmer(id).Contents(), CarriedImages());
    EXPECT_EQ(devices.Programmer(id).Violations(), std::vector<std::string>{});
    if (!c.errBroken) {
        EXPECT_NE(err.str().find("stdout could not be written (a closed pipe or a full disk); SN-A: updated (exit "
                                 "code 0); exit code 9\n"),
                  std::string::npos)
            << err.str();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBrokenOutput,
    ::testing::Values(BrokenOutputCase{"full_from_the_start", 0, false, {"update", "--yes", "--json"}},
                      BrokenOutputCase{"reader_gone_after_the_first_line", 200, false, {"update", "--yes", "--json"}},
                      BrokenOutputCase{"in_words", 10, false, {"update", "--yes"}},
                      BrokenOutputCase{"stderr_broken_too", 0, true, {"update", "--yes", "--json"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliSignals, AHeldSignalOutranksABrokenOutput) {
    SignalAtReport script(signals, kSigHup, SignalAtReport::Wire::Output, 3 + 300);
    const DeviceId id = Add(Older(&script), "SN-A");
    FailingBuffer outBuffer(0);
    std::ostream output(&outBuffer);
    EXPECT_EQ(Run({"update", "--yes", "--json"}, output, err), 129);
    EXPECT_EQ(devices.Programmer(id).Contents(), CarriedImages());
    EXPECT_NE(err.str().find("SN-A: updated (exit code 0); exit code 129"), std::string::npos) << err.str();
}

// ---- the session's end, a shutdown and a suspend wait for an update ------------------------

class RecordingSessionHold final : public platform::SessionEndHold {
public:
    void HoldSessionEnd(const std::string& reason) override {
        if (reason != held) calls.push_back(reason);
        held = reason;
    }
    std::string held;
    std::vector<std::string> calls;
};

// Notes the hold in force as the programmer takes chosen output reports.
class HoldAtReports final : public emu::ReportScript {
public:
    HoldAtReports(const RecordingSessionHold& hold, std::vector<std::uint64_t> reports)
        : m_hold(hold), m_reports(std::move(reports)) {}
    std::optional<emu::Duration> InputGap(std::uint64_t) const override { return std::nullopt; }
    bool InputReadError(std::uint64_t) const override { return false; }
    void RewriteInput(std::uint64_t, std::optional<std::uint32_t>, std::vector<std::uint8_t>&) const override {}
    emu::OutputResult::Kind Output(std::uint64_t n) const override {
        if (std::find(m_reports.begin(), m_reports.end(), n) != m_reports.end()) seen.push_back(m_hold.held);
        return emu::OutputResult::Kind::Taken;
    }
    void StoreBlock(std::uint32_t, std::span<std::uint8_t, CONTENT_BLOCK_SIZE>) const override {}
    mutable std::vector<std::string> seen;

private:
    const RecordingSessionHold& m_hold;
    std::vector<std::uint64_t> m_reports;
};

TEST_F(CliSignals, TheSessionsEndIsHeldFromTheWriteCommandToTheEndOfTheVerification) {
    RecordingSessionHold hold;
    // Outputs: 1 the version query, 2 the read command, 3 the write command, 4-1539 the blocks,
    // 1540 the verification's read command.
    const HoldAtReports script(hold, {2, 3, 1539, 1540});
    const DeviceId id = Add(Older(&script), "QFP-1");
    CliEnvironment environment{devices, clock, out, err, false, false, {}, "1.0.0.1", &signals};
    environment.sessionHold = &hold;
    EXPECT_EQ(RunCli(std::vector<std::string>{"update", "--yes"}, environment), 0) << err.str();
    EXPECT_EQ(devices.Programmer(id).Contents(), CarriedImages());
    EXPECT_EQ(script.seen, (std::vector<std::string>{"", "Updating the programmer", "Updating the programmer",
                                                     "Updating the programmer"}));
    EXPECT_EQ(hold.calls, (std::vector<std::string>{"Updating the programmer", ""}));

    // A read-back alone holds nothing.
    hold.calls.clear();
    EXPECT_EQ(RunCli(std::vector<std::string>{"status"}, environment), 0) << err.str();
    EXPECT_TRUE(hold.calls.empty());
}

}  // namespace
}  // namespace zel::cli
