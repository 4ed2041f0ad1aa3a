#include "mainwindow/MainWindow.h"

#include "image/PictureId.h"

#include "mainwindow/MainWindowForm.h"
#include "mainwindow/NewDocument.h"
#include "mainwindow/RasterFileRead.h"

#include "image/AdjustmentMgr.h"
#include "image/OpaqueView.h"
#include "image/BaseImage.h"
#include "image/ImageReadLimit.h"
#include "layers/LayerSliders.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "project/ProjectState.h"
#include "project/filedialog/ThumbnailFileDialog.h"
#include "project/history/ProjectTreeManager.h"
#include "render/ColorAnalysisRender.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/ImageEditRender.h"
#include "startup/UserSettings.h"

#include <addin_base/SaveFileNames.h>
#include <docshelf/AbandonableWork.h>
#include <docshelf/RecentLocationsManager.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QAction>
#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QScopeGuard>
#include <QTimer>
#include <QCoreApplication>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <QUrl>

#include <algorithm>
#include <cmath>

// ---- Opening files

namespace {

const QString ProjectFilter =
    QStringLiteral("Projects (*.tnt *.json);;Images(*.png *.jpg *.jpeg *.webp *.svg);;All Files (*.tnt *.json "
                   "*.png *.jpeg *.jpg *.webp *.svg *.stl)");
const QString ImageFilter =
    QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.svg);;Projects (*.tnt *.json);;All Files (*.tnt *.json "
                   "*.png *.jpeg *.jpg *.webp *.svg *.stl)");
const QString StlFilter =
    QStringLiteral("STLs (*.stl);;Projects (*.tnt *.json);;Images (*.png *.jpg *.jpeg *.webp *.svg);;STLs "
                   "(*.stl);;All Files (*.tnt *.json *.png *.jpeg *.jpg *.webp *.svg *.stl)");
const QString AllFilter =
    QStringLiteral("All Files (*.tnt *.json *.png *.jpeg *.jpg *.webp *.svg *.stl);;Projects (*.tnt "
                   "*.json);;Images (*.png *.jpg *.jpeg *.webp *.svg);;STLs (*.stl)");

// The part of a path after its last "/", or the whole path.
QString lastPathPart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The folder of the project file: everything before its last "/" (or, for
// the raster road, its last backslash); empty when it has neither.
QString projectFolderOf(const QString &projectPath, bool allowBackslash)
{
    qsizetype cut = projectPath.lastIndexOf(QLatin1Char('/'));
    if (cut < 0 && allowBackslash)
        cut = projectPath.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? QString() : projectPath.left(cut);
}

} // namespace

void MainWindow::connectPictureCommands()
{
    connect(imageFileWatcher, &QFileSystemWatcher::fileChanged, this, &MainWindow::onImageFileReload,
            Qt::QueuedConnection);
    // A drop is opened once the drop has returned, and waits its turn behind
    // a command under way; it takes the place of an open still reading.
    connect(this, &MainWindow::FileURLDropped, this, [this](const QString &path) { requestOpenFile(path); },
            Qt::QueuedConnection);
    if (browseExamplesAction)
        connect(browseExamplesAction, &QAction::triggered, this, &MainWindow::OpenFinder);

    imageReloadTimer = new QTimer(this);
    imageReloadTimer->setSingleShot(true);
    imageReloadTimer->setInterval(ImageChangeSettleMs);
    connect(imageReloadTimer, &QTimer::timeout, this, &MainWindow::requestImageReload);
}

QString MainWindow::exampleProjectsFolder() const
{
    const QString base = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    return base + QStringLiteral("/Projects");
}

void MainWindow::on_actionProject_triggered()
{
    runDocumentCommand([this] {
        // A close that was cancelled from elsewhere leaves this flag for us.
        if (closeAborted) {
            closeAborted = false;
            return;
        }
        ShowLoadFileDialog(ProjectFilter, true, QString());
    });
}

void MainWindow::on_actionImage_triggered()
{
    runDocumentCommand([this] { ShowLoadFileDialog(ImageFilter, true, QString()); });
}

void MainWindow::on_actionSTL_triggered()
{
    runDocumentCommand([this] { ShowLoadFileDialog(StlFilter, true, QString()); });
}

void MainWindow::on_actionAll_triggered()
{
    runDocumentCommand([this] { ShowLoadFileDialog(AllFilter, true, QString()); });
}

