// One document at a time: every command that opens, saves, reloads or closes
// a document enters here and waits its turn behind the one under way; the
// reads and renders of pictures are waited for without the window's input,
// can be cancelled, and give way to a newer open.
#include "mainwindow/MainWindow.h"

#include "image/BaseImage.h"

#include <panelry/ForegroundWait.h>

#include <QDebug>
#include <QFileInfo>
#include <QStatusBar>
#include <QThreadPool>

using panelry::ForegroundWait;
using panelry::WaitEnd;
using panelry::WaitOptions;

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

bool MainWindow::waitForPictureWork(const QFuture<void> &work, const QString &text)
{
    const quint64 generation = documentGeneration;
    WaitOptions options;
    options.text = text;
    options.window = this;
    options.cancellable = true;
    options.supersededByNewerCommand = true;
    pictureWork = work;
    const WaitEnd end = ForegroundWait::waitFor(work, options);
    pictureWork = QFuture<void>();
    if (end == WaitEnd::Cancelled)
        return false;
    if (generation != documentGeneration) {
        qInfo().noquote() << "A result for an earlier document is dropped:" << text;
        return false;
    }
    return true;
}

bool MainWindow::waitForOpenedSpotFixes(const QString &name)
{
    if (!baseImage)
        return true;
    const QFuture<void> work = baseImage->spotFixInstallation();
    WaitOptions options;
    options.text = tr("Applying SpotFix to %1…").arg(QFileInfo(name).fileName());
    options.window = this;
    options.cancellable = true;
    options.supersededByNewerCommand = true;
    // The view's dialog shows the progress and offers Cancel.
    options.panelDelayMs = -1;
    return ForegroundWait::waitFor(work, options) == WaitEnd::Finished;
}

void MainWindow::noteOpenCancelled(const QString &name)
{
    openCancelled = true;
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
