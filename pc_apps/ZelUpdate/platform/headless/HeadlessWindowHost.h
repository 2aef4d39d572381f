// HeadlessWindowHost: the window system kept in memory and driven by a clock.
//
// Implements: platform::WindowHost and its DialogWindow.
// Uses: nothing of the operating system; time comes from an emu::Clock (SimClock in tests:
// virtual time, nothing waits; RealClock in the terminal front-end and real-time hosts: the
// loop sleeps until the next timer).
// Does not implement: drawing, or a session that could end. Controls are their texts and
// enabled states; the icon is a token; painting records where the icon would be drawn; a hold
// on the session's end is recorded (Window::sessionEndHold and an event) and told to
// onSessionEndHold.
// Quirks of the Windows dialog manager it reproduces: the close request's default is a posted
// Cancel command; the first enabled tab stop gets the focus after the initialisation; disabling
// the focused button leaves no focus, so Enter then sends IDOK; a message box or second dialog
// takes all user input while the windows below it go on receiving their timers.
//
// The message loop, as a Windows dialog's:
// - one message at a time; a handler runs to its end before the next message;
// - posted messages (commands, close requests, user input) go before timers;
// - timers are delivered when nothing else waits: the one due first, equal ones in arming order;
//   the queue is read again after every callback, so a handler that arms or kills a timer is
//   seen at once; a timer that came due several times while a handler blocked fires once;
// - modal loops nest (a message box, a second dialog) and every loop dispatches the timers of
//   every open window, so a transfer goes on behind the About box; user input goes to the
//   topmost window only;
// - the loop of a dialog ends once it has been ended and the handler that ended it returned.
//
// Users are scripted: actions at a time, or when a condition first holds (tested after every
// message). Warnings are read for `warningReadTime` and then acknowledged, unless the script
// acknowledges them itself. A loop with nothing left to do (no timer, no scripted action) asks
// `Idle()`; by default that means the user has walked away: the host records it and ends every
// open dialog with kStuckResult, so a test can never hang.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/Clock.h"
#include "platform/WindowHost.h"

namespace zel::headless {

inline constexpr int kStuckResult = -1;

// A system command: the system's own ones as Windows numbers them.
inline constexpr std::uint32_t SC_MINIMIZE = 0xF020;
inline constexpr std::uint32_t SC_CLOSE = 0xF060;
inline constexpr std::uint32_t SC_RESTORE = 0xF120;

struct Warning {
    std::string text;
    std::string caption;
    unsigned type = 0;
    int ownerTemplate = 0;  // template id of the owning dialog
    emu::TimePoint opened{};
    std::optional<emu::TimePoint> closed;
};

struct MenuItem {
    bool separator = false;
    std::uint32_t command = 0;
    std::string text;
};

// One dialog window as the user would see it.
struct Window {
    int templateId = 0;
    std::map<int, std::string> texts;  // control id -> text (static texts with id -1 left out)
    std::map<int, bool> enabled;       // control id -> enabled
    std::vector<MenuItem> systemMenu;
    std::map<platform::IconSize, platform::IconHandle> icons;
    std::optional<int> focus;          // control id of the focused push button
    std::vector<std::uintptr_t> timers;  // armed timers, in arming order
    bool iconic = false;
    // The reason the window holds the end of the session for (HoldSessionEnd); empty: none.
    std::string sessionEndHold;
    platform::Rect clientRect{};
    bool ended = false;
    int result = 0;
    bool destroyed = false;

    struct Draw {
        int x, y;
        platform::IconHandle icon;
        bool backgroundErased;
    };
    std::vector<Draw> iconDraws;
    int defaultPaints = 0;  // paints left to the dialog's own painting

    const std::string& Text(int id) const;
    bool IsEnabled(int id) const;
};

// Everything the host saw, in order, for tests that check sequences and times.
struct Event {
    enum class Kind {
        DialogCreated,   // detail: template id
        DialogEnded,     // detail: result
        TextChanged,     // control, text
        EnabledChanged,  // control, detail: 0/1
        TimerArmed,      // detail: timer id, interval in text
        TimerKilled,     // detail: timer id
        TimerFired,      // detail: timer id
        WarningOpened,   // text
        WarningClosed,   // text
        UserAction,      // text: what the user did
        UserRefused,     // text: an action that found no taker (a disabled button)
        SessionEndHeld,  // text: the reason now held; empty: the hold was lifted
        Stuck,
    };
    Kind kind;
    emu::TimePoint time;
    int templateId = 0;
    int control = 0;
    std::int64_t detail = 0;
    std::string text;
};

class HeadlessWindowHost : public platform::WindowHost {
public:
    explicit HeadlessWindowHost(emu::Clock& clock);
    ~HeadlessWindowHost() override;
    HeadlessWindowHost(const HeadlessWindowHost&) = delete;
    HeadlessWindowHost& operator=(const HeadlessWindowHost&) = delete;

