// Several programmers at once, on virtual time: the command that runs on several programmers
// starts one worker per programmer; here each worker is RunCli again, in this process, against
// the same emulated programmers (each worker is a process of its own in reality, so running
// them one after another loses nothing of what the parent sees: lines, in some order, and an
// end). What is tested is the parent: which workers it starts and with what, how many at once,
// how it tells their lines again, their ends, and the exit code.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliApp.h"
#include "cli/CliOptions.h"
#include "cli/History.h"
#include "cli/ParallelRun.h"
#include "CliTestSupport.h"
#include "InProcessWorkers.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "platform/Workers.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimTerminationSignals.h"

namespace zel::cli {
namespace {

using Json = nlohmann::json;
using sim::EmulatedHidDevices;
using DeviceId = EmulatedHidDevices::DeviceId;
using cli_tests::CarriedImages;
using cli_tests::Holding;
using cli_tests::InProcessWorkers;
using cli_tests::JsonLinesOf;

// The programmers of one test, in a system of their own.
struct Bench {
    Bench() = default;
    ~Bench() {
        ResetProgrammerLink();
        ResetContentBuffers();
    }

    DeviceId Add(const emu::ProgrammerSetup& setup, const std::string& serial) {
        return devices.AddProgrammer(setup, {}, {serial, "usb-" + serial});
    }

    int Run(std::vector<std::string> arguments, bool withWorkers = true) {
        out.str({});
        err.str({});
        CliEnvironment environment{devices, clock, out, err, terminal, errorIsTerminal,
                                   [this](const std::string& question) {
                                       questions.push_back(question);
                                       return answer;
                                   },
                                   "1.0.0.1", &signals};
        environment.workers = withWorkers ? &workers : nullptr;
        environment.openHistory = [this](const std::optional<std::string>& file) {
            return std::make_unique<cli_tests::HistoryLines>(histories[file.value_or("")]);
        };
        return RunCli(arguments, environment);
    }

    // The --worker-identity the parent gives the worker of the programmer `id`.
    std::string Identity(DeviceId id) {
        for (const platform::HidInterfaceInfo& interface : devices.ListInterfaces())
            if (interface.path == EmulatedHidDevices::PathOf(id)) return WorkerIdentityText(interface);
        return {};
    }

    std::vector<Json> Events(const std::string& kind) const {
        std::vector<Json> found;
        for (const Json& line : JsonLinesOf(out.str()))
            if (line.value("event", "") == kind) found.push_back(line);
        return found;
    }
    Json ResultOf(const std::string& id) const {
        for (const Json& result : Events("result"))
            if (result["id"] == id) return result;
        return nullptr;
    }

    sim::SimClock clock;
    EmulatedHidDevices devices{clock, sim::ReadQueueModel::Drained()};
    InProcessWorkers workers{devices, clock};
    sim::SimTerminationSignals signals;
    std::ostringstream out;
    std::ostringstream err;
    bool terminal = false;
    bool errorIsTerminal = false;
    bool answer = true;
    std::vector<std::string> questions;
    // What this process appended to each history file ("" the default place); the workers,
    // RunCli in this process too, keep none here.
    std::map<std::string, std::vector<std::string>> histories;
};

TEST(CliParallel, AllStartsAWorkerPerProgrammerByItsNodeAndTellsEachLineAsThatProgrammers) {
    emu::ProgrammerFaults corrupt;
    corrupt.corruptStoredBlock = 3;
    Bench bench;
    const DeviceId good = bench.Add(Holding(emu::StartState::Blank), "SN-A");
    const DeviceId bad = bench.Add(Holding(emu::StartState::Older, corrupt), "SN-B");
    const DeviceId same = bench.Add(Holding(emu::StartState::Same), "SN-C");

    EXPECT_EQ(bench.Run({"update", "--all", "--yes", "--json"}), 7);
    ASSERT_EQ(bench.workers.started.size(), 3u);
    EXPECT_EQ(bench.workers.mostAtOnce, 3u);  // all at once by default
    const DeviceId ids[] = {good, bad, same};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(bench.workers.started[i],
                  (std::vector<std::string>{"update", "--device", EmulatedHidDevices::PathOf(ids[i]), "--worker-identity",
                                            bench.Identity(ids[i]), "--json", "--yes"}));

    const std::vector<Json> lines = JsonLinesOf(bench.out.str());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Json::parse(R"({"event":"summary","exitCode":7,"devices":3,"error":null})"));
    // Every other line is about one programmer and names it; the runs' lines come interleaved.
    std::map<std::string, std::size_t> firstLine, lastLine;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_TRUE(lines[i].contains("id")) << lines[i].dump();
        const std::string id = lines[i]["id"];
        firstLine.try_emplace(id, i);
        lastLine[id] = i;
        EXPECT_NE(lines[i]["event"], "summary");
    }
    EXPECT_LT(firstLine["SN-B"], lastLine["SN-A"]);
    EXPECT_EQ(bench.ResultOf("SN-A")["outcome"], "updated");
    EXPECT_EQ(bench.ResultOf("SN-B")["outcome"], "verification-failed");
    EXPECT_EQ(bench.ResultOf("SN-B")["exitCode"], 7);
    EXPECT_EQ(bench.ResultOf("SN-C")["outcome"], "up-to-date");
    EXPECT_EQ(bench.ResultOf("SN-A")["node"], EmulatedHidDevices::PathOf(good));
    EXPECT_EQ(bench.Events("device").size(), 3u);
    EXPECT_EQ(bench.Events("progress").size(), 3u * 96 + 2u * 96 * 2);  // every step of every run
    EXPECT_EQ(bench.devices.Programmer(good).Contents(), CarriedImages());
    EXPECT_NE(bench.devices.Programmer(bad).Contents(), CarriedImages());
    EXPECT_EQ(bench.devices.Programmer(same).Contents(), CarriedImages());
}

