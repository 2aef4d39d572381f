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
// redraw. watch --metrics-file writes the station's metrics there (Win32AtomicFile: a temporary
// file, flushed, moved over it).
#include "platform/win32/Win32Handles.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZelVersion.h"
#include "cli/CliApp.h"
#include "emulator/Clock.h"
#include "metrics/MetricsRoom.h"
#include "platform/win32/Win32AtomicFile.h"
#include "platform/win32/Win32ConsoleSignals.h"
#include "platform/win32/Win32DeviceArrivals.h"
#include "platform/win32/Win32HidDevices.h"
#include "platform/win32/Win32HistoryFile.h"
#include "platform/win32/Win32SessionEndWindow.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Workers.h"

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

}  // namespace

int main() {
    // First: from here on a Ctrl-C during an update is held.
    zel::win32::UniqueFile forwarded = zel::win32::ForwardedSignalPipe();
    const bool isWorker = static_cast<bool>(forwarded);  // one of the workers of --all or watch
    zel::win32::Win32ConsoleSignals signals(std::move(forwarded));
    const std::vector<std::string> arguments = zel::win32::Utf8Arguments();
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    const Utf8ConsoleOutput utf8;
    const ConsoleProgress progress;

    zel::emu::RealClock clock;
    zel::win32::Win32HidDevices devices;
    // --all: one process per programmer, this program again.
    zel::win32::Win32Workers workers(signals.WakeEvent());
    // Logoff and shutdown: the system asks one process after another, from the highest shutdown
    // level down, and ends each that agrees before it asks the next; the first refusal stops it
    // for all. A worker (which updates and refuses) is therefore asked before the command that
    // started it (which never refuses), and both before the programs at the usual level.
    zel::win32::Win32SessionEndWindow sessionEnd(L"zelupdate-cli", isWorker ? 0x3FF : 0x3FE);
    const auto ask = [](const std::string& question) {
        std::cerr << question << " [y/N] " << std::flush;
        std::string answer;
        return std::getline(std::cin, answer) && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    };
    zel::cli::CliEnvironment environment{devices,
                                         clock,
                                         std::cout,
                                         std::cerr,
                                         IsConsole(STD_INPUT_HANDLE),
                                         progress.Redraws(),
                                         ask,
                                         ZEL_VERSION_TEXT,
                                         &signals,
                                         &workers};

    environment.sessionHold = &sessionEnd;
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
    environment.usage.stopWith = "Ctrl-C or Ctrl-Break";
    environment.openHistory = [](const std::optional<std::string>& file) -> std::unique_ptr<zel::platform::HistoryStore> {
        const std::optional<std::string> localAppData = Variable(L"LOCALAPPDATA");
        return std::make_unique<zel::win32::Win32HistoryFile>(
            file ? *file : zel::win32::Win32HistoryFile::DefaultPath(localAppData ? localAppData->c_str() : nullptr));
    };
    // watch: nothing to wait on here; the station's wait on its workers lasts at most the
    // source's interval, after which it takes what came.
    environment.watchArrivals = []() -> std::unique_ptr<zel::platform::DeviceArrivals> {
        return std::make_unique<zel::win32::Win32DeviceArrivals>();
    };
    // watch: the pieces that take the station's events. The metrics first: the page's server
    // (--serve) answers /metrics with metricsText.
    environment.openRooms = [](const zel::station::StationSettings& settings) {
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
        return rooms;
    };
    return zel::cli::RunCli(arguments, environment);
}