void MainWindow::OpenFinder()
{
    runDocumentCommand(
        [this] { ShowLoadFileDialog(ProjectFilter, false, QDir(exampleProjectsFolder()).absolutePath()); });
}

void MainWindow::ShowLoadFileDialog(const QString &filter, bool nativeDialog, const QString &startFolder)
{
    const QString examples = exampleProjectsFolder();
    const QString start = startFolder.isEmpty() ? userSettings->projectPath() : startFolder;
    const bool exampleMode = startFolder == QDir(examples).absolutePath();

    ThumbnailFileDialog dialog(this, QStringLiteral("Load File"), start, filter, !nativeDialog);
    QList<QUrl> sideBar = dialog.sidebarUrls();
    for (const QString &folder : recentLocations->getLocations())
        sideBar << QUrl::fromLocalFile(folder);
    dialog.setSidebarUrls(sideBar);

    if (dialog.exec() != QDialog::Accepted)
        return;
    modeSliderCache.clear();
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return;
    const QString chosen = files.first();
    const QFileInfo chosenInfo(chosen);

    if (exampleMode) {
        statusBar()->showMessage(tr("Example project opened read-only. Use File > Save As to save your own copy."),
                                 8000);
    } else {
        // Started in the chosen project's own folder: the projects folder is
        // the one above it.
        QDir folder(start);
        if (SaveFileNames::isProjectOwnFolder(folder.absolutePath(), SaveFileNames::projectBaseName(chosen)))
            folder.cdUp();
        userSettings->setProjectPath(folder.absolutePath());
        recentLocations->addLocation(chosenInfo.absolutePath());
        // The open project's folder stays where it is: a project's folder
        // changes only once a project is opened or saved (OpenFile, Save).
        // Moved here, the open project would be saved into the folder of
        // the file about to be opened, before that file is even read.
    }
    OpenFile(chosen);
}

void MainWindow::OpenFile(const QString &path)
{
    // The loaders build the new document beside the one shown and swap it
    // in at their last step: an open given up or refused leaves the document
    // shown as it was, a model included.
    const quint64 generation = documentGeneration;
    const QString lower = path.toLower();
    const bool project = lower.endsWith(QLatin1String(".json")) || lower.endsWith(QLatin1String(".tnt"));
    modeSliderCache.clear();

    if (lower.endsWith(QLatin1String(".stl"))) {
        if (OpenSTL(path)) {
            qInfo().noquote() << "Opening STL: " + lower;
            if (meshModel) {
                glCanvas->addPaintable(meshModel);
                glCanvas->fitViewToModel(meshModel);
            }
            UpdateRecentFiles(path);
        }
    } else if (project) {
        qInfo().noquote() << "Opening Project: " + lower;
        if (OpenProjectFile(path, QString())) {
            const QString folder = QFileInfo(path).absolutePath();
            userSettings->setProjectPath(SaveFileNames::projectsFolderOf(path));
            if (plugins && plugins->host)
                plugins->host->setProjectDirectory(folder);
            recentLocations->addLocation(folder);
            UpdateRecentFiles(path);
        }
    } else if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))
               || lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".webp"))
               || lower.endsWith(QLatin1String(".svg"))) {
        qInfo().noquote() << "Opening Image: " + lower;
        if (OpenImage(path, false)) {
            for (ProjectTreeManager *tree : {autosaveTreeManager, userTreeManager}) {
                if (!tree)
                    continue;
                const QUuid root = tree->rootNodeId();
                if (!root.isNull())
                    tree->setCurrentIfExists(root);
            }
            UpdateRecentFiles(path);
        }
    } else {
        QMessageBox::warning(this, tr("Unable to Open File"),
                             tr("Files must be one of the following: *.tnt, *.stl, *.svg, *.jpg, *.jpeg, *.png, "
                                "*.webp"));
    }
    if (baseImage)
        baseImage->setVisible(!stlMode);
    ui->gridLayout->setColumnStretch(4, stlMode ? 0 : 85);
    // The 3D view is fitted to a document swapped in; an open given up or
    // refused leaves it, like the document, as it was.
    if (generation != documentGeneration)
        on_resetView_released();
    colorCoreSliders->CalculateColorBlends();
    meshCoreSliders->CalculateColorBlends();
}

