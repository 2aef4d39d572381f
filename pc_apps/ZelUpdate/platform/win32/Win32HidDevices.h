// Win32HidDevices: the device operations of platform/HidDevices.h on SetupAPI, hid.dll and
// overlapped file I/O.
//
// Implements: platform::HidDevices (ListInterfaces, OpenWriteChannel, OpenReadChannel, Pause),
// and the two channel types, which work on any file handle: a HID device as the system opens it,
// or, in the tests, a named pipe in message mode standing in for one.
// Uses: HidD_GetHidGuid, SetupDiGetClassDevsA (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
// SetupDiEnumDeviceInterfaces, SetupDiGetDeviceInterfaceDetailA, SetupDiDestroyDeviceInfoList,
// CreateFileA, HidD_GetAttributes, HidD_GetPreparsedData, HidP_GetCaps, HidD_FreePreparsedData,
// CreateEventA, WriteFile, ReadFile, WaitForSingleObject, CancelIo, GetOverlappedResult,
// ResetEvent, CloseHandle, Sleep. Libraries: hid, setupapi.
// Does not implement: a bound on a write that never completes. The write channel is
// synchronous, as discovery opens it: WriteFile returns when the HID class driver has completed
// or failed the output report, and only the driver (or unplugging the device, which fails it)
// ends it.
// Quirks absorbed:
// - Windows already lays reports out as the contract does (report ID in byte 0, lengths that
//   count it), so nothing is converted.
// - A read goes into a buffer of the channel, of the device's own input report length, and is
//   copied out, clipped to the caller's buffer, only once it has completed. A cancelled read
//   therefore cannot write into the caller's buffer later, and a device with longer reports
//   cannot write past it. Reading exactly one report length also keeps the HID driver from
//   packing several queued reports into one read.
// - After a time-out the read is cancelled (CancelIo, which cancels only what this thread
//   started) and waited for (GetOverlappedResult with bWait) before Read returns, so no read
//   outlives the call that started it.
// - Every read uses one manual-reset event for the whole process, created signalled with the
//   empty name at the first read channel and never closed; each Read leaves it clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/HidDevices.h"
#include "platform/win32/Win32Handles.h"

namespace zel::win32 {

// The synchronous channel of one device handle.
class Win32HidWriteChannel final : public platform::HidWriteChannel {
public:
    explicit Win32HidWriteChannel(UniqueFile file) : m_file(std::move(file)) {}

    bool GetAttributes(platform::HidAttributes& attributes) override;
    bool GetCaps(platform::HidCaps& caps) override;
    bool Write(std::span<const std::uint8_t> report) override;

private:
    UniqueFile m_file;
};

// The overlapped channel of one device handle (opened with FILE_FLAG_OVERLAPPED).
class Win32HidReadChannel final : public platform::HidReadChannel {
public:
    // `reportLength`: the device's input report length, report ID included; 0 when unknown, in
    // which case each read asks for the length of the caller's buffer.
    Win32HidReadChannel(UniqueFile file, std::size_t reportLength);

    using platform::HidReadChannel::Read;
    platform::ReadOutcome Read(std::span<std::uint8_t> report, std::uint32_t timeoutMs,
                               std::size_t& delivered) override;

    // The one read event of the process (created on first use).
    static HANDLE ReadEvent();

private:
    UniqueFile m_file;
    std::size_t m_reportLength;
    std::vector<std::uint8_t> m_buffer;
    OVERLAPPED m_overlapped{};
};

class Win32HidDevices final : public platform::HidDevices {
public:
    std::vector<platform::HidInterfaceInfo> ListInterfaces() override;
    std::unique_ptr<platform::HidWriteChannel> OpenWriteChannel(const platform::HidInterfaceInfo& device) override;
    std::unique_ptr<platform::HidReadChannel> OpenReadChannel(const platform::HidInterfaceInfo& device) override;
    void Pause(std::uint32_t milliseconds) override;
};

}  // namespace zel::win32
