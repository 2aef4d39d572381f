#include "platform/headless/HeadlessWindowHost.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "res/DialogTemplates.h"
#include "res/resource.h"

namespace zel::headless {

namespace {

// The icon is a token: its address tells icons apart.
const int kMainIconToken = IDR_MAINFRAME;

const std::string kNoText;

bool IsPushButton(res::ControlKind kind) {
    return kind == res::ControlKind::PushButton || kind == res::ControlKind::DefPushButton;
}

}  // namespace

const std::string& Window::Text(int id) const {
    const auto it = texts.find(id);
    return it == texts.end() ? kNoText : it->second;
}

bool Window::IsEnabled(int id) const {
    const auto it = enabled.find(id);
    return it != enabled.end() && it->second;
}

struct HeadlessWindowHost::Timer {
    const DialogState* window;
    std::uintptr_t id;
    emu::Duration interval;
    emu::TimePoint due;
    std::uint64_t armed;  // arming order
};

// A running modal loop: a dialog's, or a message box's.
struct HeadlessWindowHost::ModalLoop {
    DialogState* dialog = nullptr;
    std::size_t warning = 0;
};

class HeadlessWindowHost::DialogState final : public platform::DialogWindow {
public:
    DialogState(HeadlessWindowHost& host, const res::DialogTemplate& dialogTemplate, platform::DialogMessages& messages)
        : m_host(host), m_template(dialogTemplate), m_messages(messages) {
        view.templateId = dialogTemplate.id;
        for (const res::ControlTemplate& control : dialogTemplate.controls) {
            if (control.id == -1) continue;
            view.texts[control.id] = std::string(control.text);
            view.enabled[control.id] = true;
        }
    }

    Window view;
    std::vector<Timer> timers;
    bool terminationCancelPosted = false;  // the close request of the end of the process was taken

    platform::DialogMessages& Messages() { return m_messages; }

    // The first enabled push button with a tab stop, as the dialog manager picks the focus.
    void FocusFirstTabStop() {
        for (const res::ControlTemplate& control : m_template.controls)
            if (IsPushButton(control.kind) && (control.style & res::WS_TABSTOP) && view.IsEnabled(control.id)) {
                view.focus = control.id;
                return;
            }
    }

    bool IsPushButtonId(int id) const {
        return std::any_of(m_template.controls.begin(), m_template.controls.end(),
                           [id](const res::ControlTemplate& c) { return c.id == id && IsPushButton(c.kind); });
    }

    // DialogWindow.
    void EndDialog(int result) override {
        if (view.ended) return;
        view.ended = true;
        view.result = result;
        m_host.Record({Event::Kind::DialogEnded, {}, view.templateId, 0, result, {}});
        m_host.Changed();
    }

    void SetItemText(int id, const std::string& text) override {
        auto it = view.texts.find(id);
        if (it == view.texts.end() || it->second == text) return;
        it->second = text;
        m_host.Record({Event::Kind::TextChanged, {}, view.templateId, id, 0, text});
        m_host.Changed();
    }

    std::string GetItemText(int id) override { return view.Text(id); }

    void EnableItem(int id, bool enable) override {
        auto it = view.enabled.find(id);
        if (it == view.enabled.end() || it->second == enable) return;
        it->second = enable;
        if (!enable && view.focus == id) view.focus.reset();
        m_host.Record({Event::Kind::EnabledChanged, {}, view.templateId, id, enable ? 1 : 0, {}});
        m_host.Changed();
    }

    void MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        m_host.m_warnings.push_back({text, caption, type, view.templateId, m_host.m_clock.Now(), std::nullopt});
        const std::size_t index = m_host.m_warnings.size() - 1;
        m_host.Record({Event::Kind::WarningOpened, {}, view.templateId, 0, 0, text});
        m_host.Changed();
        if (m_host.warningReadTime)
            m_host.After(*m_host.warningReadTime, [this, index] { m_host.CloseWarning(index); });
        ModalLoop loop;
        loop.warning = index;
        m_host.RunLoop(loop);
    }

    void SetTimer(std::uintptr_t id, std::uint32_t milliseconds) override {
        KillTimerQuietly(id);
        const emu::Duration interval = std::chrono::milliseconds(milliseconds);
        timers.push_back({this, id, interval, m_host.m_clock.Now() + interval, m_host.m_sequence++});
        view.timers.push_back(id);
        m_host.Record({Event::Kind::TimerArmed, {}, view.templateId, 0, static_cast<std::int64_t>(id),
                       std::to_string(milliseconds)});
    }

    void KillTimer(std::uintptr_t id) override {
        if (KillTimerQuietly(id))
            m_host.Record({Event::Kind::TimerKilled, {}, view.templateId, 0, static_cast<std::int64_t>(id), {}});
    }

