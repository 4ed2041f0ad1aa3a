#include "mainwindow/MainWindow.h"

#include "image/PictureId.h"

#include "mainwindow/MainWindowForm.h"

#include "image/AdjustmentMgr.h"
#include "image/OpaqueView.h"
#include "image/BaseImage.h"
#include "image/ImageReadLimit.h"
#include "image/JpegCompleteness.h"
#include "image/WebpDecoder.h"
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
#include <QTimer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QUrl>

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

// Waits for work on the pool while the window keeps painting; clicks and
// keys wait until it is done. The status bar says meanwhile what the wait is
// for, and shows what it showed before once the wait is over.
template <typename T>
T waitShowing(QStatusBar *bar, const QString &message, QFuture<T> work)
{
    const QString before = bar->currentMessage();
    bar->showMessage(message);
    // Woken by the work's end, not by polling: a loaded machine's cores go
    // to the work.
    QFutureWatcher<T> watcher;
    QEventLoop untilDone;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &untilDone, &QEventLoop::quit);
    watcher.setFuture(work);
    if (!watcher.isFinished())
        untilDone.exec(QEventLoop::ExcludeUserInputEvents);
    if (bar->currentMessage() == message) {
        if (before.isEmpty())
            bar->clearMessage();
        else
            bar->showMessage(before);
    }
    return work.result();
}

} // namespace

void MainWindow::connectPictureCommands()
{
    connect(imageFileWatcher, &QFileSystemWatcher::fileChanged, this, &MainWindow::onImageFileReload,
            Qt::QueuedConnection);
    connect(this, &MainWindow::FileURLDropped, this, &MainWindow::OpenFile, Qt::QueuedConnection);
    if (browseExamplesAction)
        connect(browseExamplesAction, &QAction::triggered, this, &MainWindow::OpenFinder);

    imageReloadTimer = new QTimer(this);
    imageReloadTimer->setSingleShot(true);
    imageReloadTimer->setInterval(ImageChangeSettleMs);
    connect(imageReloadTimer, &QTimer::timeout, this, [this] {
        const QString path = pendingReloadPath;
        pendingReloadPath.clear();
        handleImageFileChange(path);
    });
}

QString MainWindow::exampleProjectsFolder() const
{
    const QString base = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    return base + QStringLiteral("/Projects");
}

void MainWindow::on_actionProject_triggered()
{
    // A close that was cancelled from elsewhere leaves this flag for us.
    if (closeAborted) {
        closeAborted = false;
        return;
    }
    ShowLoadFileDialog(ProjectFilter, true, QString());
}

void MainWindow::on_actionImage_triggered()
{
    ShowLoadFileDialog(ImageFilter, true, QString());
}

void MainWindow::on_actionSTL_triggered()
{
    ShowLoadFileDialog(StlFilter, true, QString());
}

void MainWindow::on_actionAll_triggered()
{
    ShowLoadFileDialog(AllFilter, true, QString());
}

void MainWindow::OpenFinder()
{
    ShowLoadFileDialog(ProjectFilter, false, QDir(exampleProjectsFolder()).absolutePath());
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
        if (plugins && plugins->host)
            plugins->host->setProjectDirectory(chosenInfo.absoluteDir().absolutePath());
    }
    OpenFile(chosen);
}

