#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/BrightnessCurves.h"
#include "plugins/PluginSystem.h"
#include "plugins/PrivatePluginHost.h"
#include "project/ProjectState.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/ConfigWizard.h"
#include "startup/FileCopying.h"
#include "render/MeshModel.h"
#include "startup/UserSettings.h"
#include "startup/UserSettingsDialog.h"

#include "mainwindow/InstallRegistration.h"
#include "mainwindow/StyleSheetSwitch.h"
#include "mainwindow/WindowKeyRouter.h"
#include "filaments/FilamentRow.h"
#include "filaments/ColorMixer.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentSelectorOverlay.h"
#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "image/ColorCorrector.h"
#include "layers/ColorCoreControl.h"
#include "layers/CurveIcon.h"
#include "layers/LayerSliders.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorAnalysisRender.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/ImageEditRender.h"
#include "render/OffscreenRenderer.h"
#include "services/SystemTheme.h"

#include <docshelf/RecentLocationsManager.h>
#include <panelry/ForegroundWait.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLayout>
#include <QMutexLocker>
#include <QStyleFactory>
#include <QTimer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QThreadPool>

MainWindow::MainWindow(QString programDirArg, QString fileToOpenArg, TranslationManager *translationManagerArg,
                       QWidget *parent)
    : QMainWindow(parent)
{
    // ---- Phase 1: the long-lived model objects.
    // The project state is a Qt child of the window; the shared pointer only
    // hands it to the views, the window deletes it last (see the destructor).
    projectState = std::shared_ptr<ProjectState>(new ProjectState(this), [](ProjectState *) {});
    ui = std::make_unique<Ui_MainWindow>();
    filamentLibrary = FilamentLibrary::instance(this);
    userSettings = new UserSettings(AppIdentity::configurationDirectory(), this);
    programDir = std::move(programDirArg);
    fileToOpen = std::move(fileToOpenArg);
    translationManager = translationManagerArg;
    qDebug() << "MainWindow::MainWindow program folder:" << programDir << "file to open:" << fileToOpen;
    theme = -1;
    easedPath.init(brightnessCurveBySourceName(QStringLiteral("Cosine Enhance 4")), 1.1, 5);
    colorCorrector = new ColorCorrector(RGBData{800, 800, 800}, RGBData{12000, 16000, 20000}, this);
    recentLocations = new RecentLocationsManager(this, 8);
    qRegisterMetaType<SVGImage>("SVGImage");
    // Curve names in the language just loaded.
    BrightnessCurveTable::instance().rebuild("MainWindow");
    qDebug() << "Creating MainWindow";

    // ---- Phase 2: one surface format for the canvas and both renderers.
    surfaceFormat.setVersion(3, 3);
    surfaceFormat.setProfile(QSurfaceFormat::CoreProfile);
    surfaceFormat.setStencilBufferSize(8);
    surfaceFormat.setRedBufferSize(8);
    surfaceFormat.setGreenBufferSize(8);
    surfaceFormat.setBlueBufferSize(8);
    surfaceFormat.setAlphaBufferSize(8);
    surfaceFormat.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    surfaceFormat.setRenderableType(QSurfaceFormat::OpenGL);
    // Setters called while the controls are configured must not redraw.
    projectState->blockSignals(true);

    // ---- Phase 3: the version text; without it the build is broken.
    QString wholeVersion;
    if (!InstallRegistration::readVersionText(&wholeVersion, versionResource())) {
        qWarning() << "Couldn't open version file.";
        return;
    }
    const InstallRegistration::ProgramVersion version = InstallRegistration::splitVersion(wholeVersion);
    versionText = version.versionText;
    versionSuffix = version.versionSuffix;

    // ---- Phase 4: the per-user uninstall entry.
    if (auto registry = InstallRegistration::platformInstallRegistry())
        InstallRegistration::updateUninstallEntry(*registry, QCoreApplication::applicationDirPath(), wholeVersion);
    qDebug() << "Tintara Version " << versionText << "-" << versionSuffix;

    // ---- Phase 5: the form.
    // Timer T1 (the screen-change logger on the window handle) and the
    // screen added/removed log lines come with the screen handlers.
    qDebug() << "ui Setup";
    ui->setupUi(this);
    ui->BCIcon->setFixedSize(70, 70);
    ui->BCIcon->setAttribute(Qt::WA_AlwaysStackOnTop);
    curveIcon = std::make_shared<CurveIcon>(brightnessCurveBySourceName(QStringLiteral("Standard")), 1.0, ui->BCIcon);

    // ---- Phase 6
    qDebug() << "Initialize Combo Boxes";
    fillComboBoxes();

    // ---- Phases 7 and 8: tool bars and the slider dock.
    buildToolBars();
    createColorSlidersDock();
    wireToolBarsAndDocks();

    // ---- Phase 9: the snapshot trees. The user settings file is read only
    // in phase 20, so both get the built-in checkpoint interval.
    userTreeManager = new ProjectTreeManager(this);
    userTreeManager->checkpointInterval = userSettings->checkpointInterval;
    autosaveTreeManager = new ProjectTreeManager(this);
    autosaveTreeManager->checkpointInterval = userSettings->checkpointInterval;
    projectTreeDialog = new ProjectTreeDialog(userTreeManager, autosaveTreeManager, this);

    // ---- Phase 10
    buildImageToolsToolBar();
    imageFileWatcher = new QFileSystemWatcher(this);

    // ---- Phase 11
    addOptionsAndPreferences();
    connectImageUpdateOptions();

    // ---- Phase 12: the device manager and its menu.
    setupDeviceManager();

    // ---- Phase 13: palette, autosave and image options, then the library.
    qDebug() << "Settings Loaded\nLoading Filaments";
    addPaletteAutosaveAndImageOptions();
    wirePaletteAndImageOptions();
    LoadFilamentLibrary();
    qDebug() << "Filament Loaded";

    // ---- Phase 14
    startDeviceScanner();

    // ---- Phase 15
    buildColorChannelControls();
    qDebug() << "Color Channel Controls Created";

    // ---- Phase 16
    setupShortcuts();
    qDebug() << "Keyboard Shortcuts Created";

    // ---- Phase 17: the 3D preview in place of the form's placeholder.
    ui->geometryDock->setMinimumHeight(100);
    ui->gridLayout->removeWidget(ui->GLWidget);
    ui->GLWidget->hide();
    // Parented to the window until the central grid takes it.
    glCanvas = std::shared_ptr<GLCanvas>(new GLCanvas(surfaceFormat, this), [](GLCanvas *) {});
    glCanvas->setApplicationPath(programDir);
    qDebug() << "Main GL Canvas Created";

    // ---- Phase 18: the off-screen renderers and their render objects.
    // Render objects and renderers are freed by the renderer thread once
    // it has started, by the window otherwise (releaseUnstartedRenderers).
    qDebug() << "Creating Offscreen Renderers";
    const auto noDelete = [](auto *) {};
    editRenderer = new OffscreenRenderer(surfaceFormat, QSize(0, 0));
    imageEditRender = std::shared_ptr<ImageEditRender>(
        new ImageEditRender(QImage(), QStringLiteral(":/Shaders/Passthru.vert"),
                            QStringLiteral(":/Shaders/ImageEdit.frag"), projectState.get()),
        noDelete);
    imageEditRender->setActive(false);
    colorAnalysisRender = std::shared_ptr<ColorAnalysisRender>(
        new ColorAnalysisRender(QImage(), QStringLiteral(":") + QStringLiteral("/Shaders/ColorAnalysis.vert"),
                                QStringLiteral(":/Shaders/Passthru.frag"), projectState.get()),
        noDelete);
    QTimer::singleShot(0, this, &MainWindow::startEditRenderer); // T2
    matchRenderer = new OffscreenRenderer(surfaceFormat, QSize(0, 0));
    colorMatchRender = std::shared_ptr<ColorMatchRender>(
        new ColorMatchRender(QImage(), QStringLiteral(":/Shaders/Passthru.vert"),
                             QStringLiteral(":") + QStringLiteral("/Shaders/ImageColorMatch.frag"),
                             projectState.get()),
        noDelete);
    colorMatchRender->setActive(false);
    wireRendererShutdown();
    qDebug() << "Offscreen Renderers Created";

    // ---- Phase 19: the colour-core sliders, the image view and the mixer.
    colorCoreSliders = std::shared_ptr<LayerSliders>(
        new LayerSliders(projectState, projectState->colorBuffer.data(), QStringLiteral("Color Core"), this),
        noDelete);
    baseImage = new BaseImage(projectState.get(), QStringLiteral(":"), this);
    filamentOverlay = new FilamentSelectorOverlay(baseImage);
    filamentOverlay->setWidthFraction(0.8f);
    filamentOverlay->setFilaments(filamentLibrary->allFilaments());
    filamentOverlay->setTypes({QStringLiteral("PLA"), QStringLiteral("PLA+")});
    baseImage->colorMatchRender()->setActive(true);
    InvertZoom(ui->actionInvert_Zoom->isChecked());
    if (showImageAtPrintSizeAction)
        baseImage->SetUseImageSize(showImageAtPrintSizeAction->isChecked());
    wireCanvasAndImageView();
    QTimer::singleShot(0, this, &MainWindow::startMatchRenderer); // T3
    buildColorMixerToolBar();
    if (!colorMixer)
        colorMixer = new ColorMixerWidget(true, this);
    registerUndoWidgets();
    auto *undoCoordinator = UndoClasses::UndoCoordinator::instance();
    undoCoordinator->setWidgetMacroPolicy(ui->minDepth, QStringLiteral("Base Thickness Changed"));
    undoCoordinator->setWidgetMacroPolicy(ui->maxDepth, QStringLiteral("Blend Depth Changed"));
    qDebug() << "Widgets Registered for Undo";

    // ---- Phase 20: the user limits, both slider panels, the image view in
    // the form.
    qDebug() << "Initializing Color Sliders";
    if (userSettings->load()) {
        ui->widthInMM->setMaximum(userSettings->maximumWidthMM);
        ui->heightInMM->setMaximum(userSettings->maximumHeightMM);
        ui->maxDepth->setMaximum(userSettings->maximumDepthMM);
        MeshModel::setProcessTriangleLimit(quint32(qMax(userSettings->maxTriangles, 1)));
    }
    // The built-in value when the file could not be read.
    userSettings->applyImageSizeLimit();
    colorCoreSliders->createSliders(userSettings->numSliders, nullptr);
    meshColorBuffer.assign(40000, 0.0f);
    meshCoreSliders = std::shared_ptr<LayerSliders>(
        new LayerSliders(projectState, meshColorBuffer.data(), QStringLiteral("Mesh Core"), this), noDelete);
    // The mesh panel's sliders take the colour panel's slider font.
    QFont sliderFont;
    if (auto *tdBox = colorCoreSliders->findChild<QDoubleSpinBox *>(QStringLiteral("SliderTD")))
        sliderFont = tdBox->font();
    meshCoreSliders->createSliders(userSettings->numSliders, &sliderFont);
    if (QLayout *holder = ui->BaseImage->parentWidget() ? ui->BaseImage->parentWidget()->layout() : nullptr)
        delete holder->replaceWidget(ui->BaseImage, baseImage);
    ui->BaseImage->hide();
    configureSizeAndDescribeControls();
    wireProjectStateAndControls();
    qDebug() << "Color Sliders created and connected";

    // ---- Phase 21
    setParameterRanges();
    projectState->luminance_offset_max = 10 * 10;

    // ---- Phase 22
    // The new menu entries are connected where they are made.
    addFileViewAndDefaultsEntries();
    // The recent projects of earlier runs.
    UpdateRecentFiles(QString());
    connectServiceCommands();
    colorCoreSliders->SignalUpdate();
    qDebug() << "User Settings Dialog Created";

    // ---- Phase 23
    theme = AppIdentity::programSettings().value(QStringLiteral("Theme"), -1).toInt();
    applyTheme();
    qDebug() << "Light/Dark Mode and Style Set";

    // ---- Phase 24: the two colour cores.
    qDebug() << "Create Color Core and Mesh Core";
    colorCore = new ColorCoreControl(tr("Color Core"), projectState.get(), colorCoreSliders.get(), this);
    wireColorCoreWhileBuilt(colorCore, colorCoreSliders.get());
    colorCore->repaint();
    qDebug() << "Color Core Created";
    baseImage->colorMatchRender()->setColorBuffer(colorMatchRender->colorBuffer());
    meshCore = new ColorCoreControl(tr("Mesh Core"), projectState.get(), meshCoreSliders.get(), this);
    wireColorCoreWhileBuilt(meshCore, meshCoreSliders.get());
    meshCore->setColorMatchMode(true);
    // A new window's Mesh Core takes the colour core's sliders on the first
    // entry into Color Match.
    meshCore->setSeeding(true);
    qDebug() << "Mesh Core Created";
    const bool showBorderLayers = displayBorderOnCoreAction && displayBorderOnCoreAction->isChecked();
    for (ColorCoreControl *core : {colorCore, meshCore}) {
        core->setShowBorderLayers(showBorderLayers);
        core->UpdateHeights();
    }
    CreateFilamentFilterBar();

    // ---- Phase 25: the middle column, by-name connections, slider sets.
    buildMiddleColumn();
    wireCoresTogether();
    undoCoordinator->registerWidget(meshCore);
    undoCoordinator->registerWidget(colorCore);
    QMetaObject::connectSlotsByName(this);
    wireCoresAfterByName();
    projectState->registerSliderSet(QStringLiteral("color"), colorCoreSliders.get(), true);
    projectState->registerSliderSet(QStringLiteral("match"), meshCoreSliders.get(), false);

    // ---- Phase 26
    qDebug() << "Arrange Grid Layouts";
    arrangeGridLayouts();
    meshCoreSliders->SignalUpdate();

    // ---- Phase 27: library menus (with the library commands), help entries.
    qDebug() << "Create Filament/Help/Color Aware Options";
    CreateLibraryMenus();
    addHelpEntriesAndFineTune();
    CreateTutorialsMenu();

    // ---- Phase 28
    installEventFilters();
    qDebug() << "Installed event filters";

    // ---- Phase 29
    addExportAndUpdateEntries();

    // ---- Phase 30: signals flow from here on.
    qDebug() << "Launching Offscreen Renderer Threads";
    projectState->blockSignals(false);
    colorCoreSliders->CalculateColorBlends();
    applyMomentaryButtonStyle();
    applyToolBarFontEverywhere();

    // ---- Phase 31: the saved window settings and the stored font adjustment.
    qDebug() << "Loading Settings";
    LoadSettingsAndLayout();
    // The stored font adjustment, added once to every font.
    ChangeFontSize(fontAdjustment, false, true);

    // ---- Phase 32: the defaults file; the slider companions follow the
    // dock's visibility.
    qDebug() << "Load Defaults";
    LoadDefaultsFile(true);
    qDebug() << "Defaults Loaded";
    const bool slidersShown = colorSlidersDock && colorSlidersDock->isVisible();
    if (QAction *entry = toolBarWidgetActions.value(ui->reorderButton))
        entry->setVisible(slidersShown);
    if (QAction *entry = toolBarWidgetActions.value(resetUnusedSlidersButton))
        entry->setVisible(slidersShown);

    // ---- Phase 33
    setupPluginSystem();

    // ---- Phase 34
    constructionDone = true;
    QTimer::singleShot(500, this, &MainWindow::reloadLastColorCorrection); // T4
    if (showTdInfoAtStart)
        QTimer::singleShot(100, this, &MainWindow::ShowStartupHelp); // T5
    // The screen-change log and the maintenance-tool entry repair (T6) run
    // once the event loop starts; the run-log export is connected here too.
    connectTaskHandlers();
    // The command groups' own connections and start-up steps.
    connectPictureCommands();
    connectLuminanceCommands();
    connectPreviewCommands();
    connectDocumentCommands();
    connectSessionCommands();
    connectFilamentDockCommands();
    connectLookCommands();
    connectOptionHandlers();
    connectViewHandlers();
    qDebug() << "MainWindow created";
}