    // WindowHost.
    void InitCommonControls() override;
    void SetRegistryKey(const std::string& key) override;
    int RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow* owner) override;
    std::string LoadString(int id) override;
    platform::IconHandle LoadIcon(int id) override;
    int GetSystemMetrics(platform::SystemMetric metric) override;

    // ---- Setting up ---------------------------------------------------------------------
    // How long a warning stays open before the user acknowledges it (nullopt: only the script).
    std::optional<emu::Duration> warningReadTime = std::chrono::seconds(2);
    // The string table; defaults to the one in res/DialogTemplates.
    std::function<std::string(int)> strings;
    bool hasSystemMenu = true;
    int iconWidth = 32;
    int iconHeight = 32;

    // ---- The scripted user ----------------------------------------------------------------
    void At(emu::TimePoint when, std::function<void()> action);
    void After(emu::Duration delay, std::function<void()> action);  // from now
    // Runs `action` once, after the first message after which `condition` holds.
    void When(std::function<bool()> condition, std::function<void()> action);

    // User actions on the topmost window; a disabled or missing button takes no click.
    void ClickButton(int id);
    void PressEnter();
    void PressEsc();
    void RequestClose();  // the close box, Alt+F4: a close request
    void SystemCommand(std::uint32_t command, std::int32_t position = 0);
    void AcknowledgeWarning();  // OK on the open warning
    void SendTimerMessage(std::uintptr_t id);  // a WM_TIMER of any identifier
    void Minimise(bool iconic);
    void Repaint(platform::Rect clientRect);

    // ---- The end of the process -------------------------------------------------------------
    // The process has been asked to end (in the Linux front-ends: SIGINT, SIGTERM, SIGHUP). From
    // now on, before every message, an open warning is answered and every open window gets a
    // close request, the topmost first, as from its close box, until every window has ended. A
    // window that drops the request (the main window while an update runs) is asked again, and
    // so ends as soon as it takes one: once the update and its verification are over.
    void RequestTermination();
    bool TerminationRequested() const { return m_terminating; }
    // Told once, when the main window first drops the request.
    std::function<void()> onTerminationDropped;

    // ---- Looking ----------------------------------------------------------------------------
    // The main (first) dialog of the run, the topmost dialog; null when none.
    const Window* MainWindow() const;
    const Window* TopWindow() const;
    const Window* FindDialog(int templateId) const;  // the newest dialog of that template
    const std::vector<Warning>& Warnings() const { return m_warnings; }
    bool WarningOpen() const;
    const std::vector<Event>& Events() const { return m_events; }
    const std::string& RegistryKey() const { return m_registryKey; }
    bool Stuck() const { return m_stuck; }
    emu::Clock& Clock() { return m_clock; }

    // Called after every change of what the user sees; the terminal front-end redraws here.
    std::function<void()> onChange;
    // Told when the reason the open windows hold the session's end for changes: the oldest
    // holding window's, empty once none holds. The terminal front-end passes it to the system.
    std::function<void(const std::string& reason)> onSessionEndHold;

protected:
    // Waits until `deadline` or until input arrives; nullopt: nothing is scheduled at all.
    // The default waits on the clock and, with no deadline, calls Idle().
    virtual void WaitForInput(std::optional<emu::TimePoint> deadline);
    // Nothing left to do and no deadline: the user has walked away.
    virtual void Idle();

private:
    class DialogState;
    struct Timer;
    struct ModalLoop;

    void RunLoop(ModalLoop& loop);
    void PassTermination();
    bool DispatchOne();
    void RunConditions();
    bool TakesInput(const char* action);
    bool Close(DialogState& window);  // false: the dialog dropped the request
    void CloseWarning(std::size_t index);
    void Record(Event event);
    void Changed();
    void SessionEndHoldChanged();
    DialogState* Top();
    DialogState* FindWindow(const platform::DialogWindow* window);
    void Post(std::function<void()> message);

    emu::Clock& m_clock;
    std::vector<std::unique_ptr<DialogState>> m_windows;  // open dialogs, oldest first
    std::vector<std::unique_ptr<DialogState>> m_closed;   // destroyed dialogs, kept for looking
    std::vector<Warning> m_warnings;
    std::vector<Event> m_events;
    std::vector<std::function<void()>> m_posted;
    struct Scripted {
        std::optional<emu::TimePoint> when;
        std::function<bool()> condition;
        std::function<void()> action;
        std::uint64_t order;
    };
    std::vector<Scripted> m_script;
    std::uint64_t m_sequence = 0;
    std::string m_registryKey;
    bool m_stuck = false;
    const Window* m_main = nullptr;
    bool m_terminating = false;
    bool m_terminationDropped = false;
    std::string m_sessionEndHold;  // as last told to onSessionEndHold
};

}  // namespace zel::headless
