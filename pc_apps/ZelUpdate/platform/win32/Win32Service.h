// Win32Service: zelupdate-cli's station as the Windows service "ZelUpdateStation".
//
// Implements: the service's registration and removal (InstallStationService,
// UninstallStationService); its run under the service manager (RunStationService: the
// dispatcher, the service's main and its control handler, Win32ServiceHost); the service's stop
// as the station's termination signal (Win32ServiceSignals, a platform::TerminationSignals).
// The reports to the manager follow service::ServiceStatusSequence: start-pending, running
// (taking stop and pre-shutdown), stop-pending every 5 s with a new checkpoint and a 30 s wait
// hint from the stop until the station has returned, then stopped.
// Uses: OpenSCManagerW, CreateServiceW, OpenServiceW, ChangeServiceConfigW,
// ChangeServiceConfig2W (description, pre-shutdown time-out), ControlService,
// QueryServiceStatusEx, DeleteService, CloseServiceHandle; StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerExW, SetServiceStatus; CreateEventW, SetEvent,
// WaitForSingleObject; a thread of its own for the stop-pending reports (joined);
// SHGetKnownFolderPath (FOLDERID_ProgramData), CoTaskMemFree, CreateDirectoryW; FormatMessageW.
// Does not implement: running as another account than LocalSystem, a service per station
// (one service of this name per machine), delayed auto-start, recovery actions.
// Quirks it absorbs:
// - The service's stop comes as the console's logoff and shutdown do (15, named "the
//   service's stop"): the station holds it, takes no further programmer, passes it on to its
//   running workers over their signal pipes (a service has no console they could share) and
//   waits for them. Outside a hold it is remembered too, never the process's end: the station
//   then stops as soon as it starts.
// - The manager waits 30 s (by default) for a service to report stopped after a stop, and
//   takes one whose checkpoint has not grown within its wait hint as hung: the checkpoint grows
//   on a timer while the updates run on. At a system shutdown the manager waits for a service
//   that takes pre-shutdown up to the time set here (3 minutes).
// - The handler runs on the dispatcher's thread, the station on the service's main thread: the
//   reports are serialised under one lock.
// - A console (a person typing `service run`): StartServiceCtrlDispatcherW fails with
//   ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, told to the caller (NotAService); Wine 8 takes
//   10 s to say so.
// - A service removed while a handle on it is open (the manager's own, a tool's) is only marked
//   for removal, and goes with the last handle; uninstall counts that as done.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/TerminationSignals.h"
#include "platform/win32/Win32Handles.h"
#include "service/ServiceStatus.h"

namespace zel::win32 {

inline constexpr wchar_t kServiceName[] = L"ZelUpdateStation";
inline constexpr wchar_t kServiceDisplayName[] = L"ZelUpdate station";
inline constexpr wchar_t kServiceDescription[] =
    L"Reads or updates every QUORVA Field Programmer plugged into this machine's bays, unattended "
    L"(zelupdate-cli watch); history in %ProgramData%\\ZelUpdate, results in the Event Log.";

// The service manager's and a service's handles: NULL on failure.
struct ServiceHandleTraits {
    using Handle = SC_HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { ::CloseServiceHandle(handle); }
};
using UniqueServiceHandle = UniqueHandle<ServiceHandleTraits>;

// The service's stop, as the station's termination signal.
class Win32ServiceSignals final : public platform::TerminationSignals {
public:
    static constexpr int kServiceStop = service::kStopSignal;

    Win32ServiceSignals();
    void Hold(bool hold) override;
    int HeldSignal() const override { return m_held.load(); }
    std::string Name(int signal) const override;

    // The stop has come (from the control handler): remembered and WakeEvent set.
    void Arrive(int signal);
    // Set once the stop has come (manual reset); null if it could not be made.
    HANDLE WakeEvent() const { return m_wake.get(); }

private:
    UniqueKernelObject m_wake;
    std::atomic<int> m_held{0};
};

// The service's side of a run: its reports, its control handler's logic and the stop-pending
// timer, around the station. Tests drive it in-process with a sink of their own.
class Win32ServiceHost {
public:
    using Station = std::function<int(Win32ServiceSignals& signals)>;
    using StatusSink = std::function<void(const SERVICE_STATUS& status)>;

    Win32ServiceHost(Station station, StatusSink sink,
                     std::chrono::milliseconds reportEvery = service::ServiceStatusSequence::kStopReportEvery);
    ~Win32ServiceHost();
    Win32ServiceHost(const Win32ServiceHost&) = delete;
    Win32ServiceHost& operator=(const Win32ServiceHost&) = delete;

    // Reports start-pending and running, runs the station, and reports stopped once it has
    // returned; returns the station's exit code.
    int Run();
    // The control handler's logic (HandlerEx's return value).
    DWORD Control(DWORD control);

    // The report as SERVICE_STATUS.
    static SERVICE_STATUS StatusOf(const service::ServiceReport& report);

private:
    void Report(const service::ServiceReport& report);  // under m_lock
    void TickWhileStopping();

    Station m_station;
    StatusSink m_sink;
    std::chrono::milliseconds m_reportEvery;
    Win32ServiceSignals m_signals;
    std::mutex m_lock;
    std::condition_variable m_changed;
    service::ServiceStatusSequence m_sequence;
    bool m_stationDone = false;
    std::thread m_ticker;  // last: joined before the rest goes
};

enum class ServiceDispatch { Ran, NotAService, Failed };

// Hands this process to the service manager, which runs `station` as the service's main
// (through Win32ServiceHost). Returns once the service has stopped; `exitCode` is then the
// station's, `error` the system's on Failed.
ServiceDispatch RunStationService(Win32ServiceHost::Station station, int& exitCode, DWORD& error);

// What became of an install or uninstall.
struct ServiceSetupResult {
    DWORD error = 0;    // 0: done
    std::string what;   // what failed ("cannot open the service manager"), empty when done
    std::string note;   // what was done besides ("installed already: its command line replaced")
};

// Registers (or, installed already, reconfigures) the service to run `program` with `arguments`
// (LocalSystem, started with the system, pre-shutdown 3 minutes), and the Event Log source.
ServiceSetupResult InstallStationService(const std::wstring& program, const std::vector<std::string>& arguments);
// Stops the service (its running updates finish first; `waiting` is told once when it has to
// wait for them), removes it and the Event Log source. Not installed: done, with a note.
ServiceSetupResult UninstallStationService(const std::function<void(const std::string&)>& waiting);

// The service's folder, %ProgramData%\ZelUpdate (FOLDERID_ProgramData, else the variable
// PROGRAMDATA), in UTF-8, made when missing (with the security it inherits: administrators and
// the system write, users read); empty when there is no such folder and it cannot be made.
std::string ServiceFolder();

// The service's command line as the manager keeps it (the binary path); empty when it is not
// installed or cannot be read.
std::wstring InstalledServiceCommandLine();

}  // namespace zel::win32
