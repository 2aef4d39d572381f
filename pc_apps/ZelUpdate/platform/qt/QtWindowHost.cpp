#include "platform/qt/QtWindowHost.h"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include "res/DialogTemplates.h"
#include "res/resource.h"

// The embedded icon (qt_add_resources in CMakeLists.txt); a static library needs it named.
static void InitZelQtResources() { Q_INIT_RESOURCE(zel_qt_icons); }

namespace zel::qt {

namespace {

// System commands, as Windows numbers them.
constexpr std::uint32_t SC_MINIMIZE = 0xF020;
constexpr std::uint32_t SC_CLOSE = 0xF060;
constexpr std::uint32_t SC_RESTORE = 0xF120;

constexpr std::uint32_t WS_DISABLED = 0x08000000;

// Message box icons, as Windows numbers them (the bits 0xF0 of the type).
constexpr unsigned MB_ICONMASK = 0xF0;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// Room a title bar takes besides the caption: its icon and buttons.
constexpr int kCaptionButtonsWidth = 120;

const char* const kIconResource = ":/zelupdate/ZelUpdate.ico";

// Below every posted event of Qt's own (repaints are posted at Qt::LowEventPriority).
constexpr int kTimerMessagePriority = Qt::LowEventPriority - 1;
// A timer waits at most this many turns of the event loop for the others to fall quiet, so that
// a stream of input (a mouse moved on and on) delays it but cannot starve it.
constexpr int kMaxQuietWaits = 8;

QString FromNarrow(const std::string& text) {
    const std::size_t end = text.find('\0');
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(end == std::string::npos ? text.size() : end));
}

std::string ToNarrow(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Events that are messages waiting on Windows: input, close requests, paints.
bool IsWaitingMessage(const QEvent& event) {
    if (event.isInputEvent()) return true;
    switch (event.type()) {
    case QEvent::Close:
    case QEvent::UpdateRequest:
    case QEvent::Paint:
    case QEvent::Expose:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
        return true;
    default:
        return false;
    }
}

class DialogWidget;

}  // namespace

class QtWindowHost::Impl final : public QObject {
public:
    explicit Impl(QtWindowHostOptions options);
    ~Impl() override;

    int RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow* owner);
    platform::IconHandle LoadIcon(int id);
    int IconSize() const;

    // Window timers.
    void SetTimer(DialogWidget& window, std::uintptr_t id, std::uint32_t milliseconds);
    void KillTimer(DialogWidget& window, std::uintptr_t id);
    std::size_t ArmedTimerCount(const DialogWidget& window) const;

    DialogWidget* OpenWindow(int templateId) const;

    // The session's end (HoldSessionEnd): what the windows hold now goes to the holds given.
    void SessionEndHoldChanged();

    // The end of the process (QtWindowHost::RequestTermination).
    void RequestTermination(std::function<void()> dropped);
    bool TerminationRequested() const { return m_terminating; }
    void WarningOpened(QMessageBox* box) { m_warnings.push_back(box); }
    void WarningClosed(QMessageBox* box) { std::erase(m_warnings, box); }

    QtWindowHostOptions options;
    std::map<int, int> lastResults;
    std::map<int, DialogBaseUnits> baseUnits;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct WindowTimer {
        DialogWidget* window = nullptr;
        std::uintptr_t id = 0;
        std::unique_ptr<QTimer> timer;
        bool due = false;
        std::uint64_t dueOrder = 0;  // when several are due, the lowest goes first
    };

    void MarkDue(WindowTimer& timer);
    void PostTimerMessage();
    void DeliverDueTimer();
    bool AnyDue() const;
    void KillTimersOf(const DialogWidget& window);
    DialogWidget* HoldingWindow() const;  // the oldest window that holds the session's end
#if QT_CONFIG(sessionmanager)
    void CommitDataRequested(QSessionManager& manager);
#endif

    static const QEvent::Type kTimerMessage;

