/*
 * Carries out requests from the snapshot tree, shows progress and results in the status bar, and
 * finishes dialog choices and image exports. Navigation, deletion and repainting are posted to the
 * event loop, so the signal that asked for them returns first. Tree handlers look up the dialog's
 * current manager at the moment they act and do nothing without one. The connect methods hook
 * helper objects to the status bar and accept null.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowDialogs.h"
#include "mainwindow/MainWindowForm.h"

#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "render/GLCanvas.h"
#include "services/UpdateChecker.h"

#include <docshelf/FileDownloader.h>
#include <docshelf/RecentLocationsManager.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QAction>
#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

// Snapshot tree requests, status texts and the dialog and menu entries that
// hand over to a longer command.

// ---- Snapshot tree

void MainWindow::navigateTreeLater(const QUuid &id)
{
    // The identifier is captured by value, since the reference passed in may be gone when the
    // event loop gets here. The manager is looked up only then, so it is the one the dialog shows
    // at that time.
    QTimer::singleShot(0, this, [this, id] {
        ProjectTreeManager *manager = projectTreeDialog ? projectTreeDialog->currentManager() : nullptr;
        if (!manager)
            return;
        manager->requestNavigation(id);
    });
}

void MainWindow::deleteTreeNodeLater(const QUuid &id, bool wholeBranch)
{
    // Between document commands: a navigation under way keeps its node.
    QTimer::singleShot(0, this, [this, id, wholeBranch] {
        // Two steps: the timer lets the dialog's signal return, then the document command does the
        // deleting. The dialog and manager are tested inside, at the point of use.
        runDocumentCommand([this, id, wholeBranch] {
            ProjectTreeManager *manager = projectTreeDialog ? projectTreeDialog->currentManager() : nullptr;
            if (!manager)
                return;
            // The branch form takes the node with what hangs below it, the other only the node
            // itself. The dialog is refreshed after either.
            if (wholeBranch)
                manager->deleteBranch(id);
            else
                manager->deleteNode(id);
            projectTreeDialog->refresh();
        });
    });
}

void MainWindow::renameTreeNode(const QUuid &id)
{
    ProjectTreeManager *manager = projectTreeDialog ? projectTreeDialog->currentManager() : nullptr;
    if (!manager)
        return;
    const QString current = manager->nodeInfo(id).label;
    bool accepted = false;
    const QString text = QInputDialog::getText(projectTreeDialog, tr("Rename Snapshot"), tr("Label:"),
                                               QLineEdit::Normal, current, &accepted);
    // Cancelling and confirming an empty text both keep the old label, so a snapshot cannot be
    // left without one this way.
    if (!accepted || text.isEmpty())
        return;
    manager->renameNode(id, text);
    projectTreeDialog->refresh();
}

// ---- Status bar

void MainWindow::showDeviceStatus(const QString &text, unsigned int duration)
{
    // The device's message is itself the key for the translation, looked up at run time; a text
    // without a translation is shown as it came. A duration of 0 leaves it standing until another
    // message replaces it.
    const QByteArray source = text.toUtf8();
    statusBar()->showMessage(QCoreApplication::translate("MainWindow", source.constData()), int(duration));
}

void MainWindow::checkForUpdateNow()
{
    statusBar()->showMessage(tr("Checking Current Release Version"), 2000);
    startUpdateCheck();
    // Asked for by the user: the result is shown even when nothing is new.
    updateChecker->checkForUpdates(false);
}

void MainWindow::connectThumbnailCacheStatus(RecentLocationsManager *manager)
{
    if (!manager)
        return;
    // A unique connection makes repeated calls for the same manager harmless. It works only
    // because the slots are member functions; with lambdas Qt could not detect the duplicate.
    connect(manager, &RecentLocationsManager::cachingProgress, this, &MainWindow::showThumbnailCachingProgress,
            Qt::UniqueConnection);
    connect(manager, &RecentLocationsManager::cachingFinished, this, &MainWindow::showThumbnailCacheFinished,
            Qt::UniqueConnection);
}

void MainWindow::showThumbnailCachingProgress(int loaded, int total)
{
    // No timeout is given, so the text stays between progress signals, for example 3 / 12, until
    // the next one or the finishing handler replaces it.
    statusBar()->showMessage(tr("Caching thumbnails… %1 / %2").arg(loaded).arg(total));
}

void MainWindow::showThumbnailCacheFinished(int count)
{
    // With nothing loaded there is no result to report, but the lasting progress text still has to
    // be removed.
    if (count < 1)
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(tr("Thumbnail cache ready (%1 loaded)").arg(count), 3000);
}

void MainWindow::connectTutorialsDownloadStatus(FileDownloader *downloader)
{
    if (!downloader)
        return;
    // The downloader is in the middle of emitting this signal, so it is released with deleteLater
    // and not deleted on the spot.
    connect(downloader, &FileDownloader::Failure, this, [this, downloader](QString message) {
        downloader->deleteLater();
        statusBar()->showMessage(tr("Failed to update tutorials: ") + message, 3000);
    });
}

// ---- Dialog buttons

void MainWindow::storeImageChangedBoxes(bool autoReloadAll, bool autoReloadThis, bool ignoreAll, bool ignoreThis)
{
    // The two choices for all images live in checkable menu actions, the two for this image in
    // plain members of the window.
    if (ignoreImageUpdatesAction)
        ignoreImageUpdatesAction->setChecked(ignoreAll);
    if (autoReloadImageUpdatesAction)
        autoReloadImageUpdatesAction->setChecked(autoReloadAll);
    ignoreThisImage = ignoreThis;
    autoReloadThisImage = autoReloadThis;
}

void MainWindow::addImageChangedControls(AutoResizeButtonDialog *dialog)
{
    const DialogButtons::ImageChangedBoxes boxes = DialogButtons::addImageChangedBoxes(dialog);
    // The guarded pointer becomes null when the window is destroyed, so a button pressed after
    // that stores nothing.
    const QPointer<MainWindow> window(this);
    DialogButtons::addImageChangedButtons(dialog, boxes, [window](const DialogButtons::ImageChangedChoice &choice) {
        if (window)
            window->storeImageChangedBoxes(choice.autoReloadAll, choice.autoReloadThis, choice.ignoreAll,
                                           choice.ignoreThis);
    });
}

// ---- Exports

void MainWindow::exportEditedImage()
{
    ExportImage(tr("Export Edited Image"), editedImage);
}

void MainWindow::exportProjectImage()
{
    const QString path = ExportImage(tr("Export Image"), currentImage);
    // An empty path means that no file came out of the export; the project then keeps its image
    // path.
    if (path.isEmpty())
        return;
    imageFilePath = path;
    // The exported file becomes the project's image and is watched for changes. The test keeps a
    // path already watched from being added again.
    if (imageFileWatcher && !imageFileWatcher->files().contains(path))
        imageFileWatcher->addPath(path);
}

void MainWindow::repaintLater()
{
    // Repaint draws at once where update would only schedule it; the timer moves that out of the
    // caller, so the caller's remaining changes are drawn too.
    QTimer::singleShot(0, this, [this] {
        repaint();
        if (QWidget *central = centralWidget())
            central->repaint();
        if (glCanvas)
            glCanvas->repaint();
    });
}
