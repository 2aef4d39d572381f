// `zelupdate-cli service install|uninstall|run`: the station as a system service. What the
// words on the command line ask for, apart from any system: the station's options are watch's
// (checked by the command line's own parser), the service's command line is made from them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zel::service {

enum class ServiceAction { Install, Uninstall, Run };

struct ServiceCommand {
    ServiceAction action = ServiceAction::Run;
    std::vector<std::string> options;  // watch's options (install, run)
};

// Whether the command line (the arguments after the program name) is a service command.
bool IsServiceCommand(std::span<const std::string> arguments);

// The command, or nullopt with `error` saying what is wrong (a usage error). `arguments` start
// with "service".
std::optional<ServiceCommand> ParseServiceCommand(std::span<const std::string> arguments, std::string& error);

// The arguments the installed service is started with: "service", "run" and the station's
// options; --yes is added to --update (a service asks nobody, and watch --update without --yes
// refuses when no one can be asked).
std::vector<std::string> ServiceRunArguments(const std::vector<std::string>& options);

// The station's command line in the service: watch and its options.
std::vector<std::string> StationArguments(const std::vector<std::string>& options);

// What `zelupdate-cli service` with no valid action says.
extern const char* const kServiceUsage;

}  // namespace zel::service