void MainWindow::OpenFile(const QString &path)
{
    stlMode = false;
    modeSliderCache.clear();

    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".stl"))) {
        if (OpenSTL(path)) {
            qInfo().noquote() << "Opening STL: " + lower;
            if (meshModel) {
                glCanvas->addPaintable(meshModel);
                glCanvas->fitViewToModel(meshModel);
            }
            UpdateRecentFiles(path);
        }
    } else if (lower.endsWith(QLatin1String(".json")) || lower.endsWith(QLatin1String(".tnt"))) {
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
        const QString path = fileToOpen;
        qInfo().noquote() << "Opening " + path;
        OpenFile(path);
        fileToOpen.clear();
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

SVGImage MainWindow::readDrawing(const QString &name, std::function<void(SVGImage &)> load)
{
    SVGImage drawing = waitShowing(statusBar(), tr("Reading %1…").arg(name),
                                   QtConcurrent::run([load = std::move(load)] {
                                       SVGImage read;
                                       load(read);
                                       return read;
                                   }));
    if (drawing.hasSVG())
        drawing.setLogicalSize(svgLogicalSize(drawing.svgSize()));
    return drawing;
}

bool MainWindow::OpenImage(const QString &pathArg, bool keepProjectSize)
{
    QString path = pathArg;
    // The SpotFix answer takes effect only once the new picture is read: a
    // failed read keeps the old picture together with its SpotFixes.
    bool dropSpotFixes = false;
    if (path != imageFilePath) {
        emit ClearDepthMap();
        if (!keepProjectSize && !projectState->spotFixes.empty()) {
            const auto answer = QMessageBox::question(this, tr("SpotFix Data"),
                                                      tr("You have SpotFix adjustments. Keep them for the new image?"),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            dropSpotFixes = answer == QMessageBox::No;
        }
    }
    const auto applySpotFixAnswer = [this, dropSpotFixes] {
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
        stlMode = false;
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
        SVGImage drawing = readDrawing(QFileInfo(path).fileName(), [path](SVGImage &read) { read.loadSVG(path); });
        if (!drawing.hasSVG()) {
            qWarning().noquote() << "SVG file did not contain a valid SVG: " + path + " error: "
                                        + drawing.errorString();
            if (!keepProjectSize)
                QMessageBox::warning(this, tr("Image Loading Failed"),
                                     tr("SVG file did not contain a valid SVG: ") + path
                                         + (drawing.errorString().isEmpty() ? QString()
                                                                            : QLatin1Char('\n') + drawing.errorString()));
            return false;
        }
        // Read or drawn in part (a damaged file, the drawing's limits met,
        // what the renderer does not draw): it opens, and the user who
        // opened it hears what is missing, once.
        const QString partly = drawing.errorString();
        currentImage = drawing;
        applySpotFixAnswer();
        imageFilePath = path;
        projectState->pictureOpened();
        qInfo() << "SVG Image Resolution: " << currentImage.logicalSize();
        if (!keepProjectSize)
            WatchImageFile(path);
        const bool shown = SetImageSize(keepProjectSize);
        if (shown && !keepProjectSize && !partly.isEmpty()) {
            qWarning().noquote() << "SVG file was only partly read: " + path + " error: " + partly;
            QMessageBox::warning(this, tr("Image Partly Loaded"),
                                 tr("Parts of the drawing are not shown:\n%1").arg(partly));
        }
        return shown;
    }

    // Read on the pool already (a snapshot's picture): nothing to read here.
    if (!preloadedPicture.image.isNull() && preloadedPicture.path == path) {
        stlMode = false;
        currentImage = SVGImage(preloadedPicture.image);
        if (!preloadedPicture.displayCopy.isNull()) {
            adoptDisplayReduction(preloadedPicture.displayCopy, currentImage.cacheKey());
            if (!preloadedPicture.displayConverted.isNull()) {
                displayConverted = preloadedPicture.displayConverted;
                displayConvertedKey = displayReducedKey;
                displayConvertedLinear = preloadedPicture.displayLinear;
            }
        }
        preparedGridScaled = preloadedPicture.gridScaled;
        preparedGridKey = currentImage.cacheKey();
        preparedGridSize = preloadedPicture.gridSize;
        preparedGridFlat = preloadedPicture.gridFlat;
        preloadedPicture = {};
        applySpotFixAnswer();
        imageFilePath = path;
        projectState->pictureOpened();
        WatchImageFile(path);
        return SetImageSize(keepProjectSize);
    }

    QImageReader reader(path);
    stlMode = false;
    if (!reader.canRead()) {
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
                                     tr("Unable to read image file: ") + path + QLatin1Char('\n')
                                         + reader.errorString());
            return false;
        }
        const QString beside = folder + QLatin1Char('/') + lastPathPart(path);
        reader.setFileName(beside);
        if (!reader.canRead()) {
            qWarning().noquote() << "Unable to read image in filename: " + beside;
            qWarning().noquote() << "ImageReader Error: " + reader.errorString();
            QMessageBox::warning(this, QString(), tr("Unable to read image file: ") + beside);
            // A project whose picture is gone cannot stay open; a picture the
            // user picked that cannot be read leaves the document as it was.
            if (keepProjectSize)
                on_actionClose_2_triggered();
            return false;
        }
        qInfo().noquote() << "Found image at " + reader.fileName();
        path = reader.fileName();
    }

    // Known before the read: the reader forgets it once it has read.
    const QByteArray format = reader.format().toLower();
    reader.setAutoTransform(true);
    ImageReadLimit::setMegabytes(userSettings->maxImageSizeMB);
    QString tooLarge;
    SVGImage picture;
    bool readOk = ImageReadLimit::checkHeader(reader, &tooLarge);
    if (readOk) {
        QImage read;
        readOk = WebpDecoder::readWith(reader, &read);
        // An opaque 32-bit picture already holds ARGB bytes (alpha 0xff):
        // relabel it instead of converting a copy.
        if (readOk && read.format() == QImage::Format_RGB32)
            read.reinterpretAsFormat(QImage::Format_ARGB32);
        if (readOk)
            picture = SVGImage(read);
    }
    if (!readOk) {
        QMessageBox::warning(this, tr("Image Loading Failed"),
                             tooLarge.isEmpty() ? reader.errorString() : tooLarge);
        return false;
    }
    // A JPEG cut short reads without an error, the rest of it grey.
    const QString partly = format == "jpeg" || format == "jpg" ? JpegCompleteness::shortfall(path) : QString();
    currentImage = picture;
    applySpotFixAnswer();
    imageFilePath = path;
    projectState->pictureOpened();
    WatchImageFile(path);
    qInfo().noquote() << "Loaded image " + path + " with format: "
                             + QString::number(int(currentImage.format()));
    const bool shown = SetImageSize(keepProjectSize);
    if (shown && !partly.isEmpty()) {
        qWarning().noquote() << "Image file was only partly read: " + path + " : " + partly;
        QMessageBox::warning(this, tr("Image Partly Loaded"),
                             tr("The picture %1 was only partly read: %2.")
                                 .arg(QDir::toNativeSeparators(path), partly));
    }
    return shown;
}

