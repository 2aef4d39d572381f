// Programmer discovery and the one connection record of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

    // Working values of the running discovery.
    std::vector<platform::HidInterfaceInfo> deviceInfoSet;
    std::optional<platform::HidInterfaceInfo> interfaceDetail;
};

extern ProgrammerLinkRecord ProgrammerLink;

// The system's HID interfaces, chosen by the executable's composition root.
void AttachHidDevices(platform::HidDevices* devices);
platform::HidDevices& AttachedHidDevices();

// Finds the programmer among the present HID interfaces and opens its write and read
// channels. Does not set linkUp: the caller stores the result there.
bool FindProgrammer();

// Opens the read channel of the interface in interfaceDetail. Only FindProgrammer calls it.
void OpenReadChannel();

// Puts the record and the report buffers back as they are at program start (for a host that
// runs the utility more than once in a process, as the tests do).
void ResetProgrammerLink();

}  // namespace zel
