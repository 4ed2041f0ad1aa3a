#include "panelry/ForegroundWait.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStyle>
#include <QWidgetAction>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace panelry {

namespace {

// The small window that shows a long wait: its text, a bar and Cancel.
class WaitPanel : public QDialog {
public:
    WaitPanel(QWidget *parent, const QString &text, bool cancellable, std::function<void()> cancel)
        : QDialog(parent), m_cancel(std::move(cancel)), m_cancellable(cancellable)
    {
        setObjectName(QStringLiteral("ForegroundWaitPanel"));
        setWindowTitle(QObject::tr("Please Wait"));
        setModal(false);
        auto *layout = new QVBoxLayout(this);
        m_label = new QLabel(text, this);
        m_label->setObjectName(QStringLiteral("ForegroundWaitText"));
        m_label->setWordWrap(true);
        m_label->setMinimumWidth(320);
        layout->addWidget(m_label);
        m_bar = new QProgressBar(this);
        m_bar->setRange(0, 0);
        m_bar->setTextVisible(false);
        layout->addWidget(m_bar);
        if (cancellable) {
            auto *buttons = new QHBoxLayout;
            buttons->addStretch();
            m_button = new QPushButton(QObject::tr("Cancel"), this);
            m_button->setObjectName(QStringLiteral("ForegroundWaitCancel"));
            buttons->addWidget(m_button);
            layout->addLayout(buttons);
            QObject::connect(m_button, &QPushButton::clicked, this, [this] { m_cancel(); });
        }
    }

    void setRange(int minimum, int maximum) { m_bar->setRange(minimum, maximum); }
    void setValue(int value) { m_bar->setValue(value); }

    void showCancelling()
    {
        m_label->setText(QObject::tr("Cancelling…"));
        if (m_button)
            m_button->setEnabled(false);
    }

    // Escape and the window's close button cancel instead of hiding a wait
    // that goes on.
    void reject() override
    {
        if (m_cancellable)
            m_cancel();
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        reject();
    }

private:
    std::function<void()> m_cancel;
    bool m_cancellable = false;
    QLabel *m_label = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_button = nullptr;
};

struct WaitRecord {
    QFuture<void> work;
    WaitOptions options;
    bool cancelRequested = false;
    QEventLoop *loop = nullptr;
    // Held as a widget: the panel is compared with windows whose events are
    // filtered, its own among them while it is destroyed, when it is no
    // longer a WaitPanel.
    QPointer<QWidget> panel;
    // The windows open when the wait began: they take no input meanwhile.
    std::vector<QPointer<QWidget>> frozen;
    // The window that had the keys when the wait began: a key pressed in
    // the panel, which takes the focus once it shows, was meant for it.
    QPointer<QWidget> keyWindow;
};

struct HeldCommand {
    QPointer<QObject> context;
    std::function<void()> command;
    // A key or shortcut given during a wait, delivered now: the command it
    // gives runs at once, in this turn, not behind the commands held after
    // it.
    bool input = false;
};

struct CommandKeys {
    QPointer<QWidget> window;
    QList<int> keys;
};

// Holds the input of the frozen windows while waits are under way.
class InputHold : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

struct State {
    std::vector<WaitRecord *> waits;
    int commandDepth = 0;
    std::deque<HeldCommand> held;
    std::vector<CommandKeys> commandKeys;
    InputHold *filter = nullptr;
    bool drainPosted = false;
    bool draining = false;
    int deliveringInput = 0;
};

State &state()
{
    static State s;
    return s;
}

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void requestCancel(WaitRecord *record)
{
    if (record->cancelRequested)
        return;
    record->cancelRequested = true;
    record->work.cancel();
    if (record->panel)
        static_cast<WaitPanel *>(record->panel.data())->showCancelling();
}

bool isPanel(const QWidget *window)
{
    for (const WaitRecord *record : state().waits) {
        if (record->panel && record->panel.data() == window)
            return true;
    }
    return false;
}

bool isFrozen(const QWidget *window)
{
    if (!window)
        return false;
    for (const WaitRecord *record : state().waits) {
        for (const QPointer<QWidget> &frozen : record->frozen) {
            if (frozen == window)
                return true;
        }
    }
    return false;
}

WaitRecord *innermostCancellable()
{
    auto &waits = state().waits;
    for (auto it = waits.rbegin(); it != waits.rend(); ++it) {
        if ((*it)->options.cancellable)
            return *it;
    }
    return nullptr;
}

void cancelSuperseded()
{
    for (WaitRecord *record : state().waits) {
        if (record->options.supersededByNewerCommand)
            requestCancel(record);
    }
}

void postDrain();

// Runs held commands, in order, while nothing else is under way. A command
// that starts waits of its own returns once they have ended, so each one
// runs whole before the next. Held keys are delivered from the event loop
// alone, as keys arrive: not from inside the call that ended the command
// before them, whose state (the sender of the signal it handles, say) a
// key's handler would otherwise see.
void drainHeld(bool fromEventLoop)
{
    State &s = state();
    if (s.draining)
        return;
    s.draining = true;
    while (!s.held.empty() && s.waits.empty() && s.commandDepth == 0) {
        if (s.held.front().input && !fromEventLoop) {
            s.draining = false;
            postDrain();
            return;
        }
        HeldCommand next = std::move(s.held.front());
        s.held.pop_front();
        if (!next.context)
            continue;
        if (next.input) {
            ++s.deliveringInput;
            next.command();
            --s.deliveringInput;
        } else {
            ++s.commandDepth;
            next.command();
            --s.commandDepth;
        }
    }
    s.draining = false;
}

void postDrain()
{
    State &s = state();
    if (s.drainPosted || s.held.empty())
        return;
    s.drainPosted = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            state().drainPosted = false;
            drainHeld(true);
        },
        Qt::QueuedConnection);
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

