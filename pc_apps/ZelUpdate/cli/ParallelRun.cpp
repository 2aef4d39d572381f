/*
 * Feeds the programmers to a WorkerPool in list order, keeping at most `jobs` workers running, and
 * folds each worker's end into the worst exit code. Termination signals are held from before the
 * first start until the pool has drained, so a signal stops further starts but cannot end the
 * command while workers still report. Once a signal is held, the notice on `err` counts the
 * programmers stopped and those never started.
 */
#include "cli/ParallelRun.h"

namespace zel::cli {

ExitCode RunInWorkers(const std::vector<Programmer>& programmers, const ParallelRequest& request,
                      platform::Workers& workers, Reporter& reporter, HistoryRecorder& history, emu::Clock& clock,
                      std::ostream& err, std::string& outcomes) {
    // With jobs 0 and 5 programmers, up to 5 workers run at once.
    const std::size_t jobs = request.jobs == 0 ? programmers.size() : request.jobs;
    if (request.signals != nullptr) request.signals->Hold(true);
    WorkerPool pool(workers, {request.update, request.history, request.bays, request.stationName}, request.signals, reporter, history, clock, outcomes);
    ExitCode worst = ExitCode::Success;
    std::size_t next = 0;
    std::size_t stopped = 0;
    const auto ended = [&](const WorkerEnd& end) {
        worst = Worse(worst, end.code);
        if (end.result.outcome == kStoppedOutcome) ++stopped;
    };
    while (next < programmers.size() || pool.Running() > 0) {
        // A held signal stops all further starts; a Start that fails at once hands back its end
        // here instead of through Wait.
        while (pool.Held() == 0 && pool.Running() < jobs && next < programmers.size()) {
            if (const std::optional<WorkerEnd> end = pool.Start(programmers[next], next)) ended(*end);
            ++next;
        }
        // Nothing is left to wait on, e.g. a signal came before every programmer was started.
        if (pool.Running() == 0) break;
        if (const std::optional<WorkerEnd> end = pool.Wait(std::nullopt)) ended(*end);
    }
    if (const int held = pool.Held(); held != 0) {
        // The exit code becomes kSignalExitBase plus the held signal's number, unless a worse code
        // was already seen.
        worst = Worse(worst, static_cast<ExitCode>(kSignalExitBase + held));
        err << "zelupdate-cli: ending on " << request.signals->Name(held)
            << ", held until the running programmers had ended (exit code " << ToInt(worst) << ")";
        if (stopped > 0) err << "; " << stopped << " programmer(s) stopped in their read-back, nothing written";
        if (next < programmers.size()) err << "; " << programmers.size() - next << " programmer(s) not started";
        err << '\n' << std::flush;
    }
    if (request.signals != nullptr) request.signals->Hold(false);
    // Only the `next` programmers that were started are counted in the summary.
    reporter.Summary(worst, next, {});
    return worst;
}

}  // namespace zel::cli
