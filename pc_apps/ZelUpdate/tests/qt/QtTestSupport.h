// Helpers of the Qt window tests: a scripted user that acts from inside the event loops, and
// ways to read what the windows show.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/WindowHost.h"
#include "platform/qt/QtWindowHost.h"

namespace zel::qt::test {

// The user: steps in order, each waiting until its condition holds and then acting. It looks
// every 2 ms from whatever event loop runs (modal runs, message boxes). When the time limit
// passes it gives up: records which step it waited for, closes message boxes and ends every
// dialog, so that a failing test never hangs.
class ScriptedUser {
public:
    explicit ScriptedUser(std::chrono::milliseconds limit = std::chrono::seconds(20)) : m_limit(limit) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_clock.start();
        m_timer.start();
    }

    void Then(std::string what, std::function<bool()> condition, std::function<void()> action) {
        m_steps.push_back(Step{std::move(what), std::move(condition), std::move(action)});
    }

    bool Done() const { return m_next == m_steps.size(); }
    // Empty when every step ran.
    std::string Failure() const {
        return Done() ? std::string() : "gave up waiting for: " + m_steps[m_next].what;
    }
    qint64 ElapsedMs() const { return m_clock.elapsed(); }

private:
    struct Step {
        std::string what;
        std::function<bool()> condition;
        std::function<void()> action;
    };

    // Actions run from a posted call, not from the timer's signal: Qt does not fire a timer
    // again while its signal is being handled, and an action may run a modal loop (a click that
    // opens the About box) from which the steps after it must still run.
    void Look() {
        if (m_clock.elapsed() > m_limit.count()) {
            GiveUp();
            return;
        }
        if (m_actionPosted || m_next == m_steps.size() || !m_steps[m_next].condition()) return;
        m_actionPosted = true;
        QMetaObject::invokeMethod(
            &m_timer,
            [this] {
                m_actionPosted = false;
                Step& step = m_steps[m_next++];
                step.action();
            },
            Qt::QueuedConnection);
    }

    void GiveUp() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->done(0);
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<platform::DialogWindow*>(widget); window != nullptr && widget->isVisible())
                window->EndDialog(-1);
    }

    std::chrono::milliseconds m_limit;
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    bool m_actionPosted = false;
};

// A dialog for host tests: logs what the host delivers ("init", "command 1", "sys 16",
// "timer 7", "close") and lets each test choose the handlers. Without one: IDOK and IDCANCEL
// end the dialog with their id, everything else asks for default processing.
class TestDialog final : public platform::DialogMessages {
public:
    platform::DialogWindow* window = nullptr;
    std::vector<std::string> log;
    std::optional<int> ended;  // the result the default command handling ended the dialog with
    int paints = 0;

    std::function<bool()> onInit;
    std::function<bool(int)> onCommand;
    std::function<bool(std::uint32_t)> onSysCommand;
    std::function<void(std::uintptr_t)> onTimer;
    std::function<bool()> onClose;
    std::function<bool()> onPaint;

    void Attach(platform::DialogWindow* attached) override { window = attached; }
    bool OnInitDialog() override {
        log.push_back("init");
        return onInit ? onInit() : true;
    }
    bool OnCommand(int id) override {
        log.push_back("command " + std::to_string(id));
        if (onCommand) return onCommand(id);
        if (id != 1 && id != 2) return false;
        ended = id;
        window->EndDialog(id);
        return true;
    }
    bool OnSysCommand(std::uint32_t command, std::int32_t) override {
        log.push_back("sys " + std::to_string(command));
        return onSysCommand ? onSysCommand(command) : false;
    }
    bool OnTimer(std::uintptr_t id) override {
        log.push_back("timer " + std::to_string(id));
        if (onTimer) onTimer(id);
        return true;
    }
    bool OnClose() override {
        log.push_back("close");
        return onClose ? onClose() : false;
    }
    bool OnPaint() override {
        ++paints;
        return onPaint ? onPaint() : false;
    }
    platform::IconHandle OnQueryDragIcon() override { return nullptr; }
};

// Blocks the thread, as a handler that waits for the programmer does.
inline void BusyWait(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count()) {
    }
}

inline QWidget* Widget(const QtWindowHost& host, int templateId, int controlId) {
    QWidget* window = host.OpenWindow(templateId);
    return window != nullptr ? QtWindowHost::Control(window, controlId) : nullptr;
}

// The text a static control shows, or "<none>" when the window is not open.
inline std::string Shown(const QtWindowHost& host, int templateId, int controlId) {
    const auto* label = qobject_cast<const QLabel*>(Widget(host, templateId, controlId));
    return label != nullptr ? label->text().toStdString() : "<none>";
}

inline QPushButton* Button(const QtWindowHost& host, int templateId, int controlId) {
    return qobject_cast<QPushButton*>(Widget(host, templateId, controlId));
}

inline bool Enabled(const QtWindowHost& host, int templateId, int controlId) {
    const QWidget* widget = Widget(host, templateId, controlId);
    return widget != nullptr && widget->isEnabled();
}

// The message box open now, if any.
inline QMessageBox* OpenMessageBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

}  // namespace zel::qt::test
