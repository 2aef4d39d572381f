// The command line's parts on their own: the options, the view that selects one device, the
// reading of progress lines and the escaping of texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/DeviceRun.h"
#include "cli/ExitCodes.h"
#include "cli/Programmers.h"
#include "platform/SelectedHidDevices.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"

namespace zel::cli {
namespace {

struct OptionCase {
    std::vector<std::string> arguments;
    std::optional<Command> command;  // nullopt: refused
    std::optional<std::string> device;
    bool all = false;
    bool yes = false;
    bool json = false;
    std::optional<std::string> historyFile = std::nullopt;
    bool noHistory = false;
};

TEST(CliOptions, AcceptsWhatEachCommandTakesAndRefusesTheRest) {
    using C = Command;
    const std::vector<OptionCase> cases = {
        {{"list"}, C::List, {}, false, false, false},
        {{"list", "--json"}, C::List, {}, false, false, true},
        {{"status", "--device", "SN 1"}, C::Status, "SN 1", false, false, false},
        {{"--device=usb-1-2", "status"}, C::Status, "usb-1-2", false, false, false},
        {{"status", "--all", "--json"}, C::Status, {}, true, false, true},
        {{"update", "--all", "-y"}, C::Update, {}, true, true, false},
        {{"update", "--yes", "--device", "--all"}, C::Update, "--all", false, true, false},  // the id is taken as it is
        {{"status", "--bogus", "--help"}, C::Help, {}, false, false, false},
        {{"-h"}, C::Help, {}, false, false, false},
        {{"update", "--version"}, C::Version, {}, false, false, false},
        {{}, {}, {}, false, false, false},
        {{"--json"}, {}, {}, false, false, false},
        {{"flash"}, {}, {}, false, false, false},
        {{"status", "update"}, {}, {}, false, false, false},
        {{"status", "--device"}, {}, {}, false, false, false},
        {{"status", "--device="}, {}, {}, false, false, false},
        {{"update", "--device", "A", "--all"}, {}, {}, false, false, false},
        {{"list", "--all"}, {}, {}, false, false, false},
        {{"list", "--device", "A"}, {}, {}, false, false, false},
        {{"status", "--yes"}, {}, {}, false, false, false},
        {{"status", "-x"}, {}, {}, false, false, false},
        // The history: kept by status and update, read by history.
        {{"history"}, C::History, {}, false, false, false},
        {{"history", "--device", "SN-1", "--json"}, C::History, "SN-1", false, false, true},
        {{"history", "--history", "runs.jsonl"}, C::History, {}, false, false, false, "runs.jsonl"},
        {{"status", "--history=/var/lib/station/runs.jsonl"}, C::Status, {}, false, false, false,
         "/var/lib/station/runs.jsonl"},
        {{"update", "--all", "--yes", "--no-history"}, C::Update, {}, true, true, false, {}, true},
        {{"status", "--history"}, {}, {}, false, false, false},
        {{"status", "--history="}, {}, {}, false, false, false},
        {{"update", "--history", "a", "--no-history"}, {}, {}, false, false, false},
        {{"history", "--no-history"}, {}, {}, false, false, false},
        {{"history", "--all"}, {}, {}, false, false, false},
        {{"history", "--yes"}, {}, {}, false, false, false},
        {{"list", "--history", "a"}, {}, {}, false, false, false},
        {{"list", "--no-history"}, {}, {}, false, false, false},
    };
    for (const OptionCase& c : cases) {
        std::string joined;
        for (const std::string& argument : c.arguments) joined += argument + " ";
        SCOPED_TRACE(joined);
        std::string error;
        const std::optional<CliOptions> options = ParseOptions(c.arguments, error);
        ASSERT_EQ(options.has_value(), c.command.has_value()) << error;
        if (!options) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(options->command, *c.command);
        EXPECT_EQ(options->device, c.device);
        EXPECT_EQ(options->all, c.all);
        EXPECT_EQ(options->yes, c.yes);
        EXPECT_EQ(options->json, c.json);
        EXPECT_EQ(options->historyFile, c.historyFile);
        EXPECT_EQ(options->noHistory, c.noHistory);
    }
}

TEST(CliOptions, UsageNamesEveryExitCode) {
    const std::string usage = UsageText();
    for (int code : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10})
        EXPECT_NE(usage.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
    EXPECT_NE(usage.find("\n  130, 143, 129  SIGINT, SIGTERM or SIGHUP"), std::string::npos);
    EXPECT_EQ(usage.find("--worker-identity"), std::string::npos);  // a worker's own
}

// A worker is told the programmer its parent listed as hex: whatever bytes a serial number, a
// port or a node holds (invalid UTF-8, controls, the separator itself) come back as they were,
// through any system's way of passing arguments (nothing but hex digits and ':').
TEST(CliOptions, AWorkersIdentityKeepsEveryByte) {
    const std::vector<platform::HidInterfaceInfo> identities = {
        {"/dev/hidraw3", "QFP-0001", "usb-0000:00:14.0-1"},
        {"/dev/hidraw4", std::string("QFP-\xFF\x01:\0\"x", 10), ""},
        {"\\\\?\\hid#vid_1209&pid_5ae1#7&1b2c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", "",
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"},
    };
    for (const platform::HidInterfaceInfo& identity : identities) {
        const std::string text = WorkerIdentityText(identity);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef:"), std::string::npos);
        for (const bool withDevice : {false, true}) {
            std::vector<std::string> arguments{"update", "--worker-identity", text, "--json", "--yes"};
            if (withDevice) arguments.insert(arguments.end(), {"--device", identity.path});
            std::string error;
            const std::optional<CliOptions> options = ParseOptions(arguments, error);
            ASSERT_TRUE(options) << error;
            ASSERT_TRUE(options->workerIdentity);
            EXPECT_EQ(options->workerIdentity->serialNumber, identity.serialNumber);
            EXPECT_EQ(options->workerIdentity->portPath, identity.portPath);
            EXPECT_EQ(options->workerIdentity->path, identity.path);
            EXPECT_EQ(options->device, identity.path);
        }
    }
    const std::string good = WorkerIdentityText({"/dev/hidraw3", "SN-1", "usb-1"});
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"status", "--worker-identity", "534e:"},           // two fields
             {"status", "--worker-identity", "534:00:2f"},       // an odd number of digits
             {"status", "--worker-identity", "5x4e:00:2f"},      // not hex
             {"status", "--worker-identity", "534e:00:"},        // no node
             {"status", "--worker-identity", good, "--all"},
             {"status", "--worker-identity", good, "--device", "/dev/hidraw4"},
             {"list", "--worker-identity", good},
             {"watch", "--worker-identity", good},
             {"history", "--worker-identity", good}}) {
        std::string error;
        EXPECT_FALSE(ParseOptions(wrong, error)) << ::testing::PrintToString(wrong);
        EXPECT_NE(error.find("--"), std::string::npos) << error;
    }
}