// Each worker appends the line of its own run to the history: the history options go to every
// worker as they were given, and none when none was.
TEST(CliParallel, WorkersAreGivenTheHistoryOptions) {
    Bench bench;
    const DeviceId a = bench.Add(Holding(emu::StartState::Same), "SN-A");
    const DeviceId b = bench.Add(Holding(emu::StartState::Same), "SN-B");
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"status", "--all", "--json"}, {}},
        {{"status", "--all", "--json", "--history", "runs.jsonl"}, {"--history", "runs.jsonl"}},
        {{"status", "--all", "--json", "--no-history"}, {"--no-history"}},
    };
    for (const auto& [arguments, passed] : cases) {
        SCOPED_TRACE(arguments.back());
        bench.workers.started.clear();
        ASSERT_EQ(bench.Run(arguments), 0);
        ASSERT_EQ(bench.workers.started.size(), 2u);
        for (const DeviceId id : {a, b}) {
            std::vector<std::string> expected{"status", "--device", EmulatedHidDevices::PathOf(id), "--worker-identity",
                                              bench.Identity(id), "--json"};
            expected.insert(expected.end(), passed.begin(), passed.end());
            EXPECT_EQ(bench.workers.started[id == a ? 0 : 1], expected);
        }
    }
}

// A fault on one programmer ends its run alone: every other programmer's result is the one it
// gets when it is updated alone, and it ends updated.
TEST(CliParallel, AFaultOnOneProgrammerLeavesTheOthersAsIfAlone) {
    struct FaultCase {
        const char* name;
        emu::ProgrammerFaults faults;
        const char* outcome;
        int code;
    };
    std::vector<FaultCase> cases(3);
    cases[0] = {"unplug while sending", {}, "update-error", 6};
    cases[0].faults.unplugAtOutputReport = 500;
    cases[1] = {"silent in the read-back", {}, "readback-error", 5};
    cases[1].faults.silentFromInputReport = 40;
    cases[2] = {"a wrong block stored", {}, "verification-failed", 7};
    cases[2].faults.corruptStoredBlock = 700;

    // Each healthy programmer's result when it is the only one.
    std::map<std::string, Json> alone;
    for (const std::string serial : {"SN-A", "SN-C"}) {
        Bench bench;
        bench.Add(Holding(emu::StartState::Older), serial);
        ASSERT_EQ(bench.Run({"update", "--yes", "--json"}), 0);
        alone[serial] = bench.ResultOf(serial);
    }
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        const DeviceId a = bench.Add(Holding(emu::StartState::Older), "SN-A");
        bench.Add(Holding(emu::StartState::Older, c.faults), "SN-B");
        const DeviceId b = bench.Add(Holding(emu::StartState::Older), "SN-C");
        EXPECT_EQ(bench.Run({"update", "--all", "--yes", "--json"}), c.code);
        EXPECT_EQ(bench.ResultOf("SN-B")["outcome"], c.outcome);
        for (const std::string serial : {"SN-A", "SN-C"}) {
            Json result = bench.ResultOf(serial);
            result["node"] = alone[serial]["node"];  // the only field that differs: its node
            EXPECT_EQ(result, alone[serial]) << serial;
        }
        EXPECT_EQ(bench.devices.Programmer(a).Contents(), CarriedImages());
        EXPECT_EQ(bench.devices.Programmer(b).Contents(), CarriedImages());
    }
}

