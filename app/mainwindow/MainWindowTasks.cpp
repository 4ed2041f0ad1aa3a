/*
 * Runs the main window's jobs beside the drawing: autosaves, the whole-model STL, the run-log
 * export, and small start-up, tutorial and layout chores. An autosave goes from startAutosaveTask
 * to a pool thread, which holds only its own copy of the job; the watcher then brings the result
 * back to recordAutosaveResult in the window's thread, where members may be touched.
 * autosaveTaskRunning admits one write at a time, and autosaveFailing remembers the last outcome
 * so that only changes are announced. The STL path first waits until the plugin host has taken the
 * shown model.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowMaintenance.h"
#include "mainwindow/MainWindowStlTask.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "project/ProjectState.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "startup/AppIdentity.h"
#include "startup/RunLog.h"

#include <docshelf/FileDownloader.h>
#include <panelry/ForegroundWait.h>
#include <tessel/HeightMap.h>

#include <QAction>
#include <QDebug>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QMessageBox>
#include <QPromise>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

void MainWindow::connectTaskHandlers()
{
    if (exportLogFileAction)
        connect(exportLogFileAction, &QAction::triggered, this, &MainWindow::ExportLogFiles);
    // Both run once the constructor has returned to the event loop.
    QTimer::singleShot(0, this, &MainWindow::connectScreenChangeLog);
    QTimer::singleShot(0, this, &MainWindow::repairMaintenanceToolEntries);
}

// ---- Autosave

bool MainWindow::startAutosaveTask(const AutosaveTask::Job &job)
{
    // A job that arrives during a write is refused, not queued; the finished handler calls
    // runDeferredAutosave once the write has ended.
    if (autosaveTaskRunning)
        return false;
    autosaveTaskRunning = true;
    // Captured by value so the handler can see that the document changed meanwhile: started at 7
    // and finding 8 at the end, it drops the picture's text but still reports the outcome.
    const quint64 generation = documentGeneration;
    auto *watcher = new QFutureWatcher<AutosaveTask::Result>(this);
    // Connected before setFuture, so even a write that ends at once is noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        autosaveTaskRunning = false;
        // result() needs a result to fetch. A job that ended without one skips the recording but
        // still clears the flag and frees the watcher.
        if (watcher->future().resultCount() > 0) {
            AutosaveTask::Result result = watcher->future().result();
            // The picture's text is the project's cache only for the
            // document it was written for.
            if (generation != documentGeneration)
                result.imageText.clear();
            recordAutosaveResult(result);
        }
        watcher->deleteLater();
        // Comes after the flag is cleared; otherwise startAutosaveTask would refuse the deferred
        // save.
        runDeferredAutosave();
    });
    watcher->setFuture(QtConcurrent::run([job] { return AutosaveTask::write(job); }));
    return true;
}

void MainWindow::recordAutosaveResult(const AutosaveTask::Result &result)
{
    // Reported before the picture is looked at, because a save without a written picture also
    // succeeds or fails.
    reportAutosaveOutcome(result);
    if (!result.imageWritten)
        return;
    // Set even when the text is not adopted below: it tells which picture was written, not what
    // the project holds.
    lastAutosaveImageKey = result.imageKey;
    // The written text is the project's cached image only while the window
    // still shows the picture it was made from.
    if (projectState && !result.imageText.isEmpty() && currentImage.cacheKey() == result.imageKey) {
        projectState->embeddedImage = result.imageText;
        projectState->imageId = result.imageId;
    }
}

void MainWindow::reportAutosaveOutcome(const AutosaveTask::Result &result)
{
    if (result.ok()) {
        // The exchange yields the previous state. For fail, fail, success, success, the first
        // failure shows the notice, the second refreshes its tooltip, the first success announces
        // recovery and the last stays silent.
        if (!std::exchange(autosaveFailing, false))
            return;
        if (autosaveFailureNotice)
            autosaveFailureNotice->hide();
        qInfo() << "Autosave works again";
        statusBar()->showMessage(tr("Autosave works again: your work is kept for recovery."), 10000);
        return;
    }
    // Every failing tick is in the run log; the window says it once.
    if (std::exchange(autosaveFailing, true)) {
        if (autosaveFailureNotice)
            autosaveFailureNotice->setToolTip(result.errors.join(QLatin1Char('\n')));
        return;
    }
    if (!autosaveFailureNotice) {
        autosaveFailureNotice = new QLabel(this);
        autosaveFailureNotice->setObjectName(QStringLiteral("autosaveFailureNotice"));
        autosaveFailureNotice->setStyleSheet(QStringLiteral("QLabel { color: #d03030; font-weight: bold; }"));
        autosaveFailureNotice->setText(tr("Autosave failing"));
        statusBar()->addPermanentWidget(autosaveFailureNotice);
    }
    autosaveFailureNotice->setToolTip(result.errors.join(QLatin1Char('\n')));
    autosaveFailureNotice->show();
    const QString text = tr("Autosave failed: new changes are not kept for recovery until it works again. %1");
    // value(0) gives an empty string when the error list is empty, where at(0) would not be
    // allowed.
    statusBar()->showMessage(text.arg(result.errors.value(0)), 30000);
}

// ---- Whole-model STL

bool MainWindow::waitForShownRelief()
{
    PluginHost *host = plugins ? plugins->host.get() : nullptr;
    // Equal ids mean the host already has this model. True only means "go on": WriteOptimizedSTL
    // still checks that there is a height map.
    if (!host || !meshModel || host->currentMeshId() == meshModel->instanceNumber() || !glCanvas
        || !glCanvas->isVisible() || isMinimized())
        return true;
    // A picture shown a moment ago (a save given during its read runs as soon
    // as the read ends) gets its relief from the view's next frame, and the
    // plugin host takes the model once its heights are made. A hidden view or
    // a minimised window draws no frame: there is nothing to wait for then.
    auto made = std::make_shared<QPromise<void>>();
    made->start();
    const QFuture<void> relief = made->future();
    const QPointer<IMeshModel> model(meshModel);
    // Connected before the repaint is requested, so the signal cannot slip by. Reliefs of other
    // models are ignored.
    const QMetaObject::Connection taken = connect(this, &MainWindow::MeshCreated, this, [made, model](IMeshModel *created) {
        if (created == model.data() && !made->future().isFinished())
            made->finish();
    });
    glCanvas->update();
    panelry::WaitOptions options;
    options.text = tr("Making the relief\u2026");
    options.window = this;
    options.cancellable = true;
    const panelry::WaitEnd end = panelry::ForegroundWait::waitFor(relief, options);
    disconnect(taken);
    // After a cancelled wait the promise is still open. It is closed here, once the handler is
    // disconnected and can no longer finish it too.
    if (!made->future().isFinished())
        made->finish();
    return end == panelry::WaitEnd::Finished;
}

bool MainWindow::WriteOptimizedSTL(const QString &fileName)
{
    if (!waitForShownRelief())
        return false;
    std::shared_ptr<HeightMap> heightMap = plugins && plugins->host ? plugins->host->currentHeightMap() : nullptr;
    if (!heightMap || !projectState)
        return false;
    // The project becomes JSON before the dialog opens, so the job works from its state at this
    // moment.
    return WholeModelStl::runWithWaitDialog(this, WholeModelStl::makeJob(heightMap, fileName, projectState->toJson()));
}

// ---- Run-log export

void MainWindow::ExportLogFiles()
{
    using namespace MainWindowMaintenance;
    const LogFiles logs = findLogFiles(AppIdentity::configurationDirectory(), RunLog::currentCleanHostName());
    if (!logs.folderExists) {
        qWarning().noquote() << QStringLiteral("Attempted to export log files from %1 but the directory does not exist")
                                    .arg(logs.logsFolder);
        QMessageBox::warning(this, tr("No Log Files Found"), tr("No Log file Directory was found"), QMessageBox::Ok);
        return;
    }
    if (logs.files.isEmpty()) {
        QMessageBox::warning(this, tr("No Log Files Found"), tr("No log files were found in the Logs directory."),
                             QMessageBox::Ok);
        return;
    }
    LogExportDialog dialog(logs, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList selected = dialog.selectedPaths();
    if (selected.isEmpty())
        return;
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Select Export Directory"),
                                          QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                                          QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    const CopyOutcome outcome = copyLogFiles(selected, folder);
    qDebug() << "Exported" << outcome.copied << "log file(s) to" << folder;
}

// ---- Start-up tasks

void MainWindow::repairMaintenanceToolEntries()
{
    // The qualified name is needed: unqualified, it would find this method and not the helper.
    MainWindowMaintenance::repairMaintenanceToolEntries(programDir, &MainWindowMaintenance::platformUninstallKeys);
}

void MainWindow::connectScreenChangeLog()
{
    // A window has no handle until its native window exists, in which case no connection is made.
    if (QWindow *handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, &MainWindowMaintenance::logScreenChange);
}

// ---- Tutorial links and layouts

void MainWindow::StoreTutorialLinks()
{
    // Works only as a slot of a FileDownloader signal; on a direct call sender() is null and
    // nothing happens.
    auto *downloader = qobject_cast<FileDownloader *>(sender());
    if (!downloader)
        return;
    const QByteArray bytes = downloader->downloadedData();
    downloader->deleteLater();
    const MainWindowMaintenance::TutorialLinksOutcome outcome =
        MainWindowMaintenance::storeTutorialLinks(bytes, AppIdentity::configurationDirectory());
    statusBar()->showMessage(outcome.statusText, 3000);
}

void MainWindow::RestoreLayout(const QString &name)
{
    MainWindowMaintenance::restoreNamedLayout(*this, name, AppIdentity::configurationDirectory());
}
