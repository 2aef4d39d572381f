// The exit codes of zelupdate-cli. They grow with how bad the outcome is: with --all the
// command ends with the highest code of its programmers; an output that could not be written
// and a signal held during an update raise it further.
#pragma once

namespace zel::cli {

enum class ExitCode : int {
    Success = 0,             // done; an update that was not needed counts as done
    Usage = 2,               // the command line is wrong, or names no single programmer
    NotConfirmed = 3,        // nothing written: no --yes without a terminal, or the answer was no
    NoProgrammer = 4,        // no programmer present, or the one asked for is not
    ReadbackError = 5,       // "Error Retrieving Contents!": the read-back failed
    UpdateError = 6,         // "Error Updating Contents!": the update or its read-back failed
    VerificationFailed = 7,  // "Update Failed - Retry Update": written, but not equal on read-back
    Unexpected = 8,          // the run ended some other way (the carried images unreadable)
    OutputFailed = 9,        // stdout or stderr could not be written (a closed pipe, a full disk)
};

// A SIGINT, SIGTERM or SIGHUP held until the update had ended: 128 + the signal's number (130,
// 143, 129), the code a shell shows for a process that the signal ended.
inline constexpr int kSignalExitBase = 128;

inline int ToInt(ExitCode code) { return static_cast<int>(code); }

inline ExitCode Worse(ExitCode a, ExitCode b) { return ToInt(a) >= ToInt(b) ? a : b; }

}  // namespace zel::cli
