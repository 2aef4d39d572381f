#include "platform/terminal/TerminalWindowHost.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/PrintableText.h"
#include "platform/terminal/TerminalRawMode.h"
#include "res/DialogTemplates.h"
#include "res/resource.h"

namespace zel::term {

namespace {

using headless::Event;

const std::map<int, const char*>& ControlNames() {
    static const std::map<int, const char*> names{
        {IDC_CURRENT_CHARGER, "current charger"},       {IDC_CURRENT_DISPLAY, "current display"},
        {IDC_CURRENT_PROGRAMMER, "current programmer"}, {IDC_LATEST_CHARGER, "latest charger"},
        {IDC_LATEST_DISPLAY, "latest display"},         {IDC_LATEST_PROGRAMMER, "latest programmer"},
        {IDC_STATUS, "status"},                         {IDC_SOFTWARE_VERSION, "software"},
        {IDC_FIRMWARE_VERSION, "firmware"},
    };
    return names;
}

std::string ControlName(int templateId, int id) {
    if (const auto it = ControlNames().find(id); it != ControlNames().end()) return it->second;
    if (const res::DialogTemplate* dialog = res::FindDialogTemplate(templateId))
        for (const res::ControlTemplate& control : dialog->controls)
            if (control.id == id && control.kind != res::ControlKind::Static) return std::string(control.text);
    return "control " + std::to_string(id);
}

std::string Caption(int templateId) {
    const res::DialogTemplate* dialog = res::FindDialogTemplate(templateId);
    return dialog != nullptr ? std::string(dialog->caption) : "dialog " + std::to_string(templateId);
}

std::string ResultName(std::int64_t result) {
    switch (result) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case headless::kStuckResult:
        return "no more input";
    default:
        return std::to_string(result);
    }
}

bool NamesUtf8(const char* value) {
    std::string text(value);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

}  // namespace

bool LocaleIsUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return NamesUtf8(value);
    }
    return false;
}

std::string PlainLine(const Event& event, emu::TimePoint start) {
    char time[32];
    std::snprintf(time, sizeof time, "%9.3f  ", std::chrono::duration<double>(event.time - start).count());
    std::string line = time;
    switch (event.kind) {
    case Event::Kind::DialogCreated:
        line.append("window: ").append(Caption(event.templateId));
        break;
    case Event::Kind::DialogEnded:
        line.append("window closed: ").append(Caption(event.templateId));
        line.append(" (").append(ResultName(event.detail)).append(")");
        break;
    case Event::Kind::TextChanged:
        line.append(ControlName(event.templateId, event.control)).append(": ");
        line.append(event.text.empty() ? "(empty)" : platform::PrintableText(event.text));
        break;
    case Event::Kind::EnabledChanged:
        line.append(ControlName(event.templateId, event.control)).append(event.detail ? ": enabled" : ": disabled");
        break;
    case Event::Kind::WarningOpened:
        line.append("warning: ").append(platform::PrintableText(event.text));
        break;
    case Event::Kind::WarningClosed:
        line.append("warning answered: ").append(platform::PrintableText(event.text));
        break;
    case Event::Kind::UserAction:
    case Event::Kind::UserRefused:
        line.append("user: ").append(event.text);
        if (event.control != 0) line.append(" ").append(ControlName(event.templateId, event.control));
        if (event.kind == Event::Kind::UserRefused) line.append(" (no effect)");
        break;
    case Event::Kind::Stuck:
        line.append("no more input");
        break;
    default:
        return {};
    }
    return line;
}

TerminalWindowHost::TerminalWindowHost(emu::Clock& clock, TerminalOptions options)
    : headless::HeadlessWindowHost(clock),
      m_options(options),
      m_start(clock.Now()),
      m_composer(LocaleIsUtf8() ? Glyphs::Boxes() : Glyphs::Ascii()) {
    const bool terminals = options.inFd >= 0 && ::isatty(options.inFd) && ::isatty(options.outFd);
    m_screen = options.mode == TerminalOptions::Mode::Screen ||
               (options.mode == TerminalOptions::Mode::Auto && terminals);
    m_inputEnded = options.inFd < 0;
    warningReadTime.reset();  // a warning waits for its answer

    // Linux lets a sleeping thread wake up to 50 us late, to batch wake-ups; each of the
    // ~290 timer waits of an update would pay it.
    const int slack = ::prctl(PR_GET_TIMERSLACK);
    if (slack > 0 && ::prctl(PR_SET_TIMERSLACK, 1UL) == 0) m_previousTimerSlack = static_cast<unsigned long>(slack);

    m_rawMode = std::make_unique<TerminalRawMode>(options.inFd, options.outFd, options.signals != nullptr);
    onTerminationDropped = [this] { SayUpdateFinishesFirst(); };
    if (m_screen) {
        m_resizeWatch = std::make_unique<ResizeWatch>();
        ReadSize();
        Write("\x1b[?25l");  // no cursor over the picture
        m_rawMode->SetClosingSequence("\x1b[0m\x1b[?25h\n");
    }
    // Drawn when the loop is about to wait, not in the middle of a handler: a write to a
    // terminal can block for milliseconds, and within the wait it delays no timer.
    onChange = [this] { m_changed = true; };
    if (options.sessionHold != nullptr)
        onSessionEndHold = [hold = options.sessionHold](const std::string& reason) { hold->HoldSessionEnd(reason); };
}

TerminalWindowHost::~TerminalWindowHost() {
    onChange = nullptr;
    Flush();  // the last picture, or the last lines
    if (m_previousTimerSlack != 0) ::prctl(PR_SET_TIMERSLACK, m_previousTimerSlack);
    // m_rawMode, destroyed after this body, writes the closing sequence and restores the terminal.
}

