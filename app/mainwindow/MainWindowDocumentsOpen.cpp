// Opening project files and STL files as the window's document.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowText.h"

#include "image/PictureId.h"

#include "image/BaseImage.h"
#include "image/ZoomableLabel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "mainwindow/MainWindowDocumentFiles.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/NewDocument.h"
#include "mainwindow/ShownDocument.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/history/SnapshotSidecarFile.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/treeview/ProjectTreeGraphView.h"
#include "project/undo/UndoCoordinator.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/IRenderObject.h"
#include "render/ColorAnalysisRender.h"
#include "render/ColorMatchRender.h"
#include "render/ImageEditRender.h"
#include "render/MeshModelGL33.h"
#include "render/StlIo.h"
#include "startup/UserSettings.h"

#include <docshelf/PlainFile.h>

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using MainWindowText::tr;

QString placeholderText()
{
    return tr("<html><head / ><body><p><span style = \" font-size:14pt; font-weight:700;\">Drop Image Here To Load<br> "
              "(JPG, PNG, WEBP, SVG)</ span>< / p>< / body>< / html>");
}

} // namespace

void dropOnPool(NewDocument &made)
{
    auto dropped = std::make_shared<NewDocument>(std::move(made));
    QThreadPool::globalInstance()->start([dropped]() mutable { dropped.reset(); });
}

bool MainWindow::mayReplaceShownDocument()
{
    if (!currentImage.hasContent() && !stlMode)
        return true;
    projectLoading = true;
    const bool mayReplace = settleUnsavedChanges(false);
    projectLoading = false;
    return mayReplace;
}

bool MainWindow::OpenProjectFile(const QString &path, const QString &imageData)
{
    // The file to open is read after the question: a save into its folder
    // may have written it.
    if (!mayReplaceShownDocument())
        return false;
    // Built beside the document shown, which stays as it is until the swap.
    NewDocument made;
    const auto dropped = qScopeGuard([&made] { dropOnPool(made); });
    made.file = path;
    made.imageData = imageData;
    if (!readProjectFile(path, made) || !buildProject(made) || !swapInProject(made))
        return false;
    // The project is the window's own while its files stay as they were
    // read; a file changed since the read is not known to be.
    if (!restoringAutosave) {
        ownProjectFiles = identifyProjectFiles(path);
        if (ownProjectFiles.project.size != made.readSize || ownProjectFiles.project.modifiedMs != made.readTime)
            ownProjectFiles = {};
    }
    return true;
}

bool MainWindow::readProjectFile(const QString &path, NewDocument &made)
{
    // Only a regular file, and no more of it than a project can hold: a FIFO
    // or a device under the name is refused at once.
    PlainFile::Content content = PlainFile::read(path, ProjectFile::maximumFileBytes());
    if (!content.ok()) {
        qWarning().noquote() << "Couldn't open project file:" << content.error;
        QMessageBox::warning(this, tr("Unable to Open Project"),
                             tr("Unable to read the project file:\n%1\n\n%2")
                                 .arg(QDir::toNativeSeparators(path), content.reason));
        return false;
    }
    QByteArray bytes = std::move(content.bytes);
    // The version read, to tell later whether the file is still this one.
    made.readSize = bytes.size();
    made.readTime = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    // A large embedded picture skips the JSON classes.
    QByteArray imageText = DocumentFiles::takeEmbeddedImage(bytes);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    bytes.clear();
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning().noquote() << "Failed to read Project file: " + path;
        QMessageBox::warning(this, tr("Unable to Open Project"),
                             tr("This file is not a Tintara project:\n%1\n\n%2")
                                 .arg(QDir::toNativeSeparators(path),
                                      parseError.error != QJsonParseError::NoError
                                          ? parseError.errorString()
                                          : tr("It does not hold a project.")));
        return false;
    }
    made.project = doc.object();
    // A picture handed in by the caller takes the place of the file's own.
    if (made.imageData.isEmpty())
        made.embeddedText = std::move(imageText);
    return true;
}

bool MainWindow::swapInProject(NewDocument &made)
{
    // The document shown goes; the question about it was asked before the
    // new one was built.
    projectLoading = true;
    closeDocumentUnasked();
    projectLoading = false;

    // A new document from here on.
    ++documentGeneration;
    stlMode = false;
    // Its histories, read beside the one shown.
    if (userTreeManager && made.userHistory && !userTreeManager->adopt(std::move(*made.userHistory), made.sidecar))
        qWarning().noquote() << "Snapshot history not read:" << userTreeManager->loadError();
    if (autosaveTreeManager && made.autosaveHistory)
        autosaveTreeManager->adopt(std::move(*made.autosaveHistory), made.autosaveTree);

    projectPath = made.file;
    if (baseImage && baseImage->displayLabel())
        baseImage->displayLabel()->setText(placeholderText());
    setWindowTitle(QStringLiteral("Tintara - ") + made.file);
    modeSliderCache.clear();
    emit UpdateProjectName(projectPath);

    // The load takes what was built instead of reading or waiting.
    incoming = &made;
    const bool opened = OpenProject(QJsonDocument(made.project), made.imageData);
    incoming = nullptr;
    if (opened)
        tellNotices(made);
    return opened;
}