// The window a menu's action belongs to: a menu is a window of its own,
// shown over the window whose menu bar or menu it drops from.
QWidget *ownerWindow(QWidget *widget)
{
    while (qobject_cast<QMenu *>(widget) && widget->parentWidget())
        widget = widget->parentWidget();
    return widget->window();
}

// Whether the shortcut `target` (an action, a shortcut object or a widget
// with a mnemonic) belongs to a window that takes no input during the waits.
bool isShortcutOfFrozenWindow(QObject *target)
{
    if (auto *action = qobject_cast<QAction *>(target)) {
        const QList<QObject *> owners = action->associatedObjects();
        for (QObject *owner : owners) {
            if (owner->isWidgetType() && isFrozen(ownerWindow(static_cast<QWidget *>(owner))))
                return true;
        }
        return false;
    }
    if (auto *shortcut = qobject_cast<QShortcut *>(target)) {
        auto *parent = qobject_cast<QWidget *>(shortcut->parent());
        return parent && isFrozen(parent->window());
    }
    return target->isWidgetType() && isFrozen(static_cast<QWidget *>(target)->window());
}

// Whether `key`, released in `widget`, gives a command of a window that
// declared its command keys.
bool isCommandKey(const QWidget *widget, int key)
{
    for (const CommandKeys &entry : state().commandKeys) {
        if (!entry.window || !entry.keys.contains(key))
            continue;
        for (const QWidget *at = widget; at; at = at->parentWidget()) {
            if (at == entry.window)
                return true;
        }
    }
    return false;
}

// The command a menu of a waiting window is given by `event`: a click on
// it, Return (or Space, where the style takes it) on the one selected, or the
// mnemonic of the only item that has it. Null for anything that only moves
// about the menu or opens a submenu.
QAction *menuChoice(QMenu *menu, const QEvent *event)
{
    QAction *action = nullptr;
    if (event->type() == QEvent::MouseButtonRelease) {
        action = menu->actionAt(static_cast<const QMouseEvent *>(event)->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        const bool spaceActivates = menu->style()->styleHint(QStyle::SH_Menu_SpaceActivatesItem, nullptr, menu);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || (key->key() == Qt::Key_Space && spaceActivates)) {
            action = menu->activeAction();
        } else if (!key->text().isEmpty() && !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            const int typed = key->text().at(0).toUpper().unicode();
            int matches = 0;
            for (QAction *candidate : menu->actions()) {
                if (!candidate->isVisible() || candidate->isSeparator())
                    continue;
                const QKeySequence mnemonic = QKeySequence::mnemonic(candidate->text());
                if (!mnemonic.isEmpty() && mnemonic[0].key() == typed) {
                    action = candidate;
                    ++matches;
                }
            }
            if (matches != 1)
                action = nullptr;
        }
    }
    if (!action || !action->isEnabled() || action->isSeparator() || action->menu()
        || qobject_cast<QWidgetAction *>(action))
        return nullptr;
    return action;
}