void MainWindow::openStartupFileOnFirstShow()
{
    if (fileToOpen.isEmpty())
        return;
    QTimer::singleShot(500, this, [this] {
        if (fileToOpen.isEmpty())
            return;
        const QString path = std::exchange(fileToOpen, QString());
        qInfo().noquote() << "Opening " + path;
        requestOpenFile(path);
    });
}

// ---- Loading an image

QPixmap MainWindow::displayPixmap(const QImage &picture)
{
    // Opaque pictures go to the pixmap as they are: no premultiplied copy.
    return QPixmap::fromImage(opaqueRgbView(picture));
}

QSize MainWindow::svgLogicalSize(const QSizeF &naturalSize)
{
    const int w = qMax(1, int(naturalSize.width()));
    const int h = qMax(1, int(naturalSize.height()));
    if (w == h)
        return QSize(4096, 4096);
    const int longer = qMax(w, h);
    const int shorter = qMin(w, h);
    const float ratio = float(shorter) / float(longer);
    const int scaled = int(std::floor(ratio * 4096.0f + 0.5f));
    return w > h ? QSize(4096, scaled) : QSize(scaled, 4096);
}

std::optional<SVGImage> MainWindow::readDrawing(const QString &name,
                                                std::function<void(SVGImage &, const StopCheck &)> load)
{
    // A file read may stop in the file system for as long as it likes (a
    // network share that no longer answers): the read runs on a thread of
    // its own, and a Cancel gives the window back at once, leaving a read
    // that does not stop behind with its result dropped.
    QFuture<SVGImage> reading =
        AbandonableWork::run<SVGImage>([load = std::move(load)](const AbandonableWork::GivenUp &givenUp) {
            SVGImage read;
            load(read, givenUp);
            return read;
        });
    if (!waitForPictureWork(QFuture<void>(reading), tr("Reading %1…").arg(name)) || reading.resultCount() == 0)
        return std::nullopt;
    SVGImage drawing = reading.result();
    if (drawing.wasStopped())
        return std::nullopt;
    if (drawing.hasSVG())
        drawing.setLogicalSize(svgLogicalSize(drawing.svgSize()));
    return drawing;
}

std::optional<SVGImage> MainWindow::readEmbeddedDrawing(const QString &text, const QJsonObject &project,
                                                        const QString &projectPath)
{
    const QString named = QFileInfo(project.value(QStringLiteral("image")).toString()).fileName();
    return readDrawing(named.isEmpty() ? QFileInfo(projectPath).fileName() : named,
                       [text](SVGImage &read, const StopCheck &stop) {
                           read.loadSVG(QByteArray::fromBase64(text.toLatin1()), stop);
                       });
}

