// TerminalWindowHost: the utility's windows in a text terminal.
//
// Implements: platform::WindowHost, by way of headless::HeadlessWindowHost, which keeps the
// windows, timers and modal loops; this class shows them and turns keys into the user's actions.
// - Screen mode (input and output both terminals): the main dialog, the About box and the
//   warnings drawn with ANSI sequences (TerminalScreen), redrawn after changes whenever the
//   loop waits (a write to a terminal can block for milliseconds: within a wait it delays no
//   timer, within a handler it would delay the next); raw keys.
// - Plain mode (either one is not a terminal): no ANSI; one line per change of a control's
//   text, a button's state, a warning or a window, with the seconds since the start; keys are
//   read from the input as bytes, and its end means no more keys.
// Keys: u Update, x Exit, a the About entry of the system menu, q the close box, Return,
// Esc; on a warning Return, Space or o is OK; Ctrl-L redraws.
// Uses: ppoll and read on the input and on LinuxSignalGuard's pipe, write on the output, ioctl TIOCGWINSZ, isatty, prctl
// PR_SET_TIMERSLACK, the environment's locale variables (box characters for UTF-8);
// TerminalRawMode for the terminal settings and signals.
// Does not implement: the mouse, minimised windows, colours of the system's theme.
// Quirks it absorbs:
// - The wait for the next timer is one ppoll on the input, its timeout taken from the clock to
//   the microsecond; what the kernel's rounding leaves is slept on the clock, so timers keep
//   their time. A timeout in whole milliseconds and a sleep for the rest would wake the thread
//   twice per timer: about 290 wake-ups more per update, at some 30 us of CPU each on a
//   virtual machine (docs/benchmark.md). The thread's timer slack (50 us by default, by which
//   Linux may delay a wake-up) is set to the least while the host lives.
// - A key pressed is handed to the loop as an action due now, one key at a time, so a handler
//   runs to its end (and the buttons it switches take effect) before the next key is looked at.
// - Warnings stay open until the user answers them (the simulated user's reading time is off).
// - SIGINT, SIGTERM, SIGHUP (with a LinuxSignalGuard): the wait wakes on the guard's pipe and
//   the windows get their close request; the main window drops it while an update runs, and
//   the host says on stderr that the update is finished first. In screen mode the picture is
//   drawn again whole after that line.
// - The main window's hold on the session's end (during an update) goes to the system through
//   the SessionEndHold it is given (in ZelUpdateTerminal a logind lock): a terminal is asked
//   nothing before the session ends, so the window's own request would reach no one.
#pragma once

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "emulator/Clock.h"
#include "platform/SessionEndHold.h"
#include "platform/linux/LinuxSignalGuard.h"
#include "platform/headless/HeadlessWindowHost.h"
#include "platform/terminal/TerminalKeys.h"
#include "platform/terminal/TerminalScreen.h"

namespace zel::term {

class TerminalRawMode;
class ResizeWatch;

struct TerminalOptions {
    enum class Mode { Auto, Screen, Plain };

    int inFd = STDIN_FILENO;   // -1: no input at all
    int outFd = STDOUT_FILENO;
    Mode mode = Mode::Auto;    // Auto: Screen when both are terminals
    // SIGINT, SIGTERM and SIGHUP, held for the host's whole life (null: they end the process
    // at once, the terminal put back first). A held one becomes the windows' close request
    // (HeadlessWindowHost::RequestTermination); the caller ends the process by it afterwards.
    LinuxSignalGuard* signals = nullptr;
    // Where the host says that an update is finished first, and why: "<name>: ..." on errFd.
    const char* programName = "zelupdate-terminal";
    int errFd = STDERR_FILENO;
    // Asked to hold the session's end, a shutdown and a suspend while a window holds it (an
    // update runs); null: nothing is asked.
    platform::SessionEndHold* sessionHold = nullptr;
};

class TerminalWindowHost : public headless::HeadlessWindowHost {
public:
    explicit TerminalWindowHost(emu::Clock& clock, TerminalOptions options = {});
    ~TerminalWindowHost() override;

    bool ScreenMode() const { return m_screen; }

protected:
    void WaitForInput(std::optional<emu::TimePoint> deadline) override;

private:
    void Flush();  // what changed since the last time, drawn or written
    void Paint();
    void WriteLog();
    void ReadSize();
    void Write(const std::string& bytes);
    // Hands the key's action to the loop; false when the key does nothing now.
    bool Act(Key key);
    // A signal held: the windows are asked to close. True when that was new.
    bool TakeSignal();
    void SayUpdateFinishesFirst();

    TerminalOptions m_options;
    bool m_screen = false;
    std::unique_ptr<TerminalRawMode> m_rawMode;
    std::unique_ptr<ResizeWatch> m_resizeWatch;
    emu::TimePoint m_start;

    int m_cols = 80;
    int m_rows = 24;
    ScreenComposer m_composer;
    AnsiPainter m_painter;

    unsigned long m_previousTimerSlack = 0;  // 0: left as it was

    bool m_changed = false;
    std::size_t m_logged = 0;  // events written in plain mode

    std::string m_keys;        // bytes read and not yet acted on
    std::size_t m_keyPos = 0;
    bool m_inputEnded = false;
};

// The line plain mode writes for one event (without the line end); empty for events it does
// not show (timers, for one).
std::string PlainLine(const headless::Event& event, emu::TimePoint start);

// True when the locale variables (LC_ALL, else LC_CTYPE, else LANG) name UTF-8.
bool LocaleIsUtf8();

}  // namespace zel::term
