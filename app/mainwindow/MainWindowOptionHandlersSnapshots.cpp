// Going to a snapshot of the project history, finding the picture it names,
// showing a node's differences, and the snapshot taken on a mesh-mode change.
#include "mainwindow/MainWindow.h"

#include "image/PictureId.h"

#include "mainwindow/MainWindowForm.h"
#include "mainwindow/NewDocument.h"
#include "mainwindow/RasterFileRead.h"

#include "image/ImageReadLimit.h"
#include "project/PngEncoder.h"
#include "render/GLCanvas.h"
#include "render/MeshModel.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTree.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/treeview/ProjectTreeDiffWidget.h"
#include "startup/UserSettings.h"

#include <docshelf/AbandonableWork.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

const QString ImageKey = QStringLiteral("image");

bool samePath(const QString &a, const QString &b)
{
    // Compared as the file systems of the program's first home compare
    // names: in any letter case.
    return QFileInfo(a).absoluteFilePath().compare(QFileInfo(b).absoluteFilePath(), Qt::CaseInsensitive) == 0;
}

// The window as it looks, to fit 192 x 108, as PNG bytes; empty without a view.
QByteArray viewThumbnail(QWidget *view)
{
    QByteArray thumbnail;
    const QPixmap picture = view ? view->grab() : QPixmap();
    if (!picture.isNull()) {
        QBuffer buffer(&thumbnail);
        buffer.open(QIODevice::WriteOnly);
        picture.scaled(192, 108, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
    }
    return thumbnail;
}

// The file of that name in the folder of `besideFile`, when it exists.
QString sameNameBeside(const QString &besideFile, const QString &missing)
{
    if (besideFile.isEmpty())
        return {};
    const QString candidate = QFileInfo(besideFile).absoluteDir().filePath(QFileInfo(missing).fileName());
    return QFileInfo::exists(candidate) ? candidate : QString();
}

} // namespace

int MainWindow::AskForMissingImage(const QString &missingPath)
{
    AutoResizeButtonDialog dialog(this, AutoResizeButtonDialog::WIDTH_MATCH, QFont());
    dialog.setObjectName(QStringLiteral("MissingImageDialog"));
    dialog.setWindowTitle(tr("Missing Image"));
    dialog.setMinimumWidth(400);
    dialog.setTextContent(tr("<p>This snapshot is looking for:<br><b>%1</b><br><br>but it is no longer there.</p><p>If "
                             "you know where it is, browse to it now, choose to load with the current image, or "
                             "cancel.</p>")
                              .arg(missingPath.toHtmlEscaped()));
    int choice = -1;
    QPushButton *browse = dialog.createButton(tr("Browse..."));
    QPushButton *useCurrent = dialog.createButton(tr("Use Current Image"));
    QPushButton *cancel = dialog.createButton(tr("Cancel"));
    connect(browse, &QPushButton::clicked, &dialog, [&] {
        choice = 0;
        dialog.accept();
    });
    connect(useCurrent, &QPushButton::clicked, &dialog, [&] {
        choice = 1;
        dialog.accept();
    });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    return choice;
}

