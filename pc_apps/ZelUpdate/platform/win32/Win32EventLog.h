// Win32EventLog: the station's records in the Windows Event Log (the Application log, source
// "ZelUpdate").
//
// Implements: service::EventLogSender over RegisterEventSourceW and ReportEventW, one insertion
// string per record (the record's whole text; the program's message table has "%1" for each
// id, res/ZelUpdateCli.rc); the source's registration (the key kEventSourceKey under
// HKEY_LOCAL_MACHINE: EventMessageFile, the program; TypesSupported) and its removal.
// Uses: RegisterEventSourceW, ReportEventW, DeregisterEventSource; RegCreateKeyExW,
// RegSetValueExW, RegDeleteKeyW.
// Does not implement: categories, a record's binary data, a user's SID.
// Quirks it absorbs:
// - Records are UTF-16 with "\r\n" between lines; the text comes in UTF-8 with "\n".
// - A source that was never registered still logs (the Event Viewer then says the id's
//   description cannot be found, and shows the text all the same); a source that cannot be
//   opened drops its records: the station goes on.
// - ReportEventW takes at most 31839 characters a string: a longer text is cut.
// - Wine 8 has RegisterEventSourceW and ReportEventW as stubs that succeed and keep nothing.
#pragma once

#include <string>

#include "platform/win32/Win32Handles.h"
#include "service/EventLogRoom.h"

namespace zel::win32 {

inline constexpr wchar_t kEventSource[] = L"ZelUpdate";
inline constexpr wchar_t kEventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ZelUpdate";

struct EventSourceTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { ::DeregisterEventSource(handle); }
};
using UniqueEventSource = UniqueHandle<EventSourceTraits>;

class Win32EventLogSender final : public service::EventLogSender {
public:
    explicit Win32EventLogSender(const wchar_t* source = kEventSource);
    void Send(const service::EventRecord& record) override;
    bool Opened() const { return static_cast<bool>(m_source); }

    // The record's type and its string as ReportEventW takes them.
    static WORD TypeOf(service::EventSeverity severity);
    static std::wstring TextOf(const std::string& text);

private:
    UniqueEventSource m_source;
};

// Registers the source with `program` as its message file; 0 or the system's error.
DWORD RegisterEventSourceOf(const std::wstring& program);
// Removes the registration; 0 (also when there was none) or the system's error.
DWORD UnregisterEventSource();

}  // namespace zel::win32