bool MainWindow::OpenImage(const QString &pathArg, bool keepProjectSize)
{
    QString path = pathArg;
    // A read or render the user cancels leaves the document as it was: the
    // picture becomes the window's only once it is read and rendered.
    const auto cancelled = [this](const QString &name) {
        noteOpenCancelled(name);
        return false;
    };
    // The SpotFix answer takes effect only once the new picture is read: a
    // failed read keeps the old picture together with its SpotFixes. The
    // depth map of the picture shown goes with it too.
    bool dropSpotFixes = false;
    const bool otherPicture = path != imageFilePath;
    if (otherPicture) {
        if (!keepProjectSize && !projectState->spotFixes.empty()) {
            const auto answer = QMessageBox::question(this, tr("SpotFix Data"),
                                                      tr("You have SpotFix adjustments. Keep them for the new image?"),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            dropSpotFixes = answer == QMessageBox::No;
        }
    }
    const auto applySpotFixAnswer = [this, dropSpotFixes, otherPicture] {
        if (otherPicture)
            emit ClearDepthMap();
        if (!dropSpotFixes)
            return;
        glCanvas->setSelectedSpotFix(0);
        glCanvas->exitSpotFixMode();
        projectState->spotFixes.clear();
        emit projectState->SpotFixesChanged();
        if (baseImage)
            baseImage->clearSpotFixState();
    };

    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        if (!QFileInfo::exists(path)) {
            // As for pictures: only a project's own drawing is looked for
            // beside the project.
            const QString folder = keepProjectSize ? projectFolderOf(projectPath, false) : QString();
            if (!folder.isEmpty())
                path = folder + QLatin1Char('/') + lastPathPart(path);
            if (folder.isEmpty() || !QFileInfo::exists(path)) {
                qWarning().noquote() << "Unable to open " + path;
                if (!keepProjectSize)
                    QMessageBox::warning(this, tr("Image Loading Failed"),
                                         tr("Unable to read image file: ") + pathArg);
                return false;
            }
        }
        // The version read: a change saved while it is read is a newer one.
        FileStamp stamp = stampOf(path);
        std::optional<SVGImage> drawing;
        if (incoming && incoming->drawing && !incoming->drawing->path.isEmpty() && incoming->drawing->path == path) {
            // Read beside the document shown.
            stamp = incoming->drawing->stamp;
            drawing = std::move(incoming->drawing->drawing);
            incoming->drawing.reset();
        } else if (incoming) {
            // Nothing is read, and nothing waited for, while a project being
            // opened is swapped in.
            qWarning().noquote() << "The drawing of the project being opened was not read:" << path;
            return false;
        } else {
            drawing = readDrawing(QFileInfo(path).fileName(),
                                  [path](SVGImage &read, const StopCheck &stop) { read.loadSVG(path, stop); });
        }
        if (!drawing)
            return cancelled(path);
        if (!drawing->hasSVG()) {
            qWarning().noquote() << "SVG file did not contain a valid SVG: " + path + " error: "
                                        + drawing->errorString();
            if (!keepProjectSize)
                QMessageBox::warning(this, tr("Image Loading Failed"),
                                     tr("SVG file did not contain a valid SVG: ") + path
                                         + (drawing->errorString().isEmpty() ? QString()
                                                                             : QLatin1Char('\n') + drawing->errorString()));
            return false;
        }
        // Read or drawn in part (a damaged file, the drawing's limits met,
        // what the renderer does not draw): it opens, and the user who
        // opened it hears what is missing, once.
        const QString partly = drawing->errorString();
        const bool shown = setUpPicture(*drawing, keepProjectSize, [&] {
            ++documentGeneration;
            stlMode = false;
            applySpotFixAnswer();
            imageFilePath = path;
            lastHandledStamp = stamp;
            projectState->pictureOpened();
            qInfo() << "SVG Image Resolution: " << currentImage.logicalSize();
            if (!keepProjectSize)
                WatchImageFile(path);
            reloadIfChangedSince(stamp);
        });
        if (!shown)
            return cancelled(path);
        if (!keepProjectSize && !partly.isEmpty()) {
            qWarning().noquote() << "SVG file was only partly read: " + path + " error: " + partly;
            QMessageBox::warning(this, tr("Image Partly Loaded"),
                                 tr("Parts of the drawing are not shown:\n%1").arg(partly));
        }
        return true;
    }

    // Read on the pool already (a project being opened, a snapshot gone
    // to): nothing to read here.
    if (incoming && !incoming->picture.image.isNull() && incoming->picture.path == path) {
        ++documentGeneration;
        stlMode = false;
        adoptPreloadedPicture(std::move(incoming->picture));
        incoming->picture = {};
        applySpotFixAnswer();
        imageFilePath = path;
        // The version read beside the document shown; a change saved since
        // is a newer one.
        const FileStamp stamp = incoming->pictureStamp;
        lastHandledStamp = stamp;
        projectState->pictureOpened();
        WatchImageFile(path);
        reloadIfChangedSince(stamp);
        return SetImageSize(keepProjectSize);
    }
    // A project being opened read its picture beside the document shown:
    // nothing is read, and nothing waited for, while it is swapped in.
    if (incoming) {
        qWarning().noquote() << "The picture of the project being opened was not read:" << path;
        return false;
    }

    // Told from the file's first bytes, without waiting on a FIFO or a device.
    QString readError;
    if (!canReadRaster(path, &readError)) {
        qWarning().noquote() << "Unable to read image in filename: " + path;
        // Only a project's own picture, moved along with its project, is
        // looked for beside the project. A picture the user picked is the
        // one read, or none: never another file of the same name.
        const QString folder = keepProjectSize ? projectFolderOf(projectPath, true) : QString();
        if (folder.isEmpty()) {
            qWarning().noquote() << "Unable to open " + path;
            // Opened by the user: say so instead of doing nothing.
            if (!keepProjectSize)
                QMessageBox::warning(this, tr("Image Loading Failed"),
                                     tr("Unable to read image file: ") + path + QLatin1Char('\n') + readError);
            return false;
        }
        const QString beside = folder + QLatin1Char('/') + lastPathPart(path);
        if (!canReadRaster(beside, &readError)) {
            qWarning().noquote() << "Unable to read image in filename: " + beside;
            qWarning().noquote() << "ImageReader Error: " + readError;
            QMessageBox::warning(this, QString(), tr("Unable to read image file: ") + beside);
            // A project whose picture is gone cannot stay open; a picture the
            // user picked that cannot be read leaves the document as it was.
            if (keepProjectSize)
                closeDocument(false);
            return false;
        }
        qInfo().noquote() << "Found image at " + beside;
        path = beside;
    }

    // Decoded on the pool (a large photograph takes seconds) while the window
    // keeps painting; the reader there is set up as this one would be.
    ImageReadLimit::setMegabytes(userSettings->maxImageSizeMB);
    const FileStamp stamp = stampOf(path);
    // On a thread of its own: a read stuck in the file system is left
    // behind by a Cancel (see readDrawing).
    QFuture<RasterRead> reading =
        AbandonableWork::run<RasterRead>([path](const AbandonableWork::GivenUp &) { return readRasterFile(path); });
    if (!waitForPictureWork(QFuture<void>(reading), tr("Reading %1…").arg(QFileInfo(path).fileName()))
        || reading.resultCount() == 0)
        return cancelled(path);
    const RasterRead read = reading.result();
    if (!read.ok) {
        qWarning().noquote() << "Unable to read image file: " + path + " : " + read.error;
        QMessageBox::warning(this, tr("Image Loading Failed"),
                             tr("Unable to read image file: ") + QDir::toNativeSeparators(path) + QLatin1Char('\n')
                                 + read.error);
        return false;
    }
    ++documentGeneration;
    stlMode = false;
    currentImage = SVGImage(read.image);
    applySpotFixAnswer();
    imageFilePath = path;
    lastHandledStamp = stamp;
    projectState->pictureOpened();
    WatchImageFile(path);
    reloadIfChangedSince(stamp);
    qInfo().noquote() << "Loaded image " + path + " with format: "
                             + QString::number(int(currentImage.format()));
    const QString partly = read.partly;
    const bool shown = SetImageSize(keepProjectSize);
    if (shown && !partly.isEmpty()) {
        qWarning().noquote() << "Image file was only partly read: " + path + " : " + partly;
        QMessageBox::warning(this, tr("Image Partly Loaded"),
                             tr("The picture %1 was only partly read: %2.")
                                 .arg(QDir::toNativeSeparators(path), partly));
    }
    return shown;
}

