// SelectedHidDevices: a view of the system's HID interfaces that holds only those of one chosen
// device, so that discovery, run over it, can find no other programmer.
//
// Implements: platform::HidDevices, over another HidDevices (the system's).
// Uses: nothing of the operating system; it forwards every call to the devices it views.
// Does not implement: channels, locks or pauses of its own: they are the viewed devices'.
// Discovery's rules stay as they are: the view only narrows the list they are applied to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/HidDevices.h"

namespace zel::platform {

// True when `a` and `b` are interfaces of the same device: the same USB serial number and the
// same port, and, unless the system tells the port, the same path. A device plugged out and in
// again at the same port is the same device even when its path has changed. Where the port is
// unknown (Wine keeps no location paths) a serial number alone names no device: programmers fresh
// from a factory may share one; interfaces with neither are told apart by their path alone.
inline bool SameDevice(const HidInterfaceInfo& a, const HidInterfaceInfo& b) {
    if (a.serialNumber != b.serialNumber || a.portPath != b.portPath) return false;
    return !a.portPath.empty() || a.path == b.path;
}

class SelectedHidDevices final : public HidDevices {
public:
    using Filter = std::function<bool(const HidInterfaceInfo&)>;

    // `devices` must outlive the view. ListInterfaces keeps the interfaces `keep` accepts, in the
    // viewed order.
    SelectedHidDevices(HidDevices& devices, Filter keep) : m_devices(devices), m_keep(std::move(keep)) {}

    // The interfaces of the device `chosen` belongs to (SameDevice).
    static SelectedHidDevices OfDevice(HidDevices& devices, HidInterfaceInfo chosen) {
        return SelectedHidDevices(devices, [chosen = std::move(chosen)](const HidInterfaceInfo& candidate) {
            return SameDevice(chosen, candidate);
        });
    }
    // The one interface at `path`.
    static SelectedHidDevices OfPath(HidDevices& devices, std::string path) {
        return SelectedHidDevices(devices, [path = std::move(path)](const HidInterfaceInfo& candidate) {
            return candidate.path == path;
        });
    }

    std::vector<HidInterfaceInfo> ListInterfaces() override {
        std::vector<HidInterfaceInfo> kept;
        for (HidInterfaceInfo& info : m_devices.ListInterfaces())
            if (m_keep(info)) kept.push_back(std::move(info));
        return kept;
    }
    // An interface outside the view does not open, as if it were not there.
    std::unique_ptr<HidWriteChannel> OpenWriteChannel(const HidInterfaceInfo& interface) override {
        return m_keep(interface) ? m_devices.OpenWriteChannel(interface) : nullptr;
    }
    std::unique_ptr<HidReadChannel> OpenReadChannel(const HidInterfaceInfo& interface) override {
        return m_keep(interface) ? m_devices.OpenReadChannel(interface) : nullptr;
    }
    std::unique_ptr<HidDeviceLock> TryLockDevice(const HidInterfaceInfo& interface) override {
        return m_keep(interface) ? m_devices.TryLockDevice(interface) : nullptr;
    }
    void Pause(std::uint32_t milliseconds) override { m_devices.Pause(milliseconds); }

private:
    HidDevices& m_devices;
    Filter m_keep;
};

}  // namespace zel::platform
