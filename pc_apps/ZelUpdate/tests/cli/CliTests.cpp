// zelupdate-cli end to end in one process: RunCli on emulated programmers and virtual time. The
// dialog, its engines and the link are the real ones; the emulated programmers fail on demand.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliApp.h"
#include "cli/History.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"

namespace zel::cli {
namespace {

using Json = nlohmann::json;
using sim::EmulatedHidDevices;
using DeviceId = EmulatedHidDevices::DeviceId;

ContentsBuffer CarriedImages() {
    ContentsBuffer images{};
    DecodeImageTexts(images);
    return images;
}

emu::ProgrammerSetup Holding(emu::StartState start, emu::ProgrammerFaults faults = {}) {
    emu::ProgrammerSetup setup;
    setup.start = start;
    setup.faults = faults;
    return setup;
}

// Histories in memory, by file name ("" the default place); `failing` refuses every line.
struct MemoryHistories {
    std::map<std::string, std::vector<std::string>> files;
    std::vector<std::optional<std::string>> opened;  // the --history argument of each opening
    bool failing = false;
    bool unreadable = false;
};

class MemoryHistory final : public platform::HistoryStore {
public:
    MemoryHistory(MemoryHistories& histories, std::string file) : m_histories(histories), m_file(std::move(file)) {}
    bool Append(std::string_view line, std::string& error) override {
        if (m_histories.failing) {
            error = m_file + ": No space left on device";
            return false;
        }
        if (line.find('\n') != std::string_view::npos || line.size() > kMaxLineBytes) {
            error = m_file + ": not one line";
            return false;
        }
        m_histories.files[m_file].emplace_back(line);
        return true;
    }
    // The lines a test put in `files` directly are handed over as a file's would be.
    bool ForEachLine(const LineVisitor& visit, std::string& error) override {
        if (m_histories.unreadable) {
            error = m_file + ": Permission denied";
            return false;
        }
        for (const std::string& line : m_histories.files[m_file]) {
            if (line.size() > kMaxLineBytes)
                visit(std::nullopt);
            else
                visit(line);
        }
        return true;
    }

private:
    MemoryHistories& m_histories;
    std::string m_file;
};

class CliRun : public ::testing::Test {
protected:
    ~CliRun() override {
        ResetProgrammerLink();
        ResetContentBuffers();
    }

    DeviceId Add(const emu::ProgrammerSetup& setup, std::string serial, std::string port) {
        return devices.AddProgrammer(setup, {}, {std::move(serial), std::move(port)});
    }

    int Run(std::vector<std::string> arguments) {
        out.str({});
        err.str({});
        CliEnvironment environment{devices, clock, out, err, terminal, false,
                                   [this](const std::string& question) {
                                       questions.push_back(question);
                                       if (whenAsked) whenAsked();
                                       return answer;
                                   },
                                   "1.0.0.1"};
        environment.wallClock = [this] {
            wallTimes.push_back(kWallStart + clock.Now());
            return wallTimes.back();
        };
        environment.openHistory = [this](const std::optional<std::string>& file) {
            histories.opened.push_back(file);
            return std::make_unique<MemoryHistory>(histories, file.value_or(""));
        };
        environment.machineName = machineName;
        return RunCli(arguments, environment);
    }
    // The entries of the history in the default place.
    std::vector<HistoryEntry> History(const std::string& file = "") {
        std::vector<HistoryEntry> entries;
        for (const std::string& line : histories.files[file]) {
            const std::optional<HistoryEntry> entry = ParseHistoryLine(line);
            EXPECT_TRUE(entry) << line;
            if (entry) entries.push_back(*entry);
        }
        return entries;
    }

    std::string machineName = "bench-7";

    std::vector<Json> JsonLines() const {
        std::vector<Json> lines;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
        return lines;
    }
    std::vector<Json> Events(const std::string& kind) const {
        std::vector<Json> found;
        for (const Json& line : JsonLines())
            if (line.value("event", "") == kind) found.push_back(line);
        return found;
    }
    // A programmer that was not written keeps what it started with, and took only the version
    // query and read commands (no block of data).
    void ExpectUntouched(DeviceId id) {
        emu::EmulatedProgrammer& programmer = devices.Programmer(id);
        EXPECT_EQ(programmer.Contents(), emu::MakeStartContents(programmer.Setup()));
        std::size_t outputs = 0;
        for (const emu::TrafficEntry& entry : programmer.Traffic())
            outputs += entry.kind == emu::TrafficEntry::Kind::Output;
        EXPECT_LE(outputs, 3u);
    }

