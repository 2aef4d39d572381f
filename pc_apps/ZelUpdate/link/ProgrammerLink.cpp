#include "link/ProgrammerLink.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "link/ProgrammerIdentity.h"
#include "link/Reports.h"
#include "platform/SelectedHidDevices.h"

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

bool FindProgrammer(const platform::HidInterfaceInfo* onlyDevice) {
    ProgrammerLinkRecord& link = ProgrammerLink;

    // Channels of an earlier discovery go first; the read event stays. The lock stays with this
    // discovery: it is reused if the same path matches again (a second lock of a path we hold
    // would be refused), and let go otherwise.
    link.writeHandle.reset();
    link.readHandle.reset();
    link.interfaceDetail.reset();
    std::unique_ptr<platform::HidDeviceLock> heldLock = std::move(link.deviceLock);
    const std::string heldPath = std::exchange(link.lockedPath, {});
    link.lockRefused = false;

    link.deviceInfoSet = AttachedHidDevices().ListInterfaces();
    // The interface whose lock the run holds comes first, before the system's order: a
    // rediscovery keeps the programmer it has, whatever is listed ahead of it now.
    if (!heldPath.empty())
        std::stable_partition(link.deviceInfoSet.begin(), link.deviceInfoSet.end(),
                              [&heldPath](const platform::HidInterfaceInfo& info) { return info.path == heldPath; });
    bool found = false;
    bool refused = false;
    for (const platform::HidInterfaceInfo& candidate : link.deviceInfoSet) {
        if (onlyDevice != nullptr && !platform::SameDevice(*onlyDevice, candidate)) continue;
        link.interfaceDetail = candidate;
        link.writeHandle = AttachedHidDevices().OpenWriteChannel(candidate);

        platform::HidAttributes attributes;
        platform::HidCaps caps;
        const bool matches = link.writeHandle != nullptr && link.writeHandle->GetAttributes(attributes) &&
                             attributes.vendorId == PROGRAMMER_VENDOR_ID &&
                             attributes.productId == PROGRAMMER_PRODUCT_ID &&
                             link.writeHandle->GetCaps(caps) && HasProgrammerReportLengths(caps);
        // Identifying the programmer sent it nothing; the lock comes before anything is sent.
        std::unique_ptr<platform::HidDeviceLock> lock;
        if (matches) {
            lock = heldLock != nullptr && heldPath == candidate.path ? std::move(heldLock)
                                                                      : AttachedHidDevices().TryLockDevice(candidate);
            if (lock == nullptr) refused = true;
        }
        if (lock != nullptr) {
            link.inputReportLength = caps.inputReportByteLength;
            link.outputReportLength = caps.outputReportByteLength;
            OpenReadChannel();
            // Without a read channel nothing could ever be received: not a usable match.
            found = link.readHandle != nullptr;
        }
        link.interfaceDetail.reset();
        if (found) {
            link.programmerInterface = candidate;
            link.deviceLock = std::move(lock);
            link.lockedPath = candidate.path;
            break;
        }
        link.writeHandle.reset();
    }
    link.deviceInfoSet.clear();
    link.lockRefused = refused && !found;
    return found;
}

void ReleaseProgrammerLock() {
    ProgrammerLink.deviceLock.reset();
    ProgrammerLink.lockedPath.clear();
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
