// zelupdate-cli.exe: the utility's read-back and update from the command line on Windows, on the
// programmers plugged into this machine (SetupAPI and hid.dll), with the dialog run headless on
// the real clock; the history in %LOCALAPPDATA%\ZelUpdate\history.jsonl; watch learns of
// programmers plugged in from Win32DeviceArrivals (notifications where the system has them, else
// SetupAPI's list every 500 ms).
// Ctrl-C, Ctrl-Break and the console's close end it at once, except during an update, which they
// let end first, and during watch, which they end once its running workers have ended
// (Win32ConsoleSignals). A logoff or shutdown asks its hidden window, which refuses during an
// update (Win32SessionEndWindow). The arguments are read as UTF-16 and passed on in UTF-8;
// the console shows UTF-8 (its output code page is set for the run and put back at the end);
// stdout and stderr are binary, so lines end in "\n" as on Linux and a pipe carries the same
// bytes. The width of stderr's console comes from GetConsoleScreenBufferInfo, asked at each
// redraw.
// `service install|uninstall|run` is the station as the Windows service "ZelUpdateStation"
// (platform/win32/Win32Service): under the service manager the station runs watch with the
// options it was installed with, stops on the manager's stop and pre-shutdown as on Ctrl-C
// (Win32ServiceSignals: no further programmer, the running updates finished), keeps its
// history in %ProgramData%\ZelUpdate\history.jsonl and its output in station.log beside it
// (written anew at each start; a service has no console), and writes its results to the Event
// Log (service/EventLogRoom through Win32EventLogSender).
// watch --metrics-file writes the station's metrics there (Win32AtomicFile: a temporary
// file, flushed, moved over it).
#include "platform/win32/Win32Handles.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZelVersion.h"
#include "cli/CliApp.h"
#include "cli/ExitCodes.h"
#include "emulator/Clock.h"
#include "metrics/MetricsRoom.h"
#include "platform/win32/Win32AtomicFile.h"
#include "platform/win32/Win32ConsoleSignals.h"
#include "platform/win32/Win32DeviceArrivals.h"
#include "platform/win32/Win32HidDevices.h"
#include "platform/win32/Win32HistoryFile.h"
#include "platform/win32/Win32EventLog.h"
#include "platform/win32/Win32Service.h"
#include "platform/win32/Win32SessionEndWindow.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Workers.h"
#include "serve/StationServer.h"
#include "service/EventLogRoom.h"
#include "service/ServiceCommand.h"

namespace {

bool IsConsole(DWORD standard) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(standard), &mode) != FALSE;
}

// The console's output code page, UTF-8 for the life of the object.
class Utf8ConsoleOutput {
public:
    Utf8ConsoleOutput() : m_previous(::GetConsoleOutputCP()) {
        if (m_previous != 0 && m_previous != CP_UTF8) ::SetConsoleOutputCP(CP_UTF8);
    }
    ~Utf8ConsoleOutput() {
        if (m_previous != 0 && m_previous != CP_UTF8) ::SetConsoleOutputCP(m_previous);
    }
    Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
    Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

private:
    UINT m_previous;
};