    sim::SimClock clock;
    // The read channel as HidrawDevices opens it: drained by its own thread.
    EmulatedHidDevices devices{clock, sim::ReadQueueModel::Drained()};
    std::ostringstream out;
    std::ostringstream err;
    bool terminal = false;
    bool answer = true;
    std::vector<std::string> questions;
    std::function<void()> whenAsked;  // while a question is asked
    static constexpr std::chrono::system_clock::time_point kWallStart{std::chrono::seconds(1797500000)};
    std::vector<std::chrono::system_clock::time_point> wallTimes;  // each wall time the cli read
    MemoryHistories histories;
};

// ---- list ----------------------------------------------------------------------------------

TEST_F(CliRun, ListNamesEveryProgrammerBySerialElsePortAndPassesOverTheRest) {
    devices.AddOtherDevice();
    Add(Holding(emu::StartState::Same), "SN-0001", "usb-0000:00:14.0-1");
    emu::ProgrammerSetup wrongLengths;
    wrongLengths.inputReportLength = 64;  // the programmer's identifiers, not its report lengths
    devices.AddProgrammer(wrongLengths, {}, {"SN-BAD", "usb-0000:00:14.0-2"});
    emu::ProgrammerSetup second = Holding(emu::StartState::Older);
    second.firmwareText = std::string("FP \"V3\"\x01\xE9", 10);
    Add(second, "", "usb-0000:00:14.0-3");
    devices.AddProgrammer({}, {}, {});  // tells neither serial nor port

    ASSERT_EQ(Run({"list", "--json"}), 0);
    const Json list = JsonLines().at(0)["programmers"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "SN-0001");
    EXPECT_EQ(list[0]["serialNumber"], "SN-0001");
    EXPECT_EQ(list[0]["portPath"], "usb-0000:00:14.0-1");
    EXPECT_EQ(list[0]["node"], EmulatedHidDevices::PathOf(1));
    EXPECT_EQ(list[0]["firmware"], "FP V2.31 Jun 18, 2019");
    EXPECT_EQ(list[1]["id"], "usb-0000:00:14.0-3");
    EXPECT_EQ(list[1]["firmware"], "FP \"V3\"\x01\xEF\xBF\xBD");  // the invalid byte replaced by U+FFFD
    EXPECT_EQ(list[2]["id"], EmulatedHidDevices::PathOf(4));

    ASSERT_EQ(Run({"list"}), 0);
    EXPECT_EQ(out.str(), "SN-0001\t" + EmulatedHidDevices::PathOf(1) + "\tFP V2.31 Jun 18, 2019\n"
                         "usb-0000:00:14.0-3\t" + EmulatedHidDevices::PathOf(3) + "\tFP \"V3\"\\x01\\xE9\n" +
                         EmulatedHidDevices::PathOf(4) + '\t' + EmulatedHidDevices::PathOf(4) + "\tFP V2.31 Jun 18, 2019\n");
}

// Two programmers with the same serial number are told apart by port and node only: list
// says so, in JSON by a field of each, in words by a note on stderr (stdout stays one line per
// programmer). No serial number at all is shared with nobody.
TEST_F(CliRun, ListTellsWhichProgrammersShareASerialNumber) {
    Add(Holding(emu::StartState::Same), "SN-A", "usb-1");
    Add(Holding(emu::StartState::Same), "SN-B", "usb-2");
    Add(Holding(emu::StartState::Same), "SN-A", "usb-3");
    Add(Holding(emu::StartState::Same), "", "usb-4");
    Add(Holding(emu::StartState::Same), "", "usb-5");
    Add(Holding(emu::StartState::Same), "SN-A", "usb-6");
    ASSERT_EQ(Run({"list", "--json"}), 0);
    const Json list = JsonLines().at(0)["programmers"];
    std::vector<bool> shared;
    for (const Json& programmer : list) shared.push_back(programmer["sharedSerial"]);
    EXPECT_EQ(shared, (std::vector<bool>{true, false, true, false, false, true}));
    EXPECT_EQ(err.str(), "");

    ASSERT_EQ(Run({"list"}), 0);
    EXPECT_EQ(err.str(), "zelupdate-cli: note: 3 programmers share the serial number SN-A (" +
                             EmulatedHidDevices::PathOf(0) + ", " + EmulatedHidDevices::PathOf(2) + ", " +
                             EmulatedHidDevices::PathOf(5) + "): name each by its USB port path or node\n");
    const std::string listed = out.str();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 6);
}

TEST_F(CliRun, ListWithoutProgrammerIsItsOwnExitCode) {
    devices.AddOtherDevice();
    EXPECT_EQ(Run({"list", "--json"}), 4);
    EXPECT_TRUE(JsonLines().at(0)["programmers"].empty());
}

// ---- beside another run -------------------------------------------------------------------

// Another process of ours runs a transfer on A: it holds A's lock. This process's commands pass
// A over without sending it a thing.
class CliBesideABusyProgrammer : public CliRun {
protected:
    CliBesideABusyProgrammer() {
        a = Add(Holding(emu::StartState::Older), "SN-A", "usb-1");
        b = Add(Holding(emu::StartState::Older), "SN-B", "usb-2");
        lockOfA = otherProcess->TryLockDevice({EmulatedHidDevices::PathOf(a)});
    }