    std::vector<DialogWidget*> m_windows;  // open, oldest first
    std::vector<std::unique_ptr<WindowTimer>> m_timers;
    std::uint64_t m_dueCounter = 0;
    std::map<int, std::unique_ptr<QIcon>> m_icons;

    void PassTermination();
    bool m_terminating = false;
    bool m_terminationDropped = false;
    std::function<void()> m_onTerminationDropped;
    std::string m_sessionEndHold;  // as last passed to the holds
    QTimer m_terminationPass;               // asks again while a window keeps itself open
    std::vector<QMessageBox*> m_warnings;  // open, oldest first

    // Timer-message posting: see the header's note on message order.
    bool m_posted = false;
    int m_quietWaits = 0;
    std::uint64_t m_messagesSeen = 0;
    std::uint64_t m_messagesSeenAtPost = 0;
};

const QEvent::Type QtWindowHost::Impl::kTimerMessage = static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

// One open dialog: a top-level widget laid out from its template.
class DialogWidget final : public QWidget, public platform::DialogWindow {
public:
    DialogWidget(QtWindowHost::Impl& host, const res::DialogTemplate& dialog, platform::DialogMessages& messages,
                 DialogWidget* owner, const QFont& font, DialogBaseUnits units)
        : QWidget(owner, WindowFlagsFor(dialog, owner != nullptr)),
          m_host(host),
          m_template(dialog),
          m_messages(messages),
          m_units(units) {
        setObjectName(QStringLiteral("dialog%1").arg(dialog.id));
        setWindowTitle(QString::fromLatin1(dialog.caption.data(), static_cast<qsizetype>(dialog.caption.size())));
        setFont(font);
        setFixedSize(MapDialogRect(0, 0, dialog.cx, dialog.cy, units).size());
        setWindowModality(Qt::ApplicationModal);
        CreateControls();
        if ((dialog.style & res::WS_SYSMENU) != 0) CreateSystemMenu();
    }

