// Bays and the station file on virtual time: the options and the TOML file that set them, and
// list, status and update at a station whose bays are set. An interface at a port that is no
// bay's is never opened: the devices the command is given count every open and lock by node.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "InProcessWorkers.h"
#include "cli/CliApp.h"
#include "cli/CliOptions.h"
#include "cli/StationFile.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "station/ServeAddress.h"

namespace zel::cli {
namespace {

using Json = nlohmann::json;
using cli_tests::CarriedImages;
using cli_tests::Holding;
using sim::EmulatedHidDevices;
using DeviceId = EmulatedHidDevices::DeviceId;

std::optional<CliOptions> Parse(std::vector<std::string> arguments, std::string& error) {
    return ParseOptions(arguments, error);
}

TEST(Bays, TheOptionsTakeBaysAndTheStationsSettingsAndRefuseWhatIsWrong) {
    std::string error;
    const std::optional<CliOptions> good =
        Parse({"watch", "--bay", "A1=usb-1.1", "--bay=Bay 2=usb-1.2", "--station-name", "line-2", "--serve",
               "[::]:8080", "--metrics-file=/run/z.prom", "--config", "s.toml"},
              error);
    ASSERT_TRUE(good) << error;
    ASSERT_EQ(good->bays.size(), 2u);
    EXPECT_EQ(good->bays[1].name, "Bay 2");
    EXPECT_EQ(good->bays[1].port, "usb-1.2");
    EXPECT_EQ(good->stationName, "line-2");
    EXPECT_EQ(good->serve, "[::]:8080");  // as given: the server reads it again
    EXPECT_EQ(good->metricsFile, "/run/z.prom");
    EXPECT_EQ(good->config, "s.toml");
    for (const char* command : {"list", "status", "update"}) {
        EXPECT_TRUE(Parse({command, "--bay", "A1=usb-1", "--config", "s.toml"}, error)) << command << error;
    }
    EXPECT_TRUE(Parse({"update", "--all", "--station-name", "line-2"}, error)) << error;

    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{"watch", "--bay", "A1"}, "--bay needs NAME=PORT"},
        {{"watch", "--bay", "=usb-1"}, "--bay needs NAME=PORT"},
        {{"watch", "--bay", "A1="}, "--bay needs NAME=PORT"},
        {{"watch", "--bay"}, "--bay needs NAME=PORT"},
        {{"watch", "--bay", "A\x1b[2J=usb-1"}, "a bay's name prints as it is"},
        {{"watch", "--bay", "A\\1=usb-1"}, "a bay's name prints as it is"},
        {{"watch", "--bay", "A1=usb-1", "--bay", "A1=usb-2"}, "two bays are named A1"},
        {{"list", "--bay", "A1=usb-1", "--bay", "A2=usb-1"}, "bays A1 and A2 are the same port usb-1"},
        {{"history", "--bay", "A1=usb-1"}, "--bay and --config belong to list, status, update and watch"},
        {{"history", "--config", "s.toml"}, "--bay and --config belong to list, status, update and watch"},
        {{"watch", "--config"}, "--config needs a station file"},
        {{"list", "--station-name", "x"}, "--station-name belongs to status, update and watch"},
        {{"watch", "--station-name", "a\nb"}, "--station-name needs a name"},
        {{"status", "--serve", "8080"}, "--serve and --metrics-file belong to watch"},
        {{"update", "--metrics-file", "m.prom"}, "--serve and --metrics-file belong to watch"},
        {{"watch", "--metrics-file="}, "--metrics-file needs a file"},
    };
    for (const auto& [arguments, message] : wrong) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        error.clear();
        EXPECT_FALSE(Parse(arguments, error));
        EXPECT_EQ(error.substr(0, message.size()), message) << error;
    }
}

TEST(Bays, ServeTakesAPortWithAnOptionalAddress) {
    struct Case {
        const char* text;
        const char* host;  // null: refused
        unsigned port;
    };
    const Case cases[] = {
        {"8080", "127.0.0.1", 8080},         {"0.0.0.0:80", "0.0.0.0", 80},
        {"[::1]:65535", "::1", 65535},       {"[::]:1", "::", 1},
        {"station-4.local:9000", "station-4.local", 9000},
        {"0", nullptr, 0},                   {"65536", nullptr, 0},
        {"+80", nullptr, 0},                 {"80x", nullptr, 0},
        {":8080", nullptr, 0},               {"1.2.3.256:80", nullptr, 0},
        {"1.2.3:80", nullptr, 0},            {"[zz]:80", nullptr, 0},
        {"::1:80", nullptr, 0},              {"-host:80", nullptr, 0},
        {"host-:80", nullptr, 0},            {"a..b:80", nullptr, 0},
        {"host name:80", nullptr, 0},        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<station::ServeAddress> address = station::ParseServeAddress(c.text);
        ASSERT_EQ(address.has_value(), c.host != nullptr);
        if (!address) continue;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        std::string error;
        EXPECT_TRUE(Parse({"watch", "--serve", c.text}, error)) << error;
    }
    std::string error;
    EXPECT_FALSE(Parse({"watch", "--serve", "1.2.3.256:80"}, error));
}

