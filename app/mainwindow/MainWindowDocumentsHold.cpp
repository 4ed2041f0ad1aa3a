// The document shown, held while an open replaces it: the open closes it only
// to load the new one into the same window, and gives it back whole when it
// does not complete (the user cancelled applying its SpotFixes or rendering
// its drawing again, a newer command took its place, or its load failed).
#include "mainwindow/MainWindow.h"
#include "mainwindow/ShownDocument.h"

#include "image/PictureId.h"
#include "mainwindow/MainWindowForm.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/undo/UndoCoordinator.h"

#include <QAction>
#include <QDebug>
#include <QFileSystemWatcher>

std::unique_ptr<ShownDocument> MainWindow::holdShownDocument()
{
    auto held = std::make_unique<ShownDocument>();
    held->state = projectState->snapshotJson();
    // Named even when empty: the picture's path comes back with it; its id
    // lets the load keep the picture held instead of reading it again.
    held->state.insert(QStringLiteral("image"), imageFilePath);
    if (!currentImage.isNull())
        held->state.insert(QStringLiteral("image_id"), QString::number(PictureId::of(currentImage)));
    // A model shown instead of a picture comes back from its file.
    if (stlMode)
        held->state.insert(QStringLiteral("stl"), stlPath);
    held->saved = projectState->savedBody();
    held->embeddedImage = projectState->embeddedImage;
    held->imageId = projectState->imageId;
    held->embeddedImageKey = embeddedImageKey;
    // With their coverage as computed for this picture: nothing to apply again.
    held->spotFixes = projectState->spotFixes;

    held->picture = currentImage;
    held->imageFilePath = imageFilePath;
    held->projectPath = projectPath;
    held->stlPath = stlPath;
    held->title = windowTitle();
    held->watched = imageFileWatcher ? imageFileWatcher->files() : QStringList();
    held->stamp = lastHandledStamp;

    UndoClasses::UndoCoordinator::instance()->holdHistory();
    if (userTreeManager)
        held->userHistory = userTreeManager->take();
    if (autosaveTreeManager)
        held->autosaveHistory = autosaveTreeManager->take();

    for (QAction *action : {ui->actionExport_STL, ui->actionSave, ui->actionSave_Project_As, ui->actionReloadImage,
                            ui->actionReloadProject, exportProjectImageAction, exportEditedImageAction})
        if (action)
            held->actions.push_back({action, action->isEnabled()});
    return held;
}

void MainWindow::putBackShownDocument(ShownDocument &held)
{
    qInfo().noquote() << "The document shown before is put back:"
                      << (!held.projectPath.isEmpty()   ? held.projectPath
                          : !held.imageFilePath.isEmpty() ? held.imageFilePath
                                                          : held.stlPath);
    projectPath = held.projectPath;
    imageFilePath = held.imageFilePath;
    stlPath = held.stlPath;
    currentImage = held.picture;
    if (userTreeManager)
        userTreeManager->putBack(std::move(held.userHistory));
    if (autosaveTreeManager)
        autosaveTreeManager->putBack(std::move(held.autosaveHistory));

    // The picture is the one held (the load finds it by its id), so nothing
    // is read or waited for; a model is read from its file again.
    const bool wasCancelled = openCancelled;
    const bool loaded = OpenProject(QJsonDocument(held.state), QString());
    openCancelled = wasCancelled;
    if (!loaded) {
        qWarning().noquote() << "The document shown before could not be put back.";
        return;
    }
    // Its undo history too, the put-back's own load having cleared it.
    UndoClasses::UndoCoordinator::instance()->putBackHeldHistory();

    // A model's open names no project or picture: the held ones hold.
    projectPath = held.projectPath;
    imageFilePath = held.imageFilePath;
    stlPath = held.stlPath;
    projectState->embeddedImage = held.embeddedImage;
    projectState->imageId = held.imageId;
    embeddedImageKey = held.embeddedImageKey;
    projectState->spotFixes = std::move(held.spotFixes);
    projectState->restoreSavedBody(held.saved);
    lastHandledStamp = held.stamp;
    setWindowTitle(held.title);
    emit UpdateProjectName(projectPath);
    if (imageFileWatcher) {
        const QStringList watchedNow = imageFileWatcher->files();
        if (!watchedNow.isEmpty())
            imageFileWatcher->removePaths(watchedNow);
        if (!held.watched.isEmpty())
            imageFileWatcher->addPaths(held.watched);
    }
    for (const ShownDocument::ActionState &state : held.actions)
        state.action->setEnabled(state.enabled);
    if (projectTreeDialog)
        projectTreeDialog->refresh();
}