    // Recorded only: nothing here would end a session.
    void HoldSessionEnd(const std::string& reason) override {
        if (view.sessionEndHold == reason) return;
        view.sessionEndHold = reason;
        m_host.Record({Event::Kind::SessionEndHeld, {}, view.templateId, 0, 0, reason});
        m_host.SessionEndHoldChanged();
    }

    bool HasSystemMenu() override { return m_host.hasSystemMenu; }
    void AppendSystemMenuSeparator() override { view.systemMenu.push_back({true, 0, {}}); }
    void AppendSystemMenuItem(std::uint32_t command, const std::string& text) override {
        view.systemMenu.push_back({false, command, text});
    }

    void SetIcon(platform::IconSize size, platform::IconHandle icon) override { view.icons[size] = icon; }

    bool IsIconic() override { return view.iconic; }
    platform::PaintDc BeginPaint() override {
        m_painting = true;
        m_erased = false;
        return &m_paintToken;
    }
    void EndPaint(platform::PaintDc) override { m_painting = false; }
    void EraseIconBackground(platform::PaintDc dc) override { m_erased = m_painting && dc == &m_paintToken; }
    platform::Rect GetClientRect() override { return view.clientRect; }
    void DrawIcon(platform::PaintDc dc, int x, int y, platform::IconHandle icon) override {
        if (m_painting && dc == &m_paintToken) view.iconDraws.push_back({x, y, icon, m_erased});
    }

private:
    bool KillTimerQuietly(std::uintptr_t id) {
        const auto it = std::find_if(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; });
        if (it == timers.end()) return false;
        timers.erase(it);
        view.timers.erase(std::find(view.timers.begin(), view.timers.end(), id));
        return true;
    }

    HeadlessWindowHost& m_host;
    const res::DialogTemplate& m_template;
    platform::DialogMessages& m_messages;
    int m_paintToken = 0;
    bool m_painting = false;
    bool m_erased = false;
};

HeadlessWindowHost::HeadlessWindowHost(emu::Clock& clock) : m_clock(clock) {}

HeadlessWindowHost::~HeadlessWindowHost() = default;

void HeadlessWindowHost::InitCommonControls() {}

void HeadlessWindowHost::SetRegistryKey(const std::string& key) { m_registryKey = key; }

std::string HeadlessWindowHost::LoadString(int id) {
    if (strings) return strings(id);
    return std::string(res::FindString(id));
}

platform::IconHandle HeadlessWindowHost::LoadIcon(int id) { return id == IDR_MAINFRAME ? &kMainIconToken : nullptr; }

int HeadlessWindowHost::GetSystemMetrics(platform::SystemMetric metric) {
    return metric == platform::SystemMetric::IconWidth ? iconWidth : iconHeight;
}

// Input goes to the topmost window whatever the owner, so the owner needs no keeping here.
int HeadlessWindowHost::RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow*) {
    const res::DialogTemplate* dialogTemplate = res::FindDialogTemplate(templateId);
    assert(dialogTemplate != nullptr && "a dialog needs its template");
    if (dialogTemplate == nullptr) return kStuckResult;

    m_windows.push_back(std::make_unique<DialogState>(*this, *dialogTemplate, dialog));
    DialogState& window = *m_windows.back();
    if (m_main == nullptr) m_main = &window.view;
    Record({Event::Kind::DialogCreated, {}, templateId, 0, templateId, {}});
    dialog.Attach(&window);
    if (dialog.OnInitDialog()) window.FocusFirstTabStop();
    Changed();

    ModalLoop loop;
    loop.dialog = &window;
    RunLoop(loop);

    // The window goes, and its timers and its hold on the session's end with it.
    dialog.Attach(nullptr);
    window.timers.clear();
    window.view.timers.clear();
    window.HoldSessionEnd({});
    window.view.destroyed = true;
    const auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& w) { return w.get() == &window; });
    m_closed.push_back(std::move(*it));
    m_windows.erase(it);
    Changed();
    return window.view.result;
}

void HeadlessWindowHost::RunLoop(ModalLoop& loop) {
    const auto done = [&] {
        return loop.dialog != nullptr ? loop.dialog->view.ended : m_warnings[loop.warning].closed.has_value();
    };
    while (!done()) {
        if (m_terminating) {
            PassTermination();
            if (done()) break;
        }
        if (DispatchOne()) {
            RunConditions();
            continue;
        }
        // Nothing to do now: wait for the next timer or scripted action.
        std::optional<emu::TimePoint> deadline;
        for (const auto& window : m_windows)
            for (const Timer& timer : window->timers)
                if (!deadline || timer.due < *deadline) deadline = timer.due;
        for (const Scripted& entry : m_script)
            if (entry.when && (!deadline || *entry.when < *deadline)) deadline = entry.when;
        WaitForInput(deadline);
    }
}