    int TemplateId() const { return m_template.id; }
    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }
    platform::DialogMessages& Messages() { return m_messages; }

    void RunLoop() { m_loop.exec(); }

    // The first enabled, visible tab stop gets the focus.
    void FocusFirstTabStop() {
        for (const Control& control : m_controls) {
            if ((control.tmpl->style & res::WS_TABSTOP) != 0 && control.widget->isEnabled() &&
                !control.widget->isHidden()) {
                control.widget->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }

    // Centred within the owner, or within the screen's work area when there is none.
    void Centre(const QWidget* owner) {
        QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
        const QRect work = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
        const QRect area = owner != nullptr ? owner->frameGeometry() : work;
        QPoint topLeft = area.center() - QPoint(width() / 2, height() / 2);
        topLeft.setX(std::max(work.left(), std::min(topLeft.x(), work.right() + 1 - width())));
        topLeft.setY(std::max(work.top(), std::min(topLeft.y(), work.bottom() + 1 - height())));
        move(topLeft);
    }

    QWidget* ControlById(int id) const {
        for (const Control& control : m_controls)
            if (control.tmpl->id == id) return control.widget;
        return nullptr;
    }

    // ---- platform::DialogWindow ---------------------------------------------------------

    void EndDialog(int result) override {
        m_ended = true;
        m_result = result;
        // Takes effect when control is back in this window's loop, after the current handler.
        if (m_loop.isRunning()) m_loop.exit(0);
    }

    void SetItemText(int id, const std::string& text) override {
        Control* control = Find(id);
        if (control == nullptr) return;
        const QString shown = FromNarrow(text);
        control->text = ToNarrow(shown);
        if (auto* label = qobject_cast<QLabel*>(control->widget); label != nullptr && label->pixmap().isNull())
            label->setText(StaticDisplayText(shown));
        else if (auto* button = qobject_cast<QPushButton*>(control->widget))
            button->setText(shown);
    }

    std::string GetItemText(int id) override {
        const Control* control = Find(id);
        return control != nullptr ? control->text : std::string();
    }

    void EnableItem(int id, bool enable) override {
        Control* control = Find(id);
        if (control == nullptr) return;
        if (!enable && focusWidget() == control->widget) control->widget->clearFocus();
        control->widget->setEnabled(enable);
    }

    void MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        QMessageBox box(this);
        box.setWindowTitle(FromNarrow(caption));
        box.setTextFormat(Qt::PlainText);
        box.setText(FromNarrow(text));
        box.setIcon(MessageIcon(type));
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setIcon(QIcon());  // Windows' buttons carry no pictures
        // Windows makes a message box wide enough for its caption; Qt sizes it by its text.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            QFont titleFont = box.font();
            titleFont.setBold(true);
            const int captionWidth = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kCaptionButtonsWidth;
            grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                          0, 1, grid->columnCount());
        }
        m_host.WarningOpened(&box);
        box.exec();
        m_host.WarningClosed(&box);
    }

    void SetTimer(std::uintptr_t id, std::uint32_t milliseconds) override { m_host.SetTimer(*this, id, milliseconds); }
    void KillTimer(std::uintptr_t id) override { m_host.KillTimer(*this, id); }

    // Kept here; the host passes what its windows hold to the system, and refuses the session
    // manager's logout while one holds (QtWindowHost::Impl::CommitDataRequested).
    void HoldSessionEnd(const std::string& reason) override {
        if (reason == m_sessionEndHold) return;
        m_sessionEndHold = reason;
        m_host.SessionEndHoldChanged();
    }
    const std::string& SessionEndHold() const { return m_sessionEndHold; }

    bool HasSystemMenu() override { return (m_template.style & res::WS_SYSMENU) != 0; }

    void AppendSystemMenuSeparator() override {
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        addAction(separator);
    }

    void AppendSystemMenuItem(std::uint32_t command, const std::string& text) override {
        auto* item = AddSystemCommand(FromNarrow(text), command);
        if (!m_appendedItemWithKey) {
            item->setShortcut(QKeySequence(Qt::Key_F1));
            m_appendedItemWithKey = true;
        }
    }

    void SetIcon(platform::IconSize, platform::IconHandle icon) override {
        // One QIcon carries both sizes: the big and the small icon are the same object here.
        if (icon != nullptr) setWindowIcon(*static_cast<const QIcon*>(icon));
    }

    bool IsIconic() override { return isMinimized(); }

    platform::PaintDc BeginPaint() override {
        if (!m_inPaintEvent) return nullptr;  // Qt paints only inside the paint event
        if (!m_painter) m_painter = std::make_unique<QPainter>(this);
        return m_painter.get();
    }

    void EndPaint(platform::PaintDc dc) override {
        if (dc != nullptr && dc == m_painter.get()) m_painter.reset();
    }

    void EraseIconBackground(platform::PaintDc dc) override {
        if (auto* painter = Painter(dc)) painter->fillRect(rect(), palette().brush(QPalette::Window));
    }

    platform::Rect GetClientRect() override { return platform::Rect{0, 0, width(), height()}; }

    void DrawIcon(platform::PaintDc dc, int x, int y, platform::IconHandle icon) override {
        auto* painter = Painter(dc);
        if (painter == nullptr || icon == nullptr) return;
        const int size = m_host.IconSize();
        painter->drawPixmap(QPoint(x, y), static_cast<const QIcon*>(icon)->pixmap(QSize(size, size)));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // The focused push button's command, else IDOK.
            const auto* button = qobject_cast<const QPushButton*>(focusWidget());
            const bool ours = button != nullptr && button->isEnabled() && button->parentWidget() == this;
            Command(ours ? button->property(CONTROL_ID_PROPERTY).toInt() : IDOK);
            return;
        }
        case Qt::Key_Escape:
            Command(IDCANCEL);
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

    void closeEvent(QCloseEvent* event) override {
        // Only the dialog ends the window; the request is its to decide.
        event->ignore();
        CloseRequest();
    }

    void paintEvent(QPaintEvent* event) override {
        m_inPaintEvent = true;
        const bool handled = m_messages.OnPaint();
        m_painter.reset();
        m_inPaintEvent = false;
        if (!handled) QWidget::paintEvent(event);  // the dialog's own painting: the background
    }

