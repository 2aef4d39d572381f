// HidrawDevices: the HID interfaces of a Linux system through the kernel's hidraw driver.
//
// Implements: platform::HidDevices with its write and read channels.
// Uses: /sys/class/hidraw (the present interfaces and, through each one's device/uevent, its
// HID_ID, HID_UNIQ for the USB serial number and HID_PHYS for the USB port), the /dev/hidrawN
// nodes (open, write, read, poll), the ioctls HIDIOCGRAWINFO, HIDIOCGRDESCSIZE, HIDIOCGRDESC,
// and HIDIOCGRAWUNIQ with HIDIOCGRAWPHYS (for a uevent text that cannot be read safely),
// eventfd (to wake a read channel's drain thread), std::thread, nanosleep for Pause, and
// flock(LOCK_EX | LOCK_NB) on a node's own descriptor for the device lock.
// Does not implement: feature reports, hot-plug notification (UdevArrivals), device names. Permissions are
// the system's business (udev rule 70-quorva-programmer.rules): a node the user may not open
// is passed over like any other interface that cannot be opened.
// Quirks it absorbs:
// - Windows counts the report-ID byte in every report; hidraw drops it from what read()
//   returns when the device has no numbered reports. The read channel puts the 0 back, so the
//   caller sees the layout of platform/HidDevices.h. write() already takes the ID first.
// - Report lengths come from the report descriptor, counted as Windows counts them: the
//   largest report of each kind plus the report-ID byte (0 when the device has none of a kind).
// - HIDIOCGRAWINFO gives the vendor and product as signed 16-bit numbers.
// - /sys lists hidraw10 before hidraw2; interfaces are ordered by their number instead.
// - The uevent text is KEY=value lines, and the kernel puts the device's own strings in as they
//   are, line breaks included: the name (HID_NAME, ahead of HID_PHYS and HID_UNIQ) and the serial
//   number. A name holding "\nHID_PHYS=..." would otherwise give the device another's port. So a
//   value runs up to the next key the kernel writes after it (ParseUeventLocation), and a text in
//   which one of those keys begins more than one line is not read at all: the node itself is
//   asked instead (HIDIOCGRAWUNIQ, HIDIOCGRAWPHYS), and an interface whose node cannot be opened
//   then has neither serial number nor port. Only such a node is opened by a listing, and it is
//   sent nothing.
// - A vanished device: poll reports POLLERR/POLLHUP, read fails with EIO, write with ENODEV.
//   Reports queued before it vanished are still delivered.
// - The kernel keeps at most 63 unread reports per open file and silently drops the newer ones
//   that find them all unread (hidraw's per-file ring of 64 slots). Each read channel therefore
//   drains its node on a thread of its own into a queue of 2048 reports: every few
//   milliseconds while reports come (a wake-up per report cost more than the reading), at once
//   when the first comes after a quiet spell.
// - flock locks belong to an open file description: a second open of the same node conflicts
//   with the first even in one process, so the holder of a lock keeps using it (the lock's
//   descriptor is its own; a replugged device's new node is a new file nobody has locked).
// A write is bounded by the device's driver: usbhid gives up on an interrupt or control
// transfer after 5 s; uhid queues the report and returns at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/DrainQueue.h"
#include "platform/HidDevices.h"
#include "platform/linux/UniqueFd.h"