bool HeadlessWindowHost::DispatchOne() {
    const emu::TimePoint now = m_clock.Now();

    // Input first: scripted actions that are due, oldest first.
    {
        auto next = m_script.end();
        for (auto it = m_script.begin(); it != m_script.end(); ++it)
            if (it->when && *it->when <= now &&
                (next == m_script.end() || std::tie(*it->when, it->order) < std::tie(*next->when, next->order)))
                next = it;
        if (next != m_script.end()) {
            const std::function<void()> action = std::move(next->action);
            m_script.erase(next);
            action();
            return true;
        }
    }

    // Posted messages.
    if (!m_posted.empty()) {
        const std::function<void()> message = std::move(m_posted.front());
        m_posted.erase(m_posted.begin());
        message();
        return true;
    }

    // Timers: the one due first, equal ones in arming order.
    DialogState* owner = nullptr;
    const Timer* next = nullptr;
    for (const auto& window : m_windows)
        for (const Timer& timer : window->timers)
            if (timer.due <= now && (next == nullptr || std::tie(timer.due, timer.armed) < std::tie(next->due, next->armed))) {
                next = &timer;
                owner = window.get();
            }
    if (next == nullptr) return false;

    const std::uintptr_t id = next->id;
    // It repeats until killed: the next expiry counts from now.
    for (Timer& timer : owner->timers)
        if (timer.id == id) timer.due = now + timer.interval;
    Record({Event::Kind::TimerFired, {}, owner->view.templateId, 0, static_cast<std::int64_t>(id), {}});
    owner->Messages().OnTimer(id);
    return true;
}

void HeadlessWindowHost::RunConditions() {
    // An action is input of its own: after it, every condition is looked at again.
    for (bool acted = true; acted;) {
        acted = false;
        for (auto it = m_script.begin(); it != m_script.end(); ++it) {
            if (!it->condition || !it->condition()) continue;
            const std::function<void()> action = std::move(it->action);
            m_script.erase(it);
            action();
            acted = true;
            break;
        }
    }
}

void HeadlessWindowHost::WaitForInput(std::optional<emu::TimePoint> deadline) {
    if (deadline)
        m_clock.WaitUntil(*deadline);
    else
        Idle();
}

void HeadlessWindowHost::Idle() {
    m_stuck = true;
    Record({Event::Kind::Stuck, {}, 0, 0, 0, {}});
    for (Warning& warning : m_warnings)
        if (!warning.closed) warning.closed = m_clock.Now();
    for (const auto& window : m_windows) window->EndDialog(kStuckResult);
}

void HeadlessWindowHost::RequestTermination() { m_terminating = true; }

void HeadlessWindowHost::PassTermination() {
    // A warning first: the window that owns it ends after it anyway.
    bool answered = false;
    for (std::size_t i = 0; i < m_warnings.size(); ++i)
        if (!m_warnings[i].closed) {
            CloseWarning(i);
            answered = true;
        }
    if (answered) return;
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
        DialogState& window = **it;
        if (window.view.ended || window.terminationCancelPosted) continue;
        if (Close(window)) {
            window.terminationCancelPosted = true;
        } else if (&window.view == m_main && !window.view.ended && !m_terminationDropped) {
            m_terminationDropped = true;
            if (onTerminationDropped) onTerminationDropped();
        }
    }
}

void HeadlessWindowHost::At(emu::TimePoint when, std::function<void()> action) {
    m_script.push_back({when, nullptr, std::move(action), m_sequence++});
}

void HeadlessWindowHost::After(emu::Duration delay, std::function<void()> action) {
    At(m_clock.Now() + delay, std::move(action));
}

void HeadlessWindowHost::When(std::function<bool()> condition, std::function<void()> action) {
    m_script.push_back({std::nullopt, std::move(condition), std::move(action), m_sequence++});
}

HeadlessWindowHost::DialogState* HeadlessWindowHost::Top() { return m_windows.empty() ? nullptr : m_windows.back().get(); }

HeadlessWindowHost::DialogState* HeadlessWindowHost::FindWindow(const platform::DialogWindow* window) {
    for (const auto& open : m_windows)
        if (open.get() == window) return open.get();
    return nullptr;
}

bool HeadlessWindowHost::WarningOpen() const {
    return std::any_of(m_warnings.begin(), m_warnings.end(), [](const Warning& w) { return !w.closed; });
}

bool HeadlessWindowHost::TakesInput(const char* action) {
    if (Top() != nullptr && !WarningOpen()) {
        Record({Event::Kind::UserAction, {}, Top()->view.templateId, 0, 0, action});
        return true;
    }
    Record({Event::Kind::UserRefused, {}, 0, 0, 0, action});
    return false;
}

