#include "cli/Programmers.h"

#include <utility>

#include "app/ZelUpdateDlg.h"
#include "cli/CliOutput.h"
#include "platform/headless/UnattendedWindowHost.h"
#include "link/ProgrammerLink.h"
#include "platform/SelectedHidDevices.h"

namespace zel::cli {

std::string DeviceIdOf(const platform::HidInterfaceInfo& interface) {
    if (!interface.serialNumber.empty()) return interface.serialNumber;
    if (!interface.portPath.empty()) return interface.portPath;
    return interface.path;
}

std::vector<Programmer> FindProgrammers(platform::HidDevices& devices, emu::Clock& clock, bool askFirmware) {
    // The firmware query is an operation of the main dialog: one is made, never shown.
    headless::UnattendedWindowHost host(clock, [](const headless::Event&) {});
    platform::WindowHost* const previousHost = AfxSetWindowHost(&host);

    std::vector<Programmer> programmers;
    for (const platform::HidInterfaceInfo& candidate : devices.ListInterfaces()) {
        platform::SelectedHidDevices alone = platform::SelectedHidDevices::OfPath(devices, candidate.path);
        ResetProgrammerLink();
        AttachHidDevices(&alone);
        ProgrammerLink.linkUp = FindProgrammer();
        if (ProgrammerLink.linkUp) {
            std::string firmware;
            if (askFirmware) {
                CZelUpdateDlg dialog;
                firmware = dialog.QueryFirmwareVersion();
            }
            programmers.push_back({candidate, DeviceIdOf(candidate), std::move(firmware), false, {}});
        } else if (ProgrammerLink.lockRefused) {
            programmers.push_back({candidate, DeviceIdOf(candidate), {}, true, {}});
        }
        ResetProgrammerLink();  // the channels and the lock go before the view
        AttachHidDevices(nullptr);
    }
    AfxSetWindowHost(previousHost);
    return programmers;
}

std::vector<Programmer> MatchDevice(const std::vector<Programmer>& programmers, const std::string& name) {
    std::vector<Programmer> matches;
    if (name.empty()) return matches;
    for (const Programmer& programmer : programmers) {
        const platform::HidInterfaceInfo& interface = programmer.interface;
        if (NameMatches(programmer.id, name) || NameMatches(interface.serialNumber, name) ||
            NameMatches(interface.portPath, name) || NameMatches(interface.path, name))
            matches.push_back(programmer);
    }
    return matches;
}

const station::Bay* BayAt(const std::vector<station::Bay>& bays, const platform::HidInterfaceInfo& interface) {
    for (const station::Bay& bay : bays)
        if (NameMatches(interface.portPath, bay.port)) return &bay;
    return nullptr;
}

bool NameMatches(const std::string& field, const std::string& name) {
    // A name matches as it is, or as the output shows it: in words (controls, invalid UTF-8 and
    // the backslash as \xNN) or as a JSON reader gets it (invalid UTF-8 as U+FFFD). Whatever
    // `list` prints therefore names the programmer it was printed for.
    return !field.empty() && (field == name || Printable(field) == name || JsonText(field) == name);
}

}  // namespace zel::cli