MainWindow::PrintLayout MainWindow::measurePicture(SVGImage &picture, bool keepProjectSize)
{
    QSizeF pixels;
    if (!picture.hasSVG() || picture.isRendered()) {
        picture.ensureFormat(QImage::Format_ARGB32);
        pixels = picture.deviceIndependentSize();
    } else {
        pixels = QSizeF(picture.logicalSize());
    }
    const double sw = pixels.width();
    const double sh = pixels.height();

    PrintLayout layout;
    if (keepProjectSize) {
        layout.widthMM = projectState->width_in_mm;
        layout.heightMM = projectState->height_in_mm;
    } else if (useImageSizeAction && useImageSizeAction->isChecked()) {
        const double dx = picture.dotsPerMeterX() > 0 ? picture.dotsPerMeterX() : 3780.0;
        const double dy = picture.dotsPerMeterY() > 0 ? picture.dotsPerMeterY() : 3780.0;
        layout.widthMM = sw / dx * 1000.0;
        layout.heightMM = sh / dy * 1000.0;
        qInfo() << "Image dpmX: " << dx << " dpmY: " << dy << " Device Independent Size: " << pixels
                << "\nScaled Size: " << layout.widthMM << " x " << layout.heightMM;
    } else {
        const bool useDefaults = loadImageWithDefaultSizeAction && loadImageWithDefaultSizeAction->isChecked();
        const double targetWidth = useDefaults ? defaultWidthMM : double(projectState->width_in_mm);
        const double targetHeight = useDefaults ? defaultHeightMM : double(projectState->height_in_mm);
        const float factor = sh > sw ? float(sh / targetHeight) : float(sw / targetWidth);
        layout.widthMM = sw / double(factor);
        layout.heightMM = sh / double(factor);
    }
    const QSizeF boxes = boxSizeFor(layout.widthMM, layout.heightMM);
    layout.boxWidthMM = boxes.width();
    layout.boxHeightMM = boxes.height();
    return layout;
}