// Closes the open menus, as choosing an item does.
void closeMenus()
{
    QWidget *last = nullptr;
    while (QWidget *popup = QApplication::activePopupWidget()) {
        if (popup == last)
            break;
        last = popup;
        popup->close();
    }
}

// Keeps `event` for `target` until the waits and the commands under way
// have ended, in order with the commands held meanwhile, and delivers it
// then as it would have been delivered now. An action or shortcut disabled
// meanwhile does nothing, as it would do if pressed then.
void holdInput(QObject *target, const QEvent *event)
{
    std::shared_ptr<QEvent> copy(event->clone());
    QPointer<QObject> receiver(target);
    auto deliver = [receiver, copy] {
        if (!receiver)
            return;
        if (auto *action = qobject_cast<QAction *>(receiver.data()); action && !action->isEnabled())
            return;
        if (auto *shortcut = qobject_cast<QShortcut *>(receiver.data()); shortcut && !shortcut->isEnabled())
            return;
        if (receiver->isWidgetType() && !static_cast<QWidget *>(receiver.data())->isEnabled())
            return;
        QCoreApplication::sendEvent(receiver, copy.get());
    };
    state().held.push_back({receiver, std::move(deliver), true});
}

// Keeps the choice of `action` in a menu until the waits and the commands
// under way have ended, in order with the rest; an action disabled meanwhile
// does nothing.
void holdMenuChoice(QAction *action)
{
    QPointer<QAction> chosen(action);
    auto deliver = [chosen] {
        if (chosen && chosen->isEnabled())
            chosen->activate(QAction::Trigger);
    };
    state().held.push_back({QPointer<QObject>(action), std::move(deliver), true});
}

// Keys the wait's panel takes itself: Escape cancels, Tab moves between its
// controls, Space and Return press its Cancel.
bool isPanelKey(const QKeyEvent *key)
{
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return true;
    default:
        return false;
    }
}

// The frozen window a key pressed in the wait's panel `panel` is meant for:
// the one that had the keys when the wait began, otherwise the one the
// panel shows over.
QWidget *keyWindowOf(const QWidget *panel)
{
    for (const WaitRecord *record : state().waits) {
        if (record->panel.data() != panel)
            continue;
        if (isFrozen(record->keyWindow))
            return record->keyWindow;
        QWidget *over = panel->parentWidget() ? panel->parentWidget()->window() : nullptr;
        return isFrozen(over) ? over : nullptr;
    }
    return nullptr;
}

// Whether a shortcut of `widget` with `context` would be taken if `window`
// were the active window, its focus widget having the focus: the toolkit
// decides the same for the window that is active.
bool contextMatches(Qt::ShortcutContext context, const QWidget *widget, const QWidget *window)
{
    if (!widget->isVisible() || !widget->isEnabled())
        return false;
    const QWidget *focus = window->focusWidget();
    switch (context) {
    case Qt::ApplicationShortcut:
        return true;
    case Qt::WidgetShortcut:
        return widget == focus;
    case Qt::WidgetWithChildrenShortcut:
        for (const QWidget *at = focus; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
            if (at == widget)
                return true;
        }
        return false;
    case Qt::WindowShortcut:
        break;
    }
    return widget->window() == window;
}

// The same for the shortcut of `action`, whose context is `context`: an
// action of a menu counts where the menu is shown from (the menu bar).
bool actionContextMatches(const QAction *action, Qt::ShortcutContext context, const QWidget *window, int depth = 0)
{
    for (QObject *owner : action->associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(owner)) {
            if (depth < 16 && actionContextMatches(menu->menuAction(), context, window, depth + 1))
                return true;
        } else if (owner->isWidgetType() && contextMatches(context, static_cast<QWidget *>(owner), window)) {
            return true;
        }
    }
    return false;
}

// The actions of `widget`, those of the menus among them included.
void collectActions(const QWidget *widget, QList<QAction *> &into)
{
    for (QAction *action : widget->actions()) {
        if (into.contains(action))
            continue;
        into.append(action);
        if (QMenu *menu = action->menu())
            collectActions(menu, into);
    }
}

// A shortcut of `window` given by `key`: the action, shortcut or button it
// would trigger were the window active, with the sequence that matched.
// Several that match make the key ambiguous, as they do in the window.
struct ShortcutMatch {
    QObject *target = nullptr;
    QKeySequence sequence;
    bool ambiguous = false;
};

