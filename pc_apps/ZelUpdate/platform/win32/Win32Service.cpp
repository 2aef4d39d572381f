// Win32Service: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32Service.h"

#include <shlobj.h>
#include <knownfolders.h>

#include <algorithm>
#include <optional>

#include "platform/win32/Win32EventLog.h"
#include "platform/win32/Win32Text.h"

namespace zel::win32 {

namespace {

using service::ServiceReport;
using service::ServiceState;

// The dispatcher calls the service's main with no context of ours: what it needs, for the one
// service of the process.
Win32ServiceHost::Station* g_station = nullptr;
int g_exitCode = 0;
DWORD g_error = 0;

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID context) {
    return static_cast<Win32ServiceHost*>(context)->Control(control);
}

void WINAPI StationServiceMain(DWORD, LPWSTR*) {
    SERVICE_STATUS_HANDLE handle = nullptr;
    Win32ServiceHost host(*g_station, [&handle](const SERVICE_STATUS& status) {
        SERVICE_STATUS copy = status;
        ::SetServiceStatus(handle, &copy);
    });
    handle = ::RegisterServiceCtrlHandlerExW(kServiceName, OnControl, &host);
    if (handle == nullptr) {
        g_error = ::GetLastError();
        return;
    }
    g_exitCode = host.Run();
}

}  // namespace

Win32ServiceSignals::Win32ServiceSignals() : m_wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// A service's stop never ends the process by itself: held or not, it is remembered, and the
// station ends at its next look.
void Win32ServiceSignals::Hold(bool) {}

std::string Win32ServiceSignals::Name(int signal) const {
    return signal == kServiceStop ? "the service's stop" : "signal " + std::to_string(signal);
}

void Win32ServiceSignals::Arrive(int signal) {
    int none = 0;
    m_held.compare_exchange_strong(none, signal);
    if (m_wake) ::SetEvent(m_wake.get());
}

Win32ServiceHost::Win32ServiceHost(Station station, StatusSink sink, std::chrono::milliseconds reportEvery)
    : m_station(std::move(station)), m_sink(std::move(sink)), m_reportEvery(reportEvery) {}

Win32ServiceHost::~Win32ServiceHost() {
    {
        const std::lock_guard lock(m_lock);
        m_stationDone = true;
    }
    m_changed.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
}

SERVICE_STATUS Win32ServiceHost::StatusOf(const ServiceReport& report) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    switch (report.state) {
    case ServiceState::StartPending:
        status.dwCurrentState = SERVICE_START_PENDING;
        break;
    case ServiceState::Running:
        status.dwCurrentState = SERVICE_RUNNING;
        break;
    case ServiceState::StopPending:
        status.dwCurrentState = SERVICE_STOP_PENDING;
        break;
    case ServiceState::Stopped:
        status.dwCurrentState = SERVICE_STOPPED;
        break;
    }
    status.dwControlsAccepted = report.takesStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    status.dwCheckPoint = report.checkpoint;
    status.dwWaitHint = static_cast<DWORD>(report.waitHint.count());
    if (report.exitCode != 0) {
        status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.dwServiceSpecificExitCode = static_cast<DWORD>(report.exitCode);
    }
    return status;
}

void Win32ServiceHost::Report(const ServiceReport& report) { m_sink(StatusOf(report)); }

int Win32ServiceHost::Run() {
    {
        const std::lock_guard lock(m_lock);
        Report(m_sequence.Starting());
    }
    m_ticker = std::thread([this] { TickWhileStopping(); });
    {
        const std::lock_guard lock(m_lock);
        Report(m_sequence.Running());
    }
    const int exitCode = m_station(m_signals);
    {
        const std::lock_guard lock(m_lock);
        m_stationDone = true;
    }
    m_changed.notify_all();
    m_ticker.join();
    const std::lock_guard lock(m_lock);
    Report(m_sequence.Stopped(exitCode));
    return exitCode;
}

DWORD Win32ServiceHost::Control(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN: {
        {
            const std::lock_guard lock(m_lock);
            if (m_stationDone) return NO_ERROR;  // stopped, or about to say so
            Report(m_sequence.StopAsked());
        }
        m_signals.Arrive(Win32ServiceSignals::kServiceStop);
        m_changed.notify_all();
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void Win32ServiceHost::TickWhileStopping() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_stationDone || m_sequence.Stopping(); });
    while (!m_stationDone) {
        if (m_changed.wait_for(lock, m_reportEvery, [this] { return m_stationDone; })) break;
        Report(m_sequence.StillStopping());
    }
}

ServiceDispatch RunStationService(Win32ServiceHost::Station station, int& exitCode, DWORD& error) {
    g_station = &station;
    g_exitCode = 0;
    g_error = 0;
    wchar_t name[std::size(kServiceName)];
    std::copy(std::begin(kServiceName), std::end(kServiceName), name);
    const SERVICE_TABLE_ENTRYW table[] = {{name, StationServiceMain}, {nullptr, nullptr}};
    const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
    g_station = nullptr;
    if (!dispatched) {
        error = ::GetLastError();
        return error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? ServiceDispatch::NotAService : ServiceDispatch::Failed;
    }
    exitCode = g_exitCode;
    error = g_error;
    return g_error == 0 ? ServiceDispatch::Ran : ServiceDispatch::Failed;
}