private:
    struct Control {
        const res::ControlTemplate* tmpl;
        QWidget* widget;
        std::string text;  // as set, byte for byte
    };

    static Qt::WindowFlags WindowFlagsFor(const res::DialogTemplate& dialog, bool owned) {
        Qt::WindowFlags flags = (owned ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
        if ((dialog.style & res::WS_CAPTION) != 0) flags |= Qt::WindowTitleHint;
        if ((dialog.style & res::WS_SYSMENU) != 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if ((dialog.style & res::WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
        return flags;  // no maximise button, ever
    }

    static QMessageBox::Icon MessageIcon(unsigned type) {
        switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case platform::MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
        }
    }

    void CreateControls() {
        int index = 0;
        for (const res::ControlTemplate& tmpl : m_template.controls) {
            QWidget* widget = nullptr;
            QRect geometry = MapDialogRect(tmpl.x, tmpl.y, tmpl.cx, tmpl.cy, m_units);
            const QString text = QString::fromLatin1(tmpl.text.data(), static_cast<qsizetype>(tmpl.text.size()));
            switch (tmpl.kind) {
            case res::ControlKind::Static: {
                auto* label = new QLabel(this);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setWordWrap(true);  // SS_LEFT wraps at word breaks
                label->setText(StaticDisplayText(text));
                widget = label;
                break;
            }
            case res::ControlKind::Icon: {
                // An icon static takes the icon's own size.
                auto* label = new QLabel(this);
                const int size = m_host.IconSize();
                if (const auto* icon = static_cast<const QIcon*>(m_host.LoadIcon(tmpl.iconId)))
                    label->setPixmap(icon->pixmap(QSize(size, size)));
                geometry.setSize(QSize(size, size));
                widget = label;
                break;
            }
            case res::ControlKind::PushButton:
            case res::ControlKind::DefPushButton: {
                auto* button = new QPushButton(text, this);
                button->setAutoDefault(false);
                button->setDefault(tmpl.kind == res::ControlKind::DefPushButton);
                button->setFocusPolicy((tmpl.style & res::WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
                const int id = tmpl.id;
                QObject::connect(button, &QPushButton::clicked, this, [this, id] { Command(id); });
                widget = button;
                break;
            }
            }
            widget->setObjectName(QStringLiteral("control%1").arg(index++));
            widget->setProperty(CONTROL_ID_PROPERTY, tmpl.id);
            widget->setContextMenuPolicy(Qt::NoContextMenu);  // right clicks reach the window's menu
            widget->setGeometry(geometry);
            widget->setEnabled((tmpl.style & WS_DISABLED) == 0);
            widget->setVisible((tmpl.style & res::WS_VISIBLE) != 0);
            m_controls.push_back(Control{&tmpl, widget, std::string(tmpl.text)});
        }
    }

    // The stand-in for the system menu: the window's context menu.
    void CreateSystemMenu() {
        setContextMenuPolicy(Qt::ActionsContextMenu);
        if ((m_template.style & res::WS_MINIMIZEBOX) != 0) AddSystemCommand(QStringLiteral("Mi&nimize"), SC_MINIMIZE);
        AddSystemCommand(QStringLiteral("&Close"), SC_CLOSE)->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    }

    QAction* AddSystemCommand(const QString& text, std::uint32_t command) {
        auto* item = new QAction(text, this);
        item->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(item, &QAction::triggered, this, [this, command] { SystemCommand(command); });
        addAction(item);
        return item;
    }

    void Command(int id) { m_messages.OnCommand(id); }  // an unhandled command has no default

    void SystemCommand(std::uint32_t command) {
        if (m_messages.OnSysCommand(command, 0)) return;
        switch (command & 0xFFF0) {
        case SC_MINIMIZE:
            showMinimized();
            break;
        case SC_RESTORE:
            showNormal();
            break;
        case SC_CLOSE:
            CloseRequest();
            break;
        default:
            break;
        }
    }

    void CloseRequest() { TakeCloseRequest(); }

public:
    // A close request as from the close box; false when the dialog dropped it.
    bool TakeCloseRequest() {
        if (m_messages.OnClose()) return false;
        Command(IDCANCEL);
        return true;
    }
    bool terminationTaken = false;  // the close request of the end of the process was taken

private:

    Control* Find(int id) {
        for (Control& control : m_controls)
            if (control.tmpl->id == id) return &control;
        return nullptr;
    }

    QPainter* Painter(platform::PaintDc dc) const {
        return dc != nullptr && dc == m_painter.get() ? m_painter.get() : nullptr;
    }

    QtWindowHost::Impl& m_host;
    const res::DialogTemplate& m_template;
    platform::DialogMessages& m_messages;
    const DialogBaseUnits m_units;
    std::vector<Control> m_controls;
    QEventLoop m_loop;
    bool m_ended = false;
    int m_result = 0;
    bool m_appendedItemWithKey = false;
    bool m_inPaintEvent = false;
    std::string m_sessionEndHold;
    std::unique_ptr<QPainter> m_painter;
};

}  // namespace

// ---- QtWindowHost::Impl ----------------------------------------------------------------------

QtWindowHost::Impl::Impl(QtWindowHostOptions hostOptions) : options(std::move(hostOptions)) {
    InitZelQtResources();
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::instance()->installEventFilter(this);
#if QT_CONFIG(sessionmanager)
    // Direct: the manager may be used only inside the signal.
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &Impl::CommitDataRequested,
                     Qt::DirectConnection);
#endif
}

QtWindowHost::Impl::~Impl() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

void QtWindowHost::Impl::RequestTermination(std::function<void()> dropped) {
    if (m_terminating) return;
    m_terminating = true;
    m_onTerminationDropped = std::move(dropped);
    m_terminationPass.setInterval(10);
    QObject::connect(&m_terminationPass, &QTimer::timeout, this, [this] { PassTermination(); });
    m_terminationPass.start();
    PassTermination();
}

void QtWindowHost::Impl::PassTermination() {
    // A warning first: the window that owns it ends after it anyway.
    if (!m_warnings.empty()) {
        for (QMessageBox* box : std::vector<QMessageBox*>(m_warnings)) box->done(QMessageBox::Ok);
        return;
    }
    const std::vector<DialogWidget*> windows = m_windows;  // a command may end one
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        DialogWidget& window = **it;
        if (window.Ended() || window.terminationTaken) continue;
        if (window.TakeCloseRequest()) {
            window.terminationTaken = true;
        } else if (&window == windows.front() && !window.Ended() && !m_terminationDropped) {
            m_terminationDropped = true;
            if (m_onTerminationDropped) m_onTerminationDropped();
        }
    }
}

int QtWindowHost::Impl::RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow* owner) {
    const res::DialogTemplate* tmpl = res::FindDialogTemplate(templateId);
    if (tmpl == nullptr) return -1;  // as DialogBox does for a missing template
    auto* ownerWidget = dynamic_cast<DialogWidget*>(owner);

    const QFont font = DialogFontFor(*tmpl, options.dialogFont);
    const DialogBaseUnits units = BaseUnitsOf(font);
    baseUnits[templateId] = units;

    auto window = std::make_unique<DialogWidget>(*this, *tmpl, dialog, ownerWidget, font, units);
    m_windows.push_back(window.get());
    window->Centre(ownerWidget);
    dialog.Attach(window.get());
    if (dialog.OnInitDialog()) window->FocusFirstTabStop();

    // A dialog ended by its initialisation is never shown.
    if (!window->Ended()) {
        window->show();
        window->activateWindow();
        if (!window->Ended()) window->RunLoop();
    }

    const int result = window->Result();
    KillTimersOf(*window);
    window->HoldSessionEnd({});  // the window's end lifts its hold
    m_windows.erase(std::find(m_windows.begin(), m_windows.end(), window.get()));
    dialog.Attach(nullptr);
    window->hide();
    window.reset();
    if (ownerWidget != nullptr) ownerWidget->activateWindow();
    lastResults[templateId] = result;
    return result;
}

