// Programmer discovery and the one connection record of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HidDevices.h"

namespace zel {

// The platform's wait object for reads lives in the read channel; what the exchange needs to
// know of it is whether it exists yet and whether it is still signalled: it is created
// signalled at the first match of the run, every read clears it, and every receive ends by
// clearing it.
struct ReadEventState {
    bool exists = false;
    bool signalled = false;
};

struct ProgrammerLinkRecord {
    std::unique_ptr<platform::HidWriteChannel> writeHandle;  // null: no handle
    std::unique_ptr<platform::HidReadChannel> readHandle;    // null: no handle
    ReadEventState readEvent;
    std::uint16_t inputReportLength = 0;
    std::uint16_t outputReportLength = 0;
    bool linkUp = false;

    // The interface the last matching discovery opened.
    platform::HidInterfaceInfo programmerInterface;
    // The lock of that device (platform::HidDeviceLock), held from the discovery that matched
    // it to the end of the transfer it was found for (ReleaseProgrammerLock), so that no other
    // of our processes sends the programmer anything meanwhile. A rediscovery tries that path
    // first and keeps the lock when it matches again. Null: none held.
    std::unique_ptr<platform::HidDeviceLock> deviceLock;
    std::string lockedPath;

    // Working values of the running discovery.
    std::vector<platform::HidInterfaceInfo> deviceInfoSet;
    std::optional<platform::HidInterfaceInfo> interfaceDetail;
    // The last discovery found no programmer, and passed over one it would have taken because
    // another holder has its lock: the programmer is busy, not gone. It stays so until the next
    // discovery or ResetProgrammerLink (ReleaseProgrammerLock leaves it), so a host can still
    // read it once a run that ended with a warning is over.
    bool lockRefused = false;
};

extern ProgrammerLinkRecord ProgrammerLink;

// The system's HID interfaces, chosen by the executable's composition root.
void AttachHidDevices(platform::HidDevices* devices);
platform::HidDevices& AttachedHidDevices();

// Finds the programmer among the present HID interfaces, takes its lock and opens its write and
// read channels. The interface whose lock the run still holds is tried first, then the others in
// the system's order. A programmer whose lock another holder has is passed over like an
// interface that cannot be opened. With `onlyDevice`, interfaces of any other device
// (platform::SameDevice) are not even opened: the update's start writes the programmer the
// read-back read or none, and its verification reads back the programmer that was written or
// none. Does not set linkUp: the caller stores the result there.
bool FindProgrammer(const platform::HidInterfaceInfo* onlyDevice = nullptr);

// The transfer the lock was taken for has ended: other processes may use the programmer again.
// The channels stay as they are.
void ReleaseProgrammerLock();

// Opens the read channel of the interface in interfaceDetail. Only FindProgrammer calls it.
void OpenReadChannel();

// Puts the record and the report buffers back as they are at program start (for a host that
// runs the utility more than once in a process, as the tests do).
void ResetProgrammerLink();

}  // namespace zel