namespace {
QString &versionResourcePath()
{
    static QString path = QStringLiteral(":/version.txt");
    return path;
}
} // namespace

void MainWindow::setVersionResource(const QString &resource)
{
    versionResourcePath() = resource;
}

QString MainWindow::versionResource()
{
    return versionResourcePath();
}

MainWindow::~MainWindow()
{
    // The base class hides the docks once this window's members are gone;
    // no slot of this window may run then.
    if (colorSlidersDock)
        disconnect(colorSlidersDock, nullptr, this, nullptr);
    // Every worker stops before a member is released.
    ThreadCleanup();
    releaseUnstartedRenderers();
    // The preview model has no parent: released here, before the project state
    // it reads goes, so no colour match still queued for it reaches a model
    // that outlived its window.
    if (meshModel) {
        if (glCanvas)
            glCanvas->removePaintable(meshModel);
        if (baseImage)
            baseImage->setMeshModel(nullptr);
        delete meshModel;
        meshModel = nullptr;
    }
    // Qt deletes children in the order they were added: move the project
    // state to the end, so the views that read it go first.
    if (projectState) {
        projectState->setParent(nullptr);
        projectState->setParent(this);
    }
}

void MainWindow::ThreadCleanup()
{
    QThreadPool::globalInstance()->waitForDone();
    pictureWorkPool()->waitForDone();
    // Absent when the constructor ended early (no version text).
    if (imageEditRender)
        imageEditRender->setActive(false);
    if (colorMatchRender)
        colorMatchRender->setActive(false);
    // One after the other: the second is asked to quit once the first stopped.
    for (RendererThread *thread : {editRendererThread, matchRendererThread}) {
        if (thread) {
            thread->quit();
            thread->wait();
        }
    }
}