std::optional<MainWindow::PreloadedPicture> MainWindow::preloadPicture(const QString &path, const QString &name,
                                                                      std::function<RasterRead()> read,
                                                                      const QJsonObject &state)
{
    ImageReadLimit::setMegabytes(userSettings ? userSettings->maxImageSizeMB : ImageReadLimit::DefaultMegabytes);
    const QSize displayLimit = displayReductionLimit();
    const bool linearize = state.value(QStringLiteral("srgb_linearize")).toBool(true);
    // The grid the relief will most likely be made on: its size within the
    // largest print, as the size boxes hold it. Should the detail have to be
    // raised, the model scales the picture itself.
    const bool flat = state.value(QStringLiteral("flat_image_scaling")).toBool(false);
    const QSizeF print = boxSizeFor(state.value(QStringLiteral("width_in_mm")).toDouble(100.0),
                                    state.value(QStringLiteral("height_in_mm")).toDouble(100.0));
    const QSize grid = MeshModel::gridFor(
        float(print.width()), float(print.height()),
        float(state.value(QStringLiteral("min_detail")).toDouble(0.3)),
        state.value(QStringLiteral("borderless")).toBool(false),
        float(state.value(QStringLiteral("border_width")).toDouble(4.0)),
        state.value(QStringLiteral("external_border")).toBool(false));
    // On a thread of its own, as readDrawing reads: a read stuck in the file
    // system is left behind by a Cancel, its result dropped.
    QFuture<PreloadedPicture> reading = AbandonableWork::run<PreloadedPicture>(
        [path, read = std::move(read), displayLimit, linearize, grid, flat](const AbandonableWork::GivenUp &givenUp) {
            RasterRead file = read();
            PreloadedPicture preloaded;
            // A read given up while it was stuck makes nothing more of it.
            if (givenUp())
                return preloaded;
            preloaded.path = path;
            preloaded.displayLinear = linearize;
            preloaded.gridSize = grid;
            preloaded.gridFlat = flat;
            preloaded.attempted = true;
            if (!file.ok) {
                preloaded.error = file.error;
                return preloaded;
            }
            // As the window holds it: any format but ARGB converted to it.
            QImage picture = std::move(file.image);
            if (picture.format() != QImage::Format_ARGB32)
                picture = picture.convertToFormat(QImage::Format_ARGB32);
            // Its id, the image view's copy and the colour preview made from
            // that copy are asked for once the picture is shown; each costs a
            // pass over a large picture, made here.
            PictureId::of(picture);
            preloaded.displayCopy = reducedForDisplay(picture, displayLimit);
            preloaded.displayConverted = convertedForDisplay(preloaded.displayCopy, linearize);
            if (grid.width() > 1 && grid.height() > 1)
                preloaded.gridScaled = MeshModel::scaledToGrid(picture, grid, flat);
            preloaded.image = std::move(picture);
            return preloaded;
        });
    // Cancelled, or given up for a newer command: nothing is taken.
    if (!waitForPictureWork(QFuture<void>(reading), tr("Reading %1…").arg(name)) || reading.resultCount() == 0)
        return std::nullopt;
    return reading.result();
}

std::optional<MainWindow::PreloadedPicture> MainWindow::preloadEmbeddedPicture(const QByteArray &text,
                                                                              const QJsonObject &project,
                                                                              const QString &projectFile)
{
    const QString named = QFileInfo(project.value(ImageKey).toString()).fileName();
    return preloadPicture(QString(), named.isEmpty() ? QFileInfo(projectFile).fileName() : named,
                          [text] { return readRasterBytes(QByteArray::fromBase64(text)); }, project);
}

void MainWindow::adoptPreloadedPicture(PreloadedPicture &&picture)
{
    currentImage = SVGImage(picture.image);
    if (!picture.displayCopy.isNull()) {
        adoptDisplayReduction(picture.displayCopy, currentImage.cacheKey());
        if (!picture.displayConverted.isNull()) {
            displayConverted = picture.displayConverted;
            displayConvertedKey = displayReducedKey;
            displayConvertedLinear = picture.displayLinear;
        }
    }
    preparedGridScaled = picture.gridScaled;
    preparedGridKey = currentImage.cacheKey();
    preparedGridSize = picture.gridSize;
    preparedGridFlat = picture.gridFlat;
    picture = {};
}

QJsonObject MainWindow::snapshotStateNow() const
{
    QJsonObject state = projectState ? projectState->snapshotJson() : QJsonObject();
    if (!imageFilePath.isEmpty())
        state.insert(ImageKey, imageFilePath);
    return state;
}

QUuid MainWindow::snapshotInBothTrees(const QJsonObject &state, const QString &label, bool isAuto, bool isSave,
                                      const std::optional<QByteArray> &taken)
{
    if (!userTreeManager)
        return {};
    // One id in both trees, so a snapshot kept by autosave is the user's.
    const QByteArray thumbnail = taken ? *taken : viewThumbnail(centralWidget());
    const QUuid id = userTreeManager->createSnapshot(state, label, isAuto, thumbnail, isSave, QUuid::createUuid());
    if (!id.isNull() && autosaveTreeManager)
        autosaveTreeManager->createSnapshot(state, label, isAuto, thumbnail, false, id);
    return id;
}