namespace zel {
namespace hidraw {

using platform::HidAttributes;
using platform::HidCaps;
using platform::ReadOutcome;

// ---- Pure parsing, unit-tested on fixtures -------------------------------------------------

struct DescriptorReports {
    HidCaps caps;               // lengths as Windows counts them, report-ID byte included
    bool numbered = false;      // the device declares report IDs
};

// Walks a HID report descriptor (short and long items, Push/Pop) and sums the bits of each
// report. Nullopt when the descriptor is malformed: an item cut off by the end, a Pop without
// a Push, a report whose bits do not add up in 64 bits, or one too long for a 16-bit length.
std::optional<DescriptorReports> ParseReportDescriptor(std::span<const std::uint8_t> descriptor);

// The vendor and product of a HID device's uevent text (the line HID_ID=bus:vendor:product,
// each field hexadecimal). Nullopt without such a line or when a field does not fit.
std::optional<HidAttributes> ParseUeventIds(std::string_view uevent);

// The value of the first line KEY=value of a uevent text; nullopt without such a line. Only for
// a key the kernel writes ahead of every string of the device's own (HID_ID): a later one may be
// posed by a line of such a string.
std::optional<std::string_view> ParseUeventField(std::string_view uevent, std::string_view key);

// Where a HID device says it is: its serial number (HID_UNIQ; empty: none) and its physical path
// (HID_PHYS, e.g. "usb-0000:00:14.0-1/input0"; empty: unknown).
struct HidLocation {
    std::string uniq;
    std::string phys;
    bool operator==(const HidLocation&) const = default;
};

// HID_PHYS and HID_UNIQ of a HID device's uevent text, read so that no value can pass for
// another. The kernel writes HID_ID, HID_NAME, HID_PHYS, HID_UNIQ and MODALIAS in this order, one
// line KEY=value each, every value as it is: the name, the serial number and, on some buses, the
// path may hold line breaks of their own. So a value runs from its key up to the line that
// begins with the next of HID_PHYS=, HID_UNIQ= and MODALIAS= (or to the end of the text, its last
// line break left out), its own line breaks kept; a key that is not there gives an empty value.
// Nullopt when one of those three keys begins more than one line: some value holds a line that
// poses as the kernel's, and the text alone cannot tell which is which.
std::optional<HidLocation> ParseUeventLocation(std::string_view uevent);

// The serial number and physical path of an open hidraw node, as the kernel keeps them
// (HIDIOCGRAWUNIQ, HIDIOCGRAWPHYS); nullopt when the node does not answer both.
std::optional<HidLocation> ReadNodeLocation(int fd);

// The USB port of a HID_PHYS text ("usb-0000:00:14.0-1/input0" -> "usb-0000:00:14.0-1"): the
// interface suffix "/input<N>" left out; any other text as it is.
std::string PortPathOfPhys(std::string_view phys);

// The hidraw node numbers among directory entry names, in ascending numeric order; names that
// are not hidraw<N> are left out.
std::vector<unsigned> OrderHidrawNodes(const std::vector<std::string>& names);

// ---- Channels ---------------------------------------------------------------------------------

class HidrawWriteChannel final : public platform::HidWriteChannel {
public:
    // `sysfsDevice`: the node's directory under /sys/class/hidraw (for the uevent fallback).
    HidrawWriteChannel(UniqueFd fd, std::string sysfsDevice);

    bool GetAttributes(HidAttributes& attributes) override;
    bool GetCaps(HidCaps& caps) override;
    bool Write(std::span<const std::uint8_t> report) override;

private:
    UniqueFd m_fd;
    std::string m_sysfsDevice;
};

// The channel's drain thread: started with the channel, woken through an eventfd and joined
// when the channel closes.
class HidrawDrainThread {
public:
    // Runs `loop(wakeFd)` on its own thread; the loop returns once `wakeFd` turns readable.
    template <typename Loop>
    explicit HidrawDrainThread(Loop loop);
    ~HidrawDrainThread();
    // False when the thread could not be started (no eventfd to stop it by).
    bool Running() const { return m_thread.joinable(); }
    HidrawDrainThread(const HidrawDrainThread&) = delete;
    HidrawDrainThread& operator=(const HidrawDrainThread&) = delete;

private:
    UniqueFd m_wake;
    std::thread m_thread;
};

// How a read ends: a report queued or arriving in time -> Delivered; the device found gone
// when the read starts, or any read on a channel that has failed before -> Rejected (nothing
// waited); the device gone while the read waited (POLLERR/POLLHUP, or EIO after POLLIN), or a
// report lost because the channel's queue was full -> Failed; nothing within the time-out ->
// TimedOut (nothing was taken, so nothing can land in the caller's buffer later).
//
// From its opening to its closing the channel's own thread drains the node into the channel's
// queue (platform/DrainQueue.h), so the kernel's 63 reports never fill while the window thread
// is held up. The thread sleeps until a report comes, then takes what the node holds every
// kGatherMs for as long as reports keep coming: at one report per millisecond it wakes once
// for several reports, and the node never holds more than a few. A read takes what the node
// holds at its start, so a report the kernel has queued is delivered even with a time-out of
// 0; while it waits it polls the node itself and takes the next report straight off it (the
// thread leaves the node alone meanwhile), so the gathering never delays a waiting read.
class HidrawReadChannel final : public platform::HidReadChannel {
public:
    // `fd` must be non-blocking. `numbered`: the device's reports carry their ID themselves.
    // `inputReportLength`: the longest input report, report-ID byte included. `queueCapacity`:
    // the reports the channel holds for its reads.
    HidrawReadChannel(UniqueFd fd, bool numbered, std::uint16_t inputReportLength,
                      std::size_t queueCapacity = platform::DrainQueue::kDefaultCapacity);
    ~HidrawReadChannel() override;

