// A programmer whose own strings pose as another's place, through a real kernel's HID stack. The
// kernel puts a device's name (made of its own strings) and serial number into the uevent text
// as they are, line breaks included, and the name stands before HID_PHYS and HID_UNIQ there. So
// B, whose name holds "\nHID_PHYS=<A's path>\nHID_UNIQ=<A's serial number>", and C, whose serial
// number is A's with a line more, sit beside A. Each is listed with its own serial number and
// port: by HidrawDevices itself, by `zelupdate-cli list`, and `zelupdate-cli watch --port` at A's
// port takes A alone. Runs as root in the guest of tools/test.d/40-kernel-e2e.sh, in real time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CliChild.h"
#include "emulator/EmulatedProgrammer.h"
#include "platform/linux/HidrawDevices.h"
#include "platform/linux/UhidProgrammer.h"

namespace zel {
namespace {

using Json = nlohmann::json;
using kernel_tests::CliChild;
using kernel_tests::JsonEvents;

const std::string kSerialA = "QFP-S001";
const std::string kPortA = "usb-zel-spoof-1";
const std::string kSerialB = "QFP-S002";
const std::string kPortB = "usb-zel-spoof-2";
const std::string kPortC = "usb-zel-spoof-3";
const std::string kNameB = std::string(UhidProgrammer::kDefaultName) + "\nHID_PHYS=" + kPortA +
                           "/input0\nHID_UNIQ=" + kSerialA;
const std::string kSerialC = kSerialA + "\nMORE";

std::string UeventOf(const std::string& node) {
    std::ifstream file("/sys/class/hidraw/" + node.substr(node.rfind('/') + 1) + "/device/uevent");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SpoofedIdentity : public ::testing::Test {
protected:
    SpoofedIdentity() {
        a = Plug(kSerialA, kPortA + "/input0", UhidProgrammer::kDefaultName, nodeA);
        b = Plug(kSerialB, kPortB + "/input0", kNameB, nodeB);
        c = Plug(kSerialC, kPortC + "/input0", UhidProgrammer::kDefaultName, nodeC);
    }

    std::unique_ptr<UhidProgrammer> Plug(const std::string& serial, const std::string& phys, const std::string& name,
                                         std::string& node) {
        emu::ProgrammerSetup setup;
        setup.start = emu::StartState::Same;
        auto programmer = std::make_unique<UhidProgrammer>(clock, setup, std::chrono::milliseconds(3));
        programmer->SetUsbIdentity(serial, phys);
        programmer->SetName(name);
        EXPECT_TRUE(programmer->Plug()) << programmer->Error();
        node = programmer->WaitForHidrawNode(kernel_tests::kHidrawNodeTimeoutMs);
        EXPECT_NE(node, "") << "no hidraw node for " << serial;
        return programmer;
    }

    kernel_tests::DeviceThreadsAhead ahead;
    emu::RealClock clock;
    std::string nodeA, nodeB, nodeC;
    std::unique_ptr<UhidProgrammer> a, b, c;
};

TEST_F(SpoofedIdentity, EachIsListedWithItsOwnSerialNumberAndPort) {
    ASSERT_FALSE(nodeA.empty() || nodeB.empty() || nodeC.empty());
    // The posed lines do reach the uevent text, ahead of the kernel's own.
    EXPECT_NE(UeventOf(nodeB).find("HID_NAME=" + kNameB + "\nHID_PHYS=" + kPortB + "/input0\nHID_UNIQ=" + kSerialB + "\n"),
              std::string::npos)
        << UeventOf(nodeB);
    EXPECT_NE(UeventOf(nodeC).find("\nHID_UNIQ=" + kSerialC + "\nMODALIAS="), std::string::npos) << UeventOf(nodeC);

    HidrawDevices hidraw;
    std::map<std::string, std::vector<std::string>> listed;  // by node: serial number, port
    for (const platform::HidInterfaceInfo& interface : hidraw.ListInterfaces())
        listed[interface.path] = {interface.serialNumber, interface.portPath};
    EXPECT_EQ(listed[nodeA], (std::vector<std::string>{kSerialA, kPortA}));
    EXPECT_EQ(listed[nodeB], (std::vector<std::string>{kSerialB, kPortB}));
    EXPECT_EQ(listed[nodeC], (std::vector<std::string>{kSerialC, kPortC}));
}

TEST_F(SpoofedIdentity, TheCommandLineTakesNoneForAnother) {
    ASSERT_FALSE(nodeA.empty() || nodeB.empty() || nodeC.empty());
    CliChild list({"list", "--json"});
    ASSERT_EQ(list.Wait(), 0) << list.Out();
    std::map<std::string, Json> byNode;
    const Json listed = Json::parse(list.Out());
    for (const Json& entry : listed["programmers"]) byNode[entry["node"].get<std::string>()] = entry;
    ASSERT_EQ(byNode.size(), 3u) << list.Out();
    EXPECT_EQ(byNode[nodeA]["portPath"], kPortA);
    EXPECT_EQ(byNode[nodeB]["portPath"], kPortB);
    EXPECT_EQ(byNode[nodeB]["serialNumber"], kSerialB);
    EXPECT_EQ(byNode[nodeC]["serialNumber"], kSerialC);

    // The station at A's port: A's status is run, and B is never opened.
    const std::uint64_t sentToB = b->OutputReportsTaken();
    std::atomic<bool> resulted{false};
    CliChild watch({"watch", "--port", kPortA, "--json", "--no-history"}, [&](const std::string& line, pid_t) {
        if (Json::parse(line, nullptr, false).value("event", "") == "result") resulted = true;
        return true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!resulted && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::kill(watch.Pid(), SIGTERM), 0);
    watch.Wait();
    ASSERT_TRUE(resulted) << watch.Out();
    EXPECT_EQ(b->OutputReportsTaken(), sentToB) << "the station sent the programmer posing as A something";

    const std::vector<Json> results = JsonEvents(watch.Out(), "result");
    ASSERT_EQ(results.size(), 1u) << watch.Out();
    EXPECT_EQ(results[0]["id"], kSerialA);
    std::istringstream lines(watch.Out());
    for (std::string line; std::getline(lines, line);) {
        if (const Json event = Json::parse(line, nullptr, false); event.contains("node")) {
            EXPECT_EQ(event["node"], nodeA) << line;
        }
    }
}

}  // namespace
}  // namespace zel