    std::unique_ptr<EmulatedHidDevices> otherProcess = devices.AnotherProcess();
    DeviceId a = 0;
    DeviceId b = 0;
    std::unique_ptr<platform::HidDeviceLock> lockOfA;
};

TEST_F(CliBesideABusyProgrammer, ListShowsItBusyAndAsksOnlyTheOthers) {
    ASSERT_NE(lockOfA, nullptr);
    ASSERT_EQ(Run({"list", "--json"}), 0);
    const Json list = JsonLines().at(0)["programmers"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "SN-A");
    EXPECT_EQ(list[0]["busy"], true);
    EXPECT_EQ(list[0]["firmware"], "");
    EXPECT_EQ(list[1]["busy"], false);
    EXPECT_EQ(list[1]["firmware"], "FP V2.31 Jun 18, 2019");

    ASSERT_EQ(Run({"list"}), 0);
    EXPECT_EQ(out.str(), "SN-A\t" + EmulatedHidDevices::PathOf(a) + "\t(busy)\n" + "SN-B\t" +
                             EmulatedHidDevices::PathOf(b) + "\tFP V2.31 Jun 18, 2019\n");
    EXPECT_TRUE(devices.Programmer(a).Traffic().empty());
    EXPECT_FALSE(devices.Programmer(b).Traffic().empty());
    EXPECT_FALSE(devices.IsLocked(b));  // the listing let B go again

    // Once the other run is over, A is listed like any other.
    lockOfA.reset();
    ASSERT_EQ(Run({"list", "--json"}), 0);
    EXPECT_EQ(JsonLines().at(0)["programmers"][0]["busy"], false);
}

TEST_F(CliBesideABusyProgrammer, StatusAndUpdateOfTheOtherSendNothingToIt) {
    ASSERT_EQ(Run({"status", "--device", "SN-B", "--json"}), 0);
    EXPECT_EQ(Events("result").at(0)["outcome"], "read");
    ASSERT_EQ(Run({"update", "--device", "SN-B", "--yes"}), 0);
    EXPECT_EQ(devices.Programmer(b).Contents(), CarriedImages());
    EXPECT_TRUE(devices.Programmer(a).Traffic().empty());
}

// Busy is an outcome and exit code of its own (10), not a programmer that is missing (4):
// chosen by --device, or as the only one present, it ends the command before any run; with --all
// (here one after another in this process) its run's discovery is refused by the lock.
TEST_F(CliBesideABusyProgrammer, ABusyProgrammerIsItsOwnOutcomeAndExitCode) {
    EXPECT_EQ(Run({"status", "--device", "SN-A", "--json"}), 10);
    EXPECT_TRUE(Events("result").empty());
    EXPECT_EQ(JsonLines().back()["exitCode"], 10);
    EXPECT_NE(JsonLines().back()["error"].get<std::string>().find("busy"), std::string::npos);
    EXPECT_EQ(Run({"status", "--all", "--json"}), 10);
    const std::vector<Json> results = Events("result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["outcome"], "busy");
    EXPECT_EQ(results[0]["exitCode"], 10);
    EXPECT_EQ(results[0]["warning"], "Programmer Not Found!");  // what the window says stays
    EXPECT_EQ(results[1]["outcome"], "read");
    EXPECT_TRUE(devices.Programmer(a).Traffic().empty());

    devices.Unplug(b);
    EXPECT_EQ(Run({"update", "--yes"}), 10);
    EXPECT_EQ(err.str(), "zelupdate-cli: programmer SN-A is busy: another zelupdate run is using it\n");
    EXPECT_TRUE(devices.Programmer(a).Traffic().empty());
}

// Another process takes the programmer between the read-back and the update's start (here
// while the question is asked): the update's discovery is refused by its lock, nothing is
// written, and the run ends busy rather than failed.
TEST_F(CliRun, AProgrammerTakenBeforeTheUpdateStartsIsBusy) {
    const DeviceId a = Add(Holding(emu::StartState::Older), "SN-A", "usb-1");
    std::unique_ptr<EmulatedHidDevices> otherProcess = devices.AnotherProcess();
    std::unique_ptr<platform::HidDeviceLock> lock;
    terminal = true;
    whenAsked = [&] { lock = otherProcess->TryLockDevice({EmulatedHidDevices::PathOf(a)}); };
    EXPECT_EQ(Run({"update", "--device", "SN-A", "--json"}), 10);
    ASSERT_NE(lock, nullptr);
    const Json result = Events("result").at(0);
    EXPECT_EQ(result["outcome"], "busy");
    EXPECT_EQ(result["exitCode"], 10);
    EXPECT_EQ(result["warning"], "Error Updating Contents!");
    EXPECT_EQ(devices.Programmer(a).Contents(), emu::MakeStartContents(devices.Programmer(a).Setup()));
    ASSERT_EQ(History().size(), 1u);
    EXPECT_EQ(History()[0].outcome, "busy");
    EXPECT_EQ(History()[0].exitCode, 10);
}

// Every id `list` prints, in words or in JSON, given back to --device selects the programmer it
// was printed for; all the serial numbers are present at once, so none may catch another's.
TEST_F(CliRun, EveryPrintedIdSelectsItsProgrammer) {
    struct IdCase {
        std::string serial;
        std::string inWords;  // the id as `list` prints it
        std::string inJson;   // the id as a reader of `list --json` gets it
    };
    const std::vector<IdCase> cases = {
        {"QFP-\xC3\xA9", "QFP-\xC3\xA9", "QFP-\xC3\xA9"},             // é: UTF-8, as it is
        {"QFP-\"7\"", "QFP-\"7\"", "QFP-\"7\""},                   // quotes
        {"QFP\\8", "QFP\\x5C8", "QFP\\8"},                      // the backslash, escaped in words
        {"QFP-\x01" "9", "QFP-\\x019", "QFP-\x01" "9"},            // a control character
        {"QFP-\xFF" "A", "QFP-\\xFFA", "QFP-\xEF\xBF\xBD" "A"},     // invalid UTF-8: U+FFFD in JSON
    };
    std::vector<std::string> nodes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DeviceId id = Add(Holding(emu::StartState::Same), cases[i].serial, "usb-" + std::to_string(i + 1));
        nodes.push_back(EmulatedHidDevices::PathOf(id));
    }

    ASSERT_EQ(Run({"list"}), 0);
    std::vector<std::string> inWords;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) inWords.push_back(line.substr(0, line.find('\t')));
    ASSERT_EQ(Run({"list", "--json"}), 0);
    const Json list = JsonLines().at(0)["programmers"];
    ASSERT_EQ(inWords.size(), cases.size());
    ASSERT_EQ(list.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].inWords);
        EXPECT_EQ(inWords[i], cases[i].inWords);
        EXPECT_EQ(list[i]["id"], cases[i].inJson);
        EXPECT_EQ(list[i]["serialNumber"], cases[i].inJson);
        for (const std::string& printed : {inWords[i], list[i]["id"].get<std::string>()}) {
            ASSERT_EQ(Run({"status", "--device", printed, "--json"}), 0) << out.str();
            const std::vector<Json> results = Events("result");
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0]["node"], nodes[i]);
            EXPECT_EQ(results[0]["id"], cases[i].inJson);
        }
        ASSERT_EQ(Run({"status", "--device", cases[i].serial}), 0);  // the raw serial number too
        EXPECT_NE(out.str().find("device:    " + cases[i].inWords + "\nnode:      " + nodes[i]), std::string::npos)
            << out.str();
    }
}