TEST(CliParallel, JobsBoundsTheWorkersRunningAtOnce) {
    struct JobsCase {
        std::vector<std::string> jobs;
        std::size_t mostAtOnce;
    };
    for (const JobsCase& c : std::vector<JobsCase>{{{}, 4}, {{"--jobs", "1"}, 1}, {{"--jobs=2"}, 2}, {{"--jobs", "9"}, 4}}) {
        Bench bench;
        for (const char* serial : {"SN-A", "SN-B", "SN-C", "SN-D"}) bench.Add(Holding(emu::StartState::Same), serial);
        std::vector<std::string> arguments{"status", "--all", "--json"};
        arguments.insert(arguments.end(), c.jobs.begin(), c.jobs.end());
        EXPECT_EQ(bench.Run(arguments), 0);
        EXPECT_EQ(bench.workers.started.size(), 4u);
        EXPECT_EQ(bench.workers.mostAtOnce, c.mostAtOnce) << ::testing::PrintToString(c.jobs);
        EXPECT_EQ(bench.Events("result").size(), 4u);
        EXPECT_EQ(bench.Events("summary").at(0)["devices"], 4);
    }
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"status", "--all", "--jobs", "0"}, {"status", "--all", "--jobs"},
          {"status", "--all", "--jobs=2x"}, {"list", "--jobs", "2"}}) {
        Bench bench;
        EXPECT_EQ(bench.Run(wrong), 2) << ::testing::PrintToString(wrong);
        EXPECT_NE(bench.err.str().find("--jobs"), std::string::npos) << bench.err.str();
    }
}

TEST(CliParallel, AWorkerThatEndsWithoutItsResultCountsAsUnexpectedForItsProgrammerAlone) {
    Bench bench;
    for (const char* serial : {"SN-A", "SN-B", "SN-C"}) bench.Add(Holding(emu::StartState::Older), serial);
    bench.workers.refuse = [](std::size_t worker) { return worker == 0; };
    bench.workers.cut = [](std::size_t worker) { return worker == 1; };
    EXPECT_EQ(bench.Run({"update", "--all", "--yes", "--json"}), 8);
    for (const char* serial : {"SN-A", "SN-B"}) {
        const Json result = bench.ResultOf(serial);
        EXPECT_EQ(result["outcome"], "unexpected") << serial;
        EXPECT_EQ(result["exitCode"], 8) << serial;
    }
    EXPECT_EQ(bench.ResultOf("SN-C")["outcome"], "updated");
    EXPECT_EQ(bench.Events("device").size(), 3u);  // each run is told, begun and ended
    EXPECT_EQ(bench.Events("summary").at(0)["exitCode"], 8);
}

// A signal during the run: no further worker starts, the running ones are sent it (each
// finishes an update it is in, as alone), and once they have ended the command writes its
// summary and ends with 128 + the signal's number.
TEST(CliParallel, ASignalStartsNoFurtherWorkerAndIsPassedOnToTheRunningOnes) {
    constexpr int kSigTerm = 15;
    Bench bench;
    for (const char* serial : {"SN-A", "SN-B", "SN-C"}) bench.Add(Holding(emu::StartState::Older), serial);
    bench.workers.onStart = [&](std::size_t worker) {
        EXPECT_TRUE(bench.signals.Holding());  // from before the first worker on
        if (worker == 1) bench.signals.Arrive(kSigTerm);
    };
    EXPECT_EQ(bench.Run({"update", "--all", "--yes", "--json", "--jobs", "2"}), 128 + kSigTerm);
    EXPECT_EQ(bench.signals.EndedBy(), 0);  // held, never ending the parent before its summary
    EXPECT_EQ(bench.workers.started.size(), 2u);
    EXPECT_EQ(bench.workers.signalled, std::vector<int>{kSigTerm});
    EXPECT_EQ(bench.ResultOf("SN-A")["outcome"], "updated");
    EXPECT_EQ(bench.ResultOf("SN-B")["outcome"], "updated");
    EXPECT_TRUE(bench.ResultOf("SN-C").is_null());
    EXPECT_EQ(bench.Events("summary").at(0), Json::parse(R"({"event":"summary","exitCode":143,"devices":2,"error":null})"));
    EXPECT_NE(bench.err.str().find("ending on SIGTERM, held until the running programmers had ended (exit code 143); "
                                   "1 programmer(s) not started"),
              std::string::npos)
        << bench.err.str();
    EXPECT_FALSE(bench.signals.Holding() && bench.signals.HeldSignal() == 0);
}