// Busy (10) has the next free number but ranks between a programmer not found (4) and a failed
// read-back (5): the worse of two codes is by rank, the signal codes above all.
TEST(CliExitCodes, BusyRanksBetweenNotFoundAndAFailedReadBack) {
    using E = ExitCode;
    const struct {
        ExitCode other;
        ExitCode worse;
    } cases[] = {
        {E::Success, E::Busy},           {E::NotConfirmed, E::Busy},      {E::NoProgrammer, E::Busy},
        {E::ReadbackError, E::ReadbackError}, {E::VerificationFailed, E::VerificationFailed},
        {E::Unexpected, E::Unexpected},  {E::OutputFailed, E::OutputFailed},
        {static_cast<ExitCode>(130), static_cast<ExitCode>(130)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToInt(c.other));
        EXPECT_EQ(Worse(E::Busy, c.other), c.worse);
        EXPECT_EQ(Worse(c.other, E::Busy), c.worse);
    }
    EXPECT_EQ(Worse(E::OutputFailed, static_cast<ExitCode>(143)), static_cast<ExitCode>(143));
    EXPECT_EQ(Worse(E::NoProgrammer, E::ReadbackError), E::ReadbackError);
}

TEST(CliOptions, UsageTellsTheSystemsHistoryPlaceAndSignals) {
    SystemUsage windows;
    windows.historyPlace = "%LOCALAPPDATA%\\ZelUpdate\\history.jsonl";
    windows.signals = "  130, 149  Ctrl-C or Ctrl-Break came during an update\n";
    windows.stopWith = "Ctrl-C or Ctrl-Break";
    const std::string usage = UsageText(windows);
    EXPECT_NE(usage.find("station: until Ctrl-C or Ctrl-Break, run status"), std::string::npos) << usage;
    EXPECT_NE(usage.find("(default: %LOCALAPPDATA%\\ZelUpdate\\history.jsonl); a history"), std::string::npos);
    EXPECT_EQ(usage.substr(usage.size() - windows.signals.size()), windows.signals);
    EXPECT_EQ(usage.find("XDG_STATE_HOME"), std::string::npos);
    for (const char* linux : {"SIGHUP", "SIGINT", "SIGTERM"}) EXPECT_EQ(usage.find(linux), std::string::npos) << linux;
    for (int code : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10})
        EXPECT_NE(usage.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
}