void MainWindow::releaseUnstartedRenderers()
{
    if (!editRendererThread) {
        delete imageEditRender.get();
        delete colorAnalysisRender.get();
        delete editRenderer;
        imageEditRender.reset();
        colorAnalysisRender.reset();
        editRenderer = nullptr;
    }
    if (!matchRendererThread) {
        delete colorMatchRender.get();
        delete matchRenderer;
        colorMatchRender.reset();
        matchRenderer = nullptr;
    }
}

void MainWindow::startEditRenderer()
{
    editRenderer->initializeContext();
    editRendererThread = new RendererThread(editRenderer, this);
    editRenderer->addRenderObject(imageEditRender.get());
    editRenderer->addRenderObject(colorAnalysisRender.get());
    editRendererThread->start(QThread::InheritPriority);
}

void MainWindow::startMatchRenderer()
{
    matchRenderer->initializeContext();
    matchRendererThread = new RendererThread(matchRenderer, this);
    matchRenderer->addRenderObject(colorMatchRender.get());
    matchRenderer->addRenderObject(baseImage->colorMatchRender());
    baseImage->handOverColorMatchRender();
    matchRendererThread->start(QThread::InheritPriority);
    // Runs on the renderer thread: the context object lives there.
    OffscreenRenderer *renderer = matchRenderer;
    IRenderObject *pass = colorMatchRender.get();
    connect(
        ui->lumMixingSlider, &QAbstractSlider::valueChanged, matchRenderer,
        [renderer, pass](int) { renderer->renderObject(pass); }, Qt::QueuedConnection);
}