// The signal passed on ends a worker in a read-back at once (SN-B's here): its programmer was
// not done, nothing went wrong with it and nothing was written, so it is "stopped", with 128 +
// the signal, and no failure. One that dies some other way meanwhile stays unexpected.
TEST(CliParallel, AWorkerTheSignalEndsInItsReadBackIsStoppedNotFailed) {
    struct Case {
        std::vector<std::string> arguments;
        int signal;
        bool killed;          // SN-B's worker dies by SIGKILL rather than by the signal
        std::string outcome;  // SN-B's, with its exit code
        int code;
        std::string others;  // SN-A's and SN-C's outcomes
    };
    const Case cases[] = {
        {{"status", "--all", "--json"}, 2, false, "stopped", 130, "read read"},
        {{"update", "--all", "--yes", "--json"}, 15, false, "stopped", 143, "updated up-to-date"},
        {{"update", "--all", "--yes", "--json"}, 1, true, "unexpected", 8, "updated up-to-date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " signal " + std::to_string(c.signal));
        Bench bench;
        bench.Add(Holding(emu::StartState::Older), "SN-A");
        bench.Add(Holding(emu::StartState::Same), "SN-B");
        bench.Add(Holding(emu::StartState::Same), "SN-C");
        bench.workers.onStart = [&](std::size_t worker) {
            if (worker == 2) bench.signals.Arrive(c.signal);  // all three are running
        };
        (c.killed ? bench.workers.cut : bench.workers.endsOnSignal) = [](std::size_t worker) { return worker == 1; };
        EXPECT_EQ(bench.Run(c.arguments), 128 + c.signal);
        EXPECT_EQ(bench.workers.signalled, std::vector<int>{c.signal});
        EXPECT_EQ(bench.ResultOf("SN-B")["outcome"], c.outcome);
        EXPECT_EQ(bench.ResultOf("SN-B")["exitCode"], c.code);
        EXPECT_EQ(bench.ResultOf("SN-A")["outcome"].get<std::string>() + " " +
                      bench.ResultOf("SN-C")["outcome"].get<std::string>(),
                  c.others);
        EXPECT_EQ(bench.Events("device").size(), 3u);
        Json summary = Json::parse(R"({"event":"summary","exitCode":0,"devices":3,"error":null})");
        summary["exitCode"] = 128 + c.signal;
        EXPECT_EQ(bench.Events("summary").at(0), summary);
        EXPECT_EQ(bench.err.str().find("1 programmer(s) stopped in their read-back, nothing written") != std::string::npos,
                  !c.killed)
            << bench.err.str();
        // The one that died gets its line from the parent; a stopped one none: nothing was written.
        const std::vector<std::string>& lines = bench.histories[""];
        ASSERT_EQ(lines.size(), c.killed ? 1u : 0u);
        if (c.killed) {
            EXPECT_EQ(ParseHistoryLine(lines[0])->id, "SN-B");
        }
    }

    // In words: its outcome, and the command's notice counts it.
    Bench words;
    words.Add(Holding(emu::StartState::Older), "SN-A");
    words.Add(Holding(emu::StartState::Older), "SN-B");
    words.workers.onStart = [&](std::size_t worker) {
        if (worker == 1) words.signals.Arrive(2);
    };
    words.workers.endsOnSignal = [](std::size_t worker) { return worker == 0; };
    EXPECT_EQ(words.Run({"status", "--all"}), 130);
    EXPECT_NE(words.out.str().find("SN-A: outcome:   stopped (exit code 130)\n"), std::string::npos) << words.out.str();
    EXPECT_NE(words.out.str().find("SN-B: outcome:   read (exit code 0)\n"), std::string::npos);
    EXPECT_NE(words.err.str().find("zelupdate-cli: ending on SIGINT, held until the running programmers had ended (exit "
                                   "code 130); 1 programmer(s) stopped in their read-back, nothing written\n"),
              std::string::npos)
        << words.err.str();
}

// How a worker's end is told, from its lines, its exit code and the signal passed on to it (0:
// none): only the passed signal ending it before it told of writing makes it "stopped".
TEST(CliParallel, AWorkerIsStoppedOnlyWhenThePassedSignalEndedItBeforeAnyWriting) {
    // The identity of /dev/hidraw3 without serial number and port: ":" ":" and the node in hex.
    const std::string identity = R"("identity":"::2f6465762f68696472617733")";
    const std::string device = R"({"event":"device","id":"SN-A","firmware":"FP V2.31",)" + identity + "}";
    const std::string reading = R"({"event":"progress","id":"SN-A","phase":"reading","percent":40,"elapsedMs":900})";
    const std::string sending = R"({"event":"progress","id":"SN-A","phase":"sending","percent":3,"elapsedMs":200})";
    const std::string updated = R"({"event":"result","id":"SN-A","outcome":"updated","exitCode":0,)" + identity + "}";
    struct Case {
        std::vector<std::string> lines;
        int exitCode;
        int signal;
        std::string outcome;
        int resultCode;  // in the result line
        int returned;    // the code the programmer adds to the command's
    };
    const Case cases[] = {
        {{device, reading}, 130, 2, "stopped", 130, 130},
        {{device, reading}, 129, 1, "stopped", 129, 129},
        {{}, 143, 15, "stopped", 143, 143},                        // before its first line
        {{device, reading}, 130, 0, "unexpected", 8, 8},           // no signal passed on: ended from outside
        {{device, reading}, 143, 2, "unexpected", 8, 8},           // by another signal than the one passed on
        {{device, reading}, 137, 15, "unexpected", 8, 8},          // killed meanwhile
        {{device, reading}, 1, 15, "unexpected", 8, 8},            // or failed
        {{device, reading, sending}, 143, 15, "unexpected", 8, 8},  // told of writing: cannot have ended by it
        {{device, reading, sending, updated}, 143, 15, "updated", 0, 143},  // held during its update
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines.size()) + " lines, exit code " + std::to_string(c.exitCode) + ", signal " +
                     std::to_string(c.signal));
        std::ostringstream out;
        const std::unique_ptr<Reporter> reporter = MakeJsonReporter(out);
        Programmer programmer;
        programmer.interface.path = "/dev/hidraw3";
        programmer.id = "SN-A";
        WorkerRun run(programmer, *reporter);
        for (const std::string& line : c.lines) run.Line(line);
        EXPECT_EQ(ToInt(run.End(c.exitCode, c.signal)), c.returned);
        EXPECT_EQ(run.Result().outcome, c.outcome);
        EXPECT_EQ(ToInt(run.Result().code), c.resultCode);
        const std::vector<Json> lines = JsonLinesOf(out.str());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["outcome"], c.outcome);
        EXPECT_EQ(lines.back()["exitCode"], c.resultCode);
    }
}

