// Several programmers at once (--all): one worker process per programmer (cli/WorkerPool.h),
// each running this program's single-programmer command on that programmer alone with --json;
// their lines are read as they come and told again through the command's own reporter.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/ExitCodes.h"
#include "cli/History.h"
#include "cli/Programmers.h"
#include "cli/WorkerPool.h"
#include "emulator/Clock.h"
#include "platform/TerminationSignals.h"
#include "platform/Workers.h"

namespace zel::cli {

struct ParallelRequest {
    bool update = false;  // update (with --yes: the asking, if any, was done before); else status
    std::size_t jobs = 0; // at most this many workers at once; 0: all
    // Held for the whole command (null: none to hold): a signal stops the starting of workers
    // and is passed on to the running ones (which finish an update they are in, and end at once
    // otherwise); once they have all ended the command ends with 128 + the signal's number.
    platform::TerminationSignals* signals = nullptr;
    // Passed on to every worker (WorkerRequest::history).
    std::vector<std::string> history;
    std::vector<station::Bay> bays;              // WorkerRequest::bays
    std::optional<std::string> stationName;      // WorkerRequest::stationName
};

// Runs on every one of `programmers` in a worker of its own and reports each run (Start, its
// events, Result) and the Summary. A worker is given the programmer's identity, so it takes
// that programmer and touches no other. A worker that could not start or ended without a result
// counts as ExitCode::Unexpected for its programmer, unless the signal passed on to it ended it
// ("stopped", WorkerRun::End); one that told of another programmer is "wrong-programmer". Returns
// the worst code of all: each programmer's, and a worker's own exit code above it (its output
// failed, a signal it held). `err` gets the notice of a signal; `history` the line of a worker
// that died; `outcomes` gathers each programmer's outcome (AddOutcome).
ExitCode RunInWorkers(const std::vector<Programmer>& programmers, const ParallelRequest& request,
                      platform::Workers& workers, Reporter& reporter, HistoryRecorder& history, emu::Clock& clock,
                      std::ostream& err, std::string& outcomes);

}  // namespace zel::cli