ServiceSetupResult InstallStationService(const std::wstring& program, const std::vector<std::string>& arguments) {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return {::GetLastError(), "cannot open the service manager", {}};
    const std::wstring commandLine = CommandLineOf(program, arguments);
    const DWORD access = SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS;
    // LocalSystem (no account named): it opens every HID interface and writes %ProgramData%.
    UniqueServiceHandle service(::CreateServiceW(manager.get(), kServiceName, kServiceDisplayName, access,
                                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                                 commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ServiceSetupResult result;
    if (!service) {
        const DWORD failure = ::GetLastError();
        if (failure != ERROR_SERVICE_EXISTS) return {failure, "cannot create the service", {}};
        service.reset(::OpenServiceW(manager.get(), kServiceName, access));
        if (!service) return {::GetLastError(), "cannot open the service installed already", {}};
        if (!::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                    kServiceDisplayName))
            return {::GetLastError(), "cannot change the service installed already", {}};
        result.note = "installed already: its command line replaced (a running station takes it when it is started again)";
    }
    wchar_t description[std::size(kServiceDescription)];
    std::copy(std::begin(kServiceDescription), std::end(kServiceDescription), description);
    SERVICE_DESCRIPTIONW describe{description};
    ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &describe);
    // Wine 8 does not keep it (the call fails there); Windows does.
    SERVICE_PRESHUTDOWN_INFO preshutdown{static_cast<DWORD>(service::ServiceStatusSequence::kPreshutdownTimeout.count())};
    ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);
    if (const DWORD failure = RegisterEventSourceOf(program); failure != 0)
        return {failure, "cannot register the Event Log source", result.note};
    return result;
}

ServiceSetupResult UninstallStationService(const std::function<void(const std::string&)>& waiting) {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return {::GetLastError(), "cannot open the service manager", {}};
    const UniqueServiceHandle service(
        ::OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    ServiceSetupResult result;
    if (!service) {
        const DWORD failure = ::GetLastError();
        if (failure != ERROR_SERVICE_DOES_NOT_EXIST) return {failure, "cannot open the service", {}};
        result.note = "not installed";
    } else {
        // Stopped first: its running updates end as they would at a stop from the manager. The
        // wait lasts as long as the service reports progress (a new checkpoint within its hint).
        bool told = false;
        DWORD checkpoint = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        for (;;) {
            SERVICE_STATUS_PROCESS status{};
            DWORD needed = 0;
            if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                        sizeof status, &needed))
                return {::GetLastError(), "cannot ask the service's state", {}};
            if (status.dwCurrentState == SERVICE_STOPPED) break;
            if (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED) {
                SERVICE_STATUS ignored{};
                if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored)) {
                    const DWORD failure = ::GetLastError();
                    if (failure != ERROR_SERVICE_NOT_ACTIVE && failure != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
                        return {failure, "cannot stop the service", {}};
                }
            }
            if (!told) {
                waiting("stopping the service ZelUpdateStation: its running updates finish first");
                told = true;
            }
            const auto now = std::chrono::steady_clock::now();
            const auto hint = std::chrono::milliseconds(std::max<DWORD>(status.dwWaitHint, 30'000));
            if (status.dwCheckPoint != checkpoint) {
                checkpoint = status.dwCheckPoint;
                lastProgress = now;
            } else if (now - lastProgress > hint) {
                return {ERROR_SERVICE_REQUEST_TIMEOUT, "the service does not stop", {}};
            }
            ::Sleep(std::clamp<DWORD>(status.dwWaitHint / 10, 250, 1000));
        }
        if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return {::GetLastError(), "cannot remove the service", {}};
    }
    if (const DWORD failure = UnregisterEventSource(); failure != 0)
        return {failure, "cannot remove the Event Log source", result.note};
    return result;
}

std::string ServiceFolder() {
    std::wstring folder;
    wchar_t* known = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known)) && known != nullptr)
        folder = known;
    ::CoTaskMemFree(known);
    if (folder.empty()) {
        wchar_t value[MAX_PATH] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"PROGRAMDATA", value, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return {};
        folder.assign(value, length);
    }
    if (folder.back() != L'\\') folder += L'\\';
    folder += L"ZelUpdate";
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    return Utf8FromWide(folder);
}

std::wstring InstalledServiceCommandLine() {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return {};
    const UniqueServiceHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_CONFIG));
    if (!service) return {};
    DWORD needed = 0;
    ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    if (needed == 0) return {};
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(service.get(), config, needed, &needed) || config->lpBinaryPathName == nullptr) return {};
    return config->lpBinaryPathName;
}

}  // namespace zel::win32