// The parent's own check of the worker's lines: a device or result line that names another
// programmer than the one listed (another serial number or port at the node, or no identity at
// all) makes the run "wrong-programmer" (8), whatever its result says, and none of the worker's
// events is told as the listed programmer's.
TEST(CliParallel, AWorkerThatTellsOfAnotherProgrammerIsNeverUpdated) {
    struct Case {
        const char* name;
        std::function<void(Json& line, const std::string& identityOfC)> change;  // of B's device and result lines
    };
    const Case cases[] = {
        {"another serial number", [](Json& line, const std::string& c) { line["identity"] = c; }},
        {"another port", [](Json& line, const std::string&) {
             std::string identity = line["identity"];
             identity.insert(identity.find(':') + 1, "2f");  // the port with a '/' in front
             line["identity"] = identity;
         }},
        {"no identity", [](Json& line, const std::string&) { line.erase("identity"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.Add(Holding(emu::StartState::Older), "SN-A");
        const DeviceId b = bench.Add(Holding(emu::StartState::Older), "SN-B");
        const DeviceId other = bench.Add(Holding(emu::StartState::Same), "SN-C");
        const std::string identityOfC = bench.Identity(other);
        bench.workers.edit = [&](std::size_t worker, std::string& line) {
            Json event = Json::parse(line);
            if (worker != 1 || (event["event"] != "device" && event["event"] != "result")) return;
            c.change(event, identityOfC);
            line = event.dump();
        };
        EXPECT_EQ(bench.Run({"update", "--all", "--yes", "--json", "--jobs", "1"}), 8);
        EXPECT_EQ(bench.workers.started.at(1).at(2), EmulatedHidDevices::PathOf(b));
        const Json result = bench.ResultOf("SN-B");
        EXPECT_EQ(result["outcome"], "wrong-programmer");
        EXPECT_EQ(result["exitCode"], 8);
        EXPECT_EQ(result["serialNumber"], "SN-B");  // the programmer listed
        EXPECT_EQ(bench.ResultOf("SN-A")["outcome"], "updated");
        std::size_t linesOfB = 0;
        for (const Json& line : JsonLinesOf(bench.out.str())) linesOfB += line.value("id", "") == "SN-B";
        EXPECT_EQ(linesOfB, 2u);  // its device and result lines, none of the worker's progress
    }
}

// B is pulled out and C plugged in before B's worker (the second, --jobs 1) opens the node, and
// the system gives C B's freed node: B's worker, told B's whole identity, does not find B there
// and takes nothing else. B is reported not found, C is not touched at all, the command does
// not end with 0.
TEST(CliParallel, AProgrammerThatTookTheNodeOfAListedOneIsNotRunOn) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json);
        Bench bench;
        bench.Add(Holding(emu::StartState::Older), "SN-A");
        const DeviceId b = bench.Add(Holding(emu::StartState::Older), "SN-B");
        bench.workers.onStart = [&](std::size_t worker) {
            if (worker != 1) return;
            bench.devices.Unplug(b);
            bench.devices.SetPlacement(b, {"SN-C", "usb-SN-C"});  // C, at B's node
            bench.devices.Replug(b);
        };
        std::vector<std::string> arguments{"update", "--all", "--yes", "--jobs", "1"};
        if (json) arguments.push_back("--json");
        EXPECT_EQ(bench.Run(arguments), 4);
        EXPECT_EQ(bench.workers.started.at(1).at(2), EmulatedHidDevices::PathOf(b));
        EXPECT_TRUE(bench.devices.Programmer(b).Traffic().empty());  // C: not even asked
        EXPECT_NE(bench.devices.Programmer(b).Contents(), CarriedImages());
        if (json) {
            EXPECT_EQ(bench.ResultOf("SN-B")["outcome"], "no-programmer");
            EXPECT_EQ(bench.ResultOf("SN-B")["exitCode"], 4);
            EXPECT_TRUE(bench.ResultOf("SN-C").is_null());
            EXPECT_EQ(bench.ResultOf("SN-A")["outcome"], "updated");
        } else {
            EXPECT_NE(bench.out.str().find("SN-B: outcome:   no-programmer (exit code 4)\n"), std::string::npos)
                << bench.out.str();
            EXPECT_EQ(bench.out.str().find("SN-C"), std::string::npos);
        }
    }
}

