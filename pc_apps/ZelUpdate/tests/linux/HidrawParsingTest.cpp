// Report descriptors, uevent texts and node names as the kernel hands them over.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/HidrawDevices.h"
#include "platform/linux/UhidProgrammer.h"

namespace zel::hidraw {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct DescriptorCase {
    const char* name;
    Bytes descriptor;
    std::uint16_t input;
    std::uint16_t output;
    bool numbered;
};

// The programmer as the emulated one presents itself to the kernel: one 64-byte input and one
// 64-byte output report, no report IDs.
const Bytes kProgrammer(ProgrammerReportDescriptor().begin(), ProgrammerReportDescriptor().end());

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(HidrawDescriptor, ReportLengthsCountTheReportIdByte) {
    const std::vector<DescriptorCase> cases = {
        {"programmer", kProgrammer, 65, 65, false},
        // Boot keyboard: modifiers, reserved byte and six keys in (8 bytes over three items);
        // five LED bits and three padding bits out (1 byte).
        {"keyboard",
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
          0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
          0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
          0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0},
         9, 2, false},
        // Numbered reports: the longest of each kind counts (input 2 of 32 bytes, output 3 of 16).
        {"several numbered reports",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
          0x85, 0x01, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02,
          0x85, 0x02, 0x95, 0x20, 0x09, 0x01, 0x81, 0x02,
          0x85, 0x03, 0x95, 0x10, 0x09, 0x01, 0x91, 0x02,
          0x85, 0x01, 0x95, 0x04, 0x09, 0x01, 0x91, 0x02, 0xC0},
         33, 17, true},
        // Two items of report 1 add up (8 + 30 bytes) and beat report 2 (32 bytes).
        {"numbered report split over items",
         {0x75, 0x08, 0x85, 0x01, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x95, 0x20, 0x81, 0x02,
          0x85, 0x01, 0x95, 0x1E, 0x81, 0x02},
         39, 0, true},
        // Bits that do not fill the last byte round up.
        {"12 bits", {0x75, 0x04, 0x95, 0x03, 0x81, 0x02}, 3, 0, false},
        // A long item is skipped whole, its data included (0x81 inside it is no Input).
        {"long item", Concat({{0xFE, 0x03, 0x10, 0x81, 0x02, 0x81}, kProgrammer}), 65, 65, false},
        // A 4-byte Report Count (size code 3).
        {"four-byte data", {0x75, 0x08, 0x97, 0x40, 0x00, 0x00, 0x00, 0x81, 0x02}, 65, 0, false},
        // Push keeps the globals, Pop brings them back: the output is 64 one-byte fields again.
        {"push and pop",
         {0x75, 0x08, 0x95, 0x40, 0xA4, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x91, 0x02},
         5, 65, false},
        {"no reports", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}, 0, 0, false},
        {"empty", {}, 0, 0, false},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reports = ParseReportDescriptor(c.descriptor);
        ASSERT_TRUE(reports.has_value());
        EXPECT_EQ(reports->caps.inputReportByteLength, c.input);
        EXPECT_EQ(reports->caps.outputReportByteLength, c.output);
        EXPECT_EQ(reports->numbered, c.numbered);
    }
}

TEST(HidrawDescriptor, MalformedDescriptorsAreRefused) {
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"truncated short item", Bytes(kProgrammer.begin(), kProgrammer.end() - 2)},
        {"data cut off", {0x75, 0x08, 0x96, 0x40}},
        {"truncated long item", {0xFE, 0x04, 0x10, 0x00, 0x00}},
        {"long item without its header", {0xFE, 0x04}},
        {"pop without push", {0x75, 0x08, 0xB4, 0x81, 0x02}},
        {"report ID 0", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        {"report ID past 255", {0x86, 0x00, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        {"report longer than 16-bit lengths",
         {0x75, 0x20, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}},
        // (2^32 - 1)^2 + 4 * 2^31 + 511 bits = 2^64 + 512: summed in 64 bits it wraps to 512 bits,
        // a 65-byte report that passes for the programmer's.
        {"report size that wraps 64 bits",
         {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02,
          0x75, 0x04, 0x97, 0x00, 0x00, 0x00, 0x80, 0x81, 0x02,
          0x75, 0x01, 0x96, 0xFF, 0x01, 0x81, 0x02}},
    };
    for (const auto& [name, descriptor] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ParseReportDescriptor(descriptor).has_value());
    }
}

TEST(HidrawUevent, IdentifiersComeFromTheHidIdLine) {
    const std::string uevent =
        "DRIVER=hid-generic\n"
        "HID_ID=0003:00001209:00005AE1\n"
        "HID_NAME=QUORVA Field Programmer\n"
        "MODALIAS=hid:b0003g0001v00001209p00005AE1\n";
    const auto ids = ParseUeventIds(uevent);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->vendorId, 0x1209);
    EXPECT_EQ(ids->productId, 0x5AE1);

    const auto last = ParseUeventIds("HID_NAME=x\nHID_ID=0018:0000046d:0000c52b");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->vendorId, 0x046D);
    EXPECT_EQ(last->productId, 0xC52B);
}

TEST(HidrawUevent, UnreadableIdentifiersGiveNothing) {
    const std::vector<std::string> cases = {
        "",
        "DRIVER=hid-generic\nHID_NAME=x\n",
        "XHID_ID=0003:00001209:00005AE1\n",
        "HID_ID=0003:00001209\n",
        "HID_ID=0003:0000120G:00005AE1\n",
        "HID_ID=0003:00011209:00005AE1\n",   // vendor wider than 16 bits
        "HID_ID=0003:00001209:000005AE10\n",  // more than 8 digits
        "HID_ID=0003::00005AE1\n",
        "HID_ID=0003:00001209:00005AE1:0\n",
    };
    for (const std::string& uevent : cases) {
        SCOPED_TRACE(uevent);
        EXPECT_FALSE(ParseUeventIds(uevent).has_value());
    }
}

