// UhidProgrammer: see the header for what it implements, uses and absorbs.
#include "platform/linux/UhidProgrammer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

namespace zel {

namespace {

constexpr std::array<std::uint8_t, 27> kProgrammerDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor-defined 0xFF00)
    0x09, 0x01,        // Usage 1
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum 0
    0x26, 0xFF, 0x00,  //   Logical Maximum 255
    0x75, 0x08,        //   Report Size 8
    0x95, 0x40,        //   Report Count 64
    0x09, 0x01,        //   Usage 1
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count 64
    0x09, 0x01,        //   Usage 1
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

constexpr std::size_t kDataBytes = 64;  // a report without its ID byte

timespec ToTimespec(emu::Duration duration) {
    const auto us = std::max<std::int64_t>(duration.count(), 0);
    return timespec{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The serial number the kernel keeps for a hidraw node; nullopt when the node cannot be opened
// (not made yet) or does not answer.
std::optional<std::string> NodeUniq(const std::string& node) {
    const UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::array<char, 256> buffer{};
    const int copied = ::ioctl(fd.Get(), HIDIOCGRAWUNIQ(256), buffer.data());
    if (copied < 0) return std::nullopt;
    const std::string_view got(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(copied), buffer.size()));
    return std::string(got.substr(0, got.find('\0')));
}

}  // namespace

std::span<const std::uint8_t> ProgrammerReportDescriptor() { return kProgrammerDescriptor; }

// ---- UhidDevice ---------------------------------------------------------------------------------

bool UhidDevice::Create(const UhidIdentity& identity, const UhidUsbIdentity& usb) {
    if (m_present) return true;
    if (!m_fd) {
        m_fd.Reset(::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK));
        if (!m_fd) {
            m_error = std::string("cannot open /dev/uhid: ") + std::strerror(errno);
            return false;
        }
    }
    static std::atomic<unsigned> created{0};
    m_uniq = usb.serialNumber.empty() ? "zel-uhid-" + std::to_string(::getpid()) + "-" + std::to_string(created++)
                                      : usb.serialNumber;

    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    std::snprintf(reinterpret_cast<char*>(create.name), sizeof create.name, "%s", identity.name.c_str());
    std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof create.uniq, "%s", m_uniq.c_str());
    std::snprintf(reinterpret_cast<char*>(create.phys), sizeof create.phys, "%s", usb.phys.c_str());
    const std::size_t size = std::min(identity.reportDescriptor.size(), sizeof create.rd_data);
    std::copy_n(identity.reportDescriptor.begin(), size, create.rd_data);
    create.rd_size = static_cast<std::uint16_t>(size);
    create.bus = BUS_USB;
    create.vendor = identity.vendorId;
    create.product = identity.productId;
    if (!WriteEvent(&event, sizeof event)) {
        m_error = std::string("UHID_CREATE2 refused: ") + std::strerror(errno);
        return false;
    }
    m_present = true;
    return true;
}

void UhidDevice::Destroy() {
    if (!m_present) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    WriteEvent(&event, sizeof event);
    m_present = false;
}

bool UhidDevice::WriteEvent(const void* event, std::size_t size) {
    ssize_t written = 0;
    do {
        written = ::write(m_fd.Get(), event, size);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(size);
}

bool UhidDevice::SendInput(std::span<const std::uint8_t> data) {
    if (!m_present) return false;
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_INPUT2;
    const std::size_t size = std::min<std::size_t>(data.size(), UHID_DATA_MAX);
    std::copy_n(data.begin(), size, event->u.input2.data);
    event->u.input2.size = static_cast<std::uint16_t>(size);
    return WriteEvent(event.get(), sizeof *event);
}

std::string UhidDevice::WaitForHidrawNode(std::uint32_t timeoutMs) const {
    // The uevent text only narrows the search: another device's name may hold this line too.
    const std::string key = "HID_UNIQ=" + m_uniq + "\n";
    for (std::uint32_t waited = 0; waited <= timeoutMs; ++waited) {
        if (const UniqueDir directory(::opendir("/sys/class/hidraw")); directory) {
            std::string found;
            while (const dirent* entry = ::readdir(directory.Get())) {
                const std::string name = entry->d_name;
                if (name.rfind("hidraw", 0) != 0) continue;
                if (ReadText("/sys/class/hidraw/" + name + "/device/uevent").find(key) == std::string::npos) continue;
                if (NodeUniq("/dev/" + name) == m_uniq) found = "/dev/" + name;
            }
            if (!found.empty()) return found;
        }
        ::usleep(1000);
    }
    return {};
}

// ---- UhidProgrammer -----------------------------------------------------------------------------

UhidProgrammer::UhidProgrammer(emu::Clock& clock, emu::ProgrammerSetup setup, emu::Duration inputSpacing)
    : m_clock(clock), m_inputSpacing(inputSpacing), m_model(clock, std::move(setup)) {}

UhidProgrammer::~UhidProgrammer() {
    StopThread();
    std::lock_guard lock(m_mutex);
    m_device.Destroy();
}

void UhidProgrammer::SetUsbIdentity(std::string serialNumber, std::string phys) {
    std::lock_guard lock(m_mutex);
    m_usb = {std::move(serialNumber), std::move(phys)};
}

void UhidProgrammer::SetName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

bool UhidProgrammer::Plug() {
    {
        std::lock_guard lock(m_mutex);
        if (m_device.Present()) return true;
        if (m_model.IsUnplugged()) m_model.Replug();
        UhidIdentity identity;
        identity.name = m_name;
        identity.vendorId = m_model.Setup().vendorId;
        identity.productId = m_model.Setup().productId;
        const auto descriptor = ProgrammerReportDescriptor();
        identity.reportDescriptor.assign(descriptor.begin(), descriptor.end());
        if (!m_device.Create(identity, m_usb)) {
            m_error = m_device.Error();
            return false;
        }
        m_lastInput.reset();
    }
    if (!m_thread.joinable()) {
        m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wake) {
            m_error = std::string("eventfd: ") + std::strerror(errno);
            return false;
        }
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
    }
    return true;
}

