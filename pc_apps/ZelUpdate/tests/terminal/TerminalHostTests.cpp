// The terminal host around whole runs of the utility: keys from its input, lines or pictures
// on its output, and the terminal put back. The runs are on the virtual clock; the input is a
// pipe (or a pseudo-terminal) filled before the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "app/ZelUpdateApp.h"
#include "content/Contents.h"
#include "link/ProgrammerLink.h"
#include "platform/linux/UniqueFd.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/terminal/TerminalRawMode.h"
#include "platform/terminal/TerminalWindowHost.h"
#include "res/resource.h"

namespace zel::term {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read.Reset(fds[0]);
        write.Reset(fds[1]);
    }
};

// A pseudo-terminal: the front-end gets the terminal side, the test holds the other.
struct PseudoTerminal {
    UniqueFd master, terminal;
    PseudoTerminal() {
        master.Reset(::posix_openpt(O_RDWR | O_NOCTTY));
        EXPECT_TRUE(master.Valid());
        EXPECT_EQ(::grantpt(master.Get()), 0);
        EXPECT_EQ(::unlockpt(master.Get()), 0);
        terminal.Reset(::open(::ptsname(master.Get()), O_RDWR | O_NOCTTY));
        EXPECT_TRUE(terminal.Valid());
    }
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// The plain lines without their time column.
std::vector<std::string> Events(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(11));
    return lines;
}

// True when `wanted` appear in `lines` in this order (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    std::size_t next = 0;
    for (const std::string& line : lines)
        if (next < wanted.size() && line == wanted[next]) ++next;
    if (next == wanted.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& line : lines) all += "\n  " + line;
    return ::testing::AssertionFailure() << "missing from here on: \"" << wanted[next] << "\" in" << all;
}

// One run of the utility on the virtual clock, with the terminal host in plain mode.
class PlainRun {
public:
    explicit PlainRun(bool programmer = true) {
        ResetProgrammerLink();
        ResetContentBuffers();
        AttachHidDevices(&m_devices);
        if (!programmer) return;
        emu::ProgrammerSetup setup;
        setup.start = emu::StartState::Older;
        setup.timing = emu::ProgrammerTiming::Instant();
        m_devices.AddProgrammer(setup);
    }
    ~PlainRun() {
        ResetProgrammerLink();  // its channels go before the devices they belong to
        AttachHidDevices(nullptr);
    }

