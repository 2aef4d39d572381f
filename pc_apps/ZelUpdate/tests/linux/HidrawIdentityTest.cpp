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

}  // namespace
}  // namespace zel::hidraw