void TerminalWindowHost::Write(const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_options.outFd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the reader has gone; nothing to be done about it
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void TerminalWindowHost::ReadSize() {
    struct winsize size {};
    if (::ioctl(m_options.outFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        m_cols = size.ws_col;
        m_rows = size.ws_row;
    }
}

void TerminalWindowHost::Flush() {
    if (!m_changed) return;
    m_changed = false;
    if (m_screen)
        Paint();
    else
        WriteLog();
}

void TerminalWindowHost::Paint() {
    const Canvas canvas = m_composer.Compose(ScreenStateOf(*this), m_cols, m_rows);
    const std::string bytes = m_painter.Paint(canvas);
    if (bytes.empty()) return;
    Write(bytes);
    // On the way out: attributes off, the cursor back, under the picture.
    m_rawMode->SetClosingSequence("\x1b[0m\x1b[?25h\x1b[" + std::to_string(std::max(1, canvas.Height())) + ";1H\n");
}

void TerminalWindowHost::WriteLog() {
    std::string lines;
    const std::vector<Event>& events = Events();
    for (; m_logged < events.size(); ++m_logged) {
        const std::string line = PlainLine(events[m_logged], m_start);
        if (!line.empty()) lines += line + '\n';
    }
    if (!lines.empty()) Write(lines);
}

bool TerminalWindowHost::Act(Key key) {
    const auto now = [this](std::function<void()> action) { At(Clock().Now(), std::move(action)); };
    switch (key) {
    case Key::Update:
        now([this] { ClickButton(IDC_BUTTON_UPDATE); });
        return true;
    case Key::Exit:
        now([this] { ClickButton(IDC_BUTTON_EXIT); });
        return true;
    case Key::About:
        if (MainWindow() == nullptr || AboutMenuText(*MainWindow()).empty()) return false;
        now([this] { SystemCommand(IDM_ABOUTBOX); });
        return true;
    case Key::Enter:
        now([this] { PressEnter(); });
        return true;
    case Key::Esc:
        now([this] { PressEsc(); });
        return true;
    case Key::Close:
        now([this] { RequestClose(); });
        return true;
    case Key::Ok:
        if (!WarningOpen()) return false;
        now([this] { AcknowledgeWarning(); });
        return true;
    case Key::Redraw:
        if (m_screen) {
            m_painter.Invalidate();
            Paint();
        }
        return false;
    case Key::None:
        return false;
    }
    return false;
}

bool TerminalWindowHost::TakeSignal() {
    if (m_options.signals == nullptr || m_options.signals->HeldSignal() == 0 || TerminationRequested()) return false;
    m_options.signals->DrainWake();
    RequestTermination();
    return true;
}

void TerminalWindowHost::SayUpdateFinishesFirst() {
    const std::string line =
        platform::UpdateFinishesFirstNotice(m_options.programName, m_options.signals->HeldSignal());
    const ssize_t written = ::write(m_options.errFd, line.data(), line.size());
    (void)written;  // nowhere left to say it
    if (m_screen) {  // on the same terminal: the picture again, whole
        m_painter.Invalidate();
        m_changed = true;
    }
}

void TerminalWindowHost::WaitForInput(std::optional<emu::TimePoint> deadline) {
    for (;;) {
        if (TakeSignal()) return;
        Flush();
        // Keys already read, one at a time.
        while (m_keyPos < m_keys.size())
            if (Act(DecodeKey(m_keys, m_keyPos))) return;
        m_keys.clear();
        m_keyPos = 0;

        const emu::TimePoint now = Clock().Now();
        if (deadline && now >= *deadline) return;
        if (m_inputEnded) {
            if (deadline)
                Clock().WaitUntil(*deadline);
            else
                Idle();  // nothing scheduled and no key can come
            return;
        }

        struct timespec timeout {};
        if (deadline) {
            // To the microsecond: one wake-up per timer. (A timeout in whole milliseconds and a
            // sleep for the rest would wake the thread twice.)
            const emu::Duration left = *deadline - now;
            timeout.tv_sec = static_cast<time_t>(left / std::chrono::seconds(1));
            timeout.tv_nsec = static_cast<long>((left % std::chrono::seconds(1)).count()) * 1000L;
        }
        const int wakeFd = m_options.signals != nullptr ? m_options.signals->WakeFd() : -1;
        struct pollfd waits[2] = {{m_options.inFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const struct pollfd& input = waits[0];
        const int ready = ::ppoll(waits, wakeFd >= 0 ? 2 : 1, deadline ? &timeout : nullptr,
                                  m_resizeWatch ? m_resizeWatch->WaitMask() : nullptr);
        if (ready > 0 && waits[1].revents != 0) {
            m_options.signals->DrainWake();
            if (input.revents == 0) continue;  // the signal is taken at the top
        }
        if (ready < 0) {
            if (errno != EINTR) m_inputEnded = true;
            if (m_resizeWatch && m_resizeWatch->TakeResized()) {
                ReadSize();
                Paint();
            }
            continue;
        }
        if (ready == 0) {  // the timeout; the clock sleeps off what the kernel's rounding left
            Clock().WaitUntil(*deadline);
            return;
        }

        char bytes[256];
        const ssize_t count = ::read(m_options.inFd, bytes, sizeof bytes);
        if (count > 0)
            m_keys.assign(bytes, static_cast<std::size_t>(count));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            m_inputEnded = true;
    }
}

}  // namespace zel::term
