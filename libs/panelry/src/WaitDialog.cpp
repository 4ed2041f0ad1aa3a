/*
 * Holds the user at a modal message until a piece of work ends, and hands the work's code back as
 * the dialog result. The work is either a process started by the constructor or something outside
 * that calls taskCompleted(); both end in finishWork(). While the work runs, reject() does nothing
 * unless offerCancel() has added a button, and even then a cancel is only a request.
 */
#include "panelry/WaitDialog.h"

#include <QDebug>
#include <QLabel>
#include <QDialogButtonBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

WaitDialog::WaitDialog(QWidget *parent, const QString &title, const QString &text, bool showProgress)
    : QDialog(parent)
{
    setWindowTitle(title);
    setupUi(text, showProgress);
}

WaitDialog::WaitDialog(QWidget *parent, const QString &title, const QString &text, QProcess *process,
                       const QString &program, const QStringList &arguments)
    : QDialog(parent)
{
    m_watched = nullptr;
    setWindowTitle(title);
    setupUi(text, false);
    if (!process) {
        qWarning() << "WaitDialog: no process given for" << program;
        finishWork(FailedToStart);
        return;
    }
    connect(process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
        qDebug() << "Process finished";
        finishWork(exitCode);
    });
    // A process that cannot start never reports finished: close with a
    // non-zero code so the caller's own checks see the failure.
    connect(process, &QProcess::errorOccurred, this, [this, process, program](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qWarning() << "WaitDialog: process failed to start:" << program << process->errorString();
        finishWork(FailedToStart);
    });
    process->start(program, arguments, QIODevice::ReadWrite);
}

WaitDialog::~WaitDialog()
{
    if (m_watched) {
        // Connections are cut first, because deleteLater() leaves the watched object alive until
        // the event loop runs and its signals could still arrive.
        disconnect(m_watched, nullptr, this, nullptr);
        m_watched->deleteLater();
        m_watched = nullptr;
    }
}

void WaitDialog::setupUi(const QString &text, bool showProgress)
{
    auto *layout = new QVBoxLayout;
    layout->addWidget(new QLabel(text, this));
    if (showProgress) {
        m_progressBar = new QProgressBar(this);
        m_progressBar->setTextVisible(true);
        m_progressBar->setRange(0, 0);
        layout->addWidget(m_progressBar);
    } else {
        m_progressBar = nullptr;
    }
    setLayout(layout);
    setModal(true);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
}

void WaitDialog::taskCompleted(int code)
{
    finishWork(code);
}

void WaitDialog::finishWork(int code)
{
    // Stored before done(), because the work may end before the dialog is shown; exec() would then
    // reset the result, and showEvent() needs the code again.
    m_workEnded = true;
    m_endCode = code;
    done(code);
}

void WaitDialog::offerCancel()
{
    if (m_cancelButton)
        return;
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_cancelButton = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &WaitDialog::reject);
    layout()->addWidget(buttons);
    setWindowFlag(Qt::WindowCloseButtonHint, true);
}

void WaitDialog::reject()
{
    // Once the work has ended a close still reports how it ended.
    if (m_workEnded) {
        done(m_endCode);
        return;
    }
    // Disabling the button makes this a single request. The dialog stays open until finishWork()
    // reports the end.
    if (m_cancelButton && m_cancelButton->isEnabled()) {
        m_cancelButton->setEnabled(false);
        emit cancelRequested();
    }
}

void WaitDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Deferred to the event loop: a done() inside the show event would come before exec() starts
    // the loop it has to end.
    if (m_workEnded)
        QTimer::singleShot(0, this, [this] { done(m_endCode); });
}