ShortcutMatch shortcutOf(QWidget *window, const QKeyEvent *key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    const QKeyCombination pressed(modifiers, Qt::Key(key->key()));
    const QKeyCombination unpadded(modifiers & ~Qt::KeypadModifier, Qt::Key(key->key()));
    ShortcutMatch match;
    const auto consider = [&](QObject *target, const QList<QKeySequence> &sequences) {
        for (const QKeySequence &sequence : sequences) {
            if (sequence.count() != 1 || (sequence[0] != pressed && sequence[0] != unpadded))
                continue;
            if (match.target && match.target != target)
                match.ambiguous = true;
            else
                match = {target, sequence, false};
            return;
        }
    };
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    QList<QAction *> actions;
    for (const QWidget *widget : std::as_const(widgets))
        collectActions(widget, actions);
    for (QAction *action : std::as_const(actions)) {
        if (!action->isEnabled() || (key->isAutoRepeat() && !action->autoRepeat())
            || !actionContextMatches(action, action->shortcutContext(), window))
            continue;
        consider(action, action->shortcuts());
    }
    for (QShortcut *shortcut : window->findChildren<QShortcut *>()) {
        auto *owner = qobject_cast<QWidget *>(shortcut->parent());
        if (!owner || !shortcut->isEnabled() || (key->isAutoRepeat() && !shortcut->autoRepeat())
            || !contextMatches(shortcut->context(), owner, window))
            continue;
        consider(shortcut, shortcut->keys());
    }
    // A button's mnemonic clicks it.
    for (QWidget *widget : std::as_const(widgets)) {
        auto *button = qobject_cast<QAbstractButton *>(widget);
        if (button && !key->isAutoRepeat() && contextMatches(Qt::WindowShortcut, button, window))
            consider(button, {button->shortcut()});
    }
    return match;
}

// Keeps the shortcut `match` until the waits and the commands under way
// have ended, in order with the rest, and gives it then as its window would
// have: the action triggers, the shortcut is activated, the button clicked;
// one disabled meanwhile does nothing.
void holdShortcut(const ShortcutMatch &match)
{
    std::function<void()> deliver;
    if (auto *action = qobject_cast<QAction *>(match.target)) {
        if (!match.ambiguous) {
            holdMenuChoice(action);
            return;
        }
        deliver = [sequence = match.sequence] {
            qWarning("Ambiguous shortcut given during a wait: %s",
                     qPrintable(sequence.toString(QKeySequence::NativeText)));
        };
    } else if (auto *shortcut = qobject_cast<QShortcut *>(match.target)) {
        deliver = [given = QPointer<QShortcut>(shortcut), ambiguous = match.ambiguous] {
            if (!given || !given->isEnabled())
                return;
            if (ambiguous)
                emit given->activatedAmbiguously();
            else
                emit given->activated();
        };
    } else if (auto *button = qobject_cast<QAbstractButton *>(match.target)) {
        if (match.ambiguous)
            return;
        deliver = [given = QPointer<QAbstractButton>(button)] {
            if (given && given->isEnabled() && given->isVisible())
                given->animateClick();
        };
    } else {
        return;
    }
    state().held.push_back({QPointer<QObject>(match.target), std::move(deliver), true});
}

// A key given to a wait's panel, which has the focus once it shows: the
// panel's own keys stay its own; a shortcut or command key of the window
// the panel stands for is held as if given there. True when it was held.
bool holdPanelKey(const QWidget *panel, const QKeyEvent *key)
{
    if (isPanelKey(key))
        return false;
    QWidget *window = keyWindowOf(panel);
    if (!window)
        return false;
    QWidget *focus = window->focusWidget() ? window->focusWidget() : window;
    if (key->type() == QEvent::KeyPress) {
        const ShortcutMatch match = shortcutOf(window, key);
        if (match.target) {
            holdShortcut(match);
            return true;
        }
        // The command runs on the release; the press is the window's too.
        return isCommandKey(focus, key->key());
    }
    if (!isCommandKey(focus, key->key()))
        return false;
    holdInput(focus, key);
    return true;
}