    // The channel, or null when its drain thread cannot be started: a report that arrives while
    // a read waits would then never be delivered.
    static std::unique_ptr<HidrawReadChannel> Open(UniqueFd fd, bool numbered, std::uint16_t inputReportLength,
                                                   std::size_t queueCapacity = platform::DrainQueue::kDefaultCapacity);
    bool Draining() const { return m_drain.Running(); }

    using platform::HidReadChannel::Read;
    ReadOutcome Read(std::span<std::uint8_t> report, std::uint32_t timeoutMs, std::size_t& delivered) override;

    // Reports lost to a full queue; the most reports the queue held at once.
    std::uint64_t LostReports() const { return m_queue.Lost(); }
    std::size_t PeakQueued() const { return m_queue.Peak(); }

    // How long the drain thread lets reports gather in the node before it takes them: at one
    // report per millisecond 8, so the thread may wake some 55 ms late before the kernel's 63
    // fill. (Longer saves little: at 8 ms the thread's wake-ups already cost less than a tenth
    // of the reading; see docs/benchmark.md.)
    static constexpr int kGatherMs = 8;

private:
    enum class NodeRead { Report, Empty, Gone };
    // Reads one report off the node into `into` (m_nodeMutex held). `revents`: what poll last
    // said of the node; an error or hang-up with nothing left to read means gone. Once the
    // node is gone the queue has been ended.
    NodeRead ReadNode(std::span<std::uint8_t> into, std::size_t& length, short revents);
    // Moves every report the node holds into the queue (m_nodeMutex held) and counts them.
    // m_nodeGone tells whether the node went.
    std::size_t DrainNode(short revents);
    void DrainLoop(int wakeFd);
    // Waits until the node has something to say or `deadline` passes (false then, at once).
    bool WaitForNode(platform::DrainQueue::Clock::time_point deadline, short& revents);

    UniqueFd m_fd;
    bool m_numbered;
    bool m_failed = false;             // the reading thread's own
    std::vector<std::uint8_t> m_taken;  // one report as the queue hands it over
    platform::DrainQueue m_queue;
    std::mutex m_nodeMutex;            // one reader of the node at a time
    bool m_nodeGone = false;
    bool m_reading = false;            // a read is on: it takes the node's reports (m_nodeMutex)
    std::vector<std::uint8_t> m_scratch;  // one whole report as read() returns it (m_nodeMutex)
    HidrawDrainThread m_drain;         // last: stopped and joined before the rest goes
};

// The device lock: an exclusive flock on a descriptor of the node of its own. Closing the
// descriptor lets it go.
class HidrawDeviceLock final : public platform::HidDeviceLock {
public:
    explicit HidrawDeviceLock(UniqueFd fd) : m_fd(std::move(fd)) {}

private:
    UniqueFd m_fd;
};

// Reads the report descriptor of an open hidraw node and parses it.
std::optional<DescriptorReports> ReadReportDescriptor(int fd);

}  // namespace hidraw

// ---- The devices ------------------------------------------------------------------------------

class HidrawDevices final : public platform::HidDevices {
public:
    // The roots are for tests; a system uses the defaults.
    explicit HidrawDevices(std::string sysfsRoot = "/sys/class/hidraw", std::string devRoot = "/dev");

    std::vector<platform::HidInterfaceInfo> ListInterfaces() override;
    std::unique_ptr<platform::HidWriteChannel> OpenWriteChannel(const platform::HidInterfaceInfo& interface) override;
    std::unique_ptr<platform::HidReadChannel> OpenReadChannel(const platform::HidInterfaceInfo& interface) override;
    // Null when another descriptor holds the node's lock, or the node cannot be opened.
    std::unique_ptr<platform::HidDeviceLock> TryLockDevice(const platform::HidInterfaceInfo& interface) override;
    void Pause(std::uint32_t milliseconds) override;

private:
    std::string SysfsDeviceOf(const platform::HidInterfaceInfo& interface) const;

    std::string m_sysfsRoot;
    std::string m_devRoot;
};

}  // namespace zel
