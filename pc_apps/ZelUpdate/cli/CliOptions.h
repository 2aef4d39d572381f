// The command line of zelupdate-cli: the subcommand and its options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HidDevices.h"
#include "station/StationEvents.h"

namespace zel::cli {

enum class Command { List, Status, Update, History, Watch, Help, Version };

struct CliOptions {
    Command command = Command::Help;
    std::optional<std::string> device;  // --device ID
    bool all = false;                   // --all
    bool yes = false;                   // --yes, -y
    bool json = false;                  // --json
    // --jobs N: at most N programmers at once (N >= 1); none: all of them at once.
    std::optional<unsigned> jobs;
    std::optional<std::string> historyFile;  // --history FILE
    bool noHistory = false;                  // --no-history
    // watch only
    bool update = false;                     // --update: update each programmer, not read it
    std::vector<std::string> ports;          // --port PATH, repeatable
    std::optional<std::string> serialPrefix; // --serial-prefix TEXT
    // A station's layout and its pieces (watch; --bay also for list, status and update):
    std::vector<station::Bay> bays;              // --bay NAME=PORT, repeatable
    std::optional<std::string> config;           // --config FILE: a station file (TOML)
    std::optional<std::string> stationName;      // --station-name NAME
    std::optional<std::string> serve;            // --serve [ADDR:]PORT
    std::optional<std::string> metricsFile;      // --metrics-file PATH
    // history only
    bool csv = false;                            // --csv
    std::optional<std::string> since, until;     // --since DATE, --until DATE (ISO 8601)
    std::optional<std::string> outcome;          // --outcome NAME[,NAME]..., repeatable: all the names, joined by ','
    // A worker of --all or watch (--worker-identity, not in --help): the programmer its parent
    // listed, by node (path), serial number and USB port, each exactly as listed. The worker
    // takes the interface at that node only when its serial number and port are these; anything
    // else there is not found. Implies --device NODE.
    std::optional<platform::HidInterfaceInfo> workerIdentity;
};

// The value of --worker-identity for `interface`: its serial number, port path and node, each
// as the hex digits of its bytes, separated by ':' ("53 4E" -> "534e"). Hex survives any
// bytes a serial number may hold, and any system's way of passing arguments on.
std::string WorkerIdentityText(const platform::HidInterfaceInfo& interface);
// The identity a --worker-identity value holds; none when it is not one.
std::optional<platform::HidInterfaceInfo> ParseWorkerIdentity(std::string_view text);

// The bay a --bay value "NAME=PORT" names; none with `error` saying what is wrong. NAME is a
// name that prints as it is (IsPrintableName) without '='; PORT a USB port path as list shows it.
std::optional<station::Bay> ParseBay(std::string_view text, std::string& error);
// What is wrong with `bays` as a station's layout (two share a name or a port); empty: nothing.
std::string BaysError(const std::vector<station::Bay>& bays);
// A name of the station's own (a bay's, the station's): not empty, and printed as it is (no
// control characters, no backslash, valid UTF-8: Printable leaves it alone).
bool IsPrintableName(std::string_view text);

// The options, or nullopt with `error` saying what is wrong. --help and --version win over
// everything else on the line.
std::optional<CliOptions> ParseOptions(std::span<const std::string> arguments, std::string& error);

// What --help says that depends on the system: where the history is kept by default, the
// signals held during an update with their exit codes, and what stops watch (also in watch's
// first notice). By default the Linux ones.
struct SystemUsage {
    std::string historyPlace = "$XDG_STATE_HOME/zelupdate/history.jsonl,\n"
                               "                else ~/.local/state/zelupdate/history.jsonl";
    std::string signals =
        "  130, 143, 129  SIGINT, SIGTERM or SIGHUP came during an update: it was finished and\n"
        "     verified first, its result and the summary written, no further programmer started,\n"
        "     and the command then ended by that signal (as a shell sees it); watch ends so\n"
        "     always: the runs in progress end first\n"
        "Outside an update SIGINT, SIGTERM and SIGHUP end the command at once, writing nothing more.\n";
    std::string stopWith = "SIGINT or SIGTERM";
};

// What --help prints.
std::string UsageText(const SystemUsage& system = {});

}  // namespace zel::cli
