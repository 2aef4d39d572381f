// What the hidraw backend tells of each interface besides its node: the USB serial number
// (HID_UNIQ) and the USB port (HID_PHYS without its interface suffix), read from a fixture of
// /sys/class/hidraw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/HidrawDevices.h"

namespace zel::hidraw {
namespace {

TEST(HidrawIdentity, UeventFieldsByExactKey) {
    const std::string uevent =
        "DRIVER=hid-generic\nHID_ID=0003:00001209:00005AE1\nHID_PHYS=usb-0000:00:14.0-1/input0\n"
        "HID_UNIQ=\nHID_UNIQUE=x\nHID_NAME=QUORVA Field Programmer";
    EXPECT_EQ(ParseUeventField(uevent, "HID_PHYS"), "usb-0000:00:14.0-1/input0");
    EXPECT_EQ(ParseUeventField(uevent, "HID_UNIQ"), "");  // present and empty: no serial number
    EXPECT_EQ(ParseUeventField(uevent, "HID_NAME"), "QUORVA Field Programmer");  // last line, no newline
    EXPECT_EQ(ParseUeventField(uevent, "HID"), std::nullopt);
    EXPECT_EQ(ParseUeventField(uevent, "NAME"), std::nullopt);
    EXPECT_EQ(ParseUeventField("HID_UNIQUE=x\n", "HID_UNIQ"), std::nullopt);
}

TEST(HidrawIdentity, PortPathLeavesOutTheInterfaceOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"usb-0000:00:14.0-1/input0", "usb-0000:00:14.0-1"},
        {"usb-0000:00:14.0-1.4.2/input12", "usb-0000:00:14.0-1.4.2"},
        {"usb-0000:00:14.0-1/input", "usb-0000:00:14.0-1/input"},
        {"usb-0000:00:14.0-1/inputx", "usb-0000:00:14.0-1/inputx"},
        {"usb-0000:00:14.0-1", "usb-0000:00:14.0-1"},
        {"", ""},
    };
    for (const auto& [phys, port] : cases) EXPECT_EQ(PortPathOfPhys(phys), port) << phys;
}

TEST(HidrawIdentity, ListedInterfacesCarrySerialAndPort) {
    char pattern[] = "/tmp/zel-hidraw-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    const auto node = [&](const std::string& name, const std::string& uevent) {
        std::filesystem::create_directories(root / name / "device");
        if (!uevent.empty()) std::ofstream(root / name / "device" / "uevent") << uevent;
    };
    node("hidraw10", "HID_ID=0003:00001209:00005AE1\nHID_PHYS=usb-1-2/input1\nHID_UNIQ=SN-10\n");
    node("hidraw2", "HID_ID=0003:00001209:00005AE1\nHID_PHYS=usb-1-1/input0\nHID_UNIQ=\n");
    node("hidraw3", "");  // no uevent to read

    HidrawDevices devices(root.string(), "/dev");
    const std::vector<platform::HidInterfaceInfo> interfaces = devices.ListInterfaces();
    std::filesystem::remove_all(root);
    ASSERT_EQ(interfaces.size(), 3u);
    const std::vector<std::vector<std::string>> expected = {
        {"/dev/hidraw2", "", "usb-1-1"}, {"/dev/hidraw3", "", ""}, {"/dev/hidraw10", "SN-10", "usb-1-2"}};
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        EXPECT_EQ((std::vector<std::string>{interfaces[i].path, interfaces[i].serialNumber, interfaces[i].portPath}),
                  expected[i]);
}

// The kernel's uevent of a HID device: HID_NAME is made of the device's own strings and
// HID_UNIQ is its serial number string, both put in as they are, line breaks included.
std::string KernelUevent(const std::string& name, const std::string& phys, const std::string& uniq) {
    return "DRIVER=hid-generic\nHID_ID=0003:00001209:00005AE1\nHID_NAME=" + name + "\nHID_PHYS=" + phys +
           "\nHID_UNIQ=" + uniq + "\nMODALIAS=hid:b0003g0001v00001209p00005AE1\n";
}

// A device cannot take another's serial number or port through line breaks in its own strings.
// A name that brings lines of its own for the path and serial number leaves the uevent text
// unreadable; with no node to ask (the fixture has none) the interface has no identity at all,
// so it can only be named by its node.
TEST(HidrawIdentity, NoDeviceStringPassesForAnotherIdentity) {
    char pattern[] = "/tmp/zel-hidraw-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    const auto node = [&](const std::string& name, const std::string& uevent) {
        std::filesystem::create_directories(root / "class" / name / "device");
        std::ofstream(root / "class" / name / "device" / "uevent") << uevent;
    };
    node("hidraw0", KernelUevent("QUORVA Field Programmer", "usb-1-1/input0", "QFP-0001"));
    node("hidraw1", KernelUevent("QUORVA Field Programmer\nHID_PHYS=usb-1-1/input0\nHID_UNIQ=QFP-0001",
                                 "usb-1-2/input0", "QFP-0002"));
    node("hidraw2", KernelUevent("QUORVA Field Programmer", "usb-1-3/input0", "QFP-0001\nMORE"));
    node("hidraw3", KernelUevent("QUORVA\nHID_ID=0003:00001209:00005AE2\nDRIVER=x\nHID_NAME=y", "usb-1-4/input0",
                                 "QFP-0004"));
    node("hidraw4", KernelUevent("QUORVA Field Programmer", "usb-1-5/input0", "QFP-0005\nMODALIAS=x\nHID_UNIQ=QFP-0001"));

    HidrawDevices devices((root / "class").string(), (root / "dev").string());
    const std::vector<platform::HidInterfaceInfo> interfaces = devices.ListInterfaces();
    std::filesystem::remove_all(root);
    const std::string dev = (root / "dev").string();
    const std::vector<std::vector<std::string>> expected = {
        {dev + "/hidraw0", "QFP-0001", "usb-1-1"},
        {dev + "/hidraw1", "", ""},
        {dev + "/hidraw2", "QFP-0001\nMORE", "usb-1-3"},  // the whole serial number, not its first line
        {dev + "/hidraw3", "QFP-0004", "usb-1-4"},         // lines of other keys leave the identity alone
        {dev + "/hidraw4", "", ""},
    };
    ASSERT_EQ(interfaces.size(), expected.size());
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        EXPECT_EQ((std::vector<std::string>{interfaces[i].path, interfaces[i].serialNumber, interfaces[i].portPath}),
                  expected[i]);
}

}  // namespace
}  // namespace zel::hidraw
