// One document at a time: every command that opens, saves, reloads or closes
// a document enters here and waits its turn behind the one under way; the
// reads and renders of pictures are waited for without the window's input,
// can be cancelled, and give way to a newer open.
#include "mainwindow/MainWindow.h"

#include <panelry/ForegroundWait.h>

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QStatusBar>
#include <QThreadPool>

#include <memory>

using panelry::ForegroundWait;
using panelry::WaitEnd;
using panelry::WaitOptions;

namespace {

// Tests' stand-in for a worker that takes long and does not stop when asked.
struct ExtraWaitWork
{
    QString prefix;
    std::function<QFuture<void>()> start;
};

ExtraWaitWork &extraWaitWork()
{
    static ExtraWaitWork extra;
    return extra;
}

// Stands for `work` (and `extra`, when there is one) in a wait: it ends
// when they have ended, or at once when it is cancelled. The work is then
// asked to stop and left to end on its own thread, its result dropped, for
// all it uses are its own copies; meanwhile `pool` has a thread more, so
// that a worker that takes long to stop holds up no later work. It reports
// the work's progress as its own.
QFuture<void> endsAtCancel(QFuture<void> work, QFuture<void> extra, QThreadPool *pool)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> stand = promise->future();
    auto running = std::make_shared<int>(extra.isValid() ? 2 : 1);
    auto leftBehind = std::make_shared<bool>(false);

    const auto watch = [promise, running, leftBehind, pool](const QFuture<void> &future, bool reportProgress) {
        auto *watcher = new QFutureWatcher<void>;
        if (reportProgress) {
            QObject::connect(watcher, &QFutureWatcherBase::progressRangeChanged, watcher,
                             [promise](int minimum, int maximum) { promise->setProgressRange(minimum, maximum); });
            QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, watcher,
                             [promise](int value) { promise->setProgressValue(value); });
        }
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [promise, running, leftBehind, pool, watcher] {
                             watcher->deleteLater();
                             if (*leftBehind) {
                                 // Left behind: its thread is the pool's again.
                                 if (pool)
                                     pool->setMaxThreadCount(pool->maxThreadCount() - 1);
                                 return;
                             }
                             if (watcher->future().isCanceled())
                                 promise->future().cancel();
                             if (--*running == 0)
                                 promise->finish();
                         });
        watcher->setFuture(future);
    };
    watch(work, true);
    if (extra.isValid())
        watch(extra, false);

    auto *standWatcher = new QFutureWatcher<void>;
    QObject::connect(standWatcher, &QFutureWatcherBase::canceled, standWatcher,
                     [promise, running, leftBehind, pool, work, extra]() mutable {
                         if (*leftBehind || *running == 0)
                             return;
                         *leftBehind = true;
                         work.cancel();
                         extra.cancel();
                         if (pool)
                             pool->setMaxThreadCount(pool->maxThreadCount() + *running);
                         promise->finish();
                     });
    QObject::connect(standWatcher, &QFutureWatcherBase::finished, standWatcher, &QObject::deleteLater);
    standWatcher->setFuture(stand);
    return stand;
}

} // namespace

void MainWindow::setExtraWaitWorkForTests(const QString &prefix, std::function<QFuture<void>()> start)
{
    extraWaitWork() = ExtraWaitWork{prefix, prefix.isEmpty() ? nullptr : std::move(start)};
}

void MainWindow::runDocumentCommand(std::function<void()> command, bool supersedes)
{
    ForegroundWait::runOrHold(this, std::move(command),
                              supersedes ? ForegroundWait::Command::Supersedes : ForegroundWait::Command::Held);
}

void MainWindow::runForDocument(quint64 generation, const QString &what, std::function<void()> command,
                                bool supersedes)
{
    runDocumentCommand(
        [this, generation, what, command = std::move(command)] {
            if (generation != documentGeneration) {
                qInfo().noquote() << "Not done, another document was opened meanwhile:" << what;
                return;
            }
            command();
        },
        supersedes);
}

void MainWindow::requestOpenFile(const QString &path)
{
    runDocumentCommand([this, path] { OpenFile(path); }, true);
}

bool MainWindow::waitForPictureWork(const QFuture<void> &work, const QString &text, int panelDelayMs)
{
    const quint64 generation = documentGeneration;
    WaitOptions options;
    options.text = text;
    options.panelDelayMs = panelDelayMs;
    options.window = this;
    options.cancellable = true;
    options.supersededByNewerCommand = true;
    // A Cancel gives the window back at once, even while the worker is
    // stuck (in a read that does not end, say): it is left behind.
    const ExtraWaitWork &extra = extraWaitWork();
    const QFuture<void> extraWork =
        extra.start && text.startsWith(extra.prefix) ? extra.start() : QFuture<void>();
    pictureWork = endsAtCancel(work, extraWork, pictureWorkPool());
    const WaitEnd end = ForegroundWait::waitFor(pictureWork, options);
    pictureWork = QFuture<void>();
    if (end == WaitEnd::Cancelled)
        return false;
    if (generation != documentGeneration) {
        qInfo().noquote() << "A result for an earlier document is dropped:" << text;
        return false;
    }
    return true;
}

void MainWindow::noteOpenCancelled(const QString &name)
{
    qInfo().noquote() << "Not opened (cancelled or superseded):" << name;
    const QString file = QFileInfo(name).fileName();
    statusBar()->showMessage(imageReloadBusy ? tr("%1 was not reloaded.").arg(file)
                                             : tr("%1 was not opened.").arg(file),
                             3000);
}

QThreadPool *MainWindow::pictureWorkPool()
{
    // One render runs at a time per window; a second thread lets a stopped
    // one finish while the next begins.
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setObjectName(QStringLiteral("PictureWork"));
        pool.setMaxThreadCount(2);
        return true;
    }();
    Q_UNUSED(configured);
    return &pool;
}