TEST(Bays, AStationFileSetsWhatItsKeysSay) {
    const char* text = R"(# line 2, bench 4
update = true
yes = true
jobs = 2
station-name = "line-2"
serve = "0.0.0.0:8080"
metrics-file = "/var/lib/node/zelupdate.prom"
history = "/srv/history.jsonl"
serial-prefix = "QFP-"
port = ["usb-9", "usb-8"]

[bays]
B2 = "usb-1.2"
A1 = "usb-1.1"
)";
    std::string error;
    const std::optional<StationFile> file = ParseStationFile(text, "station.toml", error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->update, true);
    EXPECT_EQ(file->yes, true);
    EXPECT_EQ(file->jobs, 2u);
    EXPECT_EQ(file->stationName, "line-2");
    EXPECT_EQ(file->serve, "0.0.0.0:8080");
    EXPECT_EQ(file->metricsFile, "/var/lib/node/zelupdate.prom");
    EXPECT_EQ(file->history, "/srv/history.jsonl");
    EXPECT_EQ(file->serialPrefix, "QFP-");
    EXPECT_EQ(file->ports, (std::vector<std::string>{"usb-9", "usb-8"}));
    ASSERT_TRUE(file->bays);
    ASSERT_EQ(file->bays->size(), 2u);  // in the file's order, not the keys'
    EXPECT_EQ((*file->bays)[0].name, "B2");
    EXPECT_EQ((*file->bays)[1].port, "usb-1.1");

    const std::optional<StationFile> array = ParseStationFile(
        "bays = [{name = \"Bay 1\", port = \"usb-1\"}, {port = \"usb-2\", name = \"Bay 2\"}]\nport = \"usb-3\"\n",
        "s.toml", error);
    ASSERT_TRUE(array) << error;
    ASSERT_EQ(array->bays->size(), 2u);
    EXPECT_EQ((*array->bays)[1].name, "Bay 2");
    EXPECT_EQ((*array->bays)[1].port, "usb-2");
    EXPECT_EQ(array->ports, std::vector<std::string>{"usb-3"});
}

// The station files the packages install: read as they are, and with every key they show
// commented out turned on, as an administrator would ("#key = ..." and "#[bays]" lines).
TEST(Bays, TheShippedStationFilesReadWithEveryKeyTheyOffer) {
#ifndef ZEL_PACKAGING_DIR
    GTEST_SKIP() << "the packaging folder is not known to this build";
#else
    for (const char* sample : {"linux/station.toml", "windows/station.toml"}) {
        SCOPED_TRACE(sample);
        std::ifstream in(std::string(ZEL_PACKAGING_DIR) + "/" + sample, std::ios::binary);
        ASSERT_TRUE(in);
        std::string asShipped, turnedOn, line;
        std::size_t keys = 0;
        while (std::getline(in, line)) {
            asShipped += line + '\n';
            const std::size_t equals = line.find(" = ");
            const bool commentedKey = line.starts_with('#') && line.size() > 1 && line[1] != ' ' &&
                                      (line == "#[bays]" || equals != std::string::npos);
            if (commentedKey) ++keys;
            turnedOn += (commentedKey ? line.substr(1) : line) + '\n';
        }
        EXPECT_GT(keys, 0u);
        std::string error;
        EXPECT_TRUE(ParseStationFile(asShipped, sample, error)) << error;
        const std::optional<StationFile> all = ParseStationFile(turnedOn, sample, error);
        ASSERT_TRUE(all) << error << "\n" << turnedOn;
    }
#endif
}

