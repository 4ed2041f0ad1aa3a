/*
 * Lets code on any thread drive one progress dialog, which is created, changed and shown on the
 * application thread alone. Row, heading and visibility requests are posted to this object as
 * queued calls, so they return to the caller at once and run in the order posted. The first
 * request that needs the dialog builds it, and later ones reuse it until it is destroyed. Posted
 * requests need a running event loop, or primePaint() when the caller is about to block that
 * thread.
 */
#include "panelry/ProgressCenter.h"

#include "panelry/ForegroundWait.h"

#include <QApplication>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <memory>

ProgressCenter::ProgressCenter(QWidget *parent)
    : QObject(nullptr)
    , m_parentWidget(parent)
{
    // Without an application object there is no GUI thread to move to, so the parent is set
    // directly here.
    if (onApplicationThread() || !QCoreApplication::instance()) {
        setParent(parent);
        return;
    }
    // Made on a worker thread: live on the GUI thread, and take the parent
    // there (a parent cannot be set across threads).
    moveToThread(QCoreApplication::instance()->thread());
    if (parent) {
        // The parent may be destroyed before the queued call runs; the guarded pointer then yields
        // null and the centre stays unparented.
        QPointer<QWidget> guardedParent(parent);
        QMetaObject::invokeMethod(
            this, [this, guardedParent] { setParent(guardedParent.data()); }, Qt::QueuedConnection);
    }
}

ProgressCenter::~ProgressCenter()
{
    // A dialog made without a parent window is the centre's own.
    if (m_dialog && !m_dialog->parent())
        delete m_dialog.data();
}

bool ProgressCenter::onApplicationThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs the action directly on the GUI thread, otherwise posts it and, if asked, waits for it at
// most kBlockingWaitMs. Returning does not prove that the action ran: without an application it is
// dropped, and after a timeout it is still queued.
void ProgressCenter::runOnApplicationThread(std::function<void()> action, bool wait)
{
    if (onApplicationThread()) {
        action();
        return;
    }
    if (!QCoreApplication::instance())
        return;

    struct Completion
    {
        QMutex mutex;
        QWaitCondition condition;
        bool done = false;
    };
    // Shared ownership keeps the mutex and condition alive for the queued call when the waiting
    // thread has already given up and returned.
    auto completion = std::make_shared<Completion>();
    QMetaObject::invokeMethod(
        this,
        [this, action, completion] {
            // Running at all shows that the GUI thread serves events again, so later callers may
            // wait once more.
            m_guiUnresponsive = false;
            action();
            QMutexLocker locker(&completion->mutex);
            completion->done = true;
            completion->condition.wakeAll();
        },
        Qt::QueuedConnection);

    if (!wait || m_guiUnresponsive)
        return;
    QMutexLocker locker(&completion->mutex);
    QDeadlineTimer deadline(kBlockingWaitMs);
    while (!completion->done) {
        if (!completion->condition.wait(&completion->mutex, deadline)) {
            // The GUI thread is not serving events (it may be waiting for this
            // very thread): carry on; the request still runs in order later.
            m_guiUnresponsive = true;
            qDebug() << "ProgressCenter: GUI thread busy, not waiting for the request";
            return;
        }
    }
}

void ProgressCenter::ensureDialog()
{
    if (onApplicationThread()) {
        createDialog();
        return;
    }
    if (m_hasDialog)
        return;
    runOnApplicationThread([this] { createDialog(); }, true);
}

void ProgressCenter::createDialog()
{
    if (m_dialog)
        return;
    auto *dialog = new MultiWaitDialog(m_parentWidget.data());
    m_dialog = dialog;
    m_hasDialog = true;
    connect(dialog, &MultiWaitDialog::allTasksFinished, this, &ProgressCenter::onAllFinished);
    // Clearing the flag lets a worker ask for a new dialog after the old one has gone.
    connect(dialog, &QObject::destroyed, this, [this] { m_hasDialog = false; });
}

void ProgressCenter::ensureShown()
{
    if (m_dialog && !m_dialog->isVisible()) {
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
    }
}

void ProgressCenter::trackBusy(const QString &key, const QString &text)
{
    // Queued even when called on the GUI thread, so a finish() posted after this one cannot
    // overtake it and find no row.
    QMetaObject::invokeMethod(
        this,
        [this, key, text] {
            ensureDialog();
            if (m_dialog)
                m_dialog->addBusyRow(key, text);
            ensureShown();
        },
        Qt::QueuedConnection);
}

// Does not create a dialog: a key finished when none exists is simply ignored.
void ProgressCenter::finish(const QString &key)
{
    QMetaObject::invokeMethod(
        this,
        [this, key] {
            if (m_dialog)
                m_dialog->finishRow(key, 0);
        },
        Qt::QueuedConnection);
}

void ProgressCenter::setHeading(const QString &title, const QString &subtitle)
{
    QMetaObject::invokeMethod(
        this,
        [this, title, subtitle] {
            ensureDialog();
            if (m_dialog)
                m_dialog->setHeading(title, subtitle);
        },
        Qt::QueuedConnection);
}

void ProgressCenter::showNow()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            ensureDialog();
            ensureShown();
        },
        Qt::QueuedConnection);
}

void ProgressCenter::hideNow()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_dialog && !m_dialog->isHidden())
                m_dialog->hide();
        },
        Qt::QueuedConnection);
}

void ProgressCenter::primePaint()
{
    if (!onApplicationThread())
        return;
    // Only this centre's own requests are carried out now: the queued calls
    // of anything else (an open, a drop) wait for the event loop, so that
    // none runs inside the caller.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (m_dialog && m_dialog->isVisible())
        m_dialog->repaint();
}

void ProgressCenter::waitOnApplicationThread(const QFuture<void> &future, const QString &what)
{
    panelry::WaitOptions options;
    options.text = what.isEmpty() ? tr("Working\u2026") : what;
    options.window = qobject_cast<QApplication *>(QCoreApplication::instance()) ? QApplication::activeWindow()
                                                                                 : nullptr;
    options.cancellable = true;
    panelry::ForegroundWait::waitFor(future, options);
}

void ProgressCenter::onAllFinished()
{
}
