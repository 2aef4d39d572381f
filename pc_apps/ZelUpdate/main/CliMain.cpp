// zelupdate-cli: the utility's read-back and update from the command line, on the programmers
// plugged into this machine (hidraw), with the dialog run headless on the real clock; the history
// in a file of the user's state folder; watch learns of programmers plugged in from udev.
// SIGINT, SIGTERM and SIGHUP end it at once, except during an update, which they let end first
// (LinuxSignalGuard): then it ends by that signal once it has written the result and the
// summary, as a shell expects of a command that a signal stopped; so does the parent of --all
// and watch, once its workers have ended. Ctrl-Z (SIGTSTP) during an update stops it once the
// update has ended. SIGPIPE is ignored, so a reader that goes away fails the writes only.
// The width of stderr's terminal comes from TIOCGWINSZ, asked at each redraw. During an update a
// logind lock holds shutdowns and suspends back (each worker takes its own).
// watch's rooms: the metrics (--metrics-file, written with rename; the page's /metrics), and under
// systemd the service manager told how the station stands (NOTIFY_SOCKET) and the results in the
// journal with fields (when stderr is the stream JOURNAL_STREAM names).
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>

#include <iostream>
#include <string>
#include <vector>

#include "ZelVersion.h"
#include "cli/CliApp.h"
#include "emulator/Clock.h"
#include "journal/ResultJournal.h"
#include "journal/ServiceStatus.h"
#include "metrics/MetricsRoom.h"
#include "platform/linux/HidrawDevices.h"
#include "platform/linux/LinuxAtomicFile.h"
#include "platform/linux/LinuxHistoryFile.h"
#include "platform/linux/LinuxSignalGuard.h"
#include "platform/linux/LinuxWorkers.h"
#include "platform/linux/LogindInhibitor.h"
#include "platform/linux/SdJournal.h"
#include "platform/linux/SdNotifier.h"
#include "platform/linux/UdevArrivals.h"
#include "serve/StationServer.h"

namespace {

int Run(const std::vector<std::string>& arguments, zel::LinuxSignalGuard& signals) {
    zel::LogindInhibitor inhibitor(ZEL_PROGRAM_NAME);
    // An update's run holds Ctrl-Z and takes the logind lock for as long as it lasts.
    zel::StopsDuringUpdates stops(signals, &inhibitor);
    zel::emu::RealClock clock;
    zel::HidrawDevices devices;
    zel::LinuxWorkers workers(signals.WakeFd());  // --all: one process per programmer, this program again
    const auto ask = [](const std::string& question) {
        std::cerr << question << " [y/N] " << std::flush;
        std::string answer;
        return std::getline(std::cin, answer) && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    };
    zel::cli::CliEnvironment environment{devices,
                                         clock,
                                         std::cout,
                                         std::cerr,
                                         ::isatty(STDIN_FILENO) != 0,
                                         ::isatty(STDERR_FILENO) != 0,
                                         ask,
                                         ZEL_VERSION_TEXT,
                                         &signals,
                                         &workers};
    environment.sessionHold = &stops;
    // The station's name unless --station-name gives one.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) environment.machineName = host;

    // The terminal's width now: the window may be resized while a table is drawn.
    environment.terminalColumns = []() -> std::size_t {
        winsize size{};
        return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    };
    environment.openHistory = [](const std::optional<std::string>& file) -> std::unique_ptr<zel::platform::HistoryStore> {
        return std::make_unique<zel::LinuxHistoryFile>(
            file ? *file : zel::LinuxHistoryFile::DefaultPath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
    };
    // watch: udev's monitor, whose descriptor wakes the workers' wait as their pipes do.
    environment.watchArrivals = [&workers]() -> std::unique_ptr<zel::platform::DeviceArrivals> {
        auto arrivals = std::make_unique<zel::UdevArrivals>();
        if (arrivals->Watching()) workers.WakeOn(arrivals->Fd());
        return arrivals;
    };
    // watch: the pieces that take the station's events.
    environment.openRooms = [](const zel::station::StationSettings& settings) {
        std::vector<std::unique_ptr<zel::station::StationListener>> rooms;
        const auto warn = [](const std::string& text) {
            std::cerr << ZEL_PROGRAM_NAME ": warning: " << text << '\n' << std::flush;
        };
        // The metrics first: the page's server (--serve) answers /metrics with metricsText.
        std::function<std::string()> metricsText;
        if (settings.metricsFile || settings.serve) {
            zel::metrics::MetricsRoom metrics =
                zel::metrics::OpenMetricsRoom(settings, std::make_unique<zel::LinuxAtomicFile>(), warn);
            rooms.push_back(std::move(metrics.listener));
            metricsText = std::move(metrics.text);
        }
        // A service of Type=notify: ready once watching, its status, the watchdog, stopping.
        if (auto manager = std::make_unique<zel::SdNotifier>(); manager->Listening())
            rooms.push_back(std::make_unique<zel::journal::ServiceStatus>(std::move(manager)));
        // A service whose stderr the journal keeps: each result an entry with fields.
        if (zel::StreamIsJournal(STDERR_FILENO, std::getenv("JOURNAL_STREAM")))
            rooms.push_back(
                std::make_unique<zel::journal::ResultJournal>(std::make_unique<zel::SdJournal>(), settings.name, warn));
        // The page (--serve), its /metrics from the metrics above.
        if (settings.serve)
            rooms.push_back(std::make_unique<zel::serve::StationServer>(*settings.serve, metricsText));
        return rooms;
    };
    return zel::cli::RunCli(arguments, environment);
}

}  // namespace

int main(int argc, char** argv) {
    zel::LinuxSignalGuard signals;
    const int status = Run(std::vector<std::string>(argv + 1, argv + argc), signals);  // the workers reaped
    std::cout.flush();
    return signals.EndByHeldSignal(status);
}