bool MainWindow::SetImageSize(bool keepProjectSize)
{
    autoReloadThisImage = false;
    ignoreThisImage = false;
    if (projectState->adjustments) {
        projectState->adjustments->resize(QSize(1, 1));
        projectState->adjustments->reset();
    }

    QSizeF pixels;
    if (!currentImage.hasSVG() || currentImage.isRendered()) {
        currentImage.ensureFormat(QImage::Format_ARGB32);
        pixels = currentImage.deviceIndependentSize();
    } else {
        pixels = QSizeF(currentImage.logicalSize());
    }
    const double sw = pixels.width();
    const double sh = pixels.height();

    double widthMM = 0.0;
    double heightMM = 0.0;
    if (keepProjectSize) {
        widthMM = projectState->width_in_mm;
        heightMM = projectState->height_in_mm;
    } else if (useImageSizeAction && useImageSizeAction->isChecked()) {
        const double dx = currentImage.dotsPerMeterX() > 0 ? currentImage.dotsPerMeterX() : 3780.0;
        const double dy = currentImage.dotsPerMeterY() > 0 ? currentImage.dotsPerMeterY() : 3780.0;
        widthMM = sw / dx * 1000.0;
        heightMM = sh / dy * 1000.0;
        qInfo() << "Image dpmX: " << dx << " dpmY: " << dy << " Device Independent Size: " << pixels
                << "\nScaled Size: " << widthMM << " x " << heightMM;
    } else {
        const bool useDefaults = loadImageWithDefaultSizeAction && loadImageWithDefaultSizeAction->isChecked();
        const double targetWidth = useDefaults ? defaultWidthMM : double(projectState->width_in_mm);
        const double targetHeight = useDefaults ? defaultHeightMM : double(projectState->height_in_mm);
        const float factor = sh > sw ? float(sh / targetHeight) : float(sw / targetWidth);
        widthMM = sw / double(factor);
        heightMM = sh / double(factor);
    }

    if (int(heightMM) != 0)
        glCanvas->modelAspectRatio = float(int(widthMM)) / float(int(heightMM));
    imageAspect = heightMM > 0.0 ? float(widthMM / heightMM) : 1.0f;

    const QSizeF fitted = fittedToLargestPrint(widthMM, heightMM);
    widthMM = fitted.width();
    heightMM = fitted.height();

    {
        const QSignalBlocker blockWidth(ui->widthInMM);
        const QSignalBlocker blockHeight(ui->heightInMM);
        ui->widthInMM->setValue(widthMM);
        ui->heightInMM->setValue(heightMM);
    }
    projectState->setHeightMM(ui->heightInMM->value());
    projectState->setWidthMM(ui->widthInMM->value());
    ui->geometryDock->setEnabled(true);
    ui->heightInMM->setEnabled(true);
    ui->widthInMM->setEnabled(true);

    if (currentImage.hasSVG() && !currentImage.isRendered()) {
        const float detail = projectState->min_detail;
        const float w = projectState->width_in_mm;
        const float h = projectState->height_in_mm;
        const int renderWidth = int(std::floor(w / detail + 0.5f)) + 1;
        const int renderHeight = int(std::floor(h / detail + 0.5f)) + 1;
        // Rendered on the pool: the window keeps painting meanwhile, while
        // clicks and keys wait until the picture is there.
        const std::shared_ptr<SVGDocument> drawn = currentImage.documentShared();
        const SVGImage rendered = waitShowing(
            statusBar(), tr("Rendering the drawing at %1 x %2 pixels…").arg(renderWidth).arg(renderHeight),
            QtConcurrent::run([drawing = currentImage, renderWidth, renderHeight]() mutable {
                drawing.renderAt(renderWidth, renderHeight);
                if (drawing.isRendered())
                    drawing.ensureFormat(QImage::Format_ARGB32);
                return drawing;
            }));
        // Meanwhile a newer picture may have been opened and shown (the file
        // changed on disk and was reloaded, say): this render is out of date
        // and must not take its place.
        if (currentImage.documentShared() != drawn || currentImage.isRendered()) {
            qInfo() << "A newer picture replaced the drawing during its render; the render is dropped";
            return true;
        }
        currentImage = rendered;
        if (!currentImage.isRendered()) {
            // Refused (more detail or more pixels than can be drawn): the
            // picture stays empty, and the user is told why.
            qWarning().noquote() << "The drawing could not be rendered: " + currentImage.errorString();
            QMessageBox::warning(this, tr("Image Loading Failed"), currentImage.errorString());
        }
    }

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
    return true;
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
    // rename): they are gathered and handled once, the first one counting.
    pendingReloadPath = imagefile;
    if (imageReloadTimer && !imageReloadTimer->isActive())
        imageReloadTimer->start();
    else if (!imageReloadTimer)
        handleImageFileChange(imagefile);
}