// stderr's console taking the escape sequences that redraw the progress in place, for the life
// of the object. False when stderr is no console, or one that does not take them (before
// Windows 10): the progress is then written as lines.
class ConsoleProgress {
public:
    ConsoleProgress() : m_console(::GetStdHandle(STD_ERROR_HANDLE)) {
        if (!::GetConsoleMode(m_console, &m_previous)) return;
        m_redraws = (m_previous & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                    ::SetConsoleMode(m_console, m_previous | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
        m_restore = m_redraws && (m_previous & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
    }
    ~ConsoleProgress() {
        if (m_restore) ::SetConsoleMode(m_console, m_previous);
    }
    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    bool Redraws() const { return m_redraws; }

private:
    HANDLE m_console;
    DWORD m_previous = 0;
    bool m_redraws = false;
    bool m_restore = false;
};

std::optional<std::string> Variable(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return zel::win32::Utf8FromWide(value);
}

// Who runs the command: a person or a script at a console, or the service manager.
struct Runner {
    zel::platform::TerminationSignals& signals;
    HANDLE wake;  // set once a signal was held
    std::ostream& out;
    std::ostream& err;
    zel::platform::SessionEndHold* sessionHold;
    bool service;
};

int RunCommand(const std::vector<std::string>& arguments, const Runner& runner) {
    zel::emu::RealClock clock;
    zel::win32::Win32HidDevices devices;
    // --all: one process per programmer, this program again.
    zel::win32::Win32Workers workers(runner.wake);
    const auto ask = [](const std::string& question) {
        std::cerr << question << " [y/N] " << std::flush;
        std::string answer;
        return std::getline(std::cin, answer) && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    };
    zel::cli::CliEnvironment environment{devices,
                                         clock,
                                         runner.out,
                                         runner.err,
                                         !runner.service && IsConsole(STD_INPUT_HANDLE),
                                         false,
                                         ask,
                                         ZEL_VERSION_TEXT,
                                         &runner.signals,
                                         &workers};
    const ConsoleProgress progress;
    environment.errorIsTerminal = !runner.service && progress.Redraws();

    environment.sessionHold = runner.sessionHold;
    // The station's name unless --station-name gives one: the machine's DNS host name.
    wchar_t host[256] = {};
    DWORD hostLength = static_cast<DWORD>(std::size(host));
    if (::GetComputerNameExW(ComputerNameDnsHostname, host, &hostLength))
        environment.machineName = zel::win32::Utf8FromWide(std::wstring(host, hostLength));
    // Lines wrap at the width of the console's screen buffer (that of its window on Windows
    // Terminal and a console that rewraps); asked at each redraw, the window may be resized.
    environment.terminalColumns = []() -> std::size_t {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0) return 0;
        return static_cast<std::size_t>(info.dwSize.X);
    };
    environment.usage.historyPlace = "%LOCALAPPDATA%\\ZelUpdate\\history.jsonl";
    environment.usage.signals =
        "  130, 149  Ctrl-C or Ctrl-Break came during an update: it was finished and verified\n"
        "     first, its result and the summary written, no further programmer started;\n"
        "     watch ends so always: the runs in progress end first\n"
        "  129, 143  the console window was closed, or the session ended all the same, during an\n"
        "     update: it goes on for as long as Windows lets it (5 s at most), then Windows ends it\n"
        "A logoff or shutdown during an update is refused (\"Updating the programmer\") unless\n"
        "the user ends the session all the same.\n"
        "Outside an update Ctrl-C and Ctrl-Break end the command at once with 130 and 149,\n"
        "writing nothing more.\n";
    environment.usage.stopWith = runner.service ? "the service's stop (sc stop ZelUpdateStation)" : "Ctrl-C or Ctrl-Break";
    const bool service = runner.service;
    environment.openHistory = [service](const std::optional<std::string>& file) -> std::unique_ptr<zel::platform::HistoryStore> {
        if (file) return std::make_unique<zel::win32::Win32HistoryFile>(*file);
        // The service's: %ProgramData%\ZelUpdate\history.jsonl, whoever it runs as.
        const std::optional<std::string> folder =
            service ? std::optional<std::string>(zel::win32::ServiceFolder()) : Variable(L"LOCALAPPDATA");
        std::string path;
        if (service && folder && !folder->empty()) path = *folder + "\\history.jsonl";
        if (!service) path = zel::win32::Win32HistoryFile::DefaultPath(folder ? folder->c_str() : nullptr);
        return std::make_unique<zel::win32::Win32HistoryFile>(path);
    };
    // watch: nothing to wait on here; the station's wait on its workers lasts at most the
    // source's interval, after which it takes what came.
    environment.watchArrivals = []() -> std::unique_ptr<zel::platform::DeviceArrivals> {
        return std::make_unique<zel::win32::Win32DeviceArrivals>();
    };
    // watch: the pieces that take the station's events. The metrics first: the page's server
    // (--serve) answers /metrics with metricsText.
    environment.openRooms = [service](const zel::station::StationSettings& settings) {
        std::vector<std::unique_ptr<zel::station::StationListener>> rooms;
        std::function<std::string()> metricsText;
        if (settings.metricsFile || settings.serve) {
            zel::metrics::MetricsRoom metrics = zel::metrics::OpenMetricsRoom(
                settings, std::make_unique<zel::win32::Win32AtomicFile>(), [](const std::string& text) {
                    std::cerr << "zelupdate-cli: warning: " << text << '\n' << std::flush;
                });
            rooms.push_back(std::move(metrics.listener));
            metricsText = std::move(metrics.text);
        }
        // The page (--serve), its /metrics from the metrics above.
        if (settings.serve)
            rooms.push_back(std::make_unique<zel::serve::StationServer>(*settings.serve, metricsText));
        // The service's results in the Event Log.
        if (service)
            rooms.push_back(std::make_unique<zel::service::EventLogRoom>(std::make_unique<zel::win32::Win32EventLogSender>()));
        return rooms;
    };
    return zel::cli::RunCli(arguments, environment);
}

std::wstring ThisProgram() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);
    return path;
}

// What a refused or failed install or uninstall says.
int SetupFailed(const char* action, const zel::win32::ServiceSetupResult& result) {
    std::cerr << "zelupdate-cli: service " << action << ": " << result.what << ": "
              << zel::win32::SystemErrorText(result.error) << '\n';
    if (result.error == ERROR_ACCESS_DENIED)
        std::cerr << "zelupdate-cli: service " << action
                  << " needs an administrator: run it from a console opened with \"Run as administrator\"\n";
    return static_cast<int>(zel::cli::ExitCode::Unexpected);
}