// A programmer another of our processes holds is busy for its worker (10), which ranks above a
// programmer that is gone (4) and below any failed run.
TEST(CliParallel, ABusyProgrammerIsBusyAndRanksBetweenNotFoundAndAFailure) {
    struct Case {
        const char* name;
        emu::ProgrammerFaults third;
        bool thirdGone;
        int code;
        const char* thirdOutcome;
    };
    std::vector<Case> cases = {{"beside one gone", {}, true, 10, "no-programmer"},
                               {"beside a failed read-back", {}, false, 5, "readback-error"}};
    cases[1].third.silentFromInputReport = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        const DeviceId a = bench.Add(Holding(emu::StartState::Older), "SN-A");
        bench.Add(Holding(emu::StartState::Same), "SN-B");
        const DeviceId third = bench.Add(Holding(emu::StartState::Same, c.third), "SN-C");
        std::unique_ptr<EmulatedHidDevices> otherProcess = bench.devices.AnotherProcess();
        const std::unique_ptr<platform::HidDeviceLock> lock =
            otherProcess->TryLockDevice({EmulatedHidDevices::PathOf(a)});
        bench.workers.onStart = [&](std::size_t worker) {
            if (worker == 2 && c.thirdGone) bench.devices.Unplug(third);
        };
        EXPECT_EQ(bench.Run({"status", "--all", "--json"}), c.code);
        EXPECT_EQ(bench.ResultOf("SN-A")["outcome"], "busy");
        EXPECT_EQ(bench.ResultOf("SN-A")["exitCode"], 10);
        EXPECT_EQ(bench.ResultOf("SN-B")["outcome"], "read");
        EXPECT_EQ(bench.ResultOf("SN-C")["outcome"], c.thirdOutcome);
        EXPECT_TRUE(bench.devices.Programmer(a).Traffic().empty());
    }
}