void MainWindow::handleImageFileChange(const QString &path)
{
    if (path.isEmpty() || imageReloadBusy)
        return;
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
    imageReloadBusy = true;
    const bool autoReload =
        (autoReloadImageUpdatesAction && autoReloadImageUpdatesAction->isChecked()) || autoReloadThisImage;
    const int result = autoReload ? 1 : askImageFileReload();
    if (result != 2) {
        // The choices for this picture outlive its own reload.
        const bool keepAutoReload = autoReloadThisImage;
        const bool keepIgnore = ignoreThisImage;
        if (OpenImage(path, !projectPath.isEmpty()) && imageFilePath == path) {
            autoReloadThisImage = keepAutoReload;
            ignoreThisImage = keepIgnore;
        }
    }
    imageReloadBusy = false;
    // Notifications raised while the prompt was open belong to the change
    // just handled.
    if (imageReloadTimer)
        imageReloadTimer->stop();
    pendingReloadPath.clear();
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
    if (currentImage.hasSVG() && currentImage.hasRawSVG()) {
        // The drawing in memory is rendered again at the current size and
        // detail; the file is not read.
        currentImage.setLogicalSize(svgLogicalSize(currentImage.svgSize()));
        SetImageSize(true);
        // The id names the picture as it is held now, after its rendering.
        projectState->imageId = PictureId::of(currentImage);
        return;
    }
    if (imageFilePath.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        OpenImage(imageFilePath, false);
        return;
    }
    if (!projectState->embeddedImage.isNull()) {
        const QImage embedded = QImage::fromData(QByteArray::fromBase64(projectState->embeddedImage.toLatin1()));
        if (!embedded.isNull()) {
            currentImage = SVGImage(embedded);
            SetImageSize(true);
            projectState->imageId = PictureId::of(currentImage);
            return;
        }
        qWarning() << "MainWindow::on_actionReloadImage_triggered the embedded picture could not be decoded";
    }
    OpenImage(imageFilePath, false);
}
