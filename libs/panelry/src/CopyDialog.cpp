/*
 * Copies a file on a worker thread behind a dialog that can't be dismissed until the copy ends.
 * The constructor starts the thread at once, so the copy doesn't depend on the dialog being shown.
 * The worker's result comes back through onCopyFinished, which records it in m_succeeded and
 * closes the dialog as accepted or rejected. Until then m_copying makes reject and closeEvent
 * refuse.
 */
#include "panelry/CopyDialog.h"

#include "docshelf/FileCopyWorker.h"

#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

CopyDialog::CopyDialog(const QString &source, const QString &destination, QWidget *parent)
    : QDialog(parent)
{
    auto *thread = new QThread(this);
    m_workerThread = thread;
    setWindowTitle(QStringLiteral(
        "Please Wait while the KX1 is flashed.  When it finished, it will automatically reboot."));
    setMinimumSize(200, 100);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Copying file, please wait..."), this));

    // Created without a parent, since Qt can't move an object that has one to another thread.
    auto *worker = new FileCopyWorker(source, destination, nullptr);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &FileCopyWorker::copyFile);
    connect(worker, &FileCopyWorker::copyFinished, this, &CopyDialog::onCopyFinished);
    connect(worker, &FileCopyWorker::copyFinished, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

CopyDialog::~CopyDialog()
{
    // Destroyed while the copy runs (its parent went away): let the copy end
    // rather than destroy a running thread.
    if (m_workerThread && m_workerThread->isRunning()) {
        // quit() takes effect once copyFile has returned to the thread's event loop, so wait()
        // blocks for the rest of the copy.
        m_workerThread->quit();
        m_workerThread->wait();
    }
}

void CopyDialog::onCopyFinished(bool success)
{
    // Cleared before the dialog closes, because reject and closeEvent refuse while it is set.
    m_copying = false;
    m_succeeded = success;
    if (success)
        qDebug() << "File copy completed successfully!";
    else
        qWarning() << "File copy failed!";
    if (m_workerThread && m_workerThread->isRunning())
        m_workerThread->quit();
    if (success)
        accept();
    else
        QDialog::reject();
}

void CopyDialog::reject()
{
    // Escape and the window's close button land here: refused while copying.
    if (m_copying)
        return;
    QDialog::reject();
}

void CopyDialog::closeEvent(QCloseEvent *event)
{
    if (m_copying) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CopyDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A copy that ended before the dialog was shown still closes it.
    if (!m_copying)
        QTimer::singleShot(0, this, [this] { done(m_succeeded ? Accepted : Rejected); });
}
