// The exit codes of zelupdate-cli. They are ranked by how bad the outcome is (Worse): with --all
// and watch the command ends with the worst code of its programmers; an output that could not be
// written and a signal held during an update raise it further. The numbers mostly grow with the
// rank; Busy came later and has the next free number, ranked just above NoProgrammer.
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
    Busy = 10,               // another of our processes holds the programmer's lock: nothing was
                             // sent to it; ranked between NoProgrammer and ReadbackError
};

// A SIGINT, SIGTERM or SIGHUP held until the update had ended: 128 + the signal's number (130,
// 143, 129), the code a shell shows for a process that the signal ended.
inline constexpr int kSignalExitBase = 128;

inline int ToInt(ExitCode code) { return static_cast<int>(code); }

// How bad a code is: its number, except Busy, which ranks between NoProgrammer and
// ReadbackError. The signal codes (128 + n) rank above every other.
inline int Severity(ExitCode code) {
    return code == ExitCode::Busy ? 2 * ToInt(ExitCode::NoProgrammer) + 1 : 2 * ToInt(code);
}

// The worse of two codes (the first when they rank the same).
inline ExitCode Worse(ExitCode a, ExitCode b) { return Severity(a) >= Severity(b) ? a : b; }

}  // namespace zel::cli