QSize MainWindow::printRenderSize(const PrintLayout &layout, float detail)
{
    const float w = float(layout.boxWidthMM);
    const float h = float(layout.boxHeightMM);
    return QSize(int(std::floor(w / detail + 0.5f)) + 1, int(std::floor(h / detail + 0.5f)) + 1);
}

std::optional<SVGImage> MainWindow::renderOnPool(const SVGImage &drawing, QSize size)
{
    // Rendered on the pool: the window keeps painting meanwhile, and the
    // user may cancel a render that takes long.
    const QString what = tr("Rendering the drawing at %1 x %2 pixels…").arg(size.width()).arg(size.height());
    qInfo().noquote() << what;
    QFuture<SVGImage> rendering = QtConcurrent::run(
        pictureWorkPool(), [drawing = drawing, size](QPromise<SVGImage> &promise) mutable {
            drawing.renderAt(size.width(), size.height(), [&promise] { return promise.isCanceled(); });
            if (drawing.isRendered())
                drawing.ensureFormat(QImage::Format_ARGB32);
            promise.addResult(drawing);
        });
    if (!waitForPictureWork(QFuture<void>(rendering), what) || rendering.resultCount() == 0)
        return std::nullopt;
    SVGImage rendered = rendering.result();
    if (rendered.wasStopped())
        return std::nullopt;
    return rendered;
}

bool MainWindow::renderForPrint(SVGImage &picture, const PrintLayout &layout)
{
    if (!picture.hasSVG() || picture.isRendered())
        return true;
    const QSize size = printRenderSize(layout, projectState->min_detail);
    std::optional<SVGImage> rendered;
    if (incoming && incoming->rendered && incoming->rendered->size == size
        && incoming->rendered->rendered.rawSVG() == picture.rawSVG()) {
        // Rendered beside the document shown.
        rendered = std::move(incoming->rendered->rendered);
        incoming->rendered.reset();
    } else if (incoming) {
        // The print settled otherwise than foreseen: rendered here, for the
        // swap waits for nothing.
        qWarning().noquote() << "The drawing of the project being opened is rendered again at" << size;
        SVGImage drawing = picture;
        drawing.renderAt(size.width(), size.height(), [] { return false; });
        if (drawing.isRendered())
            drawing.ensureFormat(QImage::Format_ARGB32);
        rendered = std::move(drawing);
    } else {
        rendered = renderOnPool(picture, size);
    }
    if (!rendered)
        return false;
    picture = *rendered;
    if (!picture.isRendered()) {
        // Refused (more detail or more pixels than can be drawn): the
        // picture stays empty, and the user is told why (once a project
        // being opened is shown).
        qWarning().noquote() << "The drawing could not be rendered: " + picture.errorString();
        if (incoming)
            incoming->notices << NewDocument::Notice{tr("Image Loading Failed"), picture.errorString()};
        else
            QMessageBox::warning(this, tr("Image Loading Failed"), picture.errorString());
    }
    return true;
}

bool MainWindow::SetImageSize(bool keepProjectSize)
{
    return setUpPicture(currentImage, keepProjectSize);
}

bool MainWindow::setUpPicture(SVGImage picture, bool keepProjectSize, const std::function<void()> &adopt)
{
    const PrintLayout layout = measurePicture(picture, keepProjectSize);
    if (!renderForPrint(picture, layout))
        return false;
    currentImage = picture;
    if (adopt)
        adopt();
    applyPictureSetUp(layout, keepProjectSize);
    return true;
}

