/*
 * Turns the words after "service" into an action and the station's options, and builds the command
 * lines the service is started with and the station runs. ParseServiceCommand checks install and
 * run options by prefixing "watch" through StationArguments and handing them to cli::ParseOptions,
 * so the service takes exactly what watch would. Uninstall takes no options at all.
 * ServiceRunArguments puts "service run" before the options and adds --yes where --update comes
 * without it.
 */
#include "service/ServiceCommand.h"

#include "cli/CliOptions.h"

namespace zel::service {

const char* const kServiceUsage =
    "usage: zelupdate-cli service install [watch options...]\n"
    "       zelupdate-cli service uninstall\n"
    "  install    registers the station as the service \"ZelUpdateStation\" (started with the\n"
    "             system, as LocalSystem), running watch with the options given, e.g.\n"
    "             --update --config %ProgramData%\\ZelUpdate\\station.toml; installed already:\n"
    "             its options are replaced. Needs an administrator.\n"
    "  uninstall  stops the service (its running updates finish first) and removes it.\n"
    "             Needs an administrator.\n"
    "  run        what the service manager starts; not for a console.\n";

bool IsServiceCommand(std::span<const std::string> arguments) {
    return !arguments.empty() && arguments[0] == "service";
}

std::optional<ServiceCommand> ParseServiceCommand(std::span<const std::string> arguments, std::string& error) {
    // "service" alone, with no action word after it, is a usage error.
    if (arguments.size() < 2) {
        error = "service needs install, uninstall or run";
        return std::nullopt;
    }
    ServiceCommand command;
    const std::string& action = arguments[1];
    if (action == "install") {
        command.action = ServiceAction::Install;
    } else if (action == "uninstall") {
        command.action = ServiceAction::Uninstall;
    } else if (action == "run") {
        command.action = ServiceAction::Run;
    } else {
        error = "service needs install, uninstall or run, not \"" + action + "\"";
        return std::nullopt;
    }
    // Every word after the action is kept as an option, in order; for uninstall any option at all
    // is refused just below.
    command.options.assign(arguments.begin() + 2, arguments.end());
    if (command.action == ServiceAction::Uninstall) {
        if (!command.options.empty()) {
            error = "service uninstall takes no options";
            return std::nullopt;
        }
        return command;
    }
    // The station's options are watch's: checked now, so that a mistake is told at the install
    // rather than found in the service's exit code later.
    const std::vector<std::string> station = StationArguments(command.options);
    std::string watchError;
    const std::optional<cli::CliOptions> parsed = cli::ParseOptions(station, watchError);
    if (!parsed) {
        error = "service " + action + ": " + watchError;
        return std::nullopt;
    }
    // Options that parse but make the line some other command than watch are refused, since the
    // service can only run watch.
    if (parsed->command != cli::Command::Watch) {
        error = "service " + action + " takes watch's options only";
        return std::nullopt;
    }
    return command;
}

std::vector<std::string> ServiceRunArguments(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"service", "run"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::string error;
    const std::optional<cli::CliOptions> parsed = cli::ParseOptions(StationArguments(options), error);
    // A parse error is ignored here: the options are kept unchanged and at most --yes is appended.
    // Example: {"--update"} gives service, run, --update, --yes; {"--update", "--yes"} gets no
    // second --yes.
    if (parsed && parsed->update && !parsed->yes) arguments.push_back("--yes");
    return arguments;
}

std::vector<std::string> StationArguments(const std::vector<std::string>& options) {
    // Example: {"--update"} becomes watch, --update.
    std::vector<std::string> arguments{"watch"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

}  // namespace zel::service
