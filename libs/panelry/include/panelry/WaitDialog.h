#pragma once

#include <QDialog>
#include <QFuture>
#include <QFutureWatcher>
#include <QProgressBar>
#include <QStringList>

class QProcess;
class QPushButton;

// Small modal dialog shown while one background task runs: a future of the
// thread pool, an external process, or work the caller ends with
// taskCompleted(). It closes itself when the work ends; exec() returns a code
// that tells how it ended (see Outcome and the process form).
class WaitDialog : public QDialog
{
    Q_OBJECT

public:
    // Codes returned by exec() for the future form, and by the process form
    // when the process cannot be started.
    enum Outcome { Succeeded = 0, Cancelled = 1, Failed = 2, FailedToStart = -1 };

    WaitDialog(QWidget *parent, const QString &title, const QString &text, bool showProgress);
    WaitDialog(QWidget *parent, const QString &title, const QString &text, QProcess *process,
               const QString &program, const QStringList &arguments);
    template <typename T>
    WaitDialog(QWidget *parent, const QString &title, const QString &text, const QFuture<T> &future);
    ~WaitDialog() override;

    // Closes the dialog; exec() returns code.
    void taskCompleted(int code);

    // How a finished future ended, as an Outcome code.
    template <typename T>
    static int futureOutcome(QFuture<T> future);

    // Offers a Cancel button: it, Escape and the title bar's close button
    // then ask the caller to stop the work (cancelRequested, once). The
    // dialog still closes only when the work has ended.
    void offerCancel();

signals:
    void cancelRequested();

public slots:
    // Escape and the window manager's close land here: without Cancel
    // refused until the work has ended, so exec() never returns while the
    // work still runs; with Cancel they cancel.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setupUi(const QString &text, bool showProgress);
    void finishWork(int code);

    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QObject *m_watched = nullptr;
    // Work that ends before the dialog is shown still closes it once shown.
    bool m_workEnded = false;
    int m_endCode = 0;
};

template <typename T>
int WaitDialog::futureOutcome(QFuture<T> future)
{
    if (!future.isCanceled())
        return Succeeded;
    // A future that ended with an exception also reads as cancelled; waiting
    // on it rethrows the exception.
    try {
        future.waitForFinished();
    } catch (...) {
        return Failed;
    }
    return Cancelled;
}

template <typename T>
WaitDialog::WaitDialog(QWidget *parent, const QString &title, const QString &text, const QFuture<T> &future)
    : QDialog(parent)
{
    auto *watcher = new QFutureWatcher<T>(this);
    m_watched = watcher;
    setWindowTitle(title);
    setupUi(text, true);
    connect(watcher, &QFutureWatcherBase::progressValueChanged, m_progressBar, &QProgressBar::setValue);
    connect(watcher, &QFutureWatcherBase::progressRangeChanged, m_progressBar, &QProgressBar::setRange);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher] { finishWork(futureOutcome(watcher->future())); });
    watcher->setFuture(future);
}
