// The programmers present: which HID interfaces are programmers, how the command line names
// them, and which one a --device argument means.
#pragma once

#include <string>
#include <vector>

#include "emulator/Clock.h"
#include "platform/HidDevices.h"
#include "station/StationEvents.h"

namespace zel::cli {

struct Programmer {
    platform::HidInterfaceInfo interface;
    std::string id;        // DeviceIdOf(interface)
    // The firmware version text it answered, as the About box shows it; empty until it was
    // asked (list asks; a run learns it from the dialog).
    std::string firmware;
    // Another of our processes holds its lock (a transfer runs on it): nothing was sent to it.
    bool busy = false;
    // The bay it is plugged into, when bays are set (--bay, a station file); empty: none.
    std::string bay = {};
};

// The name of a device that survives replugging: its USB serial number, else its USB port path,
// else (a system that tells neither) its path.
std::string DeviceIdOf(const platform::HidInterfaceInfo& interface);

// The programmers among the interfaces of `devices`, in the system's order. Each interface is
// tried by discovery itself, run over a view that holds that interface alone, so the same rules
// decide as in the window; identifying a programmer (opening it, its attributes and
// capabilities) sends it nothing. A programmer whose lock another of our processes holds is
// listed as busy. With `askFirmware` (list), each programmer that is not busy is asked for its
// firmware version, under its lock. Waits, if at all, on the devices' own Pause and time-outs;
// `clock` drives the dialog that is made (but not shown) to ask.
std::vector<Programmer> FindProgrammers(platform::HidDevices& devices, emu::Clock& clock, bool askFirmware);

// The programmers `name` means: the one whose id, serial number, USB port path or node is
// `name`, as it is or in the form the text or JSON output shows it (CliOutput.h: Printable,
// JsonText). More than one when several share it (two programmers with the same serial number,
// or two whose serial numbers differ only in invalid UTF-8, which JSON shows alike).
std::vector<Programmer> MatchDevice(const std::vector<Programmer>& programmers, const std::string& name);

// Whether `name` names `field` (an id, serial number, USB port path or node) as MatchDevice
// decides it: as it is, or in the form the text or JSON output shows it.
bool NameMatches(const std::string& field, const std::string& name);

// The bay `interface` is plugged into: the one whose port names its USB port path as --port
// does (NameMatches); null: none (or no bays are set).
const station::Bay* BayAt(const std::vector<station::Bay>& bays, const platform::HidInterfaceInfo& interface);

}  // namespace zel::cli