// Where one programmer's printed id is another's id, the name is ambiguous and the usual
// "names N programmers" error applies; each one keeps a form that names it alone. Two serial
// numbers that differ only in invalid UTF-8 look alike in JSON; a serial number that holds,
// literally, the words another's control character is printed as is the other's printed id.
TEST_F(CliRun, APrintedIdThatNamesTwoProgrammersIsAnError) {
    struct Pair {
        std::string serialA, serialB;
        std::string both;             // the name both answer to
        std::string onlyA, onlyB;     // a printed form of each alone
    };
    const std::vector<Pair> pairs = {
        {"QFP-\xFE", "QFP-\xFF", "QFP-\xEF\xBF\xBD", "QFP-\\xFE", "QFP-\\xFF"},
        {"QFP-\x01", "QFP-\\x01", "QFP-\\x01", "QFP-\x01", "QFP-\\x5Cx01"},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.onlyB);
        const DeviceId a = Add(Holding(emu::StartState::Same), pair.serialA, "usb-1");
        const DeviceId b = Add(Holding(emu::StartState::Same), pair.serialB, "usb-2");
        EXPECT_EQ(Run({"status", "--device", pair.both}), 2);
        EXPECT_NE(err.str().find(" names 2 programmers"), std::string::npos) << err.str();
        for (const auto& [device, id] : {std::pair{pair.onlyA, a}, std::pair{pair.onlyB, b}}) {
            ASSERT_EQ(Run({"status", "--device", device, "--json"}), 0) << device;
            EXPECT_EQ(Events("result").at(0)["node"], EmulatedHidDevices::PathOf(id));
        }
        devices.Unplug(a);
        devices.Unplug(b);
    }
}

// ---- exit codes ----------------------------------------------------------------------------

struct ExitCase {
    const char* name;
    std::vector<std::string> arguments;
    emu::StartState start;
    emu::ProgrammerFaults faults;
    int code;
    const char* outcome;  // "" when no run takes place
    const char* warning;  // "" none
};

std::vector<ExitCase> ExitCases() {
    using S = emu::StartState;
    emu::ProgrammerFaults silentInReadback;
    silentInReadback.silentFromInputReport = 40;  // block 37 of the first read-back
    emu::ProgrammerFaults unplugWhileSending;
    unplugWhileSending.unplugAtOutputReport = 500;  // the write command is output 3
    emu::ProgrammerFaults corrupt;
    corrupt.corruptStoredBlock = 700;
    emu::ProgrammerFaults silentInVerification;
    silentInVerification.silentFromInputReport = 1538 + 1 + 1 + 100;  // after the write's answer
    return {
        {"status_needs_update", {"status"}, S::Older, {}, 0, "read", ""},
        {"status_up_to_date", {"status"}, S::Same, {}, 0, "read", ""},
        {"update_up_to_date", {"update", "--yes"}, S::Same, {}, 0, "up-to-date", ""},
        {"update_older", {"update", "--yes"}, S::Older, {}, 0, "updated", ""},
        {"update_blank", {"update", "-y"}, S::Blank, {}, 0, "updated", ""},
        {"readback_fails", {"update", "--yes"}, S::Older, silentInReadback, 5, "readback-error",
         "Error Retrieving Contents!"},
        {"unplug_while_sending", {"update", "--yes"}, S::Older, unplugWhileSending, 6, "update-error",
         "Error Updating Contents!"},
        {"verification_readback_fails", {"update", "--yes"}, S::Older, silentInVerification, 6, "update-error",
         "Error Updating Contents!"},
        {"verification_differs", {"update", "--yes"}, S::Older, corrupt, 7, "verification-failed", ""},
        {"no_yes_without_terminal", {"update"}, S::Older, {}, 3, "", ""},
        {"absent_device", {"status", "--device", "SN-NONE"}, S::Older, {}, 4, "", ""},
        {"bad_option", {"status", "--fast"}, S::Older, {}, 2, "", ""},
        {"yes_on_status", {"status", "--yes"}, S::Older, {}, 2, "", ""},
    };
}