std::optional<MainWindow::EditsToKeep> MainWindow::editsToKeep()
{
    // A state on its way to a snapshot is that snapshot's; a window without
    // a document has nothing to keep.
    if (navigationRunning || projectLoading || !projectState || !userTreeManager || !userTreeManager->hasTree()
        || !(currentImage.hasContent() || stlMode))
        return std::nullopt;
    const QJsonObject state = snapshotStateNow();
    // The picture's id comes and goes with its cached text: no edit.
    const QStringList cacheKeys{QStringLiteral("image_id")};
    if (userTreeManager->sameState(userTreeManager->activeState().object(), state, cacheKeys))
        return std::nullopt;
    if (userTreeManager->activeNodeId() == navigatedNode && userTreeManager->sameState(navigatedState, state, cacheKeys))
        return std::nullopt;
    return EditsToKeep{state, viewThumbnail(centralWidget())};
}

void MainWindow::keepEdits(const EditsToKeep &edits)
{
    const QUuid id = snapshotInBothTrees(edits.state, tr("Kept Edits"), true, false, edits.thumbnail);
    qInfo().noquote() << "Edits kept in snapshot" << id.toString() << "before leaving them";
}

bool MainWindow::hasUnsavedWork()
{
    return (projectState && projectState->isModified()) || (userTreeManager && userTreeManager->hasUnsavedChanges());
}

void MainWindow::LoadNavigatedState(const QUuid &nodeId, QJsonDocument state)
{
    // A navigation runs as a document command: one asked for while it waits
    // for its picture is held until it has ended, and cancels that wait.
    // The state being left, as it is when the move begins.
    const std::optional<EditsToKeep> kept = editsToKeep();
    navigationRunning = true;
    const auto done = qScopeGuard([this] { navigationRunning = false; });
    loadNavigatedStateNow(nodeId, std::move(state), kept);
}

