// HidrawDevices: see the header for what it implements, uses and absorbs.
#include "platform/linux/HidrawDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <thread>

#include "platform/linux/LinuxSignalGuard.h"  // MainThreadSignals

namespace zel {
namespace hidraw {

namespace {

// Item types and tags of the report descriptor's short items.
constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr unsigned kTypeMain = 0;
constexpr unsigned kTypeGlobal = 1;
constexpr unsigned kMainInput = 0x8;
constexpr unsigned kMainOutput = 0x9;
constexpr unsigned kGlobalReportSize = 0x7;
constexpr unsigned kGlobalReportId = 0x8;
constexpr unsigned kGlobalReportCount = 0x9;
constexpr unsigned kGlobalPush = 0xA;
constexpr unsigned kGlobalPop = 0xB;

struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// Bytes of the longest report of one kind plus the report-ID byte; 0 when there is none.
std::optional<std::uint16_t> LengthOf(const std::map<std::uint8_t, std::uint64_t>& bitsById) {
    if (bitsById.empty()) return std::uint16_t{0};
    std::uint64_t longest = 0;
    for (const auto& [id, bits] : bitsById) longest = std::max(longest, bits / 8 + (bits % 8 != 0));
    if (longest + 1 > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(longest + 1);
}

bool ParseHex(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<DescriptorReports> ParseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    GlobalState globals;
    std::vector<GlobalState> pushed;
    std::map<std::uint8_t, std::uint64_t> inputBits;
    std::map<std::uint8_t, std::uint64_t> outputBits;
    bool numbered = false;

    std::size_t at = 0;
    while (at < descriptor.size()) {
        const std::uint8_t prefix = descriptor[at];
        const std::size_t left = descriptor.size() - at - 1;  // bytes after the prefix
        if (prefix == kLongItemPrefix) {
            // Long item: data size, tag, data. No long item is defined; skip it whole.
            if (left < 2 || left - 2 < descriptor[at + 1]) return std::nullopt;
            at += 3 + descriptor[at + 1];
            continue;
        }
        const std::size_t dataSize = (prefix & 3u) == 3 ? 4 : (prefix & 3u);
        if (left < dataSize) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < dataSize; ++i) value |= std::uint32_t{descriptor[at + 1 + i]} << (8 * i);
        const unsigned type = (prefix >> 2) & 3u;
        const unsigned tag = prefix >> 4;
        at += 1 + dataSize;

        if (type == kTypeMain && (tag == kMainInput || tag == kMainOutput)) {
            // Size and count are 32-bit, so one item fits 64 bits; the sum of items may not.
            std::uint64_t& bits = (tag == kMainInput ? inputBits : outputBits)[globals.reportId];
            const std::uint64_t itemBits = std::uint64_t{globals.reportSize} * globals.reportCount;
            if (itemBits > std::numeric_limits<std::uint64_t>::max() - bits) return std::nullopt;
            bits += itemBits;
        } else if (type == kTypeGlobal) {
            switch (tag) {
            case kGlobalReportSize: globals.reportSize = value; break;
            case kGlobalReportCount: globals.reportCount = value; break;
            case kGlobalReportId:
                if (value == 0 || value > 0xFF) return std::nullopt;
                globals.reportId = static_cast<std::uint8_t>(value);
                numbered = true;
                break;
            case kGlobalPush: pushed.push_back(globals); break;
            case kGlobalPop:
                if (pushed.empty()) return std::nullopt;
                globals = pushed.back();
                pushed.pop_back();
                break;
            default: break;
            }
        }
    }

    const auto input = LengthOf(inputBits);
    const auto output = LengthOf(outputBits);
    if (!input || !output) return std::nullopt;
    DescriptorReports reports;
    reports.caps.inputReportByteLength = *input;
    reports.caps.outputReportByteLength = *output;
    reports.numbered = numbered;
    return reports;
}

std::optional<HidAttributes> ParseUeventIds(std::string_view uevent) {
    const std::optional<std::string_view> fields = ParseUeventField(uevent, "HID_ID");
    if (!fields) return std::nullopt;
    const std::size_t first = fields->find(':');
    const std::size_t second = first == std::string_view::npos ? first : fields->find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::uint32_t bus = 0, vendor = 0, product = 0;
    if (!ParseHex(fields->substr(0, first), bus) || !ParseHex(fields->substr(first + 1, second - first - 1), vendor) ||
        !ParseHex(fields->substr(second + 1), product) || vendor > 0xFFFF || product > 0xFFFF)
        return std::nullopt;
    return HidAttributes{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
}

std::optional<std::string_view> ParseUeventField(std::string_view uevent, std::string_view key) {
    while (!uevent.empty()) {
        const std::size_t newline = uevent.find('\n');
        const std::string_view line = uevent.substr(0, newline);
        uevent = newline == std::string_view::npos ? std::string_view{} : uevent.substr(newline + 1);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::optional<HidLocation> ParseUeventLocation(std::string_view uevent) {
    // The keys that end the value before them, in the order the kernel writes them.
    constexpr std::array<std::string_view, 3> kKeys = {"HID_PHYS=", "HID_UNIQ=", "MODALIAS="};
    std::array<std::size_t, kKeys.size()> lineOf;
    lineOf.fill(std::string_view::npos);
    for (std::size_t at = 0; at < uevent.size();) {
        for (std::size_t k = 0; k < kKeys.size(); ++k) {
            if (!uevent.substr(at).starts_with(kKeys[k])) continue;
            if (lineOf[k] != std::string_view::npos) return std::nullopt;  // a second line of this key
            lineOf[k] = at;
        }
        const std::size_t newline = uevent.find('\n', at);
        if (newline == std::string_view::npos) break;
        at = newline + 1;
    }
    // The value of key k: up to the line break before the next key's line, or to the end.
    const auto valueOf = [&](std::size_t k) -> std::string {
        if (lineOf[k] == std::string_view::npos) return {};
        const std::size_t begin = lineOf[k] + kKeys[k].size();
        std::size_t end = uevent.size();
        for (const std::size_t line : lineOf)
            if (line != std::string_view::npos && line > lineOf[k]) end = std::min(end, line);
        if (end > begin && uevent[end - 1] == '\n') --end;
        return std::string(uevent.substr(begin, end - begin));
    };
    return HidLocation{valueOf(1), valueOf(0)};
}

std::optional<HidLocation> ReadNodeLocation(int fd) {
    // The kernel keeps each in 64 bytes; it copies up to the buffer's length, its NUL included
    // when there is room, and says how many bytes it copied.
    constexpr std::size_t kRoom = 256;
    const auto text = [fd](unsigned long request) -> std::optional<std::string> {
        std::array<char, kRoom> buffer{};
        const int copied = ::ioctl(fd, request, buffer.data());
        if (copied < 0) return std::nullopt;
        const std::string_view got(buffer.data(), std::min(static_cast<std::size_t>(copied), buffer.size()));
        return std::string(got.substr(0, got.find('\0')));
    };
    const std::optional<std::string> uniq = text(HIDIOCGRAWUNIQ(kRoom));
    const std::optional<std::string> phys = text(HIDIOCGRAWPHYS(kRoom));
    if (!uniq || !phys) return std::nullopt;
    return HidLocation{*uniq, *phys};
}

std::string PortPathOfPhys(std::string_view phys) {
    constexpr std::string_view kInput = "/input";
    const std::size_t slash = phys.rfind(kInput);
    if (slash == std::string_view::npos) return std::string(phys);
    const std::string_view digits = phys.substr(slash + kInput.size());
    const bool interfaceSuffix = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    return std::string(interfaceSuffix ? phys.substr(0, slash) : phys);
}

std::vector<unsigned> OrderHidrawNodes(const std::vector<std::string>& names) {
    constexpr std::string_view kPrefix = "hidraw";
    std::vector<unsigned> numbers;
    for (const std::string& name : names) {
        const std::string_view digits = std::string_view(name).substr(std::min(name.size(), kPrefix.size()));
        if (!std::string_view(name).starts_with(kPrefix) || digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])))
            continue;
        unsigned number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error == std::errc{} && end == digits.data() + digits.size()) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::optional<DescriptorReports> ReadReportDescriptor(int fd) {
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return std::nullopt;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<std::uint32_t>(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
    return ParseReportDescriptor(std::span<const std::uint8_t>(descriptor.value, descriptor.size));
}

// ---- Write channel --------------------------------------------------------------------------

HidrawWriteChannel::HidrawWriteChannel(UniqueFd fd, std::string sysfsDevice)
    : m_fd(std::move(fd)), m_sysfsDevice(std::move(sysfsDevice)) {}

bool HidrawWriteChannel::GetAttributes(HidAttributes& attributes) {
    hidraw_devinfo info{};
    if (::ioctl(m_fd.Get(), HIDIOCGRAWINFO, &info) == 0) {
        // The kernel hands the 16-bit identifiers over as signed numbers.
        attributes.vendorId = static_cast<std::uint16_t>(info.vendor);
        attributes.productId = static_cast<std::uint16_t>(info.product);
        return true;
    }
    std::ifstream file(m_sysfsDevice + "/device/uevent");
    if (!file) return false;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto ids = ParseUeventIds(text);
    if (!ids) return false;
    attributes = *ids;
    return true;
}

bool HidrawWriteChannel::GetCaps(HidCaps& caps) {
    const auto reports = ReadReportDescriptor(m_fd.Get());
    if (!reports) return false;
    caps = reports->caps;
    return true;
}

bool HidrawWriteChannel::Write(std::span<const std::uint8_t> report) {
    // hidraw takes the report ID as the first byte, as Windows does: nothing to convert.
    for (;;) {
        const ssize_t written = ::write(m_fd.Get(), report.data(), report.size());
        if (written >= 0) return static_cast<std::size_t>(written) == report.size();
        if (errno != EINTR) return false;  // ENODEV once the device is gone
    }
}

// ---- Read channel ---------------------------------------------------------------------------

template <typename Loop>
HidrawDrainThread::HidrawDrainThread(Loop loop) : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without its eventfd the thread could never be stopped: it is not started, and the channel
    // is not opened (HidrawReadChannel::Open).
    if (!m_wake) return;
    const MainThreadSignals mainThreadOnly;  // the thread keeps them blocked: they are the main thread's
    m_thread = std::thread([loop, wake = m_wake.Get()] { loop(wake); });
}

HidrawDrainThread::~HidrawDrainThread() {
    if (!m_thread.joinable()) return;
    const std::uint64_t one = 1;
    while (::write(m_wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
}

HidrawReadChannel::HidrawReadChannel(UniqueFd fd, bool numbered, std::uint16_t inputReportLength,
                                     std::size_t queueCapacity)
    : m_fd(std::move(fd)),
      m_numbered(numbered),
      m_taken(std::max<std::size_t>(inputReportLength, 2)),
      m_queue(queueCapacity, m_taken.size()),
      m_scratch(m_taken.size()),
      m_drain([this](int wakeFd) { DrainLoop(wakeFd); }) {}

HidrawReadChannel::~HidrawReadChannel() = default;

std::unique_ptr<HidrawReadChannel> HidrawReadChannel::Open(UniqueFd fd, bool numbered, std::uint16_t inputReportLength,
                                                           std::size_t queueCapacity) {
    auto channel = std::make_unique<HidrawReadChannel>(std::move(fd), numbered, inputReportLength, queueCapacity);
    if (!channel->Draining()) return nullptr;
    return channel;
}

HidrawReadChannel::NodeRead HidrawReadChannel::ReadNode(std::span<std::uint8_t> into, std::size_t& length, short revents) {
    if (m_nodeGone) return NodeRead::Gone;
    for (;;) {
        const ssize_t got = ::read(m_fd.Get(), into.data(), into.size());
        if (got > 0) {
            length = static_cast<std::size_t>(got);
            return NodeRead::Report;
        }
        if (got < 0 && errno == EINTR) continue;
        // Nothing left; unless poll said the node is gone with nothing left to read.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0)
            return NodeRead::Empty;
        // EIO once the device is gone (after the reports it left queued).
        m_nodeGone = true;
        m_queue.End();
        return NodeRead::Gone;
    }
}

std::size_t HidrawReadChannel::DrainNode(short revents) {
    std::size_t taken = 0;
    std::size_t length = 0;
    while (ReadNode(m_scratch, length, revents) == NodeRead::Report) {
        m_queue.Push(std::span<const std::uint8_t>(m_scratch.data(), length));
        ++taken;
    }
    return taken;
}

void HidrawReadChannel::DrainLoop(int wakeFd) {
    for (;;) {
        // Nothing is coming: sleep until a report does.
        pollfd waiting[2] = {{m_fd.Get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            const std::lock_guard lock(m_nodeMutex);
            m_nodeGone = true;
            m_queue.End();
            return;
        }
        if (waiting[1].revents != 0) return;  // the channel is closing
        // Reports are coming: take what the node holds every kGatherMs instead of waking for
        // each one (and instead of waking with the read that waits for one, on the same poll),
        // for as long as something happens on the channel. Closing wakes the thread at once.
        for (short revents = waiting[0].revents;; revents = 0) {
            bool busy = true;
            {
                // Held or flagged by a read: the read takes the node's reports itself.
                const std::unique_lock lock(m_nodeMutex, std::try_to_lock);
                if (lock.owns_lock() && !m_reading) {
                    const std::size_t taken = DrainNode(revents);
                    if (m_nodeGone) return;
                    busy = taken > 0;
                }
            }
            if (!busy) break;
            pollfd wake{wakeFd, POLLIN, 0};
            if (::poll(&wake, 1, kGatherMs) > 0) return;
        }
    }
}

bool HidrawReadChannel::WaitForNode(platform::DrainQueue::Clock::time_point deadline, short& revents) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - platform::DrainQueue::Clock::now());
    if (left.count() <= 0) return false;
    const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd node{m_fd.Get(), POLLIN, 0};
    const int ready = ::ppoll(&node, 1, &timeout, nullptr);
    // A failed poll (other than an interruption) leaves the node unusable: count it as gone.
    revents = ready < 0 && errno != EINTR ? POLLERR : node.revents;
    return true;
}

ReadOutcome HidrawReadChannel::Read(std::span<std::uint8_t> report, std::uint32_t timeoutMs, std::size_t& delivered) {
    delivered = 0;
    if (m_failed) return ReadOutcome::Rejected;
    const auto deadline = platform::DrainQueue::Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t length = 0;
    ReadOutcome outcome = ReadOutcome::TimedOut;
    {
        std::unique_lock lock(m_nodeMutex);
        // While this read lasts it takes the node's reports itself and the drain thread leaves
        // them: a report that comes while it waits is taken as soon as poll says so, not when
        // the drain thread would look next.
        m_reading = true;
        // What the kernel holds now counts as queued, whether or not the drain has run yet, so
        // it is delivered even with a time-out of 0.
        DrainNode(0);
        bool waited = false;
        for (;;) {
            outcome = m_queue.ReadNow(m_taken, length, m_failed, waited);
            if (outcome != ReadOutcome::TimedOut) break;
            short revents = 0;
            lock.unlock();
            const bool more = WaitForNode(deadline, revents);
            lock.lock();
            if (!more) break;
            waited = true;
            // The queue is empty and nobody else takes from the node now: a report goes straight
            // to the caller. (Gone: the queue has ended and tells how the read ends.)
            if (ReadNode(m_taken, length, revents) == NodeRead::Report) {
                outcome = ReadOutcome::Delivered;
                break;
            }
        }
        m_reading = false;
    }
    if (outcome != ReadOutcome::Delivered) return outcome;

    // A device without numbered reports: read() left the report ID out; it is 0.
    std::span<std::uint8_t> into = report;
    if (!m_numbered && !into.empty()) {
        into[0] = 0;
        into = into.subspan(1);
        delivered = 1;
    }
    const std::size_t count = std::min(into.size(), length);
    std::copy_n(m_taken.begin(), count, into.begin());
    delivered += count;
    return ReadOutcome::Delivered;
}

}  // namespace hidraw

// ---- The devices ------------------------------------------------------------------------------

HidrawDevices::HidrawDevices(std::string sysfsRoot, std::string devRoot)
    : m_sysfsRoot(std::move(sysfsRoot)), m_devRoot(std::move(devRoot)) {}

std::vector<platform::HidInterfaceInfo> HidrawDevices::ListInterfaces() {
    std::vector<std::string> names;
    if (const UniqueDir directory(::opendir(m_sysfsRoot.c_str())); directory)
        while (const dirent* entry = ::readdir(directory.Get())) names.emplace_back(entry->d_name);
    std::vector<platform::HidInterfaceInfo> interfaces;
    for (const unsigned number : hidraw::OrderHidrawNodes(names)) {
        const std::string node = "hidraw" + std::to_string(number);
        // The serial number and port stay when the node number changes on a replug.
        std::ifstream file(m_sysfsRoot + "/" + node + "/device/uevent");
        const std::string uevent{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const std::string path = m_devRoot + "/" + node;
        std::optional<hidraw::HidLocation> location = hidraw::ParseUeventLocation(uevent);
        if (!location) {
            // A string of the device's own poses as a line of the kernel's: the node tells.
            // Opening it sends the device nothing; a node that cannot be opened gives no identity.
            if (const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); fd)
                location = hidraw::ReadNodeLocation(fd.Get());
        }
        const hidraw::HidLocation found = location.value_or(hidraw::HidLocation{});
        interfaces.push_back({path, found.uniq, hidraw::PortPathOfPhys(found.phys)});
    }
    return interfaces;
}

std::string HidrawDevices::SysfsDeviceOf(const platform::HidInterfaceInfo& interface) const {
    const std::size_t slash = interface.path.rfind('/');
    return m_sysfsRoot + "/" + interface.path.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::unique_ptr<platform::HidWriteChannel> HidrawDevices::OpenWriteChannel(const platform::HidInterfaceInfo& interface) {
    UniqueFd fd(::open(interface.path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return nullptr;
    return std::make_unique<hidraw::HidrawWriteChannel>(std::move(fd), SysfsDeviceOf(interface));
}

std::unique_ptr<platform::HidReadChannel> HidrawDevices::OpenReadChannel(const platform::HidInterfaceInfo& interface) {
    UniqueFd fd(::open(interface.path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return nullptr;
    // Whether read() leaves the report ID out depends on the descriptor.
    const auto reports = hidraw::ReadReportDescriptor(fd.Get());
    if (!reports) return nullptr;
    return hidraw::HidrawReadChannel::Open(std::move(fd), reports->numbered, reports->caps.inputReportByteLength);
}

std::unique_ptr<platform::HidDeviceLock> HidrawDevices::TryLockDevice(const platform::HidInterfaceInfo& interface) {
    UniqueFd fd(::open(interface.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return nullptr;
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) < 0)
        if (errno != EINTR) return nullptr;  // EWOULDBLOCK: another holder has it
    return std::make_unique<hidraw::HidrawDeviceLock>(std::move(fd));
}

void HidrawDevices::Pause(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace zel