TEST(Bays, AWrongStationFileIsRefusedNamingTheFileTheLineAndTheKey) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"jobs = 2\nbogus = 1\n", "s.toml:2: unknown key \"bogus\""},
        {"yes = true\n\n[bays]\nA1 = \"usb-1\"\n[other]\n", "s.toml:5: unknown key \"other\""},
        {"jobs = \"2\"\n", "s.toml:1: \"jobs\" must be a number of programmers, 1 or more"},
        {"jobs = 0\n", "s.toml:1: \"jobs\" must be a number of programmers, 1 or more"},
        {"\nupdate = 1\n", "s.toml:2: \"update\" must be true or false"},
        {"port = [\"usb-1\", 2]\n", "s.toml:1: \"port\" must be a USB port path, or an array of them"},
        {"serve = 8080\n", "s.toml:1: \"serve\" must be [ADDR:]PORT"},
        {"serve = \"0.0.0.0:0\"\n", "s.toml:1: \"serve\" must be [ADDR:]PORT"},
        {"station-name = \"\"\n", "s.toml:1: \"station-name\" must be a name"},
        {"history = true\n", "s.toml:1: \"history\" must be a file's path"},
        {"bays = 3\n", "s.toml:1: \"bays\": must be a table of NAME = \"PORT\""},
        {"bays = [\n {name = \"A1\", port = \"usb-1\"},\n {name = \"A2\"}]\n", "s.toml:3: \"bays\": must be a table of NAME = \"PORT\""},
        {"[bays]\nA1 = \"usb-1\"\nA2 = 1\n", "s.toml:3: \"bays\": a bay is a name and a USB port path, both texts"},
        {"[bays]\nA1 = \"usb-1\"\nA2 = \"usb-1\"\n", "s.toml:1: \"bays\": bays A1 and A2 are the same port usb-1"},
        {"[bays]\n\"A=1\" = \"usb-1\"\n", "s.toml:2: \"bays\": bay \"A=1\": a bay's name has no '='"},
        {"history = \"h\"\nno-history = true\n", "s.toml: \"history\" and \"no-history\" exclude each other"},
        {"jobs = \n", "s.toml:1: "},  // not TOML: the reader's own words, at the line
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(ParseStationFile(text, "s.toml", error));
        EXPECT_EQ(error.substr(0, message.size()), message) << error;
    }
}

// The command line wins over the file; each command takes from it only what it takes as options.
TEST(Bays, TheCommandLineWinsAndEachCommandTakesOnlyItsOwnKeys) {
    StationFile file;
    file.update = true;
    file.yes = true;
    file.jobs = 2;
    file.stationName = "from-file";
    file.history = "file.jsonl";
    file.ports = std::vector<std::string>{"usb-9"};
    file.serve = "8080";
    file.bays = std::vector<station::Bay>{{"F1", "usb-1"}, {"F2", "usb-2"}};

    std::string error;
    CliOptions watch = *Parse({"watch", "--jobs", "3", "--bay", "C1=usb-5", "--no-history", "--station-name", "cli"}, error);
    ApplyStationFile(file, watch);
    EXPECT_EQ(watch.jobs, 3u);
    ASSERT_EQ(watch.bays.size(), 1u);  // the command line's bays replace the file's whole
    EXPECT_EQ(watch.bays[0].name, "C1");
    EXPECT_TRUE(watch.noHistory);
    EXPECT_FALSE(watch.historyFile);
    EXPECT_EQ(watch.stationName, "cli");
    EXPECT_TRUE(watch.update);
    EXPECT_TRUE(watch.yes);
    EXPECT_EQ(watch.ports, std::vector<std::string>{"usb-9"});
    EXPECT_EQ(watch.serve, "8080");

    CliOptions update = *Parse({"update", "--all"}, error);
    ApplyStationFile(file, update);
    EXPECT_EQ(update.bays.size(), 2u);
    EXPECT_EQ(update.stationName, "from-file");
    EXPECT_EQ(update.historyFile, "file.jsonl");
    EXPECT_FALSE(update.yes);  // the station's, not an update's by hand
    EXPECT_FALSE(update.jobs);
    EXPECT_TRUE(update.ports.empty());
    EXPECT_FALSE(update.serve);

    CliOptions list = *Parse({"list"}, error);
    ApplyStationFile(file, list);
    EXPECT_EQ(list.bays.size(), 2u);
    EXPECT_FALSE(list.stationName);
    EXPECT_FALSE(list.historyFile);

    StationFile reads = file;
    reads.update = false;
    CliOptions status = *Parse({"watch"}, error);
    ApplyStationFile(reads, status);
    EXPECT_FALSE(status.yes);  // yes without update: nothing to write
}

