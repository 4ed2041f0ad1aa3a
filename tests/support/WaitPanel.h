#pragma once

// What the tests of the window's waits share: pool work that runs until the
// test lets it end, a call made from inside the wait about to begin, and a
// watcher that acts on the wait's panel once it shows.

#include <panelry/ForegroundWait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <functional>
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

// Runs `action` from inside the wait about to begin: the first queued call
// its loop delivers.
inline void fromInsideTheWait(std::function<void()> action)
{
    QMetaObject::invokeMethod(
        qApp,
        [action = std::move(action)] {
            QVERIFY(panelry::ForegroundWait::isWaiting());
            action();
        },
        Qt::QueuedConnection);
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
// `prefix` (any panel when the prefix is empty), after the show has returned.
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
            [shown, action] {
                if (shown)
                    action(shown);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void(QWidget *)> m_action;
    QString m_prefix;
};
