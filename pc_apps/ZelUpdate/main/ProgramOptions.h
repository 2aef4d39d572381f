// What every installed Linux program answers before it does anything else: --version and
// --help (-h). The utility itself takes no other option; the demos add their own, and the Qt
// programs leave Qt's (-platform, -style, ...) to QApplication.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel::programs {

// A program as its user calls it.
struct ProgramInfo {
    std::string_view name;   // the installed name: "zelupdate", "zelupdate-terminal-demo", ...
    std::string_view usage;  // the whole --help text
};

// The arguments after the program's name.
std::vector<std::string> Arguments(int argc, char** argv);

// When --version or --help (-h) is among the arguments, writes "<name> <version>" or the usage
// to `out` and returns 0, the status to end with at once; otherwise nullopt: go ahead.
// --version wins over --help when both are there.
std::optional<int> AnswerVersionOrHelp(const ProgramInfo& program, std::span<const std::string> arguments,
                                       std::ostream& out);

// One argument the program does not take: says so on `err` and returns 2, the usage error.
int RefuseArgument(std::string_view program, std::string_view argument, std::ostream& err);

// For the programs that take no options: --version and --help answered as above, any other
// argument refused. Nullopt when there was nothing on the command line.
std::optional<int> AnswerOptionsOfAProgramWithoutOptions(const ProgramInfo& program,
                                                         std::span<const std::string> arguments, std::ostream& out,
                                                         std::ostream& err);

// The version the programs report, "1.0.0.1": the project's own (CMakeLists.txt).
std::string_view Version();

}  // namespace zel::programs