TEST(SelectedHidDevices, HoldsOnlyTheChosenDeviceAndOpensNothingElse) {
    sim::SimClock clock;
    sim::EmulatedHidDevices devices(clock);
    devices.AddProgrammer({}, {}, {"SN-A", "usb-1"});
    devices.AddOtherDevice({}, {}, {"SN-A", "usb-1"});  // a second interface of the same device
    devices.AddProgrammer({}, {}, {"SN-A", "usb-2"});   // the same serial at another port
    devices.AddProgrammer({}, {}, {});
    devices.AddProgrammer({}, {}, {});
    const std::vector<platform::HidInterfaceInfo> all = devices.ListInterfaces();

    const auto paths = [](platform::HidDevices& view) {
        std::vector<std::string> listed;
        for (const platform::HidInterfaceInfo& info : view.ListInterfaces()) listed.push_back(info.path);
        return listed;
    };
    using sim::EmulatedHidDevices;
    auto first = platform::SelectedHidDevices::OfDevice(devices, all[0]);
    EXPECT_EQ(paths(first), (std::vector<std::string>{EmulatedHidDevices::PathOf(0), EmulatedHidDevices::PathOf(1)}));
    EXPECT_EQ(first.OpenWriteChannel(all[2]), nullptr);
    EXPECT_EQ(first.OpenReadChannel(all[2]), nullptr);
    EXPECT_NE(first.OpenWriteChannel(all[0]), nullptr);
    EXPECT_EQ(first.TryLockDevice(all[2]), nullptr);
    EXPECT_NE(first.TryLockDevice(all[0]), nullptr);

    // Without serial and port, only the path tells devices apart.
    auto unnamed = platform::SelectedHidDevices::OfDevice(devices, all[4]);
    EXPECT_EQ(paths(unnamed), (std::vector<std::string>{EmulatedHidDevices::PathOf(4)}));
    auto one = platform::SelectedHidDevices::OfPath(devices, all[1].path);
    EXPECT_EQ(paths(one), (std::vector<std::string>{EmulatedHidDevices::PathOf(1)}));

    devices.Unplug(0);
    EXPECT_EQ(paths(first), (std::vector<std::string>{EmulatedHidDevices::PathOf(1)}));
}

TEST(SelectedHidDevices, SameDeviceAfterReplugWithANewPath) {
    const platform::HidInterfaceInfo before{"/dev/hidraw3", "SN-A", "usb-0000:00:14.0-1"};
    const std::vector<std::pair<platform::HidInterfaceInfo, bool>> cases = {
        {{"/dev/hidraw7", "SN-A", "usb-0000:00:14.0-1"}, true},
        {{"/dev/hidraw3", "SN-B", "usb-0000:00:14.0-1"}, false},
        {{"/dev/hidraw3", "SN-A", "usb-0000:00:14.0-2"}, false},
        {{"/dev/hidraw3", "", ""}, false},
    };
    for (const auto& [after, same] : cases) EXPECT_EQ(platform::SameDevice(before, after), same) << after.path;
    EXPECT_TRUE(platform::SameDevice({"p", "", ""}, {"p", "", ""}));
    EXPECT_FALSE(platform::SameDevice({"p", "", ""}, {"p", "", "usb-1"}));
}

// The nodes of the programmers `name` means.
std::vector<std::string> MatchedNodes(const std::vector<Programmer>& present, const std::string& name) {
    std::vector<std::string> found;
    for (const Programmer& programmer : MatchDevice(present, name)) found.push_back(programmer.interface.path);
    return found;
}