// HID interfaces counting every open and lock, by node.
class CountingDevices final : public platform::HidDevices {
public:
    explicit CountingDevices(platform::HidDevices& devices) : m_devices(devices) {}
    std::vector<platform::HidInterfaceInfo> ListInterfaces() override { return m_devices.ListInterfaces(); }
    std::unique_ptr<platform::HidWriteChannel> OpenWriteChannel(const platform::HidInterfaceInfo& i) override {
        ++touched[i.path];
        return m_devices.OpenWriteChannel(i);
    }
    std::unique_ptr<platform::HidReadChannel> OpenReadChannel(const platform::HidInterfaceInfo& i) override {
        ++touched[i.path];
        return m_devices.OpenReadChannel(i);
    }
    std::unique_ptr<platform::HidDeviceLock> TryLockDevice(const platform::HidInterfaceInfo& i) override {
        ++touched[i.path];
        return m_devices.TryLockDevice(i);
    }
    void Pause(std::uint32_t milliseconds) override { m_devices.Pause(milliseconds); }
    std::map<std::string, int> touched;

private:
    platform::HidDevices& m_devices;
};

// Programmers at bays A1 (usb-1.1) and A2 (usb-1.2), one at usb-1.3, a station file on disk.
struct Station {
    Station() {
        a1 = devices.AddProgrammer(Holding(emu::StartState::Older), {}, {"SN-A", "usb-1.1"});
        a2 = devices.AddProgrammer(Holding(emu::StartState::Older), {}, {"SN-B", "usb-1.2"});
        stray = devices.AddProgrammer(Holding(emu::StartState::Older), {}, {"SN-X", "usb-1.3"});
    }
    ~Station() {
        ResetProgrammerLink();
        ResetContentBuffers();
        if (!file.empty()) std::filesystem::remove(file);
    }
    std::string File(const std::string& text) {
        file = ::testing::TempDir() + "zel-station-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".toml";
        std::ofstream(file) << text;
        return file;
    }
    int Run(std::vector<std::string> arguments) {
        out.str({});
        err.str({});
        CountingDevices counting(devices);
        CliEnvironment environment{counting, clock, out, err, false, false, {}, "1.0.0.1", nullptr, &workers};
        environment.openHistory = [this](const std::optional<std::string>& name) {
            return std::make_unique<cli_tests::HistoryLines>(histories[name.value_or("")]);
        };
        const int code = RunCli(arguments, environment);
        touched = counting.touched;
        return code;
    }

    sim::SimClock clock;
    EmulatedHidDevices devices{clock, sim::ReadQueueModel::Drained()};
    cli_tests::InProcessWorkers workers{devices, clock};
    DeviceId a1, a2, stray;
    std::ostringstream out, err;
    std::map<std::string, int> touched;
    std::map<std::string, std::vector<std::string>> histories;
    std::string file;
};

TEST(Bays, ListShowsTheBaysAndWhatIsNotABayWithoutOpeningIt) {
    Station station;
    const std::string file = station.File("[bays]\nA2 = \"usb-1.2\"\nA1 = \"usb-1.1\"\n");
    EXPECT_EQ(station.Run({"list", "--json", "--config", file}), 0);
    const Json list = Json::parse(station.out.str())["programmers"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["bay"], "A1");
    EXPECT_EQ(list[1]["bay"], "A2");
    EXPECT_EQ(list[0]["notABay"], false);
    EXPECT_EQ(list[2]["id"], "SN-X");
    EXPECT_EQ(list[2]["bay"], nullptr);
    EXPECT_EQ(list[2]["notABay"], true);
    EXPECT_EQ(list[2]["firmware"], "");
    EXPECT_EQ(station.touched.count(EmulatedHidDevices::PathOf(station.stray)), 0u);
    EXPECT_TRUE(station.devices.Programmer(station.stray).Traffic().empty());
    EXPECT_GT(station.touched[EmulatedHidDevices::PathOf(station.a1)], 0);

    // In words: the bay in a fourth field; the other with "(not a bay)" where the firmware goes.
    EXPECT_EQ(station.Run({"list", "--bay", "A1=usb-1.1"}), 0);
    EXPECT_EQ(station.out.str(), "SN-A\t" + EmulatedHidDevices::PathOf(station.a1) + "\tFP V2.31 Jun 18, 2019\tA1\n" +
                                     "SN-B\t" + EmulatedHidDevices::PathOf(station.a2) + "\t(not a bay)\n" + "SN-X\t" +
                                     EmulatedHidDevices::PathOf(station.stray) + "\t(not a bay)\n");
    EXPECT_EQ(station.touched.count(EmulatedHidDevices::PathOf(station.a2)), 0u);

    // No bays: as before, every programmer, no bay.
    EXPECT_EQ(station.Run({"list", "--json"}), 0);
    for (const Json& entry : Json::parse(station.out.str())["programmers"]) EXPECT_EQ(entry["bay"], nullptr);

    // A wrong file stops the command before any device is touched.
    station.File("# bench 4\n\nflavour = \"x\"\n[bays]\nA1 = \"usb-1.1\"\n");
    EXPECT_EQ(station.Run({"list", "--config", station.file}), 2);
    EXPECT_NE(station.err.str().find("zelupdate-cli: " + station.file + ":3: unknown key \"flavour\"\n"), std::string::npos)
        << station.err.str();
    EXPECT_TRUE(station.touched.empty());
    EXPECT_EQ(station.Run({"list", "--config", station.file + ".missing"}), 2);
    EXPECT_NE(station.err.str().find("cannot read the station file"), std::string::npos) << station.err.str();
}

