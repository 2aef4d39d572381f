#include "link/ProgrammerLink.h"

#include <cassert>

#include "link/ProgrammerIdentity.h"
#include "link/Reports.h"

namespace zel {

ProgrammerLinkRecord ProgrammerLink;

namespace {

platform::HidDevices* g_devices = nullptr;

// The exchange works on 65-byte buffers and a programmer reports exactly that. An interface
// with the programmer's identifiers and other lengths is not the programmer we speak to: a
// longer input report would not fit InputReport and a shorter output report cannot carry a
// block, so such an interface is passed over like any other.
bool HasProgrammerReportLengths(const platform::HidCaps& caps) {
    return caps.inputReportByteLength == REPORT_BUFFER_SIZE &&
           caps.outputReportByteLength == REPORT_BUFFER_SIZE;
}

}  // namespace

void AttachHidDevices(platform::HidDevices* devices) { g_devices = devices; }

platform::HidDevices& AttachedHidDevices() {
    assert(g_devices != nullptr && "the composition root attaches the HID devices");
    return *g_devices;
}

bool FindProgrammer() {
    ProgrammerLinkRecord& link = ProgrammerLink;

    // Channels of an earlier discovery go first; the read event stays.
    link.writeHandle.reset();
    link.readHandle.reset();
    link.interfaceDetail.reset();

    link.deviceInfoSet = AttachedHidDevices().ListInterfaces();
    bool found = false;
    for (const platform::HidInterfaceInfo& candidate : link.deviceInfoSet) {
        link.interfaceDetail = candidate;
        link.writeHandle = AttachedHidDevices().OpenWriteChannel(candidate);

        platform::HidAttributes attributes;
        platform::HidCaps caps;
        const bool matches = link.writeHandle != nullptr && link.writeHandle->GetAttributes(attributes) &&
                             attributes.vendorId == PROGRAMMER_VENDOR_ID &&
                             attributes.productId == PROGRAMMER_PRODUCT_ID &&
                             link.writeHandle->GetCaps(caps) && HasProgrammerReportLengths(caps);
        if (matches) {
            link.inputReportLength = caps.inputReportByteLength;
            link.outputReportLength = caps.outputReportByteLength;
            OpenReadChannel();
            // Without a read channel nothing could ever be received: not a usable match.
            found = link.readHandle != nullptr;
        }
        link.interfaceDetail.reset();
        if (found) break;
        link.writeHandle.reset();
    }
    link.deviceInfoSet.clear();
    return found;
}

void OpenReadChannel() {
    ProgrammerLinkRecord& link = ProgrammerLink;
    link.readHandle = AttachedHidDevices().OpenReadChannel(*link.interfaceDetail);
    if (link.readHandle != nullptr && !link.readEvent.exists) {
        link.readEvent.exists = true;
        link.readEvent.signalled = true;
    }
}

void ResetProgrammerLink() {
    ProgrammerLink = ProgrammerLinkRecord{};
    OutputReport.fill(0);
    InputReport.fill(0);
}

}  // namespace zel
