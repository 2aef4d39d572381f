#include "main/ProgramOptions.h"

#include <algorithm>
#include <ostream>

#include "ZelVersion.h"

namespace zel::programs {

std::vector<std::string> Arguments(int argc, char** argv) {
    if (argc <= 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<int> AnswerVersionOrHelp(const ProgramInfo& program, std::span<const std::string> arguments,
                                       std::ostream& out) {
    const auto given = [&](std::string_view option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    if (given("--version")) {
        out << program.name << ' ' << Version() << '\n';
        return 0;
    }
    if (given("--help") || given("-h")) {
        out << program.usage;
        return 0;
    }
    return std::nullopt;
}

int RefuseArgument(std::string_view program, std::string_view argument, std::ostream& err) {
    err << program << ": unknown option " << argument << " (see --help)\n";
    return 2;
}

std::optional<int> AnswerOptionsOfAProgramWithoutOptions(const ProgramInfo& program,
                                                         std::span<const std::string> arguments, std::ostream& out,
                                                         std::ostream& err) {
    if (const std::optional<int> status = AnswerVersionOrHelp(program, arguments, out)) return status;
    if (!arguments.empty()) return RefuseArgument(program.name, arguments.front(), err);
    return std::nullopt;
}

std::string_view Version() { return ZEL_VERSION_TEXT; }

}  // namespace zel::programs