void UhidProgrammer::Unplug() {
    std::lock_guard lock(m_mutex);
    DestroyLocked();
}

void UhidProgrammer::DestroyLocked() {
    m_model.Unplug();
    m_device.Destroy();
}

bool UhidProgrammer::Present() const {
    std::lock_guard lock(m_mutex);
    return m_device.Present();
}

void UhidProgrammer::SetContents(const ContentsBuffer& contents) {
    std::lock_guard lock(m_mutex);
    m_model.SetContents(contents);
}

void UhidProgrammer::StopThread() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
    m_thread.join();
}

void UhidProgrammer::Run() {
    // The event buffer is large (4 KiB of data per event): one per thread, not on each call.
    auto event = std::make_unique<uhid_event>();
    while (!m_stop) {
        std::optional<emu::TimePoint> next;
        {
            std::lock_guard lock(m_mutex);
            if (auto due = m_model.NextInputTime()) {
                if (m_lastInput) due = std::max(*due, *m_lastInput + m_inputSpacing);
                next = due;
            }
            if (const auto unplug = m_model.PlannedUnplugTime(); unplug && (!next || *unplug < *next)) next = unplug;
        }
        timespec wait{};
        if (next) wait = ToTimespec(*next - m_clock.Now());
        std::array<pollfd, 2> fds{pollfd{m_device.Fd(), POLLIN, 0}, pollfd{m_wake.Get(), POLLIN, 0}};
        if (::ppoll(fds.data(), fds.size(), next ? &wait : nullptr, nullptr) < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            // Drain everything the kernel holds: it drops output events past about 31.
            for (;;) {
                const ssize_t got = ::read(m_device.Fd(), event.get(), sizeof *event);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                HandleEvent(event.get());
            }
        }
        SendDueInput();
    }
}

void UhidProgrammer::HandleEvent(const void* raw) {
    const auto& event = *static_cast<const uhid_event*>(raw);
    switch (event.type) {
    case UHID_OUTPUT: {
        if (event.u.output.rtype != UHID_OUTPUT_REPORT) return;
        const std::size_t size = std::min<std::size_t>(event.u.output.size, UHID_DATA_MAX);
        // hidraw hands the report over with its ID 0 in front, as the model wants it; a report
        // without that byte gets it.
        std::array<std::uint8_t, UHID_DATA_MAX + 1> report{};
        std::size_t length = 0;
        if (size == kDataBytes) report[length++] = 0;
        std::copy_n(event.u.output.data, size, report.begin() + length);
        length += size;

        std::lock_guard lock(m_mutex);
        if (!m_device.Present()) return;
        const emu::OutputResult result = m_model.ReceiveOutputReport(std::span(report).first(length));
        ++m_outputsTaken;
        if (result.kind == emu::OutputResult::Kind::Unplugged) DestroyLocked();
        return;
    }
    case UHID_GET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        std::lock_guard lock(m_mutex);
        m_device.WriteEvent(&reply, sizeof reply);
        return;
    }
    case UHID_SET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
        std::lock_guard lock(m_mutex);
        m_device.WriteEvent(&reply, sizeof reply);
        return;
    }
    default:
        return;  // UHID_START, UHID_STOP, UHID_OPEN, UHID_CLOSE: nothing to do
    }
}

void UhidProgrammer::SendDueInput() {
    std::lock_guard lock(m_mutex);
    const emu::TimePoint now = m_clock.Now();
    if (const auto unplug = m_model.PlannedUnplugTime(); unplug && *unplug <= now) DestroyLocked();
    if (!m_device.Present()) return;

    while (const auto due = m_model.NextInputTime()) {
        if (*due > now || (m_lastInput && *m_lastInput + m_inputSpacing > now)) return;
        const emu::InputEvent taken = m_model.TakeInput(now);
        if (taken.readError) continue;  // uhid cannot make the host's read fail: dropped
        // No numbered reports: the kernel gets the report without its ID byte.
        const std::span<const std::uint8_t> report(taken.report);
        if (!m_device.SendInput(report.empty() ? report : report.subspan(1))) return;
        ++m_inputsSent;
        m_lastInput = now;
    }
}

}  // namespace zel