class CliExitCodes : public CliRun, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(CliExitCodes, EachOutcomeHasItsCode) {
    const ExitCase& c = GetParam();
    const DeviceId id = Add(Holding(c.start, c.faults), "SN-1", "usb-1");
    std::vector<std::string> arguments = c.arguments;
    const bool json = c.code != 2;  // usage errors are reported in words either way
    if (json) arguments.push_back("--json");
    EXPECT_EQ(Run(arguments), c.code) << err.str();
    if (!json) {
        EXPECT_NE(err.str().find("--help"), std::string::npos);
        return;
    }
    const std::vector<Json> lines = JsonLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "summary");
    EXPECT_EQ(lines.back()["exitCode"], c.code);

    const std::vector<Json> results = Events("result");
    // Every run, whatever its end, is one line of the history; no run, no line.
    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), results.size());
    if (!history.empty()) {
        EXPECT_EQ(history[0].outcome, c.outcome);
        EXPECT_EQ(history[0].exitCode, c.code);
        EXPECT_EQ(history[0].id, "SN-1");
        EXPECT_EQ(history[0].after[2], results[0]["current"]["programmer"]);
    }
    if (std::string(c.outcome).empty()) {
        EXPECT_TRUE(results.empty());
        EXPECT_FALSE(lines.back()["error"].is_null());
        ExpectUntouched(id);
        return;
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["outcome"], c.outcome);
    EXPECT_EQ(results[0]["exitCode"], c.code);
    if (std::string(c.warning).empty())
        EXPECT_TRUE(results[0]["warning"].is_null());
    else
        EXPECT_EQ(results[0]["warning"], c.warning);

    const std::string outcome = c.outcome;
    if (outcome == "updated") {
        EXPECT_EQ(devices.Programmer(id).Contents(), CarriedImages());
        EXPECT_EQ(results[0]["status"], "Update Complete");
        EXPECT_FALSE(results[0]["updateEnabled"]);
    }
    if (outcome == "read" || outcome == "up-to-date") ExpectUntouched(id);
    if (outcome == "verification-failed") {
        EXPECT_EQ(results[0]["status"], "Update Failed - Retry Update");
        EXPECT_EQ(results[0]["current"]["charger"], "N/A");
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CliExitCodes, ::testing::ValuesIn(ExitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliRun, NoProgrammerAndUnclearChoiceAreErrorsBeforeAnyRun) {
    EXPECT_EQ(Run({"status"}), 4);
    const DeviceId a = Add(Holding(emu::StartState::Older), "SN-A", "usb-1");
    const DeviceId b = Add(Holding(emu::StartState::Older), "SN-B", "usb-2");
    EXPECT_EQ(Run({"update", "--yes"}), 2);  // two present: which one is not said
    EXPECT_NE(err.str().find("SN-A, SN-B"), std::string::npos);
    ExpectUntouched(a);
    ExpectUntouched(b);
}

TEST_F(CliRun, StatusShowsTheWindowsRowsOfTheChosenProgrammerOnly) {
    const DeviceId a = Add(Holding(emu::StartState::Same), "SN-A", "usb-1");
    emu::ProgrammerSetup older = Holding(emu::StartState::Older);
    older.changedRegion = 1;
    Add(older, "SN-B", "usb-2");
    const ContentsBuffer startOfA = devices.Programmer(a).Contents();

    ASSERT_EQ(Run({"status", "--device", "usb-2", "--json"}), 0);  // by port path
    const std::vector<Json> results = Events("result");
    ASSERT_EQ(results.size(), 1u);
    const Json& result = results[0];
    EXPECT_EQ(result["id"], "SN-B");
    EXPECT_EQ(result["status"], "One or More Updates Available - Update Needed");
    EXPECT_TRUE(result["updateEnabled"]);
    EXPECT_EQ(result["latest"]["display"].get<std::string>().substr(0, 1), "V");
    EXPECT_NE(result["current"]["display"], result["latest"]["display"]);
    EXPECT_EQ(result["current"]["charger"], result["latest"]["charger"]);
    // The firmware version comes from the run's own query, shown from the run's start on.
    EXPECT_EQ(result["firmware"], "FP V2.31 Jun 18, 2019");
    EXPECT_EQ(Events("device").at(0)["firmware"], "FP V2.31 Jun 18, 2019");
    // The programmer was chosen by what the system tells of it: the other one was sent nothing.
    EXPECT_TRUE(devices.Programmer(a).Traffic().empty());
    EXPECT_EQ(devices.Programmer(a).Contents(), startOfA);

    ASSERT_EQ(Run({"status", "--device", "SN-A"}), 0);  // by serial, in words
    EXPECT_NE(out.str().find("device:    SN-A\n"), std::string::npos);
    EXPECT_NE(out.str().find("status:    Programmer is Up-to-Date - No Update Needed\n"), std::string::npos);
}

TEST_F(CliRun, AllUpdatesEachProgrammerAndEndsWithTheWorstCode) {
    emu::ProgrammerFaults corrupt;
    corrupt.corruptStoredBlock = 3;
    const DeviceId good = Add(Holding(emu::StartState::Blank), "SN-A", "usb-1");
    const DeviceId bad = Add(Holding(emu::StartState::Older, corrupt), "SN-B", "usb-2");
    const DeviceId same = Add(Holding(emu::StartState::Same), "SN-C", "usb-3");

    EXPECT_EQ(Run({"update", "--all", "--yes", "--json"}), 7);
    const std::vector<Json> results = Events("result");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["outcome"], "updated");
    EXPECT_EQ(results[1]["outcome"], "verification-failed");
    EXPECT_EQ(results[2]["outcome"], "up-to-date");
    EXPECT_EQ(devices.Programmer(good).Contents(), CarriedImages());
    EXPECT_NE(devices.Programmer(bad).Contents(), CarriedImages());
    ExpectUntouched(same);
    EXPECT_EQ(JsonLines().back()["devices"], 3);
}

TEST_F(CliRun, AProgrammerGoneBeforeItsTurnIsNotFound) {
    Add(Holding(emu::StartState::Older), "SN-A", "usb-1");
    const DeviceId b = Add(Holding(emu::StartState::Older), "SN-B", "usb-2");
    // Unplugged while the first one is asked about: its own discovery then finds nothing, and
    // no other programmer stands in for it.
    bool first = true;
    CliEnvironment environment{devices, clock, out, err, true, false,
                               [&](const std::string&) {
                                   if (first) devices.Unplug(b);
                                   first = false;
                                   return true;
                               },
                               "1.0.0.1"};
    const std::vector<std::string> arguments{"update", "--all", "--json"};
    EXPECT_EQ(RunCli(arguments, environment), 4);
    const std::vector<Json> results = Events("result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["outcome"], "updated");
    EXPECT_EQ(results[1]["outcome"], "no-programmer");
    EXPECT_EQ(results[1]["warning"], "Programmer Not Found!");
}

TEST_F(CliRun, OnATerminalTheUserIsAskedAndNoWritesNothing) {
    const DeviceId id = Add(Holding(emu::StartState::Older), "SN-A", "usb-1");
    terminal = true;
    answer = false;
    EXPECT_EQ(Run({"update", "--json"}), 3);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("SN-A"), std::string::npos);
    EXPECT_NE(questions[0].find("One or More Updates Available - Update Needed"), std::string::npos);
    EXPECT_EQ(Events("result").at(0)["outcome"], "not-confirmed");
    ExpectUntouched(id);

    answer = true;
    EXPECT_EQ(Run({"update"}), 0);
    EXPECT_EQ(devices.Programmer(id).Contents(), CarriedImages());
    // Up to date now: nothing to ask.
    EXPECT_EQ(Run({"update"}), 0);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_NE(out.str().find("outcome:   up-to-date (exit code 0)"), std::string::npos);
}

// ---- progress ------------------------------------------------------------------------------

