// What the demo executables share: their options (what the emulated programmer holds, a fault
// worth watching, a hands-off run) and the emulated devices they make from them. The options
// are the demos' own; the utility itself takes none.
#pragma once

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

// Parses the arguments after the program name. Nullopt when the run is not to go ahead: after
// --help (the usage went to stdout, `status` 0) or an unknown option (a message went to stderr,
// `status` 2). `keys` is the front-end's own line on how to use it, shown in the usage.
std::optional<DemoOptions> ParseDemoOptions(std::string_view program, std::span<const std::string> arguments,
                                            std::string_view keys, int& status);

// The devices of a demo: a mouse, which discovery passes over, and the programmer the options
// ask for (none for the fault "absent").
void AddDemoDevices(sim::EmulatedHidDevices& devices, const DemoOptions& options,
                    emu::ProgrammerTiming timing = {});

// A status line after which nothing more happens unless the user acts.
bool IsFinalStatus(std::string_view status);

}  // namespace zel::demo