void MainWindow::reloadLastColorCorrection()
{
    ColorCorrector::reloadLastTable(colorCorrector);
}

void MainWindow::applyTheme()
{
    const bool dark = darkThemeInForce();
    const QColor background = dark ? QColor(25, 35, 45) : QColor(250, 250, 250);
    loadTheme(dark ? QStringLiteral(":qdarkstyle/dark/darkstyle.qss") : QStringLiteral(":qdarkstyle/light/lightstyle.qss"));
    glCanvas->background = background;
    glCanvas->update();
    colorAnalysisRender->setClearColor(background);
    for (QComboBox *box : findChildren<QComboBox *>())
        box->setStyle(QStyleFactory::create(QStringLiteral("Windows")));
}

bool MainWindow::loadTheme(const QString &file)
{
    QFile sheet(file);
    if (!sheet.exists() || !sheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Couldn't load theme";
        return false;
    }
    const QString text = QString::fromUtf8(sheet.readAll());
    if (qApp->styleSheet() == text)
        return true;
    // Each widget is re-polished once; filament rows out of sight take the
    // new look when they are next painted or while the program is idle.
    if (!styleSheetSwitch)
        styleSheetSwitch = new StyleSheetSwitch(
            [](const QWidget *widget) { return qobject_cast<const FilamentRow *>(widget) != nullptr; }, this);
    styleSheetSwitch->apply(text);
    return true;
}

void MainWindow::installEventFilters()
{
    baseImage->installEventFilter(this);
    installEventFilter(this);
    ui->centralwidget->installEventFilter(this);
    for (QAbstractSpinBox *box : findChildren<QAbstractSpinBox *>())
        if (box->objectName() != QLatin1String("SliderTD"))
            box->installEventFilter(this);
    for (QDockWidget *dock : findChildren<QDockWidget *>())
        dock->installEventFilter(this);
    // The snapshot, tree and autosave-check keys work whatever has the focus,
    // and given while the window waits, they run after the wait.
    const QList<int> commandKeys{Qt::Key_F4, Qt::Key_F5, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F10};
    panelry::ForegroundWait::holdCommandKeys(this, commandKeys);
    qApp->installEventFilter(new WindowKeyRouter(this, commandKeys, this));
}

void MainWindow::OpenUserSettings()
{
    UserSettingsDialog dialog(userSettings, this);
    if (dialog.exec() == QDialog::Accepted) {
        dialog.apply(userSettings);
        userSettings->save();
        MeshModel::setProcessTriangleLimit(quint32(qMax(userSettings->maxTriangles, 1)));
        userSettings->applyImageSizeLimit();
        ApplyUserSettingsLimits();
    }
}
