/*
 * Puts an input terminal into raw mode for one object's lifetime and keeps the saved settings and
 * the closing bytes in one static record. The destructor and the handler for ending signals both
 * run Restore on that record. The signal handler then resets the signal to its default action and
 * raises it again. ResizeWatch blocks SIGWINCH, lets it through only with its wait mask, and hands
 * each arrival out once through a flag.
 */
#include "platform/terminal/TerminalRawMode.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zel::term {

namespace {

// With leaveTerminationSignals set, only the first entry is taken, so SIGQUIT must stay at index
// 0; the five entries match the size of m_previous.
constexpr int kEndingSignals[] = {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGPIPE};  // SIGQUIT first: always taken

// What the signal handler needs, ready before any signal can come.
struct Saved {
    int inFd = -1;
    int outFd = -1;
    volatile sig_atomic_t termiosSaved = 0;
    struct termios termios {};
    char closing[256] = {};
    volatile sig_atomic_t closingLength = 0;
    bool active = false;
};
Saved g_saved;

volatile sig_atomic_t g_resized = 0;

void WriteClosing() {
    const char* bytes = g_saved.closing;
    std::size_t left = static_cast<std::size_t>(g_saved.closingLength);
    while (left > 0) {
        const ssize_t written = ::write(g_saved.outFd, bytes, left);
        if (written <= 0) break;
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
}

void Restore() {
    WriteClosing();
    // The terminal settings are only written back when tcgetattr succeeded in the constructor.
    if (g_saved.termiosSaved) ::tcsetattr(g_saved.inFd, TCSANOW, &g_saved.termios);
}

extern "C" void OnEndingSignal(int signal) {
    Restore();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);  // delivered with the default action once this handler returns
}

extern "C" void OnResize(int) { g_resized = 1; }

}  // namespace

TerminalRawMode::TerminalRawMode(int inFd, int outFd, bool leaveTerminationSignals)
    : m_leaveTerminationSignals(leaveTerminationSignals) {
    assert(!g_saved.active && "one raw mode at a time");
    g_saved.active = true;
    // Both flags are cleared before the terminal is touched, so a signal during construction
    // writes nothing stale and restores nothing stale.
    g_saved.termiosSaved = 0;
    g_saved.closingLength = 0;
    g_saved.inFd = inFd;
    g_saved.outFd = outFd;

    if (inFd >= 0 && ::isatty(inFd) && ::tcgetattr(inFd, &g_saved.termios) == 0) {
        struct termios raw = g_saved.termios;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);  // ISIG stays: Ctrl-C interrupts
        // A read blocks until at least one byte has arrived, with no timeout.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;
        // This flag is set before tcsetattr, so the original settings are put back even when
        // switching to raw mode fails.
        g_saved.termiosSaved = 1;
        m_raw = ::tcsetattr(inFd, TCSANOW, &raw) == 0;
    }

    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < TakenSignals(); ++i) ::sigaction(kEndingSignals[i], &action, &m_previous[i]);
}

std::size_t TerminalRawMode::TakenSignals() const { return m_leaveTerminationSignals ? 1 : std::size(kEndingSignals); }

TerminalRawMode::~TerminalRawMode() {
    Restore();
    // Done: a signal from here on finds nothing left to restore.
    g_saved.closingLength = 0;
    g_saved.termiosSaved = 0;
    for (std::size_t i = 0; i < TakenSignals(); ++i) ::sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    g_saved.active = false;
}

void TerminalRawMode::SetClosingSequence(std::string_view bytes) {
    g_saved.closingLength = 0;  // a signal meanwhile writes nothing rather than half a sequence
    // One byte of the buffer is kept spare, so a 300-byte sequence is stored as 255 bytes.
    const std::size_t length = std::min(bytes.size(), sizeof g_saved.closing - 1);
    std::memcpy(g_saved.closing, bytes.data(), length);
    g_saved.closingLength = static_cast<sig_atomic_t>(length);
}

ResizeWatch::ResizeWatch() {
    g_resized = 0;
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, &m_previous);

    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &block, &m_previousMask);
    m_waitMask = m_previousMask;
    sigdelset(&m_waitMask, SIGWINCH);
}

ResizeWatch::~ResizeWatch() {
    ::sigprocmask(SIG_SETMASK, &m_previousMask, nullptr);
    ::sigaction(SIGWINCH, &m_previous, nullptr);
}

// While SIGWINCH stays blocked, the flag cannot change between the test and the clear, so no
// resize is lost.
bool ResizeWatch::TakeResized() {
    if (!g_resized) return false;
    g_resized = 0;
    return true;
}

}  // namespace zel::term