TEST_F(CliRun, JsonProgressFollowsThePhasesOfAnUpdate) {
    Add(Holding(emu::StartState::Older), "SN-A", "usb-1");
    ASSERT_EQ(Run({"update", "--yes", "--json"}), 0);
    std::vector<std::string> phases;
    unsigned lastPercent = 0;
    for (const Json& event : Events("progress")) {
        const std::string phase = event["phase"];
        const unsigned percent = event["percent"];
        if (phases.empty() || phases.back() != phase) {
            if (!phases.empty()) {
                EXPECT_EQ(lastPercent, 100u) << "before " << phase;
            }
            phases.push_back(phase);
        } else {
            EXPECT_GT(percent, lastPercent);
        }
        lastPercent = percent;
        EXPECT_EQ(event["id"], "SN-A");
        EXPECT_GT(event["elapsedMs"].get<long long>(), 0);
        ASSERT_TRUE(event["remainingMs"].is_number());
        if (percent == 100) {
            EXPECT_EQ(event["remainingMs"], 0);
        }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"reading", "sending", "verifying"}));
    EXPECT_EQ(lastPercent, 100u);

    // Time left, from a tenth of each phase on: the whole phase within 8 % of what it took, the
    // sending phase included, whose first step carries the 100 ms the programmer is given after
    // the write command.
    std::map<std::string, double> took;
    for (const Json& event : Events("progress")) took[event["phase"]] = event["elapsedMs"];
    for (const Json& event : Events("progress")) {
        if (event["percent"] < 10) continue;
        const double total = event["elapsedMs"].get<double>() + event["remainingMs"].get<double>();
        const double actual = took[event["phase"]];
        EXPECT_NEAR(total, actual, actual * 0.08) << event.dump();
    }

    std::vector<std::string> statuses;
    for (const Json& event : Events("status")) statuses.push_back(event["text"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"One or More Updates Available - Update Needed",
                                                  "Updating Contents - Initializing Programmer...",
                                                  "Programmer is Up-to-Date - No Update Needed", "Update Complete"}));
    const std::vector<Json> lines = JsonLines();
    EXPECT_EQ(lines.front()["event"], "device");
    EXPECT_EQ(lines.front()["firmware"], "FP V2.31 Jun 18, 2019");
}

TEST_F(CliRun, TimeLeftComesFromThePaceOfThePhase) {
    emu::ProgrammerSetup slow = Holding(emu::StartState::Same);
    slow.timing.inputInterval = std::chrono::milliseconds(10);  // about 160 ms a step of 16 blocks
    Add(slow, "SN-A", "usb-1");
    ASSERT_EQ(Run({"status", "--json"}), 0);
    const std::vector<Json> progress = Events("progress");
    ASSERT_EQ(progress.size(), 96u);
    const double actual = progress.back()["elapsedMs"];
    EXPECT_GT(actual, 1536 * 10);
    for (const Json& event : progress) {
        const double elapsed = event["elapsedMs"];
        const double remaining = event["remainingMs"];
        // The percentages are whole (rounded down), so early estimates run long: from a tenth on
        // the estimate of the whole phase is within 8 % of what it took, from half on within 3 %.
        const unsigned percent = event["percent"];
        if (percent >= 10) {
            EXPECT_NEAR(elapsed + remaining, actual, actual * (percent >= 50 ? 0.03 : 0.08)) << event.dump();
        }
        if (event["percent"] == 100) {
            EXPECT_EQ(remaining, 0);
        }
    }
}

TEST_F(CliRun, WordsInAPipeGiveALinePerTenthAndABarOnATerminal) {
    Add(Holding(emu::StartState::Same), "SN-A", "usb-1");
    ASSERT_EQ(Run({"status"}), 0);
    std::vector<std::string> progressLines;
    std::istringstream lines(err.str());
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("reading")) progressLines.push_back(line.substr(0, line.find('%') + 1));
    // A step of 16 blocks is 25/24 %: a line for the first step and for each step that enters
    // a new tenth.
    std::vector<std::string> expected;
    for (unsigned step = 1, tenth = 0; step <= 96; ++step) {
        const unsigned percent = step * 25 / 24;
        if (step == 1 || percent / 10 != tenth) expected.push_back("reading " + std::to_string(percent) + "%");
        tenth = percent / 10;
    }
    EXPECT_EQ(progressLines, expected);

    std::ostringstream barErr;
    CliEnvironment environment{devices, clock, out, barErr, false, true, {}, "1.0.0.1"};
    const std::vector<std::string> arguments{"status"};
    ASSERT_EQ(RunCli(arguments, environment), 0);
    EXPECT_NE(barErr.str().find("\r\x1b[Kreading [##############################] 100%  0:00 left\n"),
              std::string::npos)
        << barErr.str();
}

// ---- history -------------------------------------------------------------------------------

