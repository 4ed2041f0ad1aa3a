#pragma once

#include "panelry/MultiWaitDialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>

// One shared multi-wait dialog for the whole application, fed from any
// thread. The centre lives on the GUI thread; requests from other threads are
// carried out there in posting order. Creating the dialog and attaching a
// future row from another thread wait until the GUI thread has done them, but
// never longer than a short bound: a GUI thread that is itself blocked waiting
// for the pool cannot deadlock with those calls.
class ProgressCenter : public QObject
{
    Q_OBJECT

public:
    explicit ProgressCenter(QWidget *parent = nullptr);
    ~ProgressCenter() override;

    void trackBusy(const QString &key, const QString &text);
    void finish(const QString &key);
    void setHeading(const QString &title, const QString &subtitle);
    void showNow();
    void hideNow();
    void primePaint();

    template <typename T>
    void attachRow(const QString &key, const QString &text, const QFuture<T> &future);
    template <typename T>
    void trackFuture(const QString &key, const QString &text, const QFuture<T> &future);

    // Waits for the future and returns its result (a default value when the
    // work was cancelled or gave none). On the application's thread the wait
    // is the program's one foreground wait: the windows keep painting but
    // take no input, document commands given meanwhile run after it, and
    // Escape or the wait's Cancel button ask the work to stop (work started
    // with a QPromise sees isCanceled()). `what` says what is waited for, in
    // the status bar and the wait's panel. Any other thread simply blocks.
    template <typename T>
    static T waitGuiSafe(QFuture<T> &future, const QString &what = QString());

    // The shared dialog, or none before it exists. GUI thread only.
    MultiWaitDialog *dialog() const { return m_dialog.data(); }

    // How long a blocking request from another thread waits for the GUI thread.
    static constexpr int kBlockingWaitMs = 1500;

public slots:
    void onAllFinished();

private:
    void ensureDialog();
    void ensureShown();
    void createDialog();
    static bool onApplicationThread();
    static void waitOnApplicationThread(const QFuture<void> &future, const QString &what);
    // Runs action on the GUI thread: at once when called there, otherwise
    // queued, waiting (bounded) for it when wait is set.
    void runOnApplicationThread(std::function<void()> action, bool wait);

    QPointer<MultiWaitDialog> m_dialog;
    QPointer<QWidget> m_parentWidget;
    // Readable from any thread: whether the dialog currently exists.
    std::atomic<bool> m_hasDialog{false};
    // Set when a blocking request timed out, cleared once the GUI thread runs
    // one again: while set, other threads do not wait at all.
    std::atomic<bool> m_guiUnresponsive{false};
};

template <typename T>
void ProgressCenter::attachRow(const QString &key, const QString &text, const QFuture<T> &future)
{
    ensureDialog();
    runOnApplicationThread(
        [this, key, text, future] {
            if (!m_dialog)
                return;
            m_dialog->addFuture(key, text, future);
            if (!m_dialog->isVisible()) {
                m_dialog->show();
                m_dialog->raise();
                m_dialog->activateWindow();
            }
            // The dialog paints at the next turn of the event loop (or of the
            // wait that follows): running other queued calls or events here
            // would run them inside whatever command attached the row.
        },
        true);
}

template <typename T>
T ProgressCenter::waitGuiSafe(QFuture<T> &future, const QString &what)
{
    if (onApplicationThread())
        waitOnApplicationThread(QFuture<void>(future), what);
    future.waitForFinished();
    if (future.isCanceled() || future.resultCount() == 0)
        return T{};
    return future.result();
}

template <typename T>
void ProgressCenter::trackFuture(const QString &key, const QString &text, const QFuture<T> &future)
{
    qDebug().noquote() << QStringLiteral("Setting Progress for %1: %2").arg(key, text);
    if (onApplicationThread()) {
        ensureDialog();
        if (m_dialog)
            m_dialog->addFuture(key, text, future);
        ensureShown();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, key, text, future] {
            qDebug() << "Inside Invoke";
            ensureDialog();
            if (m_dialog)
                m_dialog->addFuture(key, text, future);
            ensureShown();
        },
        Qt::QueuedConnection);
}