    // Runs the utility with `keys` as all the input there is; returns what it wrote.
    std::string Run(std::string_view keys, const std::function<void(TerminalWindowHost&)>& script = {}) {
        Pipe input;
        EXPECT_EQ(::write(input.write.Get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        input.write.Reset();
        std::FILE* output = std::tmpfile();
        {
            TerminalWindowHost host(m_clock, {.inFd = input.read.Get(),
                                              .outFd = ::fileno(output),
                                              .mode = TerminalOptions::Mode::Auto,
                                              .sessionHold = sessionHold});
            EXPECT_FALSE(host.ScreenMode()) << "pipes are no terminals";
            if (script) script(host);
            AfxWinMain(theApp, host);
        }
        std::rewind(output);
        const std::string text = ReadAll(::fileno(output));
        std::fclose(output);
        return text;
    }

    platform::SessionEndHold* sessionHold = nullptr;  // given to the host

private:
    sim::SimClock m_clock;
    sim::EmulatedHidDevices m_devices{m_clock};
};

TEST(TerminalPlainRun, KeysBecomeTheUsersActionsOneAtATime) {
    struct Case {
        const char* name;
        bool programmer;
        std::string keys;
        std::vector<std::string> lines;
        std::string nowhere;  // in no line
    };
    const Case cases[] = {
        {"q is the close box", true, "q", {"user: close", "window closed: QUORVA Field Programmer (Cancel)"}, ""},
        {"Enter presses the focused button, Exit", true, "\r",
         {"Update: disabled", "user: enter", "window closed: QUORVA Field Programmer (OK)"}, ""},
        {"a opens the About box, Esc closes it, the read-back goes on", true, "a\x1b",
         {"window: About QUORVA Field Programmer", "software: Software V1.12 Nov 12, 2019",
          "firmware: Firmware FP V2.31 Jun 18, 2019", "user: esc", "window closed: About QUORVA Field Programmer (Cancel)",
          "status: Retrieving Contents for Version Comparison (1%)...",
          "status: One or More Updates Available - Update Needed", "no more input",
          "window closed: QUORVA Field Programmer (no more input)"},
         ""},
        {"u before Update is enabled does nothing", true, "u\n",
         {"user: click Update (no effect)", "status: One or More Updates Available - Update Needed"}, ""},
        {"o without a warning is no key; x is Exit", true, "ox",
         {"user: click Exit", "window closed: QUORVA Field Programmer (OK)"}, "warning"},
        {"o answers a warning", false, "o",
         {"warning: Programmer Not Found!", "warning answered: Programmer Not Found!",
          "window closed: QUORVA Field Programmer (OK)"},
         ""},
        {"a warning waits for its answer until the input ends", false, "",
         {"warning: Programmer Not Found!", "no more input"}, "warning answered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainRun run(c.programmer);
        const std::vector<std::string> lines = Events(run.Run(c.keys));
        EXPECT_TRUE(InOrder(lines, c.lines));
        if (!c.nowhere.empty()) {
            for (const std::string& line : lines) EXPECT_EQ(line.find(c.nowhere), std::string::npos) << line;
        }
    }
}

// Once the input has ended the host waits on the clock alone, to the microsecond: a whole
// update with an instant programmer ends at the timers' floor, 1545 ms.
TEST(TerminalPlainRun, TimersKeepTheirTimeThroughTheHostsWaits) {
    PlainRun run;
    const std::string output = run.Run("", [](TerminalWindowHost& host) {
        host.When([&host] { return host.MainWindow()->IsEnabled(IDC_BUTTON_UPDATE); },
                  [&host] { host.ClickButton(IDC_BUTTON_UPDATE); });
        host.When([&host] { return host.MainWindow()->Text(IDC_STATUS) == "Update Complete"; },
                  [&host] { host.ClickButton(IDC_BUTTON_EXIT); });
    });
    EXPECT_NE(output.find("    0.005  status: Retrieving Contents for Version Comparison (1%)..."), std::string::npos);
    EXPECT_NE(output.find("    0.485  status: One or More Updates Available - Update Needed"), std::string::npos);
    EXPECT_NE(output.find("    0.585  status: Updating Contents - Sending Update (1%)..."), std::string::npos);
    EXPECT_NE(output.find("    1.545  status: Update Complete"), std::string::npos) << output;
    EXPECT_NE(output.find("    1.545  window closed: QUORVA Field Programmer (OK)"), std::string::npos);
}

// A terminal is asked nothing before the session ends: the main window's hold during an update
// goes to the system through the SessionEndHold the host was given (a logind lock).
TEST(TerminalPlainRun, TheSessionsEndIsHeldFromTheUpdatePressToTheVerificationsEnd) {
    struct RecordingHold final : platform::SessionEndHold {
        void HoldSessionEnd(const std::string& reason) override { calls.push_back(reason); }
        std::vector<std::string> calls;
    } hold;
    std::vector<std::string> whileSending;
    PlainRun run;
    run.sessionHold = &hold;
    run.Run("", [&](TerminalWindowHost& host) {
        host.When([&host] { return host.MainWindow()->IsEnabled(IDC_BUTTON_UPDATE); },
                  [&host] { host.ClickButton(IDC_BUTTON_UPDATE); });
        host.When([&host] { return host.MainWindow()->Text(IDC_STATUS) == "Updating Contents - Sending Update (50%)..."; },
                  [&] { whileSending = hold.calls; });
        host.When([&host] { return host.MainWindow()->Text(IDC_STATUS) == "Update Complete"; },
                  [&host] { host.ClickButton(IDC_BUTTON_EXIT); });
    });
    EXPECT_EQ(whileSending, std::vector<std::string>{"Updating the programmer"});
    EXPECT_EQ(hold.calls, (std::vector<std::string>{"Updating the programmer", ""}));
}

TEST(TerminalScreenRun, DrawsOnATerminalAndLeavesItAsItWas) {
    PseudoTerminal pty;
    struct termios before {};
    ASSERT_EQ(::tcgetattr(pty.terminal.Get(), &before), 0);
    std::string screen;
    std::thread drain([&] { screen = ReadAll(pty.master.Get()); });  // the terminal's reader

    ResetProgrammerLink();
    ResetContentBuffers();
    sim::SimClock clock;
    sim::EmulatedHidDevices devices(clock);
    emu::ProgrammerSetup setup;
    setup.timing = emu::ProgrammerTiming::Instant();
    devices.AddProgrammer(setup);
    AttachHidDevices(&devices);
    {
        TerminalWindowHost host(clock, {pty.terminal.Get(), pty.terminal.Get(), TerminalOptions::Mode::Auto});
        EXPECT_TRUE(host.ScreenMode());
        struct termios raw {};
        ASSERT_EQ(::tcgetattr(pty.terminal.Get(), &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C still interrupts";
        // Typed now that the terminal is raw: About, OK (Return), close.
        ASSERT_EQ(::write(pty.master.Get(), "a\rq", 3), 3);
        AfxWinMain(theApp, host);
        EXPECT_EQ(host.FindDialog(IDD_ZELUPDATE_DIALOG)->result, IDCANCEL);
        EXPECT_EQ(host.FindDialog(IDD_ABOUTBOX)->result, IDOK);
    }
    ResetProgrammerLink();
    AttachHidDevices(nullptr);

    struct termios after {};
    ASSERT_EQ(::tcgetattr(pty.terminal.Get(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    pty.terminal.Reset();  // the reader sees the end
    drain.join();

    EXPECT_EQ(screen.find("\x1b[?25l"), 0u) << "the cursor is hidden first";
    for (const char* text : {"QUORVA Field Programmer", "About QUORVA Field Programmer", "Software V1.12 Nov 12, 2019",
                             "Single/Multi-Unit Charger"})
        EXPECT_NE(screen.find(text), std::string::npos) << text;
    EXPECT_NE(screen.rfind("\x1b[?25h"), std::string::npos);
    EXPECT_GT(screen.rfind("\x1b[?25h"), screen.rfind("QUORVA Device:")) << "the cursor comes back at the end";
}

// A signal that ends the process restores the terminal and writes the closing sequence first;
// the process still ends by that signal.
TEST(TerminalRawModeSignals, EndingSignalsRestoreTheTerminalFirst) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        PseudoTerminal pty;
        Pipe output;
        struct termios before {};
        ASSERT_EQ(::tcgetattr(pty.terminal.Get(), &before), 0);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TerminalRawMode raw(pty.terminal.Get(), output.write.Get());
            raw.SetClosingSequence("closing");
            ::raise(signal);
            ::_exit(0);  // not reached
        }
        output.write.Reset();
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(ReadAll(output.read.Get()), "closing");
        struct termios after {};
        ASSERT_EQ(::tcgetattr(pty.terminal.Get(), &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
    }
}

}  // namespace
}  // namespace zel::term