TEST_F(CliRun, EachRunAddsALineWithTheVersionsBeforeAndAfter) {
    emu::ProgrammerSetup older = Holding(emu::StartState::Older);
    older.changedRegion = 1;
    const DeviceId a = Add(older, "SN-A", "usb-1");
    Add(Holding(emu::StartState::Same), "SN-B", "usb-2");

    ASSERT_EQ(Run({"update", "--all", "--yes", "--json"}), 0);
    const std::vector<Json> results = Events("result");
    std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 2u);
    ASSERT_EQ(wallTimes.size(), 2u);  // read as each run ended, and only then

    const HistoryEntry updated = history[0];  // a copy: the history is read again below
    EXPECT_EQ(updated.time, IsoUtc(wallTimes[0]));
    EXPECT_EQ(updated.id, "SN-A");
    EXPECT_EQ(updated.serialNumber, "SN-A");
    EXPECT_EQ(updated.portPath, "usb-1");
    EXPECT_EQ(updated.node, EmulatedHidDevices::PathOf(a));
    EXPECT_EQ(updated.firmware, "FP V2.31 Jun 18, 2019");
    EXPECT_EQ(updated.outcome, "updated");
    EXPECT_EQ(updated.exitCode, 0);
    // Before: the display one version behind; after: what the update wrote.
    EXPECT_EQ(updated.before[0], updated.after[0]);
    EXPECT_NE(updated.before[1], updated.after[1]);
    EXPECT_EQ(updated.after[1], results[0]["latest"]["display"]);
    EXPECT_EQ(updated.after[1], results[0]["current"]["display"]);
    // The run's time on the dialog's clock: the three phases and what lies between them, and
    // no more than the command had taken when the run ended.
    long long phases = 0;
    std::map<std::string, long long> took;
    for (const Json& event : Events("progress"))
        if (event["id"] == "SN-A") took[event["phase"]] = event["elapsedMs"];
    for (const auto& [phase, ms] : took) phases += ms;
    EXPECT_EQ(took.size(), 3u);
    EXPECT_GT(updated.durationMs, phases);
    EXPECT_LE(updated.durationMs, wallTimes[0].time_since_epoch() / std::chrono::milliseconds(1) -
                                      kWallStart.time_since_epoch() / std::chrono::milliseconds(1));

    const HistoryEntry& upToDate = history[1];
    EXPECT_EQ(upToDate.outcome, "up-to-date");
    EXPECT_EQ(upToDate.before, upToDate.after);
    EXPECT_GT(upToDate.time, updated.time);

    ASSERT_EQ(Run({"status", "--device", "SN-A"}), 0);  // status adds its line too
    history = History();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[2].outcome, "read");
    EXPECT_EQ(history[2].before, updated.after);
    EXPECT_EQ(history[2].after, updated.after);

    ASSERT_EQ(Run({"list"}), 0);  // list keeps none and opens none
    EXPECT_EQ(History().size(), 3u);
    EXPECT_EQ(histories.opened, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST_F(CliRun, HistoryGoesWhereItIsToldOrNowhere) {
    Add(Holding(emu::StartState::Same), "SN-A", "usb-1");
    ASSERT_EQ(Run({"status", "--history", "/station/runs.jsonl"}), 0);
    ASSERT_EQ(Run({"status", "--history=other.jsonl"}), 0);
    ASSERT_EQ(Run({"status", "--no-history"}), 0);
    EXPECT_EQ(histories.opened, (std::vector<std::optional<std::string>>{"/station/runs.jsonl", "other.jsonl"}));
    EXPECT_EQ(History("/station/runs.jsonl").size(), 1u);
    EXPECT_EQ(History("other.jsonl").size(), 1u);
    EXPECT_TRUE(History().empty());
}

// A history that cannot be written is said once, on stderr; the updates go on and the exit
// code is theirs.
TEST_F(CliRun, AHistoryThatCannotBeWrittenIsAWarningOnly) {
    const DeviceId a = Add(Holding(emu::StartState::Older), "SN-A", "usb-1");
    const DeviceId b = Add(Holding(emu::StartState::Blank), "SN-B", "usb-2");
    histories.failing = true;
    EXPECT_EQ(Run({"update", "--all", "--yes", "--json"}), 0);
    EXPECT_EQ(devices.Programmer(a).Contents(), CarriedImages());
    EXPECT_EQ(devices.Programmer(b).Contents(), CarriedImages());
    EXPECT_EQ(Events("result").size(), 2u);  // stdout stays all JSON
    EXPECT_EQ(JsonLines().back()["exitCode"], 0);
    EXPECT_EQ(err.str(), "zelupdate-cli: warning: history not written: : No space left on device\n");
    EXPECT_TRUE(History().empty());
}

TEST_F(CliRun, HistoryPrintsTheRunsOfOneOrAllProgrammers) {
    Add(Holding(emu::StartState::Older), "SN-A", "usb-1");
    const DeviceId b = Add(Holding(emu::StartState::Same), "QFP-\x01" "B", "usb-2");
    ASSERT_EQ(Run({"update", "--all", "--yes"}), 0);
    ASSERT_EQ(Run({"status", "--device", "SN-A"}), 0);
    std::vector<std::string>& file = histories.files[""];
    ASSERT_EQ(file.size(), 3u);
    const std::vector<std::string> stored = file;
    // What a reader must pass over: torn, foreign or incomplete lines, and an empty one.
    file.insert(file.begin() + 1, {"{\"time\":\"2026-12-17T", "not json", "[1,2]", "", "{\"id\":\"SN-A\"}"});
    // A run's line padded past the longest line a store hands over is passed over unread.
    file.insert(file.begin() + 2, stored[0].substr(0, 1) + std::string(HistoryStore::kMaxLineBytes, ' ') + stored[0].substr(1));

    ASSERT_EQ(Run({"history", "--json"}), 0);
    EXPECT_EQ(out.str(), stored[0] + '\n' + stored[1] + '\n' + stored[2] + '\n');
    EXPECT_EQ(err.str(), "zelupdate-cli: warning: skipped 5 lines of the history that are not a run\n");

    ASSERT_EQ(Run({"history"}), 0);
    const auto row = [&](const HistoryEntry& entry, const std::string& id) {
        return entry.time + '\t' + id + '\t' + entry.outcome + '\t' + std::to_string(entry.exitCode) + '\t' +
               std::to_string(entry.durationMs / 1000) + '.' + std::to_string(entry.durationMs % 1000 / 100) + " s\t" +
               entry.before[0] + ", " + entry.before[1] + ", " + entry.before[2] + '\t' + entry.after[0] + ", " +
               entry.after[1] + ", " + entry.after[2] + '\n';
    };
    const std::vector<HistoryEntry> parsed = [&] {
        std::vector<HistoryEntry> entries;
        for (const std::string& line : stored) entries.push_back(*ParseHistoryLine(line));
        return entries;
    }();
    EXPECT_EQ(out.str(), row(parsed[0], "SN-A") + row(parsed[1], "QFP-\\x01B") + row(parsed[2], "SN-A"));

    // --device as elsewhere: the id, the printed id, the port path, the node.
    for (const std::string& name : {std::string("QFP-\x01" "B"), std::string("QFP-\\x01B"), std::string("usb-2"),
                                    EmulatedHidDevices::PathOf(b)}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Run({"history", "--device", name, "--json"}), 0);
        EXPECT_EQ(out.str(), stored[1] + '\n');
    }
    ASSERT_EQ(Run({"history", "--device", "SN-A", "--json"}), 0);
    EXPECT_EQ(out.str(), stored[0] + '\n' + stored[2] + '\n');
    ASSERT_EQ(Run({"history", "--device", "SN-NONE"}), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("no runs in the history for SN-NONE"), std::string::npos) << err.str();

    histories.unreadable = true;
    EXPECT_EQ(Run({"history"}), 8);
    EXPECT_EQ(err.str(), "zelupdate-cli: cannot read the history: : Permission denied\n");
}

