// zelupdate-cli through a real kernel's HID stack: two emulated programmers behind /dev/uhid,
// each with its own USB serial number and port, and the statically linked zelupdate-cli run as
// a child process next to this test program (tools/test.d/40-kernel-e2e.sh puts it there). Its
// stdout and exit code are what is checked, and the programmers' contents.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "platform/linux/UhidProgrammer.h"

extern char** environ;

namespace zel {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kNodeTimeoutMs = 2000;

struct CliRun {
    int exitCode = -1;    // 128 + the signal's number for one that ended it
    bool signaled = false;  // ended by a signal rather than by its own exit
    std::string out;

    std::vector<Json> Events(const std::string& kind) const {
        std::vector<Json> found;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const Json event = Json::parse(line);
            if (event.value("event", "") == kind) found.push_back(event);
        }
        return found;
    }
};

// Told each whole line of stdout as it comes, with the child's process id; false stops reading
// and closes the pipe (the reader goes away).
using LineWatch = std::function<bool(const std::string& line, pid_t child)>;

// zelupdate-cli beside this program, run with stdin from /dev/null (no terminal to ask on).
CliRun RunCli(const std::vector<std::string>& arguments, const LineWatch& watch = {}) {
    const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zelupdate-cli").string();
    CliRun run;
    if (::access(program.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "no " << program;
        return run;
    }
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    std::vector<std::string> line{program};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : line) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The utility runs as an ordinary process (the fixture's real-time policy is not inherited).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sched_param ordinary{};
    posix_spawnattr_setschedpolicy(&attributes, SCHED_OTHER);
    posix_spawnattr_setschedparam(&attributes, &ordinary);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        ADD_FAILURE() << "posix_spawn: " << spawned;
        return run;
    }
    char buffer[4096];
    std::size_t watched = 0;  // bytes of run.out already handed to `watch`
    bool reading = true;
    for (ssize_t got; reading && (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        run.out.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; watch && reading && (end = run.out.find('\n', watched)) != std::string::npos;
             watched = end + 1)
            reading = watch(run.out.substr(watched, end - watched), child);
    }
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.signaled = WIFSIGNALED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The emulated programmers stand in for hardware, which never waits for the host. In a guest
// short of CPU time their device threads could fall behind zelupdate-cli's writes, and uhid
// drops output events past its short queue: reports a real device would have taken. So the
// test process (and the device threads it starts, which inherit it) runs under a real-time
// policy, and it and the utility share one CPU, where that policy lets a device thread run
// the moment a report is there for it.
class CliEndToEnd : public ::testing::Test {
protected:
    CliEndToEnd() {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        EXPECT_EQ(::sched_getaffinity(0, sizeof m_affinity, &m_affinity), 0);
        EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        const sched_param device{10};
        EXPECT_EQ(::sched_setscheduler(0, SCHED_FIFO, &device), 0);
    }
    ~CliEndToEnd() override {
        const sched_param ordinary{};
        ::sched_setscheduler(0, SCHED_OTHER, &ordinary);
        ::sched_setaffinity(0, sizeof m_affinity, &m_affinity);
    }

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
    cpu_set_t m_affinity{};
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

    const CliRun run = RunCli({"update", "--all", "--yes", "--json"});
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
    EXPECT_FALSE(run.signaled);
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