void MainWindow::applyPictureSetUp(const PrintLayout &layout, bool keepProjectSize)
{
    autoReloadThisImage = false;
    ignoreThisImage = false;
    if (projectState->adjustments) {
        projectState->adjustments->resize(QSize(1, 1));
        projectState->adjustments->reset();
    }

    if (int(layout.heightMM) != 0)
        glCanvas->modelAspectRatio = float(int(layout.widthMM)) / float(int(layout.heightMM));
    imageAspect = layout.heightMM > 0.0 ? float(layout.widthMM / layout.heightMM) : 1.0f;

    {
        const QSignalBlocker blockWidth(ui->widthInMM);
        const QSignalBlocker blockHeight(ui->heightInMM);
        ui->widthInMM->setValue(layout.boxWidthMM);
        ui->heightInMM->setValue(layout.boxHeightMM);
    }
    projectState->setHeightMM(ui->heightInMM->value());
    projectState->setWidthMM(ui->widthInMM->value());
    ui->geometryDock->setEnabled(true);
    ui->heightInMM->setEnabled(true);
    ui->widthInMM->setEnabled(true);

    if (!projectLoading && colorMatchRender && colorMatchRender->isLoading())
        QMetaObject::invokeMethod(colorMatchRender.get(), "ProjectLoading", Qt::QueuedConnection,
                                  Q_ARG(bool, false));
    projectState->setImage(&currentImage);
    if (baseImage)
        baseImage->setDisplayPixmap(displayPixmap(displayReducedPicture()));
    ImageEditToggled(ui->imageEdit->isChecked());
    CreateMeshModel();

    if (!keepProjectSize) {
        if (colorAnalysisRender)
            colorAnalysisRender->setActive(true);
        if (imageEditRender && projectState->edit_image)
            imageEditRender->setActive(true);
        if (colorMatchRender && projectState->luminance_method == 6)
            colorMatchRender->setActive(true);
    }
    emit NewImage(currentImage);
    if (!colorMatchRender || !colorMatchRender->isActive())
        RefreshImageDisplay(false);

    if (baseImage)
        baseImage->update();
    on_resetView_released();
    meshLoadPending = true;
    connect(glCanvas.get(), &GLCanvas::redrawn, this, &MainWindow::MeshLoaded,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    if (autosaveTimer && !autosaveTimer->isActive())
        autosaveTimer->start(60000);
    ColorMatchEditWarning();
}

// ---- Watching and reloading the image

void MainWindow::WatchImageFile(const QString &path)
{
    const QStringList watched = imageFileWatcher->files();
    if (!watched.isEmpty())
        imageFileWatcher->removePaths(watched);
    if (!path.isEmpty())
        imageFileWatcher->addPath(path);
}

void MainWindow::onImageFileReload(QString imagefile)
{
    // One save often arrives as several notifications (truncate, write,
    // rename): they are gathered and handled once.
    pendingReloadPath = imagefile;
    if (!imageReloadTimer)
        requestImageReload();
    else if (!imageReloadTimer->isActive())
        imageReloadTimer->start();
}

MainWindow::FileStamp MainWindow::stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return FileStamp{path, info.lastModified(), info.size()};
}

void MainWindow::reloadIfChangedSince(const FileStamp &read)
{
    // Saved again while it was read or rendered, before the file was
    // watched: no notice will come for that change.
    if (!read.path.isEmpty() && stampOf(read.path) != read)
        onImageFileReload(read.path);
}

void MainWindow::requestImageReload()
{
    if (pendingReloadPath.isEmpty())
        return;
    // A reload still reading or rendering an older version of the file gives
    // way: the last version on disk is the one that ends on screen.
    if (imageReloadBusy && pendingReloadPath == imageFilePath)
        pictureWork.cancel();
    if (imageReloadHeld)
        return;
    imageReloadHeld = true;
    runDocumentCommand([this] {
        imageReloadHeld = false;
        handleImageFileChange(std::exchange(pendingReloadPath, QString()));
    });
}

