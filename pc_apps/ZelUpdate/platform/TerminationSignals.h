// The signals that ask the process to end (on Linux SIGINT, SIGTERM and SIGHUP: Ctrl-C, a
// service stop or a logout, a closed session), as the programs' OS-free logic sees them.
//
// Outside a hold such a signal ends the process at once, by the signal's own default action.
// During a hold it is only remembered: the program finishes what the programmer needs (an
// update and its verification), says how it ended and then ends, on Linux by the signal itself
// (a shell then sees a command the signal killed, and stops a loop as it would without the
// hold). The command line holds from the Update press to the end of the update (with several
// programmers, for as long as its workers run); the window programs hold for their whole life
// and turn a signal into the close request of their windows, which the main window drops while
// an update runs and takes once it is over. Stop signals (Ctrl-Z) are none of these: on Linux
// they have a hold of their own that lasts an update only (LinuxSignalGuard::HoldStops).
//
// Implementations: LinuxSignalGuard (platform/linux), Win32ConsoleSignals (platform/win32: the
// console's control events, numbered as the signals they stand for), SimTerminationSignals
// (platform/sim: a signal arrives when a test says so).
#pragma once

#include <string>

namespace zel::platform {

class TerminationSignals {
public:
    virtual ~TerminationSignals() = default;

    // true: signals are held from now on; false: no longer, unless one came while they were
    // held (the process is then ending, and a later one is held as well).
    virtual void Hold(bool hold) = 0;
    // The first signal that came during a hold (its number, e.g. 15 for SIGTERM); 0: none.
    virtual int HeldSignal() const = 0;
    // What the messages call `signal`: by default its POSIX name (TerminationSignalName); a
    // system whose signals are other events names them its own way.
    virtual std::string Name(int signal) const;
};

// The signal's usual name (the numbers are the same on every POSIX system): "SIGHUP",
// "SIGINT", "SIGTERM"; "signal N" for any other.
inline std::string TerminationSignalName(int signal) {
    switch (signal) {
    case 1:
        return "SIGHUP";
    case 2:
        return "SIGINT";
    case 15:
        return "SIGTERM";
    default:
        return "signal " + std::to_string(signal);
    }
}

inline std::string TerminationSignals::Name(int signal) const { return TerminationSignalName(signal); }

// What a window program says on stderr when its main window keeps itself open for an update:
// "<program>: SIGTERM received while the programmer is being updated: finishing the update and
// its verification first, then ending".
inline std::string UpdateFinishesFirstNotice(const std::string& program, int signal) {
    return program + ": " + TerminationSignalName(signal) +
           " received while the programmer is being updated: finishing the update and its verification first, "
           "then ending\n";
}

}  // namespace zel::platform
