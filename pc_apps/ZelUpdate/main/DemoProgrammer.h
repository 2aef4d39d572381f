// What the demo executables share: their options (what the emulated programmer holds, a fault
// worth watching, a hands-off run) and the emulated devices they make from them. The options
// are the demos' own; the utility itself takes none.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "emulator/EmulatedProgrammer.h"
#include "platform/sim/EmulatedHidDevices.h"

namespace zel::demo {

struct DemoOptions {
    emu::StartState start = emu::StartState::Older;  // an update is needed
    std::string fault;                               // "", unplug, silent, corrupt, absent
    bool automatic = false;                          // --auto
};

// The --help text of a demo; `keys` is the front-end's own line on how to use it.
std::string DemoUsage(std::string_view program, std::string_view keys);

// Parses the arguments after the program name (--version and --help answered before, see
// main/ProgramOptions.h). Nullopt after an unknown option: a message went to `err`, and the
// program ends with the usage error, 2.
std::optional<DemoOptions> ParseDemoOptions(std::string_view program, std::span<const std::string> arguments,
                                            std::ostream& err);

// A start state by its option name (older, newer, same, payload, interrupted, blank); nullopt
// for any other name.
std::optional<emu::StartState> ParseStartState(std::string_view name);

// The devices of a demo: a mouse, which discovery passes over, and the programmer the options
// ask for (none for the fault "absent").
void AddDemoDevices(sim::EmulatedHidDevices& devices, const DemoOptions& options,
                    emu::ProgrammerTiming timing = {});

// A status line after which nothing more happens unless the user acts.
bool IsFinalStatus(std::string_view status);

}  // namespace zel::demo