// For the audit: each line names the station and the software, the images carried, and what the
// programmer held as the run's last read-back found it, but only when that read-back was whole
// and nothing was written after it.
TEST_F(CliRun, EachLineRecordsWhichImagesWentInAndWhatTheProgrammerHeld) {
    using S = emu::StartState;
    emu::ProgrammerFaults corrupt;
    corrupt.corruptStoredBlock = 700;
    emu::ProgrammerFaults shortReadback;
    shortReadback.announcedBlockCount = 1000;
    emu::ProgrammerFaults shortVerification = shortReadback;
    shortVerification.announcedBlockCountFromOutputReport = 3 + 1536 + 1;  // the verification's read command
    emu::ProgrammerFaults readError;
    readError.readErrorAtInputReport = 40;  // block 37 of the read-back
    emu::ProgrammerFaults unplugWhileSending;
    unplugWhileSending.unplugAtOutputReport = 500;  // after a whole read-back
    struct Case {
        const char* name;
        const char* command;
        S start;
        emu::ProgrammerFaults faults;
        const char* outcome;
        bool contentsKnown;
        bool holdsImages;  // the programmer holds the carried images at the end
    };
    const std::vector<Case> cases = {
        {"read", "status", S::Older, {}, "read", true, false},
        {"read_other_payload", "status", S::DifferentPayload, {}, "read", true, false},
        {"updated", "update", S::Blank, {}, "updated", true, true},
        {"up_to_date", "update", S::Same, {}, "up-to-date", true, true},
        {"verification_differs", "update", S::Older, corrupt, "verification-failed", true, false},
        {"short_readback", "status", S::Same, shortReadback, "read", false, true},
        {"short_verification", "update", S::Older, shortVerification, "verification-failed", false, true},
        {"read_error", "status", S::Same, readError, "readback-error", false, true},
        {"unplugged_while_sending", "update", S::Older, unplugWhileSending, "update-error", false, false},
    };
    const std::string images = ContentsSha256(CarriedImages());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceId id = Add(Holding(c.start, c.faults), c.name, std::string("usb-") + c.name);
        std::vector<std::string> arguments = {c.command, "--device", c.name};
        if (std::string(c.command) == "update") arguments.push_back("--yes");
        Run(arguments);
        const std::vector<HistoryEntry> history = History();
        ASSERT_FALSE(history.empty());
        const HistoryEntry& entry = history.back();
        ASSERT_EQ(entry.id, c.name);
        EXPECT_EQ(entry.outcome, c.outcome);
        EXPECT_EQ(entry.station, "bench-7");
        EXPECT_EQ(entry.software, "1.0.0.1");
        EXPECT_EQ(entry.bay, "");
        EXPECT_EQ(entry.imagesSha256, images);
        const std::string held = ContentsSha256(devices.Programmer(id).Contents());
        EXPECT_EQ(entry.contentsSha256, c.contentsKnown ? held : "");
        EXPECT_EQ(held == images, c.holdsImages);
    }
    machineName.clear();  // a machine without a name: none in the line
    Add(Holding(S::Same), "SN-X", "usb-x");
    ASSERT_EQ(Run({"status", "--device", "SN-X"}), 0);
    EXPECT_TRUE(Json::parse(histories.files[""].back())["station"].is_null());
}

// The history command end to end: its options and forms together, old lines among new ones.
TEST_F(CliRun, HistoryChoosesRunsAndExportsThem) {
    Add(Holding(emu::StartState::Older), "=SN,1", "usb-1");
    ASSERT_EQ(Run({"update", "--yes"}), 0);
    std::vector<std::string>& file = histories.files[""];
    ASSERT_EQ(file.size(), 1u);
    file.insert(file.begin(),  // as an older version wrote it
                R"({"time":"2026-11-30T11:05:23.120Z","id":"QFP-0001","serialNumber":"QFP-0001","portPath":"usb-0000:00:14.0-1",)"
                R"("node":"/dev/hidraw3","firmware":"FP V2.31 Jun 18, 2019","before":{"charger":"V2.7","display":"V1.11","programmer":"V3.0"},)"
                R"("after":{"charger":"V2.7","display":"V1.12","programmer":"V3.0"},"outcome":"updated","exitCode":0,"durationMs":8413})");
    const std::string day = IsoUtc(wallTimes.back()).substr(0, 10);

    ASSERT_EQ(Run({"history", "--csv"}), 0) << err.str();
    std::string csv = out.str();
    EXPECT_TRUE(csv.starts_with("time,id,serialNumber,")) << csv;
    EXPECT_NE(csv.find("\r\n2026-11-30T11:05:23.120Z,QFP-0001,QFP-0001,usb-0000:00:14.0-1,/dev/hidraw3,"
                       "\"FP V2.31 Jun 18, 2019\",V2.7,V1.11,V3.0,V2.7,V1.12,V3.0,updated,0,8413,,,,,,\r\n"),
              std::string::npos)
        << csv;
    const std::string digest = ContentsSha256(CarriedImages());
    EXPECT_NE(csv.find(",\"'=SN,1\",\"'=SN,1\","), std::string::npos) << csv;
    EXPECT_TRUE(csv.ends_with(",bench-7,,1.0.0.1," + digest + ',' + digest + ",\r\n")) << csv;

    ASSERT_EQ(Run({"history", "--since", day, "--outcome", "updated", "--json"}), 0);
    EXPECT_EQ(out.str(), file[1] + '\n');
    ASSERT_EQ(Run({"history", "--until", "2026-11-30", "--outcome", "updated"}), 0);
    const std::string table = out.str();
    EXPECT_TRUE(table.starts_with("2026-11-30T11:05:23.120Z\tQFP-0001\tupdated\t")) << table;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1);
    ASSERT_EQ(Run({"history", "--outcome", "read", "--csv"}), 0);
    EXPECT_EQ(out.str(), CsvRow(nullptr));
    EXPECT_EQ(err.str(), "zelupdate-cli: no runs in the history that match\n");

    EXPECT_EQ(Run({"history", "--since", "2026-12-17T25:00"}), 2);
    EXPECT_NE(err.str().find("--since needs a date"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zel::cli