void MainWindow::handleImageFileChange(const QString &path)
{
    if (path.isEmpty())
        return;
    // Noticed before the document moved on: the file is no longer its picture.
    if (path != imageFilePath) {
        qInfo().noquote() << "Received update notification for " + path + " which is no longer the picture shown";
        return;
    }
    if ((ignoreImageUpdatesAction && ignoreImageUpdatesAction->isChecked()) || ignoreThisImage) {
        qInfo().noquote() << "Received update notification for " + path + " but ignored due to settings";
        return;
    }
    // Editors that replace the file end the old watch.
    imageFileWatcher->addPath(path);
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << "Received file update notification for missing file: " + path;
        return;
    }
    // The notifications of a version already shown or asked about (one save
    // raises several) are not offered again; any newer version is.
    const FileStamp stamp = stampOf(path);
    if (stamp == lastHandledStamp) {
        qDebug().noquote() << "No newer version of " + path + " to reload";
        return;
    }
    lastHandledStamp = stamp;
    imageReloadBusy = true;
    const bool autoReload =
        (autoReloadImageUpdatesAction && autoReloadImageUpdatesAction->isChecked()) || autoReloadThisImage;
    const int result = autoReload ? 1 : askImageFileReload();
    if (result != 2) {
        // The choices for this picture outlive its own reload.
        const bool keepAutoReload = autoReloadThisImage;
        const bool keepIgnore = ignoreThisImage;
        const bool reloaded = OpenImage(path, !projectPath.isEmpty());
        if (reloaded && imageFilePath == path) {
            autoReloadThisImage = keepAutoReload;
            ignoreThisImage = keepIgnore;
        }
    }
    imageReloadBusy = false;
}

int MainWindow::askImageFileReload()
{
    AutoResizeButtonDialog dialog(this, AutoResizeButtonDialog::HEIGHT_MATCH, ui->label->font());
    dialog.setButtonPosition(AutoResizeButtonDialog::CHECKBOX, AutoResizeButtonDialog::LEFT,
                             AutoResizeButtonDialog::VERTICAL);
    dialog.setButtonPosition(AutoResizeButtonDialog::PUSHBUTTON, AutoResizeButtonDialog::BOTTOM,
                             AutoResizeButtonDialog::HORIZONTAL);
    dialog.setTextPosition(AutoResizeButtonDialog::CENTER);
    dialog.setTextContent(tr("Changes to the current image detected.\nDo you want to reload these changes?\n"));
    QCheckBox *autoAll = dialog.createCheckBox(tr("Auto-Reload All Image Updates"));
    QCheckBox *autoThis = dialog.createCheckBox(tr("Auto-Reload Updates to this Image"));
    QCheckBox *ignoreAll = dialog.createCheckBox(tr("Ignore All Image Updates"));
    QCheckBox *ignoreThis = dialog.createCheckBox(tr("Ignore Updates to this Image"));
    const std::pair<QString, int> choices[] = {
        {tr("Load Updates"), 1}, {tr("Ignore Update"), 2}, {tr("Ok"), 0}};
    for (const auto &[text, result] : choices) {
        QPushButton *button = dialog.createButton(text);
        connect(button, &QPushButton::clicked, &dialog, [&, result = result] {
            if (ignoreImageUpdatesAction)
                ignoreImageUpdatesAction->setChecked(ignoreAll->isChecked());
            ignoreThisImage = ignoreThis->isChecked();
            if (autoReloadImageUpdatesAction)
                autoReloadImageUpdatesAction->setChecked(autoAll->isChecked());
            autoReloadThisImage = autoThis->isChecked();
            dialog.done(result);
        });
    }
    return dialog.exec();
}

void MainWindow::on_actionReloadImage_triggered()
{
    runDocumentCommand([this] {
        if (currentImage.hasSVG() && currentImage.hasRawSVG()) {
            // The drawing in memory is rendered again at the current size and
            // detail; the file is not read.
            SVGImage drawing = currentImage;
            drawing.setLogicalSize(svgLogicalSize(drawing.svgSize()));
            if (!setUpPicture(drawing, true))
                return;
            // The id names the picture as it is held now, after its rendering.
            projectState->imageId = PictureId::of(currentImage);
            return;
        }
        if (imageFilePath.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
            OpenImage(imageFilePath, false);
            return;
        }
        if (!projectState->embeddedImage.isNull()) {
            // Decoded on the pool as a picture file is read; a Cancel keeps
            // the picture shown.
            std::optional<PreloadedPicture> read =
                preloadEmbeddedPicture(projectState->embeddedImage.toLatin1(), snapshotStateNow(), projectPath);
            if (!read) {
                statusBar()->showMessage(tr("The picture was not reloaded."), 3000);
                return;
            }
            if (!read->image.isNull()) {
                adoptPreloadedPicture(std::move(*read));
                SetImageSize(true);
                projectState->imageId = PictureId::of(currentImage);
                return;
            }
            qWarning().noquote() << "The embedded picture could not be decoded:" << read->error;
        }
        OpenImage(imageFilePath, false);
    });
}