void HeadlessWindowHost::ClickButton(int id) {
    DialogState* window = Top();
    if (window == nullptr || WarningOpen() || !window->IsPushButtonId(id) || !window->view.IsEnabled(id)) {
        Record({Event::Kind::UserRefused, {}, window ? window->view.templateId : 0, id, 0, "click"});
        return;
    }
    Record({Event::Kind::UserAction, {}, window->view.templateId, id, 0, "click"});
    window->view.focus = id;
    window->Messages().OnCommand(id);
}

void HeadlessWindowHost::PressEnter() {
    if (WarningOpen()) {
        AcknowledgeWarning();
        return;
    }
    if (!TakesInput("enter")) return;
    DialogState* window = Top();
    if (window->view.focus && window->view.IsEnabled(*window->view.focus)) {
        window->Messages().OnCommand(*window->view.focus);
        return;
    }
    window->Messages().OnCommand(IDOK);
}

void HeadlessWindowHost::PressEsc() {
    if (WarningOpen()) {
        AcknowledgeWarning();
        return;
    }
    if (!TakesInput("esc")) return;
    Top()->Messages().OnCommand(IDCANCEL);
}

bool HeadlessWindowHost::Close(DialogState& window) {
    if (window.Messages().OnClose()) return false;  // the dialog kept itself open
    // Default processing of a close request posts the Cancel command.
    Post([this, &window] {
        if (FindWindow(&window) != nullptr) window.Messages().OnCommand(IDCANCEL);
    });
    return true;
}

void HeadlessWindowHost::RequestClose() {
    if (!TakesInput("close")) return;
    Close(*Top());
}

void HeadlessWindowHost::SystemCommand(std::uint32_t command, std::int32_t position) {
    if (!TakesInput("syscommand")) return;
    DialogState& window = *Top();
    if (window.Messages().OnSysCommand(command, position)) return;
    // The system's own commands.
    switch (command & 0xFFF0) {
    case SC_CLOSE:
        Close(window);
        break;
    case SC_MINIMIZE:
        window.view.iconic = true;
        Changed();
        break;
    case SC_RESTORE:
        window.view.iconic = false;
        Changed();
        break;
    default:
        break;
    }
}

void HeadlessWindowHost::AcknowledgeWarning() {
    for (std::size_t i = m_warnings.size(); i-- > 0;)
        if (!m_warnings[i].closed) {
            CloseWarning(i);
            return;
        }
    Record({Event::Kind::UserRefused, {}, 0, 0, 0, "acknowledge"});
}

void HeadlessWindowHost::CloseWarning(std::size_t index) {
    Warning& warning = m_warnings[index];
    if (warning.closed) return;
    warning.closed = m_clock.Now();
    Record({Event::Kind::WarningClosed, {}, warning.ownerTemplate, 0, 0, warning.text});
    Changed();
}

void HeadlessWindowHost::SendTimerMessage(std::uintptr_t id) {
    if (m_windows.empty()) return;
    Record({Event::Kind::TimerFired, {}, m_windows.front()->view.templateId, 0, static_cast<std::int64_t>(id), {}});
    m_windows.front()->Messages().OnTimer(id);
}

void HeadlessWindowHost::Minimise(bool iconic) {
    if (m_windows.empty()) return;
    m_windows.front()->view.iconic = iconic;
    Changed();
}

void HeadlessWindowHost::Repaint(platform::Rect clientRect) {
    if (m_windows.empty()) return;
    DialogState& window = *m_windows.front();
    window.view.clientRect = clientRect;
    if (!window.Messages().OnPaint()) ++window.view.defaultPaints;
}

const Window* HeadlessWindowHost::MainWindow() const { return m_main; }

const Window* HeadlessWindowHost::TopWindow() const { return m_windows.empty() ? nullptr : &m_windows.back()->view; }

const Window* HeadlessWindowHost::FindDialog(int templateId) const {
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
        if ((*it)->view.templateId == templateId) return &(*it)->view;
    for (auto it = m_closed.rbegin(); it != m_closed.rend(); ++it)
        if ((*it)->view.templateId == templateId) return &(*it)->view;
    return nullptr;
}

void HeadlessWindowHost::Record(Event event) {
    event.time = m_clock.Now();
    m_events.push_back(std::move(event));
}

void HeadlessWindowHost::Changed() {
    if (onChange) onChange();
}

void HeadlessWindowHost::SessionEndHoldChanged() {
    std::string reason;
    for (const auto& window : m_windows) {
        if (!window->view.sessionEndHold.empty()) {
            reason = window->view.sessionEndHold;
            break;
        }
    }
    if (reason == m_sessionEndHold) return;
    m_sessionEndHold = reason;
    if (onSessionEndHold) onSessionEndHold(reason);
}

void HeadlessWindowHost::Post(std::function<void()> message) { m_posted.push_back(std::move(message)); }

}  // namespace zel::headless