// A worker that dies before its result (a crash, SIGKILL, out of memory) wrote no history line:
// the parent writes one for it, "unexpected", with the identity it listed and the last phase the
// worker told. A worker that told its result wrote its own line (the in-process workers here
// keep none), and one that found its programmer gone had no run: the parent writes none for them.
TEST(CliParallel, TheParentWritesTheHistoryLineOfAWorkerThatDied) {
    Bench bench;
    bench.Add(Holding(emu::StartState::Older), "SN-A");
    const DeviceId b = bench.Add(Holding(emu::StartState::Older), "SN-B");
    const DeviceId c = bench.Add(Holding(emu::StartState::Older), "SN-C");
    bench.workers.onStart = [&](std::size_t worker) {
        if (worker == 2) bench.devices.Unplug(c);
    };
    bench.workers.dieAt = [](std::size_t worker, const std::string& line) {
        return worker == 1 && line.find(R"("phase":"verifying")") != std::string::npos;
    };
    EXPECT_EQ(bench.Run({"update", "--all", "--yes", "--json", "--history", "runs.jsonl"}), 8);
    EXPECT_EQ(bench.ResultOf("SN-B")["outcome"], "unexpected");
    EXPECT_EQ(bench.ResultOf("SN-C")["outcome"], "no-programmer");
    const std::vector<std::string>& lines = bench.histories["runs.jsonl"];
    ASSERT_EQ(lines.size(), 1u);
    const std::optional<HistoryEntry> entry = ParseHistoryLine(lines[0]);
    ASSERT_TRUE(entry) << lines[0];
    EXPECT_EQ(entry->outcome, "unexpected");
    EXPECT_EQ(entry->exitCode, 8);
    EXPECT_EQ(entry->id, "SN-B");
    EXPECT_EQ(entry->serialNumber, "SN-B");
    EXPECT_EQ(entry->portPath, "usb-SN-B");
    EXPECT_EQ(entry->node, EmulatedHidDevices::PathOf(b));
    EXPECT_EQ(entry->firmware, "FP V2.31 Jun 18, 2019");
    EXPECT_EQ(entry->lastPhase, "sending");
    EXPECT_GT(entry->durationMs, 1000);  // from its start to its end, on the parent's clock
    EXPECT_NE(lines[0].find(R"("lastPhase":"sending")"), std::string::npos) << lines[0];

    // With --no-history the parent keeps none either.
    Bench none;
    none.Add(Holding(emu::StartState::Older), "SN-A");
    none.Add(Holding(emu::StartState::Older), "SN-B");
    none.workers.cut = [](std::size_t) { return true; };
    EXPECT_EQ(none.Run({"update", "--all", "--yes", "--json", "--no-history"}), 8);
    EXPECT_EQ(none.ResultOf("SN-A")["outcome"], "unexpected");
    EXPECT_TRUE(none.histories.empty());
}

TEST(CliParallel, AProgrammerGoneBeforeItsWorkerLooksIsNotFound) {
    Bench bench;
    bench.Add(Holding(emu::StartState::Older), "SN-A");
    const DeviceId b = bench.Add(Holding(emu::StartState::Older), "SN-B");
    bench.workers.onStart = [&](std::size_t worker) {
        if (worker == 1) bench.devices.Unplug(b);
    };
    EXPECT_EQ(bench.Run({"update", "--all", "--yes", "--json"}), 4);
    EXPECT_EQ(bench.ResultOf("SN-A")["outcome"], "updated");
    EXPECT_EQ(bench.ResultOf("SN-B")["outcome"], "no-programmer");
    EXPECT_EQ(bench.ResultOf("SN-B")["exitCode"], 4);
}