platform::IconHandle QtWindowHost::Impl::LoadIcon(int id) {
    if (id != IDR_MAINFRAME) return nullptr;
    std::unique_ptr<QIcon>& icon = m_icons[id];
    if (!icon) {
        QIcon loaded(QString::fromLatin1(kIconResource));
        if (loaded.availableSizes().isEmpty()) return nullptr;
        icon = std::make_unique<QIcon>(loaded);
    }
    return icon.get();
}

int QtWindowHost::Impl::IconSize() const { return QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize); }

void QtWindowHost::Impl::SetTimer(DialogWidget& window, std::uintptr_t id, std::uint32_t milliseconds) {
    auto found = std::find_if(m_timers.begin(), m_timers.end(),
                              [&](const auto& timer) { return timer->window == &window && timer->id == id; });
    WindowTimer* timer = nullptr;
    if (found != m_timers.end()) {
        timer = found->get();
    } else {
        m_timers.push_back(std::make_unique<WindowTimer>());
        timer = m_timers.back().get();
        timer->window = &window;
        timer->id = id;
        timer->timer = std::make_unique<QTimer>();
        timer->timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer->timer.get(), &QTimer::timeout, timer->timer.get(), [this, timer] { MarkDue(*timer); });
    }
    // Arming again replaces the timer: a message it still owed is dropped.
    timer->due = false;
    timer->timer->start(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT32_MAX)));
}