// zelupdate-cli service install|uninstall|run.
int ServiceCommand(const std::vector<std::string>& arguments) {
    std::string error;
    const std::optional<zel::service::ServiceCommand> command = zel::service::ParseServiceCommand(arguments, error);
    if (!command) {
        std::cerr << "zelupdate-cli: " << error << '\n' << zel::service::kServiceUsage;
        return static_cast<int>(zel::cli::ExitCode::Usage);
    }
    switch (command->action) {
    case zel::service::ServiceAction::Install: {
        const std::wstring program = ThisProgram();
        const std::vector<std::string> run = zel::service::ServiceRunArguments(command->options);
        const zel::win32::ServiceSetupResult result = zel::win32::InstallStationService(program, run);
        if (result.error != 0) return SetupFailed("install", result);
        if (!result.note.empty()) std::cout << "zelupdate-cli: " << result.note << '\n';
        std::cout << "zelupdate-cli: installed the service ZelUpdateStation (\"ZelUpdate station\", LocalSystem, "
                     "started with the system): "
                  << zel::win32::Utf8FromWide(zel::win32::CommandLineOf(program, run)) << '\n'
                  << "zelupdate-cli: start it now with: sc start ZelUpdateStation\n";
        return 0;
    }
    case zel::service::ServiceAction::Uninstall: {
        const zel::win32::ServiceSetupResult result = zel::win32::UninstallStationService(
            [](const std::string& text) { std::cout << "zelupdate-cli: " << text << '\n' << std::flush; });
        if (result.error != 0) return SetupFailed("uninstall", result);
        std::cout << "zelupdate-cli: "
                  << (result.note.empty() ? "removed the service ZelUpdateStation and its Event Log source"
                                          : "the service ZelUpdateStation was " + result.note + "; nothing to remove")
                  << '\n';
        return 0;
    }
    case zel::service::ServiceAction::Run:
        break;
    }
    int exitCode = 0;
    DWORD failure = 0;
    const auto station = [&command](zel::win32::Win32ServiceSignals& signals) {
        // No console: the output goes to station.log beside the history, written anew at each start.
        const std::string folder = zel::win32::ServiceFolder();
        std::ofstream log;
        if (!folder.empty())
            log.open(std::filesystem::path(zel::win32::WideFromUtf8(folder + "\\station.log")), std::ios::binary | std::ios::trunc);
        std::ostream& output = log.is_open() ? static_cast<std::ostream&>(log) : std::cerr;
        return RunCommand(zel::service::StationArguments(command->options),
                          Runner{signals, signals.WakeEvent(), output, output, nullptr, true});
    };
    switch (zel::win32::RunStationService(station, exitCode, failure)) {
    case zel::win32::ServiceDispatch::Ran:
        return exitCode;
    case zel::win32::ServiceDispatch::NotAService:
        std::cerr << "zelupdate-cli: service run is what the service manager starts, not a command for a console.\n"
                     "Install the station as a service (as an administrator): zelupdate-cli service install "
                     "[watch options...]\n"
                     "then start it: sc start ZelUpdateStation; or run the station here: zelupdate-cli watch "
                     "[options...]\n";
        return static_cast<int>(zel::cli::ExitCode::Usage);
    case zel::win32::ServiceDispatch::Failed:
        break;
    }
    std::cerr << "zelupdate-cli: service run: " << zel::win32::SystemErrorText(failure) << '\n';
    return static_cast<int>(zel::cli::ExitCode::Unexpected);
}

}  // namespace

int main() {
    const std::vector<std::string> arguments = zel::win32::Utf8Arguments();
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    const Utf8ConsoleOutput utf8;
    // The service's own door: no console signals, no session's end to hold (its stop and the
    // system's pre-shutdown come from the service manager).
    if (zel::service::IsServiceCommand(arguments)) return ServiceCommand(arguments);

    // From here on a Ctrl-C during an update is held.
    zel::win32::UniqueFile forwarded = zel::win32::ForwardedSignalPipe();
    const bool isWorker = static_cast<bool>(forwarded);  // one of the workers of --all or watch
    zel::win32::Win32ConsoleSignals signals(std::move(forwarded));
    // Logoff and shutdown: the system asks one process after another, from the highest shutdown
    // level down, and ends each that agrees before it asks the next; the first refusal stops it
    // for all. A worker (which updates and refuses) is therefore asked before the command that
    // started it (which never refuses), and both before the programs at the usual level.
    zel::win32::Win32SessionEndWindow sessionEnd(L"zelupdate-cli", isWorker ? 0x3FF : 0x3FE);
    return RunCommand(arguments, Runner{signals, signals.WakeEvent(), std::cout, std::cerr, &sessionEnd, false});
}