void MainWindow::loadNavigatedStateNow(const QUuid &nodeId, QJsonDocument state,
                                       const std::optional<EditsToKeep> &kept)
{
    QJsonObject values = state.object();
    const QString named = values.value(ImageKey).toString();
    QString snapshotImage = named;
    ProjectTreeManager *tabManager = projectTreeDialog ? projectTreeDialog->currentManager() : userTreeManager;

    const bool differs = !snapshotImage.isEmpty() && !samePath(snapshotImage, imageFilePath);
    bool useCurrentImage = !differs;
    if (differs && !QFileInfo::exists(snapshotImage)) {
        // Moved along with the project or the current picture?
        QString found = sameNameBeside(projectPath, snapshotImage);
        if (found.isEmpty())
            found = sameNameBeside(imageFilePath, snapshotImage);
        if (!found.isEmpty()) {
            snapshotImage = found;
            values.insert(ImageKey, found);
        }
    }
    // Where the snapshot's picture was found, written into its node once the
    // snapshot is gone to.
    QString relocated;
    if (differs && QFileInfo::exists(snapshotImage)) {
        if (snapshotImage != named)
            relocated = snapshotImage;
    } else if (differs) {
        switch (AskForMissingImage(snapshotImage)) {
        case 0: {
            const QString folder = QFileInfo(snapshotImage).absolutePath();
            const QString picked = QFileDialog::getOpenFileName(
                this, tr("Locate Image"), QDir(folder).exists() ? folder : QString(),
                tr("Images (*.png *.jpg *.jpeg *.webp *.svg *.bmp);;All Files (*)"));
            if (picked.isEmpty())
                return;
            const QString absolute = QFileInfo(picked).absoluteFilePath();
            values.insert(ImageKey, absolute);
            relocated = absolute;
            break;
        }
        case 1:
            useCurrentImage = true;
            break;
        default:
            return;
        }
    }

    // The snapshot is built beside the document shown, as an open builds a
    // project: its picture, drawing or model read (and a drawing rendered
    // for its print) before anything of the window changes. Given up or
    // refused, it is dropped and the window stays as it is; the load below
    // waits for nothing.
    NewDocument aside;
    const auto dropped = qScopeGuard([&aside] { dropOnPool(aside); });
    QString keptText;
    if (useCurrentImage) {
        if (!imageFilePath.isEmpty())
            values.insert(ImageKey, imageFilePath);
        if (!projectState->embeddedImage.isEmpty() && !currentImage.isNull()
            && PictureId::of(currentImage) == projectState->imageId) {
            // The cached text is of the picture shown, which stays: the text
            // (tens of megabytes) need not pass through the state, it is
            // put back once the state is loaded.
            keptText = projectState->embeddedImage;
            values.insert(QStringLiteral("image_id"), QString::number(projectState->imageId));
        } else if (!projectState->embeddedImage.isEmpty()) {
            values.insert(QStringLiteral("image_binary"), projectState->embeddedImage);
            values.insert(QStringLiteral("image_id"), QString::number(projectState->imageId));
        } else if (!currentImage.isNull()) {
            // A picture read from its file: its id lets the loader keep it
            // instead of reading the file again.
            values.insert(QStringLiteral("image_id"), QString::number(PictureId::of(currentImage)));
        }
        if (currentImage.hasSVG() && currentImage.hasRawSVG()) {
            values.insert(QStringLiteral("svg_binary"), QString::fromLatin1(currentImage.rawSVG().toBase64()));
            values.insert(QStringLiteral("is_svg"), true);
        }
    }
    aside.project = values;
    aside.file = projectPath;
    if (!buildSnapshotAside(aside))
        return;

    const QJsonDocument document(values);
    // The 3D view's first frame of the new state is drawn once the loader
    // has returned and the event loop has turned (input and the rest of the
    // window first): the window then stalls for the longer of the two, not
    // for both back to back.
    QPointer<GLCanvas> canvas = glCanvas.get();
    const bool canvasHeld = canvas && canvas->updatesEnabled();
    if (canvasHeld)
        canvas->setUpdatesEnabled(false);
    const auto releaseCanvas = qScopeGuard([canvas, canvasHeld] {
        if (!canvasHeld || !canvas)
            return;
        QTimer::singleShot(1, canvas, [canvas] {
            canvas->setUpdatesEnabled(true);
            canvas->update();
        });
    });
    // The project file's body: the state gone to is compared with it, not
    // taken for it.
    const ProjectState::SavedBody fileBody = projectState->savedBody();
    // The load takes what was built above instead of reading or waiting.
    incoming = &aside;
    const bool loaded = navigatedStateLoader ? navigatedStateLoader(document) : OpenProject(document, QString());
    incoming = nullptr;
    if (loaded)
        tellNotices(aside);
    if (!relocated.isEmpty() && tabManager)
        tabManager->setNodeValue(nodeId, ImageKey, relocated);
    // The state left behind joins the history under the node it came from,
    // before the snapshot gone to becomes the current one.
    if (loaded && kept)
        keepEdits(*kept);

    if (!keptText.isEmpty() && projectState->embeddedImage.isEmpty() && !currentImage.isNull()) {
        projectState->embeddedImage = keptText;
        projectState->imageId = PictureId::of(currentImage);
        embeddedImageKey = currentImage.cacheKey();
        if (exportProjectImageAction)
            exportProjectImageAction->setEnabled(true);
    }
    projectState->imageName = imageFilePath;
    if (loaded) {
        // Modified as long as it differs from what the project file holds;
        // a picture read from another path is the file's only if its pixels
        // are the ones the file holds.
        const quint64 fileId = fileBody.snapshot.value(QStringLiteral("image_id")).toString().toULongLong();
        const bool filePicture = fileId != 0 && !currentImage.isNull() && PictureId::of(currentImage) == fileId;
        if (differs && filePicture && !fileBody.embeddedImage.isEmpty()) {
            // The file's own text stands for these pixels: nothing to encode.
            projectState->embeddedImage = fileBody.embeddedImage;
            projectState->imageId = fileId;
            embeddedImageKey = currentImage.cacheKey();
            if (exportProjectImageAction)
                exportProjectImageAction->setEnabled(true);
        }
        projectState->restoreSavedBody(
            {fileBody.snapshot, fileBody.embeddedImage, fileBody.pictureReplaced || (differs && !filePicture)});
        navigatedNode = nodeId;
        navigatedState = snapshotStateNow();
    }
    if (differs && !currentImage.isNull() && PictureId::of(currentImage) != projectState->imageId) {
        // Encoding the text keeps pool threads busy for seconds: it starts
        // once the picture's relief has been drawn (or a second later when
        // no relief is drawn, as in a hidden window), so that the first
        // frame after the navigation does not share the processors with it.
        // A save meanwhile encodes the picture itself.
        const qint64 shownKey = currentImage.cacheKey();
        const auto started = std::make_shared<bool>(false);
        const auto cache = [this, shownKey, started] {
            if (*started)
                return;
            *started = true;
            if (currentImage.cacheKey() == shownKey && PictureId::of(currentImage) != projectState->imageId)
                CacheCurrentImageText();
        };
        connect(this, &MainWindow::MeshFullyLoaded, this, cache, Qt::SingleShotConnection);
        QTimer::singleShot(1000, this, cache);
    }

    for (ProjectTreeManager *manager : {userTreeManager, autosaveTreeManager}) {
        if (manager)
            manager->setCurrentIfExists(nodeId);
    }
    if (projectTreeDialog)
        projectTreeDialog->showNode(nodeId);
}