bool InputHold::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A shortcut of a waiting window gives its command after the wait;
    // windows opened meanwhile keep theirs.
    if (type == QEvent::Shortcut) {
        if (!isShortcutOfFrozenWindow(watched))
            return false;
        holdInput(watched, event);
        event->accept();
        return true;
    }
    if (!watched->isWidgetType())
        return false;
    // A waiting window's menus open as ever; the command chosen in one is
    // given after the wait, as its shortcut would be.
    if (auto *menu = qobject_cast<QMenu *>(watched); menu && isFrozen(ownerWindow(menu))) {
        QAction *chosen = menuChoice(menu, event);
        if (!chosen)
            return false;
        holdMenuChoice(chosen);
        closeMenus();
        event->accept();
        return true;
    }
    QWidget *window = static_cast<QWidget *>(watched)->window();
    if (isPanel(window)) {
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease)
            && holdPanelKey(window, static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return false;
    }
    if (!isFrozen(window))
        return false;
    if (qobject_cast<QMenuBar *>(watched)
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease))
        return false;

    if (isUserInput(type)) {
        // The widget decides as ever whether a key is its own or a
        // shortcut's: the shortcuts are held, not lost.
        if (type == QEvent::ShortcutOverride)
            return false;
        if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            if (WaitRecord *record = innermostCancellable())
                requestCancel(record);
        }
        if (type == QEvent::KeyRelease
            && isCommandKey(static_cast<QWidget *>(watched), static_cast<QKeyEvent *>(event)->key()))
            holdInput(watched, event);
        event->accept();
        return true;
    }
    switch (type) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Files dropped become commands (held, and an open supersedes);
        // anything else dropped would change the document at once.
        const auto *drop = static_cast<QDropEvent *>(event);
        if (drop->mimeData() && drop->mimeData()->hasUrls())
            return false;
        event->ignore();
        return true;
    }
    case QEvent::Close: {
        if (!event->spontaneous() || watched != window)
            return false;
        // Closing asks the long work to stop and happens once it has.
        event->ignore();
        if (WaitRecord *record = innermostCancellable())
            requestCancel(record);
        QPointer<QWidget> closing(window);
        ForegroundWait::runOrHold(window, [closing] {
            if (closing)
                closing->close();
        });
        return true;
    }
    default:
        return false;
    }
}

QStatusBar *statusBarOf(QWidget *window)
{
    auto *main = qobject_cast<QMainWindow *>(window ? window->window() : nullptr);
    return main ? main->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// How long the status bar's message has left, in milliseconds; 0 when it
// stays until replaced. A timed message is the one the bar keeps a running
// timer of its own for.
int messageTimeLeft(const QStatusBar *bar)
{
    const QList<QTimer *> timers = bar->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QTimer *timer : timers) {
        if (timer->isActive())
            return std::max(1, timer->remainingTime());
    }
    return 0;
}

} // namespace