void QtWindowHost::Impl::KillTimer(DialogWidget& window, std::uintptr_t id) {
    std::erase_if(m_timers, [&](const auto& timer) { return timer->window == &window && timer->id == id; });
}

void QtWindowHost::Impl::KillTimersOf(const DialogWidget& window) {
    std::erase_if(m_timers, [&](const auto& timer) { return timer->window == &window; });
}

std::size_t QtWindowHost::Impl::ArmedTimerCount(const DialogWidget& window) const {
    return static_cast<std::size_t>(
        std::count_if(m_timers.begin(), m_timers.end(), [&](const auto& timer) { return timer->window == &window; }));
}

DialogWidget* QtWindowHost::Impl::HoldingWindow() const {
    for (DialogWidget* window : m_windows)
        if (!window->SessionEndHold().empty()) return window;
    return nullptr;
}

void QtWindowHost::Impl::SessionEndHoldChanged() {
    const DialogWidget* holder = HoldingWindow();
    const std::string reason = holder != nullptr ? holder->SessionEndHold() : std::string();
    if (reason == m_sessionEndHold) return;
    m_sessionEndHold = reason;
    for (platform::SessionEndHold* hold : options.sessionHolds) hold->HoldSessionEnd(reason);
}

#if QT_CONFIG(sessionmanager)
// The session manager asks before it ends the session (XSMP through the xcb platform, where a
// session manager is there). While a window holds, the logout is cancelled; to cancel, a program
// must first be given its turn to interact, for which allowsInteraction waits in an event loop
// of its own, where the window's timers, and so the update, go on.
void QtWindowHost::Impl::CommitDataRequested(QSessionManager& manager) {
    DialogWidget* holder = HoldingWindow();
    if (holder == nullptr) return;
    if (manager.allowsInteraction()) {
        holder->raise();
        holder->activateWindow();
    }
    manager.cancel();  // not given the turn: Qt asks for one to report an error, and cancels in it
}
#endif

DialogWidget* QtWindowHost::Impl::OpenWindow(int templateId) const {
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
        if ((*it)->TemplateId() == templateId) return *it;
    return nullptr;
}

void QtWindowHost::Impl::MarkDue(WindowTimer& timer) {
    // A timer that expires again while its message waits still yields one message.
    if (!timer.due) {
        timer.due = true;
        timer.dueOrder = ++m_dueCounter;
    }
    if (!m_posted) {
        m_quietWaits = 0;
        PostTimerMessage();
    }
}

