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
#include "mainwindow/ShownDocument.h"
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
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using MainWindowText::tr;

QString placeholderText()
{
    return tr("<html><head / ><body><p><span style = \" font-size:14pt; font-weight:700;\">Drop Image Here To Load<br> "
              "(JPG, PNG, WEBP, SVG)</ span>< / p>< / body>< / html>");
}

} // namespace

bool MainWindow::OpenProjectFile(const QString &path, const QString &imageData)
{
    openCancelled = false;
    // The question about unsaved changes comes first: the project shown is
    // saved where it belongs, and the file to open is read afterwards (a
    // save into its folder may have written it). The document itself is
    // closed only once the new one has been read.
    const bool replacing = currentImage.hasContent() || stlMode;
    if (replacing) {
        projectLoading = true;
        const bool mayReplace = settleUnsavedChanges(false);
        projectLoading = false;
        if (!mayReplace)
            return false;
    }

    // Read and check the file before the open document is touched: a file
    // that cannot be read or is not a project changes nothing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Couldn't open project file.";
        QMessageBox::warning(this, tr("Unable to Open Project"),
                             tr("Unable to read the project file:\n%1\n\n%2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    QByteArray bytes = file.readAll();
    file.close();
    // The version read, to tell later whether the file is still this one.
    const qint64 readSize = bytes.size();
    const qint64 readTime = QFileInfo(path).lastModified().toMSecsSinceEpoch();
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

    // A drawing carried inside is read now too, while the document shown is
    // still there to stay if the user cancels or a newer open comes.
    const QJsonValue svgText = doc.object().value(QStringLiteral("svg_binary"));
    if (svgText.isString()) {
        const QString text = svgText.toString();
        std::optional<SVGImage> drawing = readEmbeddedDrawing(text, doc.object(), path);
        if (!drawing) {
            noteOpenCancelled(path);
            return false;
        }
        preReadDrawing = PreReadDrawing{text, {}, {}, std::move(*drawing)};
    } else {
        // So is its picture, carried inside or named: a read the user cancels,
        // or a picture that cannot be found or read, leaves the document
        // shown as it was.
        const QByteArray embedded = !imageData.isEmpty() ? imageData.toLatin1() : imageText;
        switch (preReadProjectPicture(doc.object(), embedded, path)) {
        case PictureReadOutcome::Ready:
            break;
        case PictureReadOutcome::Cancelled:
            noteOpenCancelled(path);
            return false;
        case PictureReadOutcome::Refused:
            return false;
        }
    }
    const auto forgetPreRead = qScopeGuard([this] {
        preReadDrawing.reset();
        preRenderedDrawing.reset();
        preloadedPicture = {};
    });
    // A drawing is rendered for the project's print now too.
    if (!preRenderProjectDrawing(doc.object())) {
        noteOpenCancelled(path);
        return false;
    }

    // The document shown is closed to make room and held until the new one
    // is complete.
    std::unique_ptr<ShownDocument> shown;
    if (replacing) {
        shown = holdShownDocument();
        projectLoading = true;
        closeDocumentUnasked();
        projectLoading = false;
    }

    // A new document from here on, also where none was closed.
    ++documentGeneration;
    stlMode = false;
    if (userTreeManager)
        userTreeManager->clear();
    if (autosaveTreeManager)
        autosaveTreeManager->clear();

    if (!restoringAutosave && userTreeManager) {
        const QString sidecar = SnapshotSidecarFile::readablePathForProject(path);
        if (QFileInfo::exists(sidecar) && !userTreeManager->loadFromFile(sidecar))
            qWarning().noquote() << "Snapshot history not read:" << userTreeManager->loadError();
    }
    const QString autosaveTree = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                 + QStringLiteral("/.autosave.") + versionText + QStringLiteral(".tntt");
    if (autosaveTreeManager && QFileInfo::exists(autosaveTree))
        autosaveTreeManager->loadFromFile(autosaveTree);

    projectPath = path;
    if (baseImage && baseImage->displayLabel())
        baseImage->displayLabel()->setText(placeholderText());
    setWindowTitle(QStringLiteral("Tintara - ") + path);
    modeSliderCache.clear();
    emit UpdateProjectName(projectPath);
    pendingImageText = imageData.isEmpty() ? std::move(imageText) : QByteArray();
    projectFileOpening = true;
    bool opened = OpenProject(doc, imageData);
    // Its SpotFixes are part of the open: a Cancel while they are brought
    // onto the picture cancels the open.
    if (opened && !waitForOpenedSpotFixes(path)) {
        noteOpenCancelled(path);
        opened = false;
    }
    projectFileOpening = false;
    pendingImageText.clear();
    if (!opened && (openCancelled || shown)) {
        // The user cancelled rendering its picture or applying its
        // SpotFixes, a newer open took its place, or its load failed: what
        // was applied of it goes again, and the document shown before comes
        // back as it was.
        if (projectState)
            projectState->markSaved();
        projectLoading = shown != nullptr;
        closeDocumentUnasked();
        projectLoading = false;
        if (shown) {
            putBackShownDocument(*shown);
            if (openCancelled)
                noteOpenCancelled(path);
        }
    }
    // The undo history of the document replaced goes with it (a put-back
    // has taken it back already).
    if (shown)
        UndoClasses::UndoCoordinator::instance()->dropHeldHistory();
    // The project is the window's own while its files stay as they were
    // read; a file changed since the read is not known to be.
    if (opened && !restoringAutosave) {
        ownProjectFiles = identifyProjectFiles(path);
        if (ownProjectFiles.project.size != readSize || ownProjectFiles.project.modifiedMs != readTime)
            ownProjectFiles = {};
    }
    return opened;
}

MainWindow::PictureReadOutcome MainWindow::preReadProjectPicture(const QJsonObject &project,
                                                                  const QByteArray &embeddedText,
                                                                  const QString &projectFile)
{
    const QString named = project.value(QStringLiteral("image")).toString();
    // A project of an STL model reads its model itself.
    if (named.isEmpty() && !project.value(QStringLiteral("stl")).toString().isEmpty())
        return PictureReadOutcome::Ready;
    const auto refuse = [this, &projectFile](const QString &why) {
        qWarning().noquote() << "Failed to read Project file: " + projectFile + " : " + why;
        QMessageBox::warning(this, tr("Unable to Open Project"),
                             tr("The project's picture could not be opened:\n%1\n\n%2")
                                 .arg(QDir::toNativeSeparators(projectFile), why));
        return PictureReadOutcome::Refused;
    };

    QString embeddedError;
    if (!embeddedText.isEmpty() || project.contains(QStringLiteral("image_binary"))) {
        const QByteArray text = !embeddedText.isEmpty()
                                    ? embeddedText
                                    : project.value(QStringLiteral("image_binary")).toString().toLatin1();
        if (!preloadEmbeddedPicture(text, project, projectFile))
            return PictureReadOutcome::Cancelled;
        if (!preloadedPicture.image.isNull())
            return PictureReadOutcome::Ready;
        // A damaged copy inside gives way to the picture file it was made from.
        embeddedError = preloadedPicture.error;
        qWarning().noquote() << "The project's picture could not be read:" << embeddedError;
        if (named.isEmpty())
            return refuse(embeddedError.isEmpty() ? tr("The picture it holds is damaged.") : embeddedError);
    }
    if (named.isEmpty())
        return refuse(tr("It names no picture and holds none."));

    // A bare name, or a picture moved along with its project: looked for
    // beside the project, as the load does.
    QString file = named;
    if (!QFileInfo::exists(file)) {
        const QString beside = QFileInfo(projectFile).absolutePath() + QLatin1Char('/') + QFileInfo(named).fileName();
        if (QFileInfo::exists(beside))
            file = beside;
    }
    if (!QFileInfo::exists(file))
        return refuse(tr("The picture %1 is not there.").arg(QDir::toNativeSeparators(named)));

    if (file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        const FileStamp stamp = stampOf(file);
        std::optional<SVGImage> drawing =
            readDrawing(QFileInfo(file).fileName(),
                        [file](SVGImage &read, const StopCheck &stop) { read.loadSVG(file, stop); });
        if (!drawing)
            return PictureReadOutcome::Cancelled;
        if (!drawing->hasSVG())
            return refuse(drawing->errorString().isEmpty() ? tr("%1 is not a drawing.").arg(QFileInfo(file).fileName())
                                                           : drawing->errorString());
        preReadDrawing = PreReadDrawing{QString(), file, stamp, std::move(*drawing)};
        return PictureReadOutcome::Ready;
    }
    if (!preloadSnapshotPicture(file, project))
        return PictureReadOutcome::Cancelled;
    if (preloadedPicture.image.isNull())
        return refuse(preloadedPicture.error);
    return PictureReadOutcome::Ready;
}

bool MainWindow::preRenderProjectDrawing(const QJsonObject &project)
{
    if (!preReadDrawing || !preReadDrawing->drawing.hasSVG() || preReadDrawing->drawing.isRendered())
        return true;
    // The print as the project states it; should the load settle on another
    // size or detail, the drawing is rendered again for that one.
    PrintLayout layout;
    layout.widthMM = project.value(QStringLiteral("width_in_mm")).toDouble(100.0);
    layout.heightMM = project.value(QStringLiteral("height_in_mm")).toDouble(100.0);
    const QSizeF boxes = boxSizeFor(layout.widthMM, layout.heightMM);
    layout.boxWidthMM = boxes.width();
    layout.boxHeightMM = boxes.height();
    const double detail = project.value(QStringLiteral("min_detail")).toDouble(0.3);
    if (!(detail > 0.0))
        return true;
    const QSize size = printRenderSize(layout, float(detail));
    std::optional<SVGImage> rendered = renderOnPool(preReadDrawing->drawing, size);
    if (!rendered)
        return false;
    // A render the renderer refused is tried, and reported, by the load.
    if (rendered->isRendered())
        preRenderedDrawing = PreRenderedDrawing{size, std::move(*rendered)};
    return true;
}

bool MainWindow::OpenProject(QJsonDocument doc, QString imageData)
{
    QJsonObject project = doc.object();
    openCancelled = false;
    // Going to a snapshot of the document shown: what it shows now, put back
    // should the user cancel reading or rendering the snapshot's picture.
    // What was last saved of it comes back too: its changes stay changes.
    std::optional<QJsonObject> shownState;
    ProjectState::SavedBody shownSaved;
    if (!projectFileOpening && projectState && !currentImage.isNull()) {
        // Named even when empty: the picture's path comes back with it.
        shownState = projectState->snapshotJson();
        shownState->insert(QStringLiteral("image"), imageFilePath);
        shownSaved = projectState->savedBody();
    }
    const qint64 shownKey = currentImage.cacheKey();
    projectLoading = true;
    if (!imageData.isEmpty())
        project.insert(QStringLiteral("image_binary"), imageData);
    if (exportProjectImageAction)
        exportProjectImageAction->setEnabled(project.contains(QStringLiteral("image_binary")));

    if (!LoadProjectJson(project, false)) {
        if (openCancelled) {
            projectLoading = false;
            if (shownState && currentImage.cacheKey() == shownKey) {
                // The picture shown is still the window's: its settings come
                // back with it, and the snapshot is not gone to.
                shownState->insert(QStringLiteral("image_id"), QString::number(PictureId::of(currentImage)));
                LoadProjectJson(*shownState, false);
                projectLoading = false;
                projectState->restoreSavedBody(shownSaved);
            }
            return false;
        }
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
    // Told once the window shows the project; the file itself is unchanged.
    if (projectState && !projectState->loadNotes.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, tr("Project Partly Loaded"),
                        projectState->loadNotes.join(QStringLiteral("\n\n")), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return true;
}

// ---- STL documents

bool MainWindow::OpenSTL(const QString &requested)
{
    if (requested.isEmpty())
        return false;
    QString path = requested;
    qInfo().noquote() << "Loading file " + path;
    if (!QFileInfo::exists(path)) {
        path = projectPath.left(projectPath.lastIndexOf(QLatin1Char('/')) + 1) + requested;
        if (projectPath.isEmpty() || !QFileInfo::exists(path)) {
            QMessageBox::warning(this, tr("Unable to Open STL"),
                                 tr("The STL file was not found:\n%1").arg(QDir::toNativeSeparators(requested)));
            return false;
        }
    }

    const int budget = [this] {
        const double limit = 4.0 * double(userSettings ? userSettings->maxTriangles : 6000000);
        const double storage = glCanvas ? double(glCanvas->storageLimit()) : limit;
        return int(std::min({storage, limit, double(std::numeric_limits<int>::max())}));
    }();
    // Read and checked before the open document is touched.
    const StlIo::ReadResult read = StlIo::readStl(path, 1.0f);
    if (!read.ok || read.triangleCount == 0) {
        QMessageBox::warning(this, tr("Unable to Open STL"),
                             tr("The STL file could not be read:\n%1\n\n%2")
                                 .arg(QDir::toNativeSeparators(path),
                                      read.error.isEmpty() ? tr("It holds no triangles.") : read.error));
        return false;
    }
    float lo[3] = {read.vertices[0], read.vertices[1], read.vertices[2]};
    float hi[3] = {lo[0], lo[1], lo[2]};
    for (std::size_t v = 0; v + 3 < read.vertices.size(); v += 4) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], read.vertices[v + std::size_t(k)]);
            hi[k] = std::max(hi[k], read.vertices[v + std::size_t(k)]);
        }
    }
    const float size[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const bool lyingFlat = size[2] <= size[0] && size[2] <= size[1];
    float scale = 1.0f;
    if (lyingFlat && projectState && projectState->layer_height > 0.0f) {
        const double layers = double(size[2]) / double(projectState->layer_height);
        if (layers > 1000.0) {
            QMessageBox::warning(this, tr("STL too Tall"), tr("This STL is too many layers tall."),
                                 QMessageBox::Cancel);
            return false;
        }
        if (layers <= 4.0) {
            const auto answer = QMessageBox::warning(
                this, tr("STL might be in Meters"),
                tr("This STL has only a few layers, is it scaled in meters?  Convert to mm?"),
                QMessageBox::Ok | QMessageBox::Cancel);
            if (answer == QMessageBox::Ok)
                scale = 1000.0f;
        }
    }

    // The new document replaces the old one from here on.
    ++documentGeneration;
    if (ui)
        ui->geometryDock->setEnabled(false);
    stlMode = true;
    stlPath = path;
    if (meshModel) {
        if (glCanvas)
            glCanvas->removePaintable(meshModel);
        emit MeshDestroyed();
        meshModel->deleteLater();
    }
    meshModel = new MeshModelGL33(projectState, path, scale, budget);
    imageFilePath.clear();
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
        modelBounds = {QVector3D_D{lo[0] * scale, lo[1] * scale, lo[2] * scale},
                       QVector3D_D{hi[0] * scale, hi[1] * scale, hi[2] * scale}};
    auto extent = [this](int axis) {
        const QVector3D_D &l = modelBounds[0], &h = modelBounds[1];
        return double(float(axis == 0 ? h.x - l.x : axis == 1 ? h.y - l.y : h.z - l.z));
    };
    const bool flat = projectState ? projectState->zDepth : lyingFlat;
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
    return true;
}
