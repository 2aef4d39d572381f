// UhidProgrammer: the emulated programmer plugged into the kernel's HID stack through uhid, so
// that the utility meets it as a real hidraw node.
//
// Implements: a transport for emu::EmulatedProgrammer (UhidProgrammer), and a bare HID device
// that only exists (UhidDevice: for other devices in the list).
// Uses: /dev/uhid (UHID_CREATE2, UHID_INPUT2, UHID_DESTROY written; UHID_OUTPUT, UHID_START,
// UHID_OPEN, UHID_CLOSE, UHID_GET_REPORT, UHID_SET_REPORT read), ppoll, eventfd, a thread;
// /sys/class/hidraw and the ioctl HIDIOCGRAWUNIQ on /dev/hidrawN to find the device's node.
// Does not implement: read errors on demand (uhid cannot end a host's read with an error: such
// an event of the model is dropped and counted), writes that never complete (uhid has queued
// the report before the device sees it), feature reports (GET/SET_REPORT are refused with EIO).
// Quirks it absorbs:
// - The kernel keeps about 31 events for the device and drops further output events silently
//   while the host's write() still succeeds: the device thread drains /dev/uhid at once.
// - A hidraw write reaches the device with the report ID 0 in front, as the model wants its
//   reports; a 64-byte output (no ID byte) gets the 0 put in front, so the model sees every
//   report exactly once, laid out as platform/HidDevices.h says.
// - The device declares no report IDs, so input reports go to the kernel without the ID byte.
// - uhid has no bus timing: input reports are paced as a full-speed USB device sends them, at
//   most one per millisecond, so the host's queue of 63 reports per reader does not overflow.
// - The hidraw node appears some milliseconds after UHID_CREATE2: WaitForHidrawNode. It knows
//   the node by the serial number the kernel gives for it (HIDIOCGRAWUNIQ), not by the uevent
//   text, in which another device's name may hold a line "HID_UNIQ=" with this one's.
// Needs root (or access to /dev/uhid) and the uhid module.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emulator/Clock.h"
#include "emulator/EmulatedProgrammer.h"
#include "platform/linux/UniqueFd.h"

namespace zel {

// The programmer's report descriptor: one 64-byte input and one 64-byte output report of a
// vendor-defined usage page, without report IDs.
std::span<const std::uint8_t> ProgrammerReportDescriptor();

struct UhidIdentity {
    std::string name;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> reportDescriptor;
};

// Where the device says it is: the USB serial number (HID_UNIQ; empty: one made up, to find the
// node by) and the physical path (HID_PHYS, e.g. "usb-0000:00:14.0-1/input0"; empty: none).
struct UhidUsbIdentity {
    std::string serialNumber;
    std::string phys;
};

// One device on /dev/uhid: present between Create and Destroy (or the end of the object).
class UhidDevice {
public:
    UhidDevice() = default;
    ~UhidDevice() { Destroy(); }
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Opens /dev/uhid and creates the device on the USB bus. False with `Error()` set.
    bool Create(const UhidIdentity& identity, const UhidUsbIdentity& usb = UhidUsbIdentity());
    // The unplug. Idempotent; the descriptor stays open for a new Create.
    void Destroy();
    bool Present() const { return m_present; }

    // Waits (real time, at most `timeoutMs`) until the device's hidraw node exists and returns
    // its path; empty when it does not come.
    std::string WaitForHidrawNode(std::uint32_t timeoutMs) const;

    // Sends one input report as the device's own bytes (no ID byte for a device without
    // report IDs). False when the kernel refuses it (no device).
    bool SendInput(std::span<const std::uint8_t> data);

    int Fd() const { return m_fd.Get(); }
    const std::string& Error() const { return m_error; }
    // Writes one event; false when the kernel refuses it.
    bool WriteEvent(const void* event, std::size_t size);

private:
    UniqueFd m_fd;
    bool m_present = false;
    std::string m_uniq;  // tells this device's node apart from the others'
    std::string m_error;
};

class UhidProgrammer {
public:
    // Pacing of input reports: never two closer than this (a full-speed interrupt endpoint).
    static constexpr emu::Duration kFullSpeedInterval = std::chrono::milliseconds{1};

    // `clock` (a RealClock: the kernel lives in real time) must outlive this object.
    // `inputSpacing` 0 sends input reports as fast as the model makes them (to show what the
    // pacing is for).
    UhidProgrammer(emu::Clock& clock, emu::ProgrammerSetup setup, emu::Duration inputSpacing = kFullSpeedInterval);
    ~UhidProgrammer();
    UhidProgrammer(const UhidProgrammer&) = delete;
    UhidProgrammer& operator=(const UhidProgrammer&) = delete;

    // Creates the device and starts the device thread; the model is replugged if it was
    // unplugged. False with `Error()` set.
    bool Plug();
    // The serial number and physical path the device is created with from the next Plug on
    // (UhidUsbIdentity); by default a made-up serial number and no path.
    void SetUsbIdentity(std::string serialNumber, std::string phys);
    // The device's name (HID_NAME, what a USB device's own strings make of it) from the next
    // Plug on, as it is: up to 127 bytes, line breaks and all. By default kDefaultName.
    void SetName(std::string name);
    static constexpr const char* kDefaultName = "QUORVA Field Programmer (emulated)";
    // Pulls the cable: UHID_DESTROY, the model's pending answers lost. The model may also pull
    // it itself (its unplug faults).
    void Unplug();
    bool Present() const;
    std::string WaitForHidrawNode(std::uint32_t timeoutMs) const { return m_device.WaitForHidrawNode(timeoutMs); }
    const std::string& Error() const { return m_error; }

    // ---- Looking in (any thread) ------------------------------------------------------------
    // Runs `look` on the model while the device thread keeps off it.
    template <typename Look>
    auto Inspect(Look&& look) const {
        std::lock_guard lock(m_mutex);
        return look(static_cast<const emu::EmulatedProgrammer&>(m_model));
    }
    void SetContents(const ContentsBuffer& contents);
    // Input reports written to uhid and output reports handed to the model, since construction.
    std::uint64_t InputReportsSent() const { return m_inputsSent.load(); }
    std::uint64_t OutputReportsTaken() const { return m_outputsTaken.load(); }

private:
    void Run();
    void HandleEvent(const void* event);
    void SendDueInput();
    void StopThread();
    void DestroyLocked();

    emu::Clock& m_clock;
    const emu::Duration m_inputSpacing;
    mutable std::mutex m_mutex;  // the model and the device
    emu::EmulatedProgrammer m_model;
    UhidDevice m_device;
    UniqueFd m_wake;  // eventfd: stop the thread
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::optional<emu::TimePoint> m_lastInput;
    std::string m_error;
    UhidUsbIdentity m_usb;
    std::string m_name = kDefaultName;

    std::atomic<std::uint64_t> m_inputsSent{0};
    std::atomic<std::uint64_t> m_outputsTaken{0};
};

}  // namespace zel