void QtWindowHost::Impl::PostTimerMessage() {
    m_posted = true;
    m_messagesSeenAtPost = m_messagesSeen;
    QCoreApplication::postEvent(this, new QEvent(kTimerMessage), kTimerMessagePriority);
}

bool QtWindowHost::Impl::AnyDue() const {
    return std::any_of(m_timers.begin(), m_timers.end(), [](const auto& timer) { return timer->due; });
}

bool QtWindowHost::Impl::event(QEvent* event) {
    if (event->type() != kTimerMessage) return QObject::event(event);
    m_posted = false;
    if (!AnyDue()) return true;
    // Wait for one whole turn of the event loop in which no other message was delivered.
    if (m_quietWaits < kMaxQuietWaits && (m_quietWaits == 0 || m_messagesSeen != m_messagesSeenAtPost)) {
        ++m_quietWaits;
        PostTimerMessage();
        return true;
    }
    m_quietWaits = 0;
    DeliverDueTimer();
    if (AnyDue() && !m_posted) PostTimerMessage();
    return true;
}

bool QtWindowHost::Impl::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this && IsWaitingMessage(*event)) ++m_messagesSeen;
    return false;
}

void QtWindowHost::Impl::DeliverDueTimer() {
    WindowTimer* first = nullptr;
    for (const auto& timer : m_timers)
        if (timer->due && (first == nullptr || timer->dueOrder < first->dueOrder)) first = timer.get();
    if (first == nullptr) return;
    first->due = false;
    // The handler may kill or re-arm the timer, or run a nested loop that delivers others.
    DialogWidget* window = first->window;
    const std::uintptr_t id = first->id;
    window->Messages().OnTimer(id);  // default processing of a timer does nothing
}

// ---- QtWindowHost ----------------------------------------------------------------------------

QtWindowHost::QtWindowHost(QtWindowHostOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

QtWindowHost::~QtWindowHost() = default;

void QtWindowHost::InitCommonControls() {}

// A name only: nothing is stored under it, so there is nothing to keep.
void QtWindowHost::SetRegistryKey(const std::string&) {}

int QtWindowHost::RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow* owner) {
    return m_impl->RunModal(templateId, dialog, owner);
}

std::string QtWindowHost::LoadString(int id) { return std::string(res::FindString(id)); }

platform::IconHandle QtWindowHost::LoadIcon(int id) { return m_impl->LoadIcon(id); }

int QtWindowHost::GetSystemMetrics(platform::SystemMetric) { return m_impl->IconSize(); }

QWidget* QtWindowHost::OpenWindow(int templateId) const { return m_impl->OpenWindow(templateId); }

void QtWindowHost::RequestTermination() {
    m_impl->RequestTermination([this] {
        if (onTerminationDropped) onTerminationDropped();
    });
}

bool QtWindowHost::TerminationRequested() const { return m_impl->TerminationRequested(); }

QWidget* QtWindowHost::Control(QWidget* window, int controlId) {
    auto* dialog = dynamic_cast<DialogWidget*>(window);
    return dialog != nullptr ? dialog->ControlById(controlId) : nullptr;
}

std::size_t QtWindowHost::ArmedTimerCount(int templateId) const {
    const DialogWidget* window = m_impl->OpenWindow(templateId);
    return window != nullptr ? m_impl->ArmedTimerCount(*window) : 0;
}

std::optional<int> QtWindowHost::LastResult(int templateId) const {
    const auto found = m_impl->lastResults.find(templateId);
    return found != m_impl->lastResults.end() ? std::optional<int>(found->second) : std::nullopt;
}

DialogBaseUnits QtWindowHost::BaseUnits(int templateId) const {
    const auto found = m_impl->baseUnits.find(templateId);
    if (found != m_impl->baseUnits.end()) return found->second;
    const res::DialogTemplate* tmpl = res::FindDialogTemplate(templateId);
    return tmpl != nullptr ? BaseUnitsOf(DialogFontFor(*tmpl, m_impl->options.dialogFont)) : DialogBaseUnits{};
}


}  // namespace zel::qt