TEST(CliProgrammers, MatchByIdSerialPortOrNode) {
    const std::vector<Programmer> present = {
        {{"/dev/hidraw1", "SN-A", "usb-1"}, "SN-A", "fw"},
        {{"/dev/hidraw2", "", "usb-2"}, "usb-2", "fw"},
        {{"/dev/hidraw3", "SN-A", "usb-3"}, "SN-A", "fw"},
    };
    const auto nodes = [&](const std::string& name) { return MatchedNodes(present, name); };
    EXPECT_EQ(nodes("SN-A"), (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw3"}));
    EXPECT_EQ(nodes("usb-3"), (std::vector<std::string>{"/dev/hidraw3"}));
    EXPECT_EQ(nodes("usb-2"), (std::vector<std::string>{"/dev/hidraw2"}));
    EXPECT_EQ(nodes("/dev/hidraw2"), (std::vector<std::string>{"/dev/hidraw2"}));
    EXPECT_TRUE(nodes("").empty());
    EXPECT_TRUE(nodes("usb").empty());
}

TEST(CliProgress, ReadsTheThreeProgressLinesAndNothingElse) {
    using P = std::optional<std::pair<Phase, unsigned>>;
    const std::vector<std::pair<std::string, P>> cases = {
        {"Retrieving Contents for Version Comparison (0%)...", std::pair{Phase::Reading, 0u}},
        {"Updating Contents - Sending Update (42%)...", std::pair{Phase::Sending, 42u}},
        {"Retrieving Contents for Update Verification (100%)...", std::pair{Phase::Verifying, 100u}},
        {"Updating Contents - Initializing Programmer...", std::nullopt},
        {"Update Complete", std::nullopt},
        {"Updating Contents - Sending Update (%)...", std::nullopt},
        {"Updating Contents - Sending Update (4x%)...", std::nullopt},
        {"Updating Contents - Sending Update (-1%)...", std::nullopt},
        {"Updating Contents - Sending Update (42%)", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(ParseProgressLine(line), expected) << line;
}

// In words: what a terminal shows stays, every byte of the rest is \xNN, and the backslash too,
// so no two texts give the same words. In JSON: valid UTF-8 as it is, invalid as U+FFFD.
TEST(CliOutput, TextsInWordsAndInJson) {
    struct TextCase {
        std::string text, inWords, inJson;
    };
    const std::string replaced = "\xEF\xBF\xBD";
    const std::vector<TextCase> cases = {
        {"", "", ""},
        {"QFP-\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "QFP-\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "QFP-\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},                                  // é, €, an emoji
        {R"(a"b\c)", R"(a"b\x5Cc)", R"(a"b\c)"},                                           // quote, backslash
        {"\n\x01\x1B[2J\x7F", R"(\x0A\x01\x1B[2J\x7F)", "\n\x01\x1B[2J\x7F"},                // C0, DEL
        {"\xC2\x85\xE2\x80\xA8\xE2\x80\xAE", R"(\xC2\x85\xE2\x80\xA8\xE2\x80\xAE)",
         "\xC2\x85\xE2\x80\xA8\xE2\x80\xAE"},                                            // C1, U+2028, U+202E
        {"a\xE9" "b", R"(a\xE9b)", "a" + replaced + "b"},                                  // Latin-1, not UTF-8
        {"\xE2\x82", R"(\xE2\x82)", replaced},                                           // cut short
        {"\xC0\xAF", R"(\xC0\xAF)", replaced + replaced},                                 // overlong
        {"\xED\xA0\x80", R"(\xED\xA0\x80)", replaced + replaced + replaced},             // a surrogate
        {"\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)", replaced + replaced + replaced + replaced},  // past U+10FFFF
        {"\x80\xC3\xA9", R"(\x80)" "\xC3\xA9", replaced + "\xC3\xA9"},                      // a stray continuation
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.inWords);
        EXPECT_EQ(Printable(c.text), c.inWords);
        EXPECT_EQ(JsonText(c.text), c.inJson);
    }
}

TEST(CliProgrammers, MatchThePrintedFormsOfAnId) {
    const std::vector<Programmer> present = {
        {{"/dev/hidraw1", "QFP-\xC3\xA9\\", "usb-1"}, "QFP-\xC3\xA9\\", "fw"},
        {{"/dev/hidraw2", "QFP-\xFF", "usb-2"}, "QFP-\xFF", "fw"},
        {{"/dev/hidraw3", "", "usb-\x07"}, "usb-\x07", "fw"},
    };
    const auto nodes = [&](const std::string& name) { return MatchedNodes(present, name); };
    using Nodes = std::vector<std::string>;
    EXPECT_EQ(nodes("QFP-\xC3\xA9\\"), Nodes{"/dev/hidraw1"});
    EXPECT_EQ(nodes("QFP-\xC3\xA9\\x5C"), Nodes{"/dev/hidraw1"});
    EXPECT_EQ(nodes("QFP-\xFF"), Nodes{"/dev/hidraw2"});
    EXPECT_EQ(nodes(R"(QFP-\xFF)"), Nodes{"/dev/hidraw2"});
    EXPECT_EQ(nodes("QFP-\xEF\xBF\xBD"), Nodes{"/dev/hidraw2"});
    EXPECT_EQ(nodes(R"(usb-\x07)"), Nodes{"/dev/hidraw3"});
    EXPECT_TRUE(nodes("QFP-\xC3\xA9").empty());
    EXPECT_TRUE(nodes(R"(QFP-\xC3\xA9\x5C)").empty());  // é is printed as it is, never escaped
    EXPECT_TRUE(nodes("QFP-").empty());
}

}  // namespace
}  // namespace zel::cli