TEST(CliParallel, InWordsEveryLineNamesItsProgrammer) {
    Bench bench;
    bench.Add(Holding(emu::StartState::Older), "SN-A");
    bench.Add(Holding(emu::StartState::Same), "SN-B");
    EXPECT_EQ(bench.Run({"update", "--all", "--yes"}), 0);
    const auto expectNamed = [](const std::string& text, const std::string& last) {
        std::istringstream lines(text);
        std::set<std::string> names;
        for (std::string line; std::getline(lines, line);) {
            if (line == last) continue;
            ASSERT_TRUE(line.starts_with("SN-A: ") || line.starts_with("SN-B: ")) << line;
            names.insert(line.substr(0, 4));
        }
        EXPECT_EQ(names, (std::set<std::string>{"SN-A", "SN-B"}));
    };
    expectNamed(bench.out.str(), "2 programmers, exit code 0");
    expectNamed(bench.err.str(), "");
    EXPECT_NE(bench.out.str().find("SN-A: outcome:   updated (exit code 0)\n"), std::string::npos);
    EXPECT_NE(bench.out.str().find("SN-B: outcome:   up-to-date (exit code 0)\n"), std::string::npos);
    EXPECT_NE(bench.err.str().find("SN-A: sending 50%"), std::string::npos);
    EXPECT_NE(bench.err.str().find("SN-B: Programmer is Up-to-Date - No Update Needed\n"), std::string::npos);

    // On a terminal: a line per running programmer at the bottom, redrawn in place (the cursor
    // goes up over both lines, they are cleared and written again); the rest goes above them.
    bench.errorIsTerminal = true;
    EXPECT_EQ(bench.Run({"status", "--all"}), 0);
    const std::string screen = bench.err.str();
    EXPECT_NE(screen.find("\x1b[2A\r\x1b[JSN-A: reading [###"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nSN-B: reading [###"), std::string::npos);
    EXPECT_EQ(screen.find("\nreading"), std::string::npos);  // no progress line of its own
    EXPECT_NE(screen.find("SN-A: Programmer is Up-to-Date - No Update Needed\n"), std::string::npos);
    EXPECT_TRUE(screen.ends_with("\x1b[1A\r\x1b[J")) << screen.substr(screen.size() - 80);  // none left at the end
}

TEST(CliParallel, OneProgrammerStaysInThisProcessAndAQuestionComesBeforeAnyWorker) {
    Bench bench;
    const DeviceId a = bench.Add(Holding(emu::StartState::Older), "SN-A");
    const DeviceId b = bench.Add(Holding(emu::StartState::Older), "SN-B");
    EXPECT_EQ(bench.Run({"status", "--device", "SN-A", "--json"}), 0);
    EXPECT_EQ(bench.Run({"status", "--all", "--jobs", "2", "--device", "SN-B", "--json"}), 2);  // --device and --all
    EXPECT_EQ(bench.Run({"status", "--device", "SN-B", "--jobs", "2", "--json"}), 0);
    EXPECT_TRUE(bench.workers.started.empty());

    // On a terminal without --yes: asked once, for all, before anything starts.
    bench.terminal = true;
    bench.answer = false;
    EXPECT_EQ(bench.Run({"update", "--all", "--json"}), 3);
    ASSERT_EQ(bench.questions.size(), 1u);
    EXPECT_NE(bench.questions[0].find("2 programmers (SN-A, SN-B)"), std::string::npos) << bench.questions[0];
    EXPECT_TRUE(bench.workers.started.empty());
    EXPECT_NE(bench.devices.Programmer(a).Contents(), CarriedImages());
    bench.answer = true;
    EXPECT_EQ(bench.Run({"update", "--all", "--json"}), 0);
    EXPECT_EQ(bench.workers.started.size(), 2u);
    EXPECT_EQ(bench.devices.Programmer(a).Contents(), CarriedImages());
    EXPECT_EQ(bench.devices.Programmer(b).Contents(), CarriedImages());
}

}  // namespace
}  // namespace zel::cli
