#include "main/DemoProgrammer.h"

#include <array>
#include <utility>

#include "main/ProgramOptions.h"

namespace zel::demo {

namespace {

constexpr std::array<std::pair<std::string_view, emu::StartState>, 6> kStarts{{
    {"older", emu::StartState::Older},
    {"newer", emu::StartState::Newer},
    {"same", emu::StartState::Same},
    {"payload", emu::StartState::DifferentPayload},
    {"interrupted", emu::StartState::Interrupted},
    {"blank", emu::StartState::Blank},
}};

constexpr std::array<std::string_view, 4> kFaults{"unplug", "silent", "corrupt", "absent"};

constexpr std::string_view kUsageOptions = R"( [--start=STATE] [--fault=FAULT] [--auto] [--help] [--version]

Runs the ZelUpdate utility against an emulated QUORVA Field Programmer, in real time.

  --start=STATE  what the programmer holds at the start:
                   older        one region a version behind (default: an update is needed)
                   newer        one region a version ahead
                   same         the utility's own contents (nothing to do)
                   payload      the same versions, one byte of other contents
                   interrupted  a region left blank by an interrupted update
                   blank        nothing at all
  --fault=FAULT  something going wrong:
                   unplug       the programmer is pulled out halfway through the update
                   silent       it stops answering halfway through the first read-back
                   corrupt      it stores one block of the update wrongly
                   absent       there is no programmer
  --auto         hands off: press Update once it is enabled, answer warnings after a
                 second, end a few seconds after the update
  --help         this text
  --version      the program's name and version

)";

}  // namespace

std::string DemoUsage(std::string_view program, std::string_view keys) {
    std::string usage = "Usage: ";
    usage.append(program).append(kUsageOptions).append(keys).append("\n");
    return usage;
}

std::optional<DemoOptions> ParseDemoOptions(std::string_view program, std::span<const std::string> arguments,
                                            std::ostream& err) {
    DemoOptions options;
    for (const std::string& argument : arguments) {
        const std::string_view arg = argument;
        bool known = false;
        if (arg == "--auto") {
            options.automatic = known = true;
        } else if (arg.starts_with("--start=")) {
            if (const auto start = ParseStartState(arg.substr(8))) {
                options.start = *start;
                known = true;
            }
        } else if (arg.starts_with("--fault=")) {
            for (const std::string_view name : kFaults)
                if (arg.substr(8) == name) {
                    options.fault = name;
                    known = true;
                }
        }
        if (!known) {
            programs::RefuseArgument(program, arg, err);
            return std::nullopt;
        }
    }
    return options;
}

std::optional<emu::StartState> ParseStartState(std::string_view name) {
    for (const auto& [known, start] : kStarts)
        if (name == known) return start;
    return std::nullopt;
}

void AddDemoDevices(sim::EmulatedHidDevices& devices, const DemoOptions& options, emu::ProgrammerTiming timing) {
    devices.AddOtherDevice();
    if (options.fault == "absent") return;

    emu::ProgrammerSetup setup;
    setup.start = options.start;
    setup.timing = timing;
    // Reports are counted from 1: the version query is output 1 and its answer input 1; the
    // first read-back is output 2 (command) and inputs 2 (count) and 3 to 1538 (blocks); the
    // update is output 3 (command) and outputs 4 to 1539 (blocks).
    if (options.fault == "unplug") setup.faults.unplugAtOutputReport = 4 + 768;
    if (options.fault == "silent") setup.faults.silentFromInputReport = 3 + 768;
    if (options.fault == "corrupt") setup.faults.corruptStoredBlock = 700;
    devices.AddProgrammer(setup);
}

bool IsFinalStatus(std::string_view status) {
    return status == "Update Complete" || status == "Update Failed - Retry Update" ||
           status == "Programmer is Up-to-Date - No Update Needed";
}

}  // namespace zel::demo
