// Win32HidDevices: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32HidDevices.h"

#include <setupapi.h>
// MinGW-w64's HID headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <cstring>

namespace zel::win32 {

namespace {

// A SetupAPI device information set: INVALID_HANDLE_VALUE on failure.
struct DeviceInfoSetTraits {
    using Handle = HDEVINFO;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) noexcept { ::SetupDiDestroyDeviceInfoList(handle); }
};

// The preparsed data of a HID device: NULL when it could not be had.
struct PreparsedDataTraits {
    using Handle = PHIDP_PREPARSED_DATA;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { ::HidD_FreePreparsedData(handle); }
};

using UniqueDeviceInfoSet = UniqueHandle<DeviceInfoSetTraits>;
using UniquePreparsedData = UniqueHandle<PreparsedDataTraits>;

bool ReadCaps(HANDLE device, HIDP_CAPS& caps) {
    PHIDP_PREPARSED_DATA raw = nullptr;
    if (!::HidD_GetPreparsedData(device, &raw)) return false;
    const UniquePreparsedData preparsed(raw);
    return ::HidP_GetCaps(preparsed.get(), &caps) == HIDP_STATUS_SUCCESS;
}

UniqueFile OpenDevice(const std::string& path, DWORD flags) {
    return UniqueFile(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
}

}  // namespace

bool Win32HidWriteChannel::GetAttributes(platform::HidAttributes& attributes) {
    HIDD_ATTRIBUTES raw{};
    raw.Size = sizeof raw;
    if (!::HidD_GetAttributes(m_file.get(), &raw)) return false;
    attributes.vendorId = raw.VendorID;
    attributes.productId = raw.ProductID;
    return true;
}

bool Win32HidWriteChannel::GetCaps(platform::HidCaps& caps) {
    HIDP_CAPS raw{};
    if (!ReadCaps(m_file.get(), raw)) return false;
    caps.inputReportByteLength = raw.InputReportByteLength;
    caps.outputReportByteLength = raw.OutputReportByteLength;
    return true;
}

bool Win32HidWriteChannel::Write(std::span<const std::uint8_t> report) {
    DWORD written = 0;
    return ::WriteFile(m_file.get(), report.data(), static_cast<DWORD>(report.size()), &written, nullptr) != FALSE;
}

Win32HidReadChannel::Win32HidReadChannel(UniqueFile file, std::size_t reportLength)
    : m_file(std::move(file)), m_reportLength(reportLength), m_buffer(reportLength) {
    ReadEvent();
}

HANDLE Win32HidReadChannel::ReadEvent() {
    // Manual reset, created signalled, empty name; it lives as long as the process.
    static const UniqueKernelObject event(::CreateEventA(nullptr, TRUE, TRUE, ""));
    return event.get();
}

platform::ReadOutcome Win32HidReadChannel::Read(std::span<std::uint8_t> report, std::uint32_t timeoutMs,
                                                std::size_t& delivered) {
    delivered = 0;
    const HANDLE event = ReadEvent();
    const std::size_t length = m_reportLength != 0 ? m_reportLength : report.size();
    if (m_buffer.size() < length) m_buffer.resize(length);  // no read is under way between calls

    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = event;
    // Starting the read clears the event; its end, with a report or an error, sets it.
    if (event == nullptr ||
        (!::ReadFile(m_file.get(), m_buffer.data(), static_cast<DWORD>(length), nullptr, &m_overlapped) &&
         ::GetLastError() != ERROR_IO_PENDING)) {
        if (event != nullptr) ::ResetEvent(event);
        return platform::ReadOutcome::Rejected;
    }

    DWORD transferred = 0;
    const DWORD waited = ::WaitForSingleObject(event, timeoutMs);
    if (waited != WAIT_OBJECT_0) {
        // Abandon the read, and wait until the system has let go of the buffer and the record.
        ::CancelIo(m_file.get());
        ::GetOverlappedResult(m_file.get(), &m_overlapped, &transferred, TRUE);
        ::ResetEvent(event);
        return waited == WAIT_TIMEOUT ? platform::ReadOutcome::TimedOut : platform::ReadOutcome::Failed;
    }

    const BOOL completed = ::GetOverlappedResult(m_file.get(), &m_overlapped, &transferred, FALSE);
    ::ResetEvent(event);
    if (!completed) return platform::ReadOutcome::Failed;
    const std::size_t count = std::min({static_cast<std::size_t>(transferred), length, report.size()});
    std::copy_n(m_buffer.begin(), count, report.begin());
    delivered = count;
    return platform::ReadOutcome::Delivered;
}

std::vector<platform::HidInterfaceInfo> Win32HidDevices::ListInterfaces() {
    std::vector<platform::HidInterfaceInfo> interfaces;
    GUID hidClass{};
    ::HidD_GetHidGuid(&hidClass);
    const UniqueDeviceInfoSet set(
        ::SetupDiGetClassDevsA(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) return interfaces;

    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidClass, index, &interfaceData);
         ++index) {
        // Without a buffer the call fails and tells the size of the detail record.
        DWORD detailSize = 0;
        ::SetupDiGetDeviceInterfaceDetailA(set.get(), &interfaceData, nullptr, 0, &detailSize, nullptr);
        constexpr std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        if (detailSize <= pathOffset) continue;

        std::vector<DWORD> storage((detailSize + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);  // the fixed part, not the allocation
        if (!::SetupDiGetDeviceInterfaceDetailA(set.get(), &interfaceData, detail, detailSize, nullptr, nullptr))
            continue;
        const std::size_t pathRoom = detailSize - pathOffset;
        interfaces.push_back({std::string(detail->DevicePath, ::strnlen(detail->DevicePath, pathRoom))});
    }
    return interfaces;
}

std::unique_ptr<platform::HidWriteChannel> Win32HidDevices::OpenWriteChannel(const platform::HidInterfaceInfo& device) {
    UniqueFile file = OpenDevice(device.path, 0);
    if (!file) return nullptr;
    return std::make_unique<Win32HidWriteChannel>(std::move(file));
}

std::unique_ptr<platform::HidReadChannel> Win32HidDevices::OpenReadChannel(const platform::HidInterfaceInfo& device) {
    UniqueFile file = OpenDevice(device.path, FILE_FLAG_OVERLAPPED);
    if (!file) return nullptr;
    // The channel reads whole reports of the device's own length.
    HIDP_CAPS caps{};
    const std::size_t reportLength = ReadCaps(file.get(), caps) ? caps.InputReportByteLength : 0;
    return std::make_unique<Win32HidReadChannel>(std::move(file), reportLength);
}

void Win32HidDevices::Pause(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace zel::win32