bool MainWindow::buildSnapshotAside(NewDocument &made)
{
    const QJsonObject &state = made.project;
    const bool model = state.value(ImageKey).toString().isEmpty()
                       && !state.value(QStringLiteral("stl")).toString().isEmpty();
    if (!model && keepsShownPicture(state))
        return true;
    // A state that names no picture has none to read.
    const bool namesPicture = !state.value(ImageKey).toString().isEmpty() || state.contains(QStringLiteral("image_binary"))
                              || state.contains(QStringLiteral("svg_binary"));
    if (!model && !namesPicture)
        return true;
    const QString named = model ? state.value(QStringLiteral("stl")).toString() : state.value(ImageKey).toString();
    switch (readPictureAside(made)) {
    case PictureReadOutcome::Ready:
        return true;
    case PictureReadOutcome::Cancelled:
        noteOpenCancelled(named.isEmpty() ? made.file : named);
        return false;
    case PictureReadOutcome::Refused:
        qWarning().noquote() << "The snapshot's picture could not be opened:" << made.pictureRefusal;
        QMessageBox::warning(this, tr("Image Loading Failed"),
                             tr("The snapshot's picture could not be opened:\n%1").arg(made.pictureRefusal));
        return false;
    }
    return false;
}

void MainWindow::CacheCurrentImageText()
{
    // Encoding a large picture takes seconds: it runs on the pool from a
    // copy, and the text is taken only if the picture is still the current
    // one when it is ready.
    const QImage picture = currentImage;
    const qint64 key = currentImage.cacheKey();
    const quint64 id = PictureId::of(currentImage);
    const quint64 serial = ++imageTextSerial;
    const quint64 generation = documentGeneration;
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, key, id, serial, generation] {
        watcher->deleteLater();
        const QString text = watcher->result();
        if (text.isEmpty() || serial != imageTextSerial || generation != documentGeneration
            || currentImage.cacheKey() != key || projectState->imageId == id)
            return;
        // Caching the picture is no edit: an unmodified project stays so.
        const bool unmodified = !projectState->isModified();
        projectState->embeddedImage = text;
        projectState->imageId = id;
        if (unmodified)
            projectState->markSaved();
    });
    // Nobody waits for this text: it takes at most half the pool, so that the
    // new picture's relief and previews, made meanwhile, are not held up.
    const int lanes = std::max(1, QThreadPool::globalInstance()->maxThreadCount() / 2);
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [picture, lanes] {
        QByteArray png = encodePngFast(picture, 1, lanes);
        if (png.isEmpty()) {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!picture.save(&buffer, "PNG"))
                png.clear();
        }
        return png.isEmpty() ? QString() : QString::fromLatin1(png.toBase64());
    }));
}

void MainWindow::ShowSnapshotDifferences(const QUuid &nodeId)
{
    if (!projectTreeDialog)
        return;
    ProjectTreeManager *manager = projectTreeDialog->currentManager();
    if (!manager || !manager->hasTree())
        return;
    ProjectTreeDiffWidget *diff = projectTreeDialog->diffWidget();
    diff->showChangesFromParent(manager->nodeValues(nodeId), manager->parentValues(nodeId));
    const QUuid currentId = manager->activeNodeId();
    diff->showChangesFromCurrent(nodeId, currentId, stripBinaryImages(manager->nodeDocument(nodeId).object()),
                                 stripBinaryImages(manager->nodeDocument(currentId).object()));
}

void MainWindow::SnapshotMeshModeChange()
{
    if (!userSettings->autoSnapshotOnMeshModeChange || projectLoading || !userTreeManager)
        return;
    snapshotInBothTrees(snapshotStateNow(),
                        tr("Mesh Mode: %1").arg(ui->lumMethod->itemText(projectState->luminance_method)), false);
}
