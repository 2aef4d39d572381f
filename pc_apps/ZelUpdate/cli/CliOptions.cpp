/*
 * Turns zelupdate-cli's arguments into a CliOptions, encodes a worker's identity for its command
 * line, and builds the --help text. ParseOptions lets --help and --version win outright. Otherwise
 * one pass over the arguments takes history's options first, then the options with values, the
 * flags and the command word. A second stage then checks the options against the command and each
 * other. Bays are checked one at a time by ParseBay and as a layout by BaysError.
 * WorkerIdentityText and ParseWorkerIdentity are inverses, so a parent can name an interface in a
 * worker's arguments and the worker can read it back.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <charconv>

#include "cli/History.h"
#include "platform/PrintableText.h"
#include "station/ServeAddress.h"

namespace zel::cli {

namespace {

// Exact, case-sensitive match on the command word; Help and Version never come from here, only
// from their flags.
std::optional<Command> CommandNamed(const std::string& name) {
    if (name == "list") return Command::List;
    if (name == "status") return Command::Status;
    if (name == "update") return Command::Update;
    if (name == "history") return Command::History;
    if (name == "watch") return Command::Watch;
    return std::nullopt;
}

// Every other field keeps its default, so whatever else was on the line is dropped unchecked.
CliOptions Only(Command command) {
    CliOptions options;
    options.command = command;
    return options;
}

// An option with a value, "--name VALUE" or "--name=VALUE": true when `arguments[i]` is one (and
// then `i` is past its value); `value` is empty when the value is missing or empty.
bool OptionWithValue(std::span<const std::string> arguments, std::size_t& i, std::string_view name,
                     std::string& value) {
    // Example with name "--jobs": "--jobs=4" gives "4", and "--jobs 4" gives "4" with i moved onto
    // "4". "--jobsx" is not this option because the character after the name is not '='. A
    // trailing "--jobs" gives an empty value with i unchanged.
    const std::string& argument = arguments[i];
    if (argument == name) {
        // The separate form takes the next argument whatever it is, so "--device --all" makes
        // "--all" the device id. The caller's ++i then steps past it.
        value = i + 1 < arguments.size() ? arguments[++i] : std::string();
        return true;
    }
    // The size check makes the index safe; "--jobs=" passes it and yields an empty value, which
    // each caller rejects or accepts itself.
    if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
        value = argument.substr(name.size() + 1);
        return true;
    }
    return false;
}

// The bytes whose hex digits `text` is (either case); none when it is not hex.
std::optional<std::string> FromHex(std::string_view text) {
    // Odd lengths are rejected up front so text[i + 1] is always in range; an empty text gives an
    // empty byte string, not none.
    if (text.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Example: "4E" gives 4 * 16 + 14 = 78.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// The inverse of FromHex, always in lowercase with two digits per byte. The cast to unsigned char
// keeps bytes of 0x80 and above from shifting as negative values.
std::string ToHex(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// ---- The history command's choice of runs and its CSV -------------------------------------

// True when `arguments[i]` is one of history's own options (--csv, --since, --until,
// --outcome), taken into `options` (and then `i` is past its value). Their values are checked
// once the command is known (CheckHistoryOptions).
bool HistoryOption(std::span<const std::string> arguments, std::size_t& i, CliOptions& options) {
    // Tried first for every argument and for any command; a history option given to another
    // command is caught only later, by CheckHistoryOptions.
    std::string value;
    if (arguments[i] == "--csv") {
        options.csv = true;
    } else if (OptionWithValue(arguments, i, "--since", value)) {
        options.since = value;
    } else if (OptionWithValue(arguments, i, "--until", value)) {
        options.until = value;
    } else if (OptionWithValue(arguments, i, "--outcome", value)) {
        // Repeatable, and each may be a list: all of them, as one list.
        options.outcome = options.outcome ? *options.outcome + ',' + value : value;
    } else {
        return false;
    }
    return true;
}

// The history options against the command and each other.
bool CheckHistoryOptions(const CliOptions& options, std::string& error) {
    // A value given empty, as in "--since=", still counts as given here and is judged by
    // HistoryQueryOf.
    const bool any = options.csv || options.since || options.until || options.outcome;
    if (!any) return true;
    if (options.command != Command::History) {
        error = "--csv, --since, --until and --outcome belong to history";
        return false;
    }
    if (options.csv && options.json) {
        error = "--csv and --json exclude each other";
        return false;
    }
    // Only whether a query can be built from the values matters here; the query itself is dropped,
    // and HistoryQueryOf fills `error` when it cannot be built.
    return HistoryQueryOf(options, error).has_value();
}

// ---------------------------------------------------------------------------------------------

}  // namespace

std::string WorkerIdentityText(const platform::HidInterfaceInfo& interface) {
    // Hex digits never include ':', so the two separators are unambiguous. Example: serial "SN"
    // and port "1-2" give "534e:312d32:" followed by the node's hex.
    return ToHex(interface.serialNumber) + ':' + ToHex(interface.portPath) + ':' + ToHex(interface.path);
}

std::optional<platform::HidInterfaceInfo> ParseWorkerIdentity(std::string_view text) {
    // When there is no first ':', `second` stays npos. A third ':' lands in the node part, whose
    // FromHex then fails.
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::optional<std::string> serial = FromHex(text.substr(0, first));
    const std::optional<std::string> port = FromHex(text.substr(first + 1, second - first - 1));
    const std::optional<std::string> node = FromHex(text.substr(second + 1));
    // An empty serial number or port is accepted, since empty hex decodes to empty bytes; only the
    // node must be non-empty.
    if (!serial || !port || !node || node->empty()) return std::nullopt;
    // The constructor takes node, serial and port, unlike the text's order of serial, port and
    // node.
    return platform::HidInterfaceInfo(*node, *serial, *port);
}

// The split is at the first '=', so the name never holds one but the port may. Example: "A=1-2"
// gives bay A at port "1-2"; "=1-2", "A=" and "A" are each rejected.
std::optional<station::Bay> ParseBay(std::string_view text, std::string& error) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
        error = "--bay needs NAME=PORT: a bay's name and a USB port path (as list --json shows it as portPath)";
        return std::nullopt;
    }
    station::Bay bay{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
    // Only the name is checked for printability; the port is stored as given and escaped where it
    // is printed.
    if (!IsPrintableName(bay.name)) {
        error = "a bay's name prints as it is: no control characters or backslashes (" +
                platform::PrintableText(bay.name) + ")";
        return std::nullopt;
    }
    return bay;
}

// Each bay is compared with every earlier one, and the first clash in that order is reported,
// names before ports. Example: A=1 then B=1 gives "bays A and B are the same port 1". An empty or
// single-bay list yields empty.
std::string BaysError(const std::vector<station::Bay>& bays) {
    for (std::size_t i = 0; i < bays.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            if (bays[i].name == bays[j].name) return "two bays are named " + bays[i].name;
            if (bays[i].port == bays[j].port)
                return "bays " + bays[j].name + " and " + bays[i].name + " are the same port " +
                       platform::PrintableText(bays[i].port);
        }
    return {};
}

// Any change made by PrintableText, such as an escape or a replacement, means the name does not
// print as it is.
bool IsPrintableName(std::string_view text) { return !text.empty() && platform::PrintableText(text) == text; }

std::optional<CliOptions> ParseOptions(std::span<const std::string> arguments, std::string& error) {
    CliOptions options;
    // Every argument is scanned, including ones that would be option values, so "--device -h"
    // still prints help, even when other arguments are invalid.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") return Only(Command::Help);
    }
    // Checked after help, so help wins when both are given.
    if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) return Only(Command::Version);

    std::optional<Command> command;
    // The order of the branches matters. Options with values are tried before the generic "-"
    // catch-all, and `argument` stays the argument at the loop's start, which is only read in
    // branches that did not advance i.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        // The `continue` is needed because HistoryOption may have advanced i past a value.
        if (HistoryOption(arguments, i, options)) continue;
        if (OptionWithValue(arguments, i, "--device", value)) {
            if (value.empty()) {
                error = "--device needs a device id";
                return std::nullopt;
            }
            options.device = value;
        } else if (OptionWithValue(arguments, i, "--history", value)) {
            if (value.empty()) {
                error = "--history needs a file";
                return std::nullopt;
            }
            options.historyFile = value;
        } else if (OptionWithValue(arguments, i, "--port", value)) {
            if (value.empty()) {
                error = "--port needs a USB port path";
                return std::nullopt;
            }
            options.ports.push_back(value);
        } else if (OptionWithValue(arguments, i, "--serial-prefix", value)) {
            if (value.empty()) {
                error = "--serial-prefix needs the start of a serial number";
                return std::nullopt;
            }
            options.serialPrefix = value;
        } else if (OptionWithValue(arguments, i, "--bay", value)) {
            // ParseBay writes its own message into `error`.
            std::optional<station::Bay> bay = ParseBay(value, error);
            if (!bay) return std::nullopt;
            options.bays.push_back(std::move(*bay));
        } else if (OptionWithValue(arguments, i, "--config", value)) {
            if (value.empty()) {
                error = "--config needs a station file";
                return std::nullopt;
            }
            options.config = value;
        } else if (OptionWithValue(arguments, i, "--station-name", value)) {
            if (!IsPrintableName(value)) {
                error = "--station-name needs a name that prints as it is (no control characters or backslashes)";
                return std::nullopt;
            }
            options.stationName = value;
        } else if (OptionWithValue(arguments, i, "--serve", value)) {
            // The address is only validated here; the raw text is kept for later use.
            if (!station::ParseServeAddress(value)) {
                error = "--serve needs [ADDR:]PORT: PORT 1 to 65535, ADDR an IPv4 address, [IPv6] or a host name";
                return std::nullopt;
            }
            options.serve = value;
        } else if (OptionWithValue(arguments, i, "--metrics-file", value)) {
            if (value.empty()) {
                error = "--metrics-file needs a file";
                return std::nullopt;
            }
            options.metricsFile = value;
        } else if (OptionWithValue(arguments, i, "--worker-identity", value)) {
            options.workerIdentity = ParseWorkerIdentity(value);
            if (!options.workerIdentity) {
                error = "--worker-identity needs SERIAL:PORT:NODE, each in hex";
                return std::nullopt;
            }
        } else if (argument == "--update") {
            options.update = true;
        } else if (argument == "--no-history") {
            options.noHistory = true;
        } else if (OptionWithValue(arguments, i, "--jobs", value)) {
            unsigned jobs = 0;
            // from_chars rejects a sign, blanks and an overflow. The end check rejects trailing
            // text ("4x" stops at 'x'), and zero is refused separately.
            const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), jobs);
            if (value.empty() || failed != std::errc{} || end != value.data() + value.size() || jobs == 0) {
                error = "--jobs needs a number of programmers, 1 or more";
                return std::nullopt;
            }
            options.jobs = jobs;
        } else if (argument == "--all") {
            options.all = true;
        } else if (argument == "--yes" || argument == "-y") {
            options.yes = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument.starts_with("-")) {
            error = "unknown option " + argument;
            return std::nullopt;
        } else if (command) {
            error = "unexpected argument " + argument;
            return std::nullopt;
        } else if (!(command = CommandNamed(argument))) {
            error = "unknown command " + argument;
            return std::nullopt;
        }
    }
    // The checks from here run in a fixed order, and the first that fails sets the message, so a
    // line with several faults reports only one.
    if (!command) {
        error = "no command given";
        return std::nullopt;
    }
    options.command = *command;
    if (!CheckHistoryOptions(options, error)) return std::nullopt;
    if (options.device && options.all) {
        error = "--device and --all exclude each other";
        return std::nullopt;
    }
    // --jobs is not refused for status or update without --all here.
    if (*command == Command::List && (options.device || options.all || options.jobs)) {
        error = "list takes no --device, --all or --jobs";
        return std::nullopt;
    }
    if (*command == Command::History && options.all) {
        error = "history takes no --all";
        return std::nullopt;
    }
    if ((options.historyFile || options.noHistory) && *command == Command::List) {
        error = "list keeps no history: --history and --no-history belong to status, update, watch and history";
        return std::nullopt;
    }
    if (options.historyFile && options.noHistory) {
        error = "--history and --no-history exclude each other";
        return std::nullopt;
    }
    if (options.noHistory && *command == Command::History) {
        error = "--no-history belongs to status, update and watch";
        return std::nullopt;
    }
    if (options.workerIdentity) {
        // A worker's own option: its parent gives the node as --device too, for a readable
        // process list; it must be the same node.
        if ((*command != Command::Status && *command != Command::Update) || options.all) {
            error = "--worker-identity belongs to a worker's status or update";
            return std::nullopt;
        }
        if (options.device && *options.device != options.workerIdentity->path) {
            error = "--device and --worker-identity name different nodes";
            return std::nullopt;
        }
        // The node then stands as --device for the rest of the run, whether or not --device was
        // given.
        options.device = options.workerIdentity->path;
    }
    const bool watch = *command == Command::Watch;
    if (watch && (options.device || options.all)) {
        error = "watch takes every programmer plugged in: no --device or --all (--port and --serial-prefix choose)";
        return std::nullopt;
    }
    // --update here is watch's flag; the update command is a separate Command.
    if (!watch && (options.update || !options.ports.empty() || options.serialPrefix)) {
        error = "--update, --port and --serial-prefix belong to watch";
        return std::nullopt;
    }
    // --yes passes only for update or for watch with --update; plain watch and every other command
    // refuse it.
    if (*command != Command::Update && !(watch && options.update) && options.yes) {
        error = "--yes belongs to update and watch --update";
        return std::nullopt;
    }
    // This runs before the command-specific bay check, so duplicate bays are reported even for
    // history.
    if (const std::string wrong = BaysError(options.bays); !wrong.empty()) {
        error = wrong;
        return std::nullopt;
    }
    if (*command == Command::History && (!options.bays.empty() || options.config)) {
        error = "--bay and --config belong to list, status, update and watch";
        return std::nullopt;
    }
    if ((*command == Command::List || *command == Command::History) && options.stationName) {
        error = "--station-name belongs to status, update and watch";
        return std::nullopt;
    }
    if (!watch && (options.serve || options.metricsFile)) {
        error = "--serve and --metrics-file belong to watch";
        return std::nullopt;
    }
    return options;
}

// Splices the system's text into three places: stopWith in watch's description, historyPlace after
// "default: " under --history, and signals after the exit codes. The raw string keeps its layout
// verbatim, so a piece spanning lines must carry its own indentation, as the default historyPlace
// does.
std::string UsageText(const SystemUsage& system) {
    return R"(Usage: zelupdate-cli COMMAND [OPTIONS]

Commands:
  list                         every programmer present: id, node, firmware version
  status [--device ID | --all [--jobs N]]
                               read the contents back and compare them with the images carried
  update [--device ID | --all [--jobs N]] [--yes]
                               write the images, read them back and verify them
  history [--device ID] [--since DATE] [--until DATE] [--outcome NAME]... [--csv]
                               the runs of status and update kept in the history, oldest first
  watch [--update [--yes]] [--port PATH]... [--serial-prefix TEXT] [--jobs N]
                               a production-line station: until )" + system.stopWith + R"(, run status
                               (or with --update an update) on every programmer present and on
                               each one plugged in, once per plugging in, side by side

Options:
  --device ID   the programmer with this id (as list shows it), serial number, USB port
                path or node; without --device and --all there must be exactly one
  --all         every programmer present, all at once (one worker process each); each
                line of output names its programmer
  --jobs N      with several programmers: at most N at once (default: all)
  --yes, -y     write without asking (needed when stdin is not a terminal); watch
                --update without it asks once, at the start
  --update      watch: update each programmer (default: status)
  --port PATH   watch: only the programmers at this USB port path (as list --json shows
                it as portPath); repeatable; others are never opened
  --serial-prefix TEXT
                watch: only the programmers whose serial number starts with TEXT
  --bay NAME=PORT
                list, status, update, watch: a bay, a name for a USB port path;
                repeatable; with bays only the programmers at a bay's port are taken,
                an interface at any other port is never opened ("not a bay"), and
                every line and event of a run at a bay names it
  --config FILE a station file (TOML): its keys the long options ("jobs = 2", a table
                [bays] of NAME = "PORT"); watch takes all of it, status and update its
                bays, station-name and history, list its bays; the command line wins
  --station-name NAME
                status, update, watch: the station's name in its history and events
                (default: the machine's name)
  --serve [ADDR:]PORT
                watch: serve the station's page and API on PORT (1-65535) of ADDR (an
                IPv4 address, [IPv6] or a host name; default 127.0.0.1)
  --metrics-file PATH
                watch: keep the station's metrics in PATH (Prometheus text format)
  --json        JSON on stdout: list prints one object; status, update and watch print one
                event per line and end with a "summary" line; history prints its lines
                as kept
  --history FILE
                the history file: status, update and watch append a line to it for
                every programmer run, history reads it (default: )" +
           system.historyPlace + R"(); a history that cannot be
                written is a warning, the exit code stays the programmer's
  --no-history  status, update and watch write no history
  --since DATE, --until DATE
                history: only the runs that ended in or after DATE, in or before DATE;
                DATE is YYYY-MM-DD (the whole day) or YYYY-MM-DDThh:mm[:ss[.sss]] (that
                minute, second or part of it), UTC unless it ends in +hh:mm or -hh:mm
  --outcome NAME[,NAME]...
                history: only the runs with one of these outcomes (as "outcome" in the
                JSON output: updated, up-to-date, read, verification-failed...);
                repeatable
  --csv         history: CSV (RFC 4180) with a header row, for a spreadsheet; a text
                cell that begins with = + - @ gets a ' before it
  --help, -h    this text
  --version     the version

Exit codes (with --all and watch the worst of all programmers):
  0  success; a programmer that is up to date needs no update
  2  usage error, or the programmer meant is not clear (several present, id ambiguous)
  3  nothing written: no --yes without a terminal on stdin, or the answer was no
  4  no programmer present, or the one named by --device is not
  5  the read-back failed ("Error Retrieving Contents!")
  6  the update failed ("Error Updating Contents!")
  7  the verification failed ("Update Failed - Retry Update")
  8  the run ended otherwise (the carried images could not be read); history: the
     history could not be read; watch: its page or metrics could not be opened
  9  stdout or stderr could not be written (a closed pipe, a full disk); the work on
     the programmers was done all the same, and their outcomes are on stderr
  10  the programmer is busy: another zelupdate run holds it, and it was sent nothing
     (ranked between 4 and 5: with --all and watch the worst counts, not the highest)
)" + system.signals;
}

}  // namespace zel::cli