// The kernel's uevent text of a HID device around its name, path and serial number, each put in
// as it is.
std::string Uevent(const std::string& name, const std::string& phys, const std::string& uniq,
                   const std::string& after = "") {
    return "DRIVER=hid-generic\nHID_ID=0003:00001209:00005AE1\nHID_NAME=" + name + "\nHID_PHYS=" + phys +
           "\nHID_UNIQ=" + uniq + "\nMODALIAS=hid:b0003g0001v00001209p00005AE1\n" + after;
}

TEST(HidrawUevent, LocationValuesRunToTheNextKeyTheKernelWrites) {
    struct Case {
        const char* name;
        std::string uevent;
        std::optional<HidLocation> location;  // nullopt: the text cannot tell
    };
    const std::string programmer = "QUORVA Field Programmer";
    const std::string port = "usb-0000:00:14.0-1/input0";
    const std::vector<Case> cases = {
        {"plain", Uevent(programmer, port, "QFP-0001"), HidLocation{"QFP-0001", port}},
        {"no serial number", Uevent(programmer, port, ""), HidLocation{"", port}},
        {"no path", Uevent(programmer, "", "QFP-0001"), HidLocation{"QFP-0001", ""}},
        {"nothing", "", HidLocation{}},
        {"no MODALIAS: to the end", "HID_PHYS=usb-1-2/input1\nHID_UNIQ=SN-10\n", HidLocation{"SN-10", "usb-1-2/input1"}},
        {"keys added after MODALIAS", Uevent(programmer, port, "QFP-0001", "HID_FIRMWARE_VERSION=0x0102\n"),
         HidLocation{"QFP-0001", port}},
        // A serial number with line breaks of its own is all of it, not its first line.
        {"serial number holding a line break", Uevent(programmer, port, "QFP-0001\nX"), HidLocation{"QFP-0001\nX", port}},
        {"serial number ending in a line break", Uevent(programmer, port, "QFP-0001\n"), HidLocation{"QFP-0001\n", port}},
        {"serial number holding a key of no account", Uevent(programmer, port, "QFP\nHID_NAME=x\nDRIVER=y"),
         HidLocation{"QFP\nHID_NAME=x\nDRIVER=y", port}},
        // Lines of other keys, or a key inside a line, in the name leave the location alone.
        {"name holding other keys", Uevent("Q\nHID_ID=0003:00001209:00005AE2\nHID_NAME=y\nDRIVER=z", port, "QFP-0001"),
         HidLocation{"QFP-0001", port}},
        {"name holding a key inside a line", Uevent("Q HID_PHYS=usb-other/input0 HID_UNIQ=OTHER", port, "QFP-0001"),
         HidLocation{"QFP-0001", port}},
        // A string of the device's own that brings a line of one of the three keys.
        {"name posing as path and serial number",
         Uevent(programmer + "\nHID_PHYS=usb-other-port/input0\nHID_UNIQ=OTHER", port, "QFP-0001"), std::nullopt},
        {"name posing as the path only", Uevent(programmer + "\nHID_PHYS=usb-other-port/input0", port, "QFP-0001"),
         std::nullopt},
        {"name posing before an empty path", Uevent(programmer + "\nHID_PHYS=usb-other-port/input0", "", ""), std::nullopt},
        {"name posing as the whole tail",
         Uevent(programmer + "\nHID_PHYS=usb-other-port/input0\nHID_UNIQ=OTHER\nMODALIAS=hid:b0003g0001v00001209p00005AE1",
                port, "QFP-0001"),
         std::nullopt},
        {"serial number posing as the end", Uevent(programmer, port, "QFP-0001\nMODALIAS=x"), std::nullopt},
        // The same text as a name holding "\nHID_PHYS=usb-other/input0\nHID_UNIQ=QFP-0001".
        {"serial number posing as path and serial number",
         Uevent(programmer, port, "QFP-0002\nHID_PHYS=usb-other/input0\nHID_UNIQ=QFP-0001"), std::nullopt},
        {"path posing as the serial number", Uevent(programmer, "usb-1/input0\nHID_UNIQ=OTHER", "QFP-0001"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<HidLocation> location = ParseUeventLocation(c.uevent);
        ASSERT_EQ(location.has_value(), c.location.has_value());
        if (location) {
            EXPECT_EQ(location->uniq, c.location->uniq);
            EXPECT_EQ(location->phys, c.location->phys);
        }
    }
}

// HID_ID comes before every string of the device's own: a name holding a line of it does not
// change the identifiers.
TEST(HidrawUevent, IdentifiersAreTheKernelsWhateverTheName) {
    const auto ids = ParseUeventIds(Uevent("Q\nHID_ID=0003:0000046D:0000C52B", "usb-1/input0", "QFP-0001"));
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->vendorId, 0x1209);
    EXPECT_EQ(ids->productId, 0x5AE1);
}

TEST(HidrawNodes, OrderedByNumberNotByName) {
    const std::vector<std::string> names = {".",        "..",      "hidraw10", "hidraw2", "hidraw0",
                                            "hidrawx",  "hidraw",  "hidraw-1", "hidraw3a", "hidraw+4",
                                            "hiddev0",  "hidraw1"};
    EXPECT_EQ(OrderHidrawNodes(names), (std::vector<unsigned>{0, 1, 2, 10}));
}

}  // namespace
}  // namespace zel::hidraw
