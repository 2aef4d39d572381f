// zelupdate-cli through a real kernel's HID stack: two emulated programmers behind /dev/uhid,
// each with its own USB serial number and port, and the statically linked zelupdate-cli run as
// a child process next to this test program (tools/test.d/40-kernel-e2e.sh puts it there). Its
// stdout and exit code are what is checked, and the programmers' contents.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CliChild.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "platform/linux/UhidProgrammer.h"

namespace zel {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kNodeTimeoutMs = 2000;

struct CliRun {
    int exitCode = -1;    // 128 + the signal's number for one that ended it
    bool signaled = false;  // ended by a signal rather than by its own exit
    std::string out;

    std::vector<Json> Events(const std::string& kind) const { return kernel_tests::JsonEvents(out, kind); }
};

using kernel_tests::LineWatch;

// zelupdate-cli beside this program, run with stdin from /dev/null (no terminal to ask on).
CliRun RunCli(const std::vector<std::string>& arguments, const LineWatch& watch = {}) {
    kernel_tests::CliChild child(arguments, watch);
    CliRun run;
    run.exitCode = child.Wait();
    run.signaled = child.Signaled();
    run.out = child.Out();
    return run;
}

// The emulated programmers' device threads keep ahead of the utility (kernel_tests::DeviceThreadsAhead).
class CliEndToEnd : public ::testing::Test {
protected:
    kernel_tests::DeviceThreadsAhead deviceThreadsAhead;

    static constexpr const char* kSerialA = "QFP-0001";
    static constexpr const char* kSerialB = "QFP-\xC3\xA9" "002";  // QFP-é002: UTF-8 in the USB serial number

    std::unique_ptr<UhidProgrammer> Plug(emu::StartState start, const char* serial, const char* phys,
                                         emu::ProgrammerFaults faults = {}) {
        emu::ProgrammerSetup setup;
        setup.start = start;
        setup.faults = faults;
        setup.firmwareText = std::string("FP V2.31 ") + serial;
        auto programmer = std::make_unique<UhidProgrammer>(clock, setup);
        programmer->SetUsbIdentity(serial, phys);
        EXPECT_TRUE(programmer->Plug()) << programmer->Error();
        nodes.push_back(programmer->WaitForHidrawNode(kNodeTimeoutMs));
        EXPECT_NE(nodes.back(), "") << "no hidraw node for " << serial;
        return programmer;
    }
    static ContentsBuffer CarriedImages() {
        ContentsBuffer images{};
        DecodeImageTexts(images);
        return images;
    }
    // True when the programmer holds the carried images; otherwise says where it differs and
    // what it was sent.
    static ::testing::AssertionResult HoldsImages(const UhidProgrammer& programmer) {
        const ContentsBuffer images = CarriedImages();
        return programmer.Inspect([&](const emu::EmulatedProgrammer& model) -> ::testing::AssertionResult {
            const auto difference = std::mismatch(model.Contents().begin(), model.Contents().end(), images.begin());
            if (difference.first == model.Contents().end()) return ::testing::AssertionSuccess();
            auto failure = ::testing::AssertionFailure();
            failure << "first difference at byte " << (difference.first - model.Contents().begin()) << "; "
                    << programmer.OutputReportsTaken() << " output reports taken, "
                    << programmer.InputReportsSent() << " input reports sent";
            for (const std::string& violation : model.Violations()) failure << "; " << violation;
            return failure;
        });
    }