// update --all at a station: only the bays' programmers, each worker given its own bay and the
// station's name; each line for people names the bay.
TEST(Bays, UpdateAllRunsTheBaysOnlyAndTellsEachWorkerItsBay) {
    Station station;
    const std::string file = station.File("station-name = \"line-2\"\n[bays]\nA1 = \"usb-1.1\"\nA2 = \"usb-1.2\"\n");
    EXPECT_EQ(station.Run({"update", "--all", "--yes", "--json", "--config", file}), 0);
    ASSERT_EQ(station.workers.started.size(), 2u);
    const std::vector<std::string>& first = station.workers.started[0];
    EXPECT_EQ(std::vector<std::string>(first.end() - 4, first.end()),
              (std::vector<std::string>{"--bay", "A1=usb-1.1", "--station-name", "line-2"}));
    EXPECT_EQ(station.workers.started[1].at(station.workers.started[1].size() - 3), "A2=usb-1.2");
    std::vector<std::string> results;
    for (const Json& line : cli_tests::JsonLinesOf(station.out.str()))
        if (line["event"] == "result") results.push_back(line["bay"].get<std::string>() + " " + line["outcome"].get<std::string>());
    std::sort(results.begin(), results.end());  // the workers' lines come interleaved
    EXPECT_EQ(results, (std::vector<std::string>{"A1 updated", "A2 updated"}));
    EXPECT_EQ(station.devices.Programmer(station.a1).Contents(), CarriedImages());
    EXPECT_TRUE(station.devices.Programmer(station.stray).Traffic().empty());
    EXPECT_EQ(station.touched.count(EmulatedHidDevices::PathOf(station.stray)), 0u);

    // One bay, one programmer, in words: every line names its bay.
    Station words;
    EXPECT_EQ(words.Run({"status", "--bay", "A2=usb-1.2"}), 0);
    std::istringstream lines(words.out.str() + words.err.str());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(line.starts_with("[A2] SN-B: ")) << line;
    EXPECT_GT(count, 5u);
    EXPECT_NE(words.out.str().find("[A2] SN-B: bay:       A2\n"), std::string::npos) << words.out.str();
    EXPECT_TRUE(words.devices.Programmer(words.stray).Traffic().empty());
    EXPECT_TRUE(words.devices.Programmer(words.a1).Traffic().empty());
    // --device naming a programmer at no bay: not found, and not opened; the error says where
    // it is, whichever way it is named.
    for (const std::string& name : {std::string("SN-X"), std::string("usb-1.3"), EmulatedHidDevices::PathOf(words.stray)}) {
        EXPECT_EQ(words.Run({"status", "--bay", "A2=usb-1.2", "--device", name}), 4) << name;
        EXPECT_NE(words.err.str().find("programmer " + name + " not found at a bay: it is plugged in at usb-1.3, which is not a bay"),
                  std::string::npos)
            << words.err.str();
        EXPECT_EQ(words.touched.count(EmulatedHidDevices::PathOf(words.stray)), 0u) << name;
    }
    // A name nothing has is simply not found.
    EXPECT_EQ(words.Run({"status", "--bay", "A2=usb-1.2", "--device", "SN-NONE"}), 4);
    EXPECT_NE(words.err.str().find("programmer SN-NONE not found\n"), std::string::npos) << words.err.str();
    EXPECT_TRUE(words.devices.Programmer(words.stray).Traffic().empty());
}

}  // namespace
}  // namespace zel::cli
