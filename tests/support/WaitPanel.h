#pragma once

// What the tests of the window's waits share: pool work that runs until the
// test lets it end, a call made from inside the wait about to begin, and a
// watcher that acts on the wait's panel once it shows.

#include "PostedEvents.h"

#include <panelry/ForegroundWait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

// Work that runs until the test lets it end (finish()) or until it is
// cancelled. Work never let go ends on its own after a while, so that a wait
// that cannot be cancelled fails its test instead of hanging it. start()
// returns once the work runs: a task cancelled before a pool thread took it
// would never run, and so never see the cancel.
template <typename T>
struct GatedWork
{
    explicit GatedWork(T value) : result(std::move(value)) {}

    T result;
    QSemaphore gate;
    QSemaphore running;
    std::atomic<bool> sawCancel{false};

    QFuture<T> start()
    {
        QFuture<T> future = QtConcurrent::run([this](QPromise<T> &promise) {
            running.release();
            QElapsedTimer clock;
            clock.start();
            while (!gate.tryAcquire(1, 5)) {
                if (promise.isCanceled()) {
                    sawCancel = true;
                    return;
                }
                if (clock.elapsed() > 30000)
                    break;
            }
            promise.addResult(result);
        });
        running.acquire();
        return future;
    }
    void finish() { gate.release(); }
};

// Holds every thread of `pool` until opened: work put on the pool meanwhile
// (a read the window waits for) waits its turn, so that the test gives its
// input during the wait whatever the speed of the machine. A gate never
// opened opens itself after a while, so that such a test fails instead of
// hanging.
class PoolGate
{
public:
    explicit PoolGate(QThreadPool *pool, int patienceMs = 120000)
        : m_gate(std::make_shared<QSemaphore>()), m_threads(pool->maxThreadCount())
    {
        auto holding = std::make_shared<QSemaphore>();
        for (int i = 0; i < m_threads; ++i)
            pool->start([gate = m_gate, holding, patienceMs] {
                holding->release();
                gate->tryAcquire(1, patienceMs);
            });
        m_holding = holding->tryAcquire(m_threads, 60000);
    }
    ~PoolGate() { open(); }
    PoolGate(const PoolGate &) = delete;
    PoolGate &operator=(const PoolGate &) = delete;

    // Whether every thread of the pool was held.
    bool holds() const { return m_holding; }
    void open()
    {
        if (!m_open)
            m_gate->release(m_threads);
        m_open = true;
    }

private:
    std::shared_ptr<QSemaphore> m_gate;
    int m_threads = 0;
    bool m_holding = false;
    bool m_open = false;
};

// Runs `action` from inside the wait about to begin: the first queued call
// its loop delivers.
inline void fromInsideTheWait(std::function<void()> action)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [action = std::move(action)] {
            QVERIFY(panelry::ForegroundWait::isWaiting());
            action();
        },
        Qt::QueuedConnection);
}

// Where the X server puts a key a person presses now: the widget that
// grabs the keyboard, the open menu, the focused widget of the active
// window, or that window itself. Never a window by pointer: once a wait's
// panel shows, it is the active window and has the keys.
inline QWidget *whereKeysGo(QWidget *whenNoneActive = nullptr)
{
    if (QWidget *grabber = QWidget::keyboardGrabber())
        return grabber;
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QWidget *focus = QApplication::focusWidget())
        return focus;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    // Without a window manager a panel can show without being activated;
    // the key then goes to the window the caller knows is in front.
    return whenNoneActive;
}

// A key pressed (and released) as a person presses it: given where the X
// server puts it. False when no window has the keys.
inline bool pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = whereKeysGo();
    if (!target)
        return false;
    QTest::keyClick(target, key, modifiers);
    return true;
}

inline bool typeText(const QString &text)
{
    QWidget *target = whereKeysGo();
    if (!target)
        return false;
    QTest::keyClicks(target, text);
    return true;
}

// Waits until `window` (a wait's panel, say, which takes the focus when it
// shows) is the active window, so that the keys pressed next go to it.
inline bool hasTheKeys(QWidget *window, int timeoutMs = 30000)
{
    const QPointer<QWidget> watched(window);
    return QTest::qWaitFor([watched] { return watched && QApplication::activeWindow() == watched; }, timeoutMs);
}

inline QString waitPanelText(QWidget *panel)
{
    auto *label = panel ? panel->findChild<QLabel *>(QStringLiteral("ForegroundWaitText")) : nullptr;
    return label ? label->text() : QString();
}

inline void clickWaitPanelCancel(QWidget *panel)
{
    if (auto *cancel = panel ? panel->findChild<QPushButton *>(QStringLiteral("ForegroundWaitCancel")) : nullptr)
        QTest::mouseClick(cancel, Qt::LeftButton);
}

// Calls `action` once with the first wait panel shown whose text starts with
// `prefix` (any panel when the prefix is empty) that is still up once the show
// has returned.
class WaitPanelWatcher : public QObject
{
public:
    explicit WaitPanelWatcher(std::function<void(QWidget *)> action, QString prefix = QString())
        : m_action(std::move(action)), m_prefix(std::move(prefix))
    {
        qApp->installEventFilter(this);
    }
    ~WaitPanelWatcher() override { qApp->removeEventFilter(this); }

    bool seen() const { return !m_action; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_action || event->type() != QEvent::Show
            || watched->objectName() != QLatin1String("ForegroundWaitPanel"))
            return false;
        auto *panel = static_cast<QWidget *>(watched);
        if (!waitPanelText(panel).startsWith(m_prefix))
            return false;
        auto action = std::move(m_action);
        m_action = nullptr;
        const QPointer<QWidget> shown(panel);
        QMetaObject::invokeMethod(
            this,
            [this, shown, action] {
                if (shown)
                    action(shown);
                else if (!m_action)
                    m_action = action; // its wait ended before its turn came: the next panel counts
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void(QWidget *)> m_action;
    QString m_prefix;
};

// After a case: every posted event delivered, no command held for its turn
// and no wait left running.
inline void checkNothingWaitsForItsTurn()
{
    QVERIFY(postedEventsDelivered());
    QCOMPARE(panelry::ForegroundWait::heldCount(), 0);
    QVERIFY(!panelry::ForegroundWait::isBusy());
}