    emu::RealClock clock;
    std::vector<std::string> nodes;
};

TEST_F(CliEndToEnd, ListAndStatusTellTheTwoProgrammersApart) {
    const auto a = Plug(emu::StartState::Older, kSerialA, "usb-zel-1/input0");
    const auto b = Plug(emu::StartState::Blank, kSerialB, "usb-zel-2/input0");

    const CliRun list = RunCli({"list", "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.out;
    const Json programmers = Json::parse(list.out)["programmers"];
    ASSERT_EQ(programmers.size(), 2u) << list.out;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string serial = i == 0 ? kSerialA : kSerialB;
        const Json& entry = programmers[programmers[0]["id"] == serial ? 0 : 1];
        EXPECT_EQ(entry["id"], serial);
        EXPECT_EQ(entry["portPath"], i == 0 ? "usb-zel-1" : "usb-zel-2");
        EXPECT_EQ(entry["node"], nodes[i]);
        EXPECT_EQ(entry["firmware"], "FP V2.31 " + serial);
    }

    const std::vector<std::pair<std::string, std::string>> cases = {
        {kSerialB, "Programmer is Blank - Update Needed"},
        {"usb-zel-1", "One or More Updates Available - Update Needed"},
    };
    for (const auto& [device, status] : cases) {
        const CliRun run = RunCli({"status", "--device", device, "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const std::vector<Json> results = run.Events("result");
        ASSERT_EQ(results.size(), 1u) << run.out;
        EXPECT_EQ(results[0]["status"], status);
        EXPECT_EQ(results[0]["portPath"], device == kSerialB ? "usb-zel-2" : "usb-zel-1");
    }
    EXPECT_EQ(RunCli({"status", "--device", "QFP-9999", "--json"}).exitCode, 4);
    EXPECT_EQ(RunCli({"update", "--all"}).exitCode, 3);  // no terminal and no --yes
    EXPECT_FALSE(HoldsImages(*a));
    EXPECT_FALSE(HoldsImages(*b));
}

TEST_F(CliEndToEnd, UpdateAllWritesEveryBlockOfBoth) {
    const auto a = Plug(emu::StartState::Older, kSerialA, "usb-zel-1/input0");
    const auto b = Plug(emu::StartState::Blank, kSerialB, "usb-zel-2/input0");

    // The history in a folder that does not exist yet, beside the programs (the guest has no
    // /tmp).
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                         ("zel-cli-history-" + std::to_string(::getpid()));
    const std::string history = (folder / "state" / "history.jsonl").string();
    const CliRun run = RunCli({"update", "--all", "--yes", "--json", "--history", history});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::vector<Json> results = run.Events("result");
    ASSERT_EQ(results.size(), 2u) << run.out;
    for (const Json& result : results) {
        EXPECT_EQ(result["outcome"], "updated") << result.dump();
        EXPECT_EQ(result["status"], "Update Complete");
    }
    EXPECT_NE(results[0]["id"], results[1]["id"]);
    EXPECT_TRUE(HoldsImages(*a));
    EXPECT_TRUE(HoldsImages(*b));
    EXPECT_EQ(run.Events("summary").at(0)["exitCode"], 0);

    // A line for each (the workers, running at once, append theirs in the order they end), and
    // the history command gives the lines back as kept.
    const CliRun shown = RunCli({"history", "--json", "--history", history});
    EXPECT_EQ(shown.exitCode, 0);
    std::vector<Json> lines;
    std::istringstream text(shown.out);
    for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 2u) << shown.out;
    EXPECT_NE(lines[0]["id"], lines[1]["id"]);
    for (const Json& line : lines) {
        const auto result = std::find_if(results.begin(), results.end(),
                                         [&](const Json& r) { return r["id"] == line["id"]; });
        ASSERT_NE(result, results.end()) << line.dump();
        EXPECT_EQ(line["outcome"], "updated");
        EXPECT_EQ(line["after"], (*result)["current"]);
        EXPECT_NE(line["before"], line["after"]);  // one older, one blank: both changed
        EXPECT_GT(line["durationMs"].get<long long>(), 0);
        // The audit: the carried images went in, and the verification read them back.
        EXPECT_EQ(line["imagesSha256"], CarriedImagesSha256());
        EXPECT_EQ(line["contentsSha256"], CarriedImagesSha256());
        EXPECT_TRUE(line["software"].is_string() && !line["software"].get<std::string>().empty()) << line.dump();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(CliEndToEnd, AnUnplugDuringTheUpdateIsAnUpdateError) {
    emu::ProgrammerFaults unplug;
    unplug.unplugAtOutputReport = 400;  // while the blocks are being sent
    const auto a = Plug(emu::StartState::Older, kSerialA, "usb-zel-1/input0", unplug);
    const auto b = Plug(emu::StartState::Older, kSerialB, "usb-zel-2/input0");

    const CliRun run = RunCli({"update", "--device", kSerialA, "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 6) << run.out;
    const std::vector<Json> results = run.Events("result");
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0]["outcome"], "update-error");
    EXPECT_EQ(results[0]["warning"], "Error Updating Contents!");
    EXPECT_FALSE(a->Present());
    // The other programmer was not touched in its stead.
    EXPECT_FALSE(HoldsImages(*b));
}

// SIGTERM in the middle of the sending (a service stop, a CI time-out): held until the update
// and its verification have ended; then the result and the summary, and exit code 143.
TEST_F(CliEndToEnd, SigtermWhileSendingLetsTheUpdateEndFirst) {
    const auto a = Plug(emu::StartState::Older, kSerialA, "usb-zel-1/input0");
    int percentAtSignal = -1;
    const CliRun run = RunCli({"update", "--yes", "--json"}, [&](const std::string& line, pid_t child) {
        const Json event = Json::parse(line);
        if (percentAtSignal < 0 && event.value("event", "") == "progress" && event["phase"] == "sending" &&
            event["percent"] >= 30) {
            percentAtSignal = event["percent"];
            EXPECT_EQ(::kill(child, SIGTERM), 0);
        }
        return true;
    });
    ASSERT_GE(percentAtSignal, 30) << run.out;
    EXPECT_LT(percentAtSignal, 100) << "the signal came too late to tell";
    EXPECT_TRUE(run.signaled) << "it ends by the signal, after its result and summary";
    EXPECT_EQ(run.exitCode, 143) << run.out;
    const std::vector<Json> results = run.Events("result");
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0]["outcome"], "updated");
    EXPECT_EQ(run.Events("summary").at(0)["exitCode"], 143);
    EXPECT_TRUE(HoldsImages(*a));
}

// A reader that goes away (`zelupdate-cli update --yes --json | head -n 1`): the writes fail,
// the update goes on to its end, and the exit code says that the output was lost.
TEST_F(CliEndToEnd, AReaderThatGoesAwayStopsNoUpdate) {
    const auto a = Plug(emu::StartState::Older, kSerialA, "usb-zel-1/input0");
    const CliRun run = RunCli({"update", "--yes", "--json"}, [](const std::string&, pid_t) { return false; });
    EXPECT_FALSE(run.signaled) << "ended by signal " << run.exitCode - 128;
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_TRUE(HoldsImages(*a));
}

}  // namespace
}  // namespace zel
