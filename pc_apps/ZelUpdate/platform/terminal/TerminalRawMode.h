// TerminalRawMode: the terminal settings of the front-end, put back on every way out.
//
// Implements: raw keyboard input on a terminal (no line editing, no echo, keys as they are
// typed) for the life of the object; the terminal restored, and a closing sequence written to
// the output, on destruction and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (after which
// the signal takes its default course and ends the process), or on SIGQUIT alone when a
// LinuxSignalGuard has the others. ResizeWatch: SIGWINCH delivered
// only while the front-end waits for input.
// Uses: isatty, tcgetattr/tcsetattr (termios), sigaction, sigprocmask, write.
// Does not implement: job control. Ctrl-Z is switched off while raw mode lasts (a stopped
// process would leave the shell a raw terminal); Ctrl-C still interrupts.
// Quirks it absorbs:
// - A signal handler may only use async-signal-safe calls: the saved settings and the closing
//   bytes are kept ready in static storage, and the handler does tcsetattr and write alone.
// - Only one raw-mode object can be in force at a time, since the signal handlers are the
//   process's.
// - A SIGWINCH between the check for a resize and the start of a wait would be lost; it is
//   kept blocked and let through only by ppoll's atomic signal mask.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string_view>

namespace zel::term {

class TerminalRawMode {
public:
    // Raw mode on `inFd` when it is a terminal; the closing sequence goes to `outFd`.
    // `leaveTerminationSignals`: SIGINT, SIGTERM, SIGHUP and SIGPIPE are someone else's (a
    // LinuxSignalGuard that lets the window end first, which puts the terminal back on its way
    // out); only SIGQUIT is taken here.
    TerminalRawMode(int inFd, int outFd, bool leaveTerminationSignals = false);
    ~TerminalRawMode();
    TerminalRawMode(const TerminalRawMode&) = delete;
    TerminalRawMode& operator=(const TerminalRawMode&) = delete;

    // True when the input is a terminal and raw mode is in force.
    bool Raw() const { return m_raw; }

    // The bytes written to the output when the object goes or a signal ends the process (the
    // screen front-end: attributes off, cursor shown, the cursor under the picture). At most
    // 255 bytes; more are cut.
    void SetClosingSequence(std::string_view bytes);

private:
    std::size_t TakenSignals() const;  // the first ones of the ending signals

    bool m_raw = false;
    bool m_leaveTerminationSignals = false;
    struct sigaction m_previous[5] {};
};

class ResizeWatch {
public:
    ResizeWatch();
    ~ResizeWatch();
    ResizeWatch(const ResizeWatch&) = delete;
    ResizeWatch& operator=(const ResizeWatch&) = delete;

    // The signal mask for ppoll: the one from before, SIGWINCH let through.
    const sigset_t* WaitMask() const { return &m_waitMask; }
    // True once after each SIGWINCH.
    bool TakeResized();

private:
    sigset_t m_previousMask{};
    sigset_t m_waitMask{};
    struct sigaction m_previous {};
};

}  // namespace zel::term