void MainWindow::tellNotices(const NewDocument &made)
{
    for (const NewDocument::Notice &notice : made.notices)
        QMessageBox::warning(this, notice.title, notice.text);
}

QByteArray MainWindow::incomingImageText() const
{
    return incoming ? incoming->embeddedText : QByteArray();
}

bool MainWindow::OpenProject(QJsonDocument doc, QString imageData)
{
    // What it shows was built beside the document shown (`incoming`): the
    // load reads nothing and waits for nothing.
    QJsonObject project = doc.object();
    projectLoading = true;
    if (!imageData.isEmpty())
        project.insert(QStringLiteral("image_binary"), imageData);
    if (exportProjectImageAction)
        exportProjectImageAction->setEnabled(project.contains(QStringLiteral("image_binary")));

    if (!LoadProjectJson(project, false)) {
        qWarning().noquote() << "Failed to read Project file: " + projectPath;
        QMessageBox::warning(this, tr("Unable to Open Project"),
                             tr("The project's picture or model could not be found:\n%1")
                                 .arg(QDir::toNativeSeparators(projectPath)));
        projectLoading = false;
        // What the failed load put into the model is no work of the user's:
        // the close does not offer to save it.
        if (projectState)
            projectState->markSaved();
        closeDocument(false);
        return false;
    }

    if (ui)
        ui->actionReloadProject->setEnabled(true);
    if (colorCoreSliders)
        colorCoreSliders->relayoutSliders();
    UndoClasses::UndoCoordinator::instance()->ClearUndoState();
    if (colorAnalysisRender)
        colorAnalysisRender->setActive(true);
    const bool editImage = projectState && projectState->edit_image;
    if (exportEditedImageAction)
        exportEditedImageAction->setEnabled(editImage);
    projectLoading = false;
    if (imageEditRender && editImage)
        imageEditRender->setActive(true);
    if (colorMatchRender && projectState && projectState->luminance_method == 6)
        colorMatchRender->setActive(true);
    if (projectState)
        on_lumMethod_currentIndexChanged(projectState->luminance_method);
    if (glCanvas && projectState)
        glCanvas->updateSpotFixButtonStyle(!projectState->spotFixes.empty());
    if (glCanvas)
        glCanvas->update();

    if (projectState && userTreeManager && !userTreeManager->hasTree())
        userTreeManager->startTree(snapshotStateNow());
    if (projectState && autosaveTreeManager && !autosaveTreeManager->hasTree())
        autosaveTreeManager->startTree(snapshotStateNow(),
                                       userTreeManager ? userTreeManager->activeNodeId() : QUuid());
    // Work brought back from a recovery copy was never saved: it counts as
    // modified until it is, so closing or quitting asks before it is lost.
    if (projectState) {
        if (restoringAutosave)
            projectState->markRecovered();
        else
            projectState->markSaved();
    }
    // Its SpotFixes as brought onto its relief beside the document shown,
    // before the view makes that relief.
    if (incoming && incoming->spotFixes)
        installCoveredSpotFixes(std::move(*incoming->spotFixes));
    // Told once the window shows the project; the file itself is unchanged.
    if (projectState && !projectState->loadNotes.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, tr("Project Partly Loaded"),
                        projectState->loadNotes.join(QStringLiteral("\n\n")), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return true;
}

void MainWindow::installCoveredSpotFixes(SpotFixesAside::Covered covered)
{
    if (!projectState || covered.fixes.size() != projectState->spotFixes.size())
        return;
    projectState->spotFixes = std::move(covered.fixes);
    // The view's first relief is checked against the one they were computed on.
    if (auto *model = dynamic_cast<MeshModel *>(meshModel))
        model->expectedPlainRelief = covered.plainRelief;
    // Deltas pulled into their limits: one notice for all of them.
    if (covered.deltasChanged)
        emit projectState->SpotFixesChanged();
}

// ---- STL documents

bool MainWindow::OpenSTL(const QString &requested)
{
    if (requested.isEmpty())
        return false;
    if (!mayReplaceShownDocument())
        return false;
    // Read beside the document shown, which stays as it is until the swap.
    NewDocument made;
    const auto dropped = qScopeGuard([&made] { dropOnPool(made); });
    switch (readModel(requested, projectPath, projectState ? projectState->layer_height : 0.0f, made)) {
    case PictureReadOutcome::Ready:
        break;
    case PictureReadOutcome::Cancelled:
        noteOpenCancelled(requested);
        return false;
    case PictureReadOutcome::Refused:
        QMessageBox::warning(this, made.modelRefusal.title, made.modelRefusal.text,
                             made.modelRefusal.title == tr("STL too Tall") ? QMessageBox::Cancel : QMessageBox::Ok);
        return false;
    }
    swapInModel(made);
    return true;
}

void MainWindow::swapInModel(NewDocument &made)
{
    // The new document replaces the old one from here on.
    ++documentGeneration;
    if (ui)
        ui->geometryDock->setEnabled(false);
    stlMode = true;
    stlPath = made.modelFile;
    if (meshModel) {
        if (glCanvas)
            glCanvas->removePaintable(meshModel);
        if (baseImage)
            baseImage->setMeshModel(nullptr);
        emit MeshDestroyed();
        meshModel->deleteLater();
    }
    meshModel = new MeshModelGL33(projectState, std::move(*made.model), previewPointBudget());
    made.model.reset();
    imageFilePath.clear();
    lastHandledStamp = {};
    WatchImageFile(QString());
    currentImage = SVGImage();
    if (projectState)
        projectState->setImage(nullptr);
    imageAspect = 1.0f;
    projectPath.clear();
    emit UpdateProjectName(QString());

    if (ui && ui->lumMethod->currentText() == tr("Color Match")) {
        emit NewImage(SVGImage());
        if (imageEditRender)
            imageEditRender->setActive(false);
        if (colorMatchRender)
            colorMatchRender->setActive(false);
        if (baseImage && baseImage->activeColumnButton())
            baseImage->activeColumnButton()->hide();
        for (QPushButton *button : {replaceLeftButton, replaceRightButton, syncCoresButton, clearDisabledButton}) {
            if (button)
                button->hide();
        }
        if (colorCore)
            colorCore->setHighlighted(baseImage && baseImage->activeColumnButton()
                                      && baseImage->activeColumnButton()->isChecked());
        if (meshCore)
            meshCore->setHighlighted(false);
    }
    setWindowTitle(tr("Tintara (ColorMatch) - ") + stlPath);
    if (ui) {
        ui->actionExport_STL->setEnabled(false);
        ui->actionSave->setEnabled(false);
        ui->actionSave_Project_As->setEnabled(true);
        ui->widthInMM->setEnabled(false);
        ui->heightInMM->setEnabled(false);
    }
    if (baseImage && baseImage->displayLabel())
        baseImage->displayLabel()->setText(placeholderText());

    modelBounds.clear();
    for (const auto &point : meshModel->bounds())
        modelBounds.push_back(QVector3D_D{point.x, point.y, point.z});
    if (modelBounds.size() < 2)
        modelBounds = {QVector3D_D{0.0, 0.0, 0.0}, QVector3D_D{0.0, 0.0, 0.0}};
    auto extent = [this](int axis) {
        const QVector3D_D &l = modelBounds[0], &h = modelBounds[1];
        return double(float(axis == 0 ? h.x - l.x : axis == 1 ? h.y - l.y : h.z - l.z));
    };
    const bool flat = projectState ? projectState->zDepth : extent(2) <= std::min(extent(0), extent(1));
    double a = extent(0), b = extent(1);
    if (flat) {
        if (colorCoreSliders)
            colorCoreSliders->UpdateSliderRange();
        if (ui)
            ui->maxDepth->setValue(modelBounds[1].z - modelBounds[0].z);
    } else {
        if (ui)
            ui->maxDepth->setValue(extent(0));
        if (glCanvas) {
            glCanvas->yaw = 90.0;
            glCanvas->pitch = -90.0;
        }
        a = extent(1);
        b = extent(2);
    }
    if (glCanvas)
        glCanvas->addPaintable(meshModel);
    if (b > 0.0) {
        if (glCanvas)
            glCanvas->modelAspectRatio = float(std::floor(b) > 0 ? std::floor(a) / std::floor(b) : a / b);
        imageAspect = float(a / b);
    }
    if (ui) {
        ui->heightInMM->setValue(b);
        ui->LayerHeight->setEnabled(true);
        ui->BaseLayerHeight->setEnabled(true);
        ui->actionClose->setEnabled(true);
        ui->actionSave->setEnabled(true);
    }
    emit MeshCreated(meshModel);
    if (glCanvas)
        glCanvas->update();
}
