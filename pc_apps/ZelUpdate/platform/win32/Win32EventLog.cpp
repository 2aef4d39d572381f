// Win32EventLog: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32EventLog.h"

#include "platform/win32/Win32Text.h"

namespace zel::win32 {

namespace {

struct RegistryKeyTraits {
    using Handle = HKEY;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { ::RegCloseKey(handle); }
};
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;

constexpr std::size_t kMaxStringCharacters = 31839;

}  // namespace

Win32EventLogSender::Win32EventLogSender(const wchar_t* source) : m_source(::RegisterEventSourceW(nullptr, source)) {}

WORD Win32EventLogSender::TypeOf(service::EventSeverity severity) {
    switch (severity) {
    case service::EventSeverity::Error:
        return EVENTLOG_ERROR_TYPE;
    case service::EventSeverity::Warning:
        return EVENTLOG_WARNING_TYPE;
    case service::EventSeverity::Information:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

std::wstring Win32EventLogSender::TextOf(const std::string& text) {
    std::wstring wide;
    for (const wchar_t c : WideFromUtf8(text)) {
        if (c == L'\n') wide += L'\r';
        wide += c;
    }
    if (wide.size() > kMaxStringCharacters) wide.resize(kMaxStringCharacters);
    return wide;
}

void Win32EventLogSender::Send(const service::EventRecord& record) {
    if (!m_source) return;
    const std::wstring text = TextOf(record.text);
    const wchar_t* strings[] = {text.c_str()};
    ::ReportEventW(m_source.get(), TypeOf(record.severity), 0, static_cast<DWORD>(record.id), nullptr, 1, 0, strings,
                   nullptr);
}

DWORD RegisterEventSourceOf(const std::wstring& program) {
    HKEY raw = nullptr;
    DWORD failure = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (failure != ERROR_SUCCESS) return failure;
    const UniqueRegistryKey key(raw);
    failure = ::RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                               reinterpret_cast<const BYTE*>(program.c_str()),
                               static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    if (failure != ERROR_SUCCESS) return failure;
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    return ::RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                            sizeof types);
}

DWORD UnregisterEventSource() {
    const LSTATUS failure = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
    return failure == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(failure);
}

}  // namespace zel::win32