WaitEnd ForegroundWait::waitFor(QFuture<void> work, const WaitOptions &options)
{
    if (!onGuiThread()) {
        work.waitForFinished();
        return work.isCanceled() ? WaitEnd::Cancelled : WaitEnd::Finished;
    }
    State &s = state();
    if (work.isFinished() && !work.isCanceled())
        return WaitEnd::Finished;

    WaitRecord record;
    record.work = work;
    record.options = options;
    const bool widgets = qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
    if (widgets) {
        // A wait begun from a key given to an outer wait's panel: keys still
        // belong to the window that outer wait stands for.
        QWidget *active = QApplication::activeWindow();
        for (const WaitRecord *outer : s.waits) {
            if (active && outer->panel.data() == active)
                active = outer->keyWindow;
        }
        record.keyWindow = active;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !isPanel(window))
                record.frozen.emplace_back(window);
        }
    }
    s.waits.push_back(&record);
    if (!s.filter) {
        s.filter = new InputHold;
        QCoreApplication::instance()->installEventFilter(s.filter);
    }

    QPointer<QStatusBar> bar = statusBarOf(options.window);
    const QString before = bar ? bar->currentMessage() : QString();
    // A notice shown for a while goes when it would have gone.
    const int beforeTimeLeft = bar && !before.isEmpty() ? messageTimeLeft(bar) : 0;
    QElapsedTimer shownFor;
    shownFor.start();
    if (bar && !options.text.isEmpty())
        bar->showMessage(options.text);

    QEventLoop loop;
    record.loop = &loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);

    QTimer panelTimer;
    panelTimer.setSingleShot(true);
    QObject::connect(&panelTimer, &QTimer::timeout, &loop, [&record, &watcher] {
        // A modal window blocks every window but its own: over one, the
        // panel is its child, or its Cancel could not be clicked.
        QWidget *parent = QApplication::activeModalWidget();
        if (!parent && record.options.window)
            parent = record.options.window->window();
        auto *panel = new WaitPanel(parent, record.options.text, record.options.cancellable,
                                    [&record] { requestCancel(&record); });
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
        if (watcher.progressMaximum() > watcher.progressMinimum()) {
            panel->setRange(watcher.progressMinimum(), watcher.progressMaximum());
            panel->setValue(watcher.progressValue());
        }
        QObject::connect(&watcher, &QFutureWatcherBase::progressRangeChanged, panel, &WaitPanel::setRange);
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, panel, &WaitPanel::setValue);
        record.panel = panel;
        if (record.cancelRequested)
            panel->showCancelling();
        panel->show();
        panel->raise();
        panel->activateWindow();
    });

    watcher.setFuture(work);
    if (!watcher.isFinished()) {
        if (options.panelDelayMs >= 0 && widgets)
            panelTimer.start(options.panelDelayMs);
        loop.exec();
    }
    panelTimer.stop();
    // The work has ended: a cancel that came after it still counts.
    const bool cancelled = record.cancelRequested || work.isCanceled();

    // The wait is over before its panel goes: hiding and destroying the
    // panel sends events that the input hold would otherwise look at.
    const QPointer<QWidget> panel = record.panel;
    s.waits.erase(std::find(s.waits.begin(), s.waits.end(), &record));
    if (s.waits.empty() && s.filter) {
        QCoreApplication::instance()->removeEventFilter(s.filter);
        delete s.filter;
        s.filter = nullptr;
    }
    // The panel took the keys when it showed: they go back to the panel of
    // a wait still under way, or else to the window that had them.
    const bool panelHadKeys = widgets && panel && QApplication::activeWindow() == panel.data();
    delete panel.data();
    if (panelHadKeys) {
        QWidget *next = record.keyWindow;
        for (const WaitRecord *outer : s.waits) {
            if (outer->panel && outer->panel->isVisible())
                next = outer->panel;
        }
        if (next && next->isVisible())
            next->activateWindow();
    }
    if (bar && !options.text.isEmpty() && bar->currentMessage() == options.text) {
        const qint64 timeLeft = beforeTimeLeft > 0 ? beforeTimeLeft - shownFor.elapsed() : 0;
        if (before.isEmpty() || (beforeTimeLeft > 0 && timeLeft <= 0))
            bar->clearMessage();
        else
            bar->showMessage(before, int(timeLeft));
    }
    if (s.waits.empty() && s.commandDepth == 0)
        postDrain();
    return cancelled ? WaitEnd::Cancelled : WaitEnd::Finished;
}

bool ForegroundWait::isWaiting()
{
    return onGuiThread() && !state().waits.empty();
}

bool ForegroundWait::isBusy()
{
    const State &s = state();
    return onGuiThread()
           && (!s.waits.empty() || s.commandDepth > 0 || (s.draining && s.deliveringInput == 0));
}

void ForegroundWait::holdCommandKeys(QWidget *window, QList<int> keys)
{
    auto &entries = state().commandKeys;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [window](const CommandKeys &entry) { return !entry.window || entry.window == window; }),
                  entries.end());
    if (!keys.isEmpty())
        entries.push_back({QPointer<QWidget>(window), std::move(keys)});
}

bool ForegroundWait::runOrHold(QObject *context, std::function<void()> command, Command kind)
{
    State &s = state();
    if (!onGuiThread()) {
        // Document commands belong to the GUI thread.
        QMetaObject::invokeMethod(
            context,
            [context, command = std::move(command), kind]() mutable {
                runOrHold(context, std::move(command), kind);
            },
            Qt::QueuedConnection);
        return false;
    }
    if (isBusy()) {
        s.held.push_back({QPointer<QObject>(context), std::move(command)});
        if (kind == Command::Supersedes)
            cancelSuperseded();
        if (s.waits.empty() && s.commandDepth == 0)
            postDrain();
        return false;
    }
    ++s.commandDepth;
    command();
    --s.commandDepth;
    if (s.commandDepth == 0)
        drainHeld(false);
    return true;
}

void ForegroundWait::cancelInnermost()
{
    if (WaitRecord *record = onGuiThread() ? innermostCancellable() : nullptr)
        requestCancel(record);
}

int ForegroundWait::heldCount()
{
    return int(state().held.size());
}

} // namespace panelry
