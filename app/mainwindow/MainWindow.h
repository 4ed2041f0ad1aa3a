#pragma once

#include <QMainWindow>
#include <QFont>
#include <QMap>
#include <QString>
#include <QSurfaceFormat>
#include <QUrl>

#include <memory>
#include <vector>

#include "layers/EasedPath.h"
#include "render/SVGImageMetaType.h"

class BaseImage;
class ColorAnalysisRender;
class ColorCoreControl;
class ColorCorrector;
class ColorMatchRender;
class ColorMixerWidget;
class CurveIcon;
class FilamentLibrary;
class FilamentSelectorOverlay;
class GLCanvas;
class ImageEditRender;
class KX1Manager;
class LayerSliders;
class OffscreenRenderer;
class PluginHost;
class PluginInstaller;
class PluginManager;
class PluginRemover;
class PrivatePluginHost;
class ProjectState;
class ProjectTreeDialog;
class ProjectTreeManager;
class QAction;
class QButtonGroup;
class QDockWidget;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QPushButton;
class QShortcut;
class QSlider;
class QStackedLayout;
class QToolBar;
class QVBoxLayout;
class RecentLocationsManager;
class RendererThread;
class TranslationManager;
class UserSettings;
class Ui_MainWindow;
struct PluginSystem;
namespace AutosaveTask {
struct Job;
struct Result;
} // namespace AutosaveTask

// The application window. The constructor builds the whole window and
// every long-lived component in one pass (MainWindow.cpp), the controls
// made in code come from MainWindowControls.cpp, and each command group
// lives in its own MainWindow<Group>.cpp.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(QString programDir, QString fileToOpen, TranslationManager *translationManager,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    // First-run configuration: runs the configuration-location wizard when
    // nothing is known about an earlier run, then records the version so
    // it is not asked again.
    static void ManageConfiguration(bool firstRun, QWidget *parent);

    // Where the constructor reads the program's version text from. Tests
    // point it at a missing resource to check the early return.
    static void setVersionResource(const QString &resource);
    static QString versionResource();

    QString programDirectory() const { return programDir; }
    QString fileToOpenAtStart() const { return fileToOpen; }
    UserSettings *userSettingsObject() const { return userSettings; }
    PluginSystem *pluginSystem() const { return plugins.get(); }
    bool isConstructionDone() const { return constructionDone; }

public slots:
    // The settings command: edits the limits and saves them when accepted.
    void OpenUserSettings();
    // Waits for the thread pool, deactivates the render objects and stops the
    // renderer threads. Every step is harmless when repeated, so it runs
    // from aboutToQuit and again from the destructor.
    void ThreadCleanup();
    // ---- Application services slots (MainWindowServices.cpp)
    // A line the measuring device sent unprompted: a scan result or a glow reading.
    void KX1AddFilament(const QString &data);
    void SaveLayout();
    void ManageLayouts();
    void RebuildLayoutsMenu(const QStringList &names);
    void SaveDefaultsAs();
    void ManageNamedDefaults();
    void ResetToFactoryDefaults();
    void RebuildDefaultsMenu();
    // The form's Describe button: the print sheet of the project in a dialog.
    void on_describeButton_released();
    // ---- end of application services slots
    // ---- Tasks slots (MainWindowTasks.cpp)
    // "Export Log File": lets the user pick run logs and copies them to a folder.
    void ExportLogFiles();
    // A "Layouts" menu entry: makes the layout current and restores it.
    void RestoreLayout(const QString &name);
    // The whole model as one STL file, written on the pool under a wait
    // dialog. False without a height map (no task, no dialog) or when the
    // mesh or the file could not be made.
    bool WriteOptimizedSTL(const QString &fileName);
    // FileDownloader::downloaded of the tutorial update (the sender).
    void StoreTutorialLinks();
    // ---- end of tasks slots

signals:
    // A source picture for the renderers to process again (the image view
    // asks for it when it needs an analysis image).
    void NewImage(SVGImage image);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // ---- Controls built in code (MainWindowControls.cpp), one call per
    // construction phase that makes them.
    void fillComboBoxes();                    // phase 6
    void buildToolBars();                     // phase 7, with the geometry dock
    void createColorSlidersDock();            // phase 8
    void buildImageToolsToolBar();            // phase 10
    void addOptionsAndPreferences();          // phase 11
    void addPaletteAutosaveAndImageOptions(); // phase 13, with the filament dock's filter row
    void buildColorChannelControls();         // phase 15
    void setupShortcuts();                    // phase 16
    void buildColorMixerToolBar();            // phase 19, with BCIcon over the image
    void configureSizeAndDescribeControls();  // phase 20
    void setParameterRanges();                // phase 21
    void addFileViewAndDefaultsEntries();     // phase 22
    void buildMiddleColumn();                 // phase 25
    void arrangeGridLayouts();                // phase 26
    void addHelpEntriesAndFineTune();         // phase 27
    void addExportAndUpdateEntries();         // phase 29, with the form tool tips
    void applyToolBarFontEverywhere();        // phase 30
    // Adds a widget to a tool bar in the tool-bar font and records its action.
    QAction *addToolBarWidget(QToolBar *toolBar, QWidget *widget, const QFont &font);
    // The geometry dock's grid as the tool bars leave it (part of phase 7).
    void arrangeGeometryDock();
    // ---- end of controls built in code

    // ---- Device and plugin set-up (MainWindowDevices.cpp)
    void setupDeviceManager();  // phase 12: device menu and manager
    void startDeviceScanner();  // phase 14
    void setupPluginSystem();   // phase 33
    // ---- end of device and plugin set-up

    // ---- Wiring (MainWindowWiring.cpp), one method per group of
    // connections, each called where the constructor makes that group.
    void wireToolBarsAndDocks();        // after the slider dock exists
    void wirePaletteAndImageOptions();  // phase 13
    void wireRendererShutdown();        // phase 18
    void wireCanvasAndImageView();      // phase 19, once baseImage exists
    void wireProjectStateAndControls(); // phase 20, once both slider panels exist
    void wireColorCoreWhileBuilt(ColorCoreControl *core, LayerSliders *sliders); // phase 24
    void wireCoresTogether();           // phase 25, before the by-name connections
    void wireCoresAfterByName();        // phase 25, after the by-name connections
    // ---- end of wiring

    // ---- Application services commands (MainWindowServices.cpp)
    // The layout and defaults entries of the View and Options menus.
    void connectServiceCommands();
    // The defaults folder ("Defaults" in the configuration folder) and the
    // names of the profiles in it.
    QString DefaultsFolder() const;
    QStringList NamedDefaultsList() const;
    // Writes the current settings as defaults (no picture) to `path`.
    void WriteDefaultsFile(const QString &path);
    static QString SanitizeProfileName(const QString &name);
    // The project's settings in defaults form, with the slider filaments as
    // the filament set.
    class QJsonObject defaultsJson();
    // The Describe report; `sections` replaces or extends the computed ones.
    QString ProjectSummaryText(const class QJsonObject &sections);
    // Where saved and accepted scans go into the library.
    void addScannedFilament(std::shared_ptr<class FilamentDef> filament);
    // The scan intake, made at the first device line.
    class ScanIntake *scanIntakeObject();
    class ScanIntake *scanIntake = nullptr;
    // The current project file (empty before the first save or load).
    QString projectPath;
    // ---- end of application services commands

    // ---- Tasks (MainWindowTasks.cpp)
    // Connects the tasks' triggers; the constructor calls it once its
    // actions exist. Starts the two zero-delay start-up tasks too.
    void connectTaskHandlers();
    // Starts the autosave writing task on the pool; false (nothing started)
    // while an earlier one still writes.
    bool startAutosaveTask(const AutosaveTask::Job &job);
    // On this thread, when a task has written: the last autosaved image and
    // the project's cached image text.
    void recordAutosaveResult(const AutosaveTask::Result &result);
    // Start-up single shots: the uninstall entries and the screen log.
    void repairMaintenanceToolEntries();
    void connectScreenChangeLog();
    bool autosaveTaskRunning = false;
    // ---- end of tasks

    // Construction steps of the window itself (MainWindow.cpp).
    void applyTheme();                          // phase 23
    bool loadTheme(const QString &file);
    void installEventFilters();                 // phase 28
    void startEditRenderer();                   // timer T2
    void startMatchRenderer();                  // timer T3
    void reloadLastColorCorrection();           // timer T4
    // Frees the renderers and render objects whose thread never started;
    // a started thread's renderer frees its own objects.
    void releaseUnstartedRenderers();

    // Members, in the order the constructor sets them.
    std::shared_ptr<ProjectState> projectState;
    FilamentLibrary *filamentLibrary = nullptr;
    UserSettings *userSettings = nullptr;
    ColorCorrector *colorCorrector = nullptr;
    RecentLocationsManager *recentLocations = nullptr;
    std::unique_ptr<Ui_MainWindow> ui;
    int theme = -1;
    QString programDir;
    QString fileToOpen;
    TranslationManager *translationManager = nullptr;
    SVGImage currentImage;
    QString imageFilePath;
    qint64 lastAutosaveImageKey = -1;
    EasedPath easedPath;
    QSurfaceFormat surfaceFormat;
    QString versionText;
    QString versionSuffix;
    std::shared_ptr<CurveIcon> curveIcon;

    // Tool bars (controls built in code).
    QToolBar *lightingToolBar = nullptr;
    QToolBar *modeToolBar = nullptr;
    QToolBar *meshDetailsToolBar = nullptr;
    QToolBar *borderToolBar = nullptr;
    QToolBar *modifiersToolBar = nullptr;
    QToolBar *viewToolBar = nullptr;
    QToolBar *sliderToolBar = nullptr;
    QToolBar *imageToolsToolBar = nullptr;
    QFont toolBarFont;
    QDockWidget *colorSlidersDock = nullptr;

    ProjectTreeManager *userTreeManager = nullptr;
    ProjectTreeManager *autosaveTreeManager = nullptr;
    ProjectTreeDialog *projectTreeDialog = nullptr;
    QFileSystemWatcher *imageFileWatcher = nullptr;
    QMap<QAction *, QUrl> externalLinks;
    QMenu *languageMenu = nullptr;
    float fontAdjustment = 0.0f;

    QMenu *deviceMenu = nullptr;
    KX1Manager *kx1Manager = nullptr;

    std::shared_ptr<GLCanvas> glCanvas;
    OffscreenRenderer *editRenderer = nullptr;
    OffscreenRenderer *matchRenderer = nullptr;
    std::shared_ptr<ImageEditRender> imageEditRender;
    std::shared_ptr<ColorAnalysisRender> colorAnalysisRender;
    std::shared_ptr<ColorMatchRender> colorMatchRender;
    RendererThread *editRendererThread = nullptr;
    RendererThread *matchRendererThread = nullptr;

    std::shared_ptr<LayerSliders> colorCoreSliders;
    std::shared_ptr<LayerSliders> meshCoreSliders;
    // The mesh core's colour table (the colour core uses the project's).
    std::vector<float> meshColorBuffer;
    BaseImage *baseImage = nullptr;
    FilamentSelectorOverlay *filamentOverlay = nullptr;
    ColorMixerWidget *colorMixer = nullptr;
    QMenu *recentFilesMenu = nullptr;
    QMenu *layoutsMenu = nullptr;
    QMenu *namedDefaultsMenu = nullptr;
    ColorCoreControl *colorCore = nullptr;
    ColorCoreControl *meshCore = nullptr;
    QStackedLayout *coreStack = nullptr;
    QStackedLayout *sliderStack = nullptr;
    QMap<QWidget *, QAction *> toolBarWidgetActions;

    // The plugin system: manager, host, installer, remover and the private host.
    std::unique_ptr<PluginSystem> plugins;

    bool showTdInfoAtStart = false;
    bool constructionDone = false;

    // The construction tests read the members directly.
    friend class TestMainWindow;

    // Controls made in code that the wiring and the handlers reach.
    QPushButton *externalBordersButton = nullptr;
    QPushButton *flattenFirstSliderButton = nullptr;
    QPushButton *pixelScalingButton = nullptr;
    QPushButton *renderLitButton = nullptr;
    QPushButton *glowLitButton = nullptr;
    QButtonGroup *lightingButtonGroup = nullptr;
    QPushButton *blendAssistantButton = nullptr;
    QPushButton *resetUnusedSlidersButton = nullptr;
    QPushButton *clearCoreHistoryButton = nullptr;
    QAction *boldFontAction = nullptr;
    QAction *increaseFontAction = nullptr;
    QAction *decreaseFontAction = nullptr;
    QAction *resetFontAction = nullptr;
    QAction *neverImageEditAction = nullptr;
    QAction *alwaysImageEditAction = nullptr;
    QAction *displayBorderOnCoreAction = nullptr;
    QAction *ignoreImageUpdatesAction = nullptr;
    QAction *autoReloadImageUpdatesAction = nullptr;
    QAction *attachPaletteAction = nullptr;
    QAction *attachLeftAction = nullptr;
    QAction *separatePaletteAction = nullptr;
    QAction *disableAutosaveAction = nullptr;
    QAction *saveImageInProjectAction = nullptr;
    QAction *showImageAtPrintSizeAction = nullptr;
    QAction *syncControlsAction = nullptr;
    QAction *flipTrianglesAction = nullptr;
    QAction *showBrandInDescribeAction = nullptr;
    QAction *showHexInDescribeAction = nullptr;
    QAction *showOwnedInDescribeAction = nullptr;
    QAction *showColorSaturationAction = nullptr;
    QAction *browseProjectsAction = nullptr;
    QAction *stepUndoAction = nullptr;
    QAction *stepRedoAction = nullptr;
    QAction *settingsAction = nullptr;
    QAction *browseExamplesAction = nullptr;
    QAction *manageConfigurationAction = nullptr;
    QAction *manageTranslationsAction = nullptr;
    QAction *saveDefaultsAsAction = nullptr;
    QAction *manageNamedDefaultsAction = nullptr;
    QAction *resetFactoryDefaultsAction = nullptr;
    QAction *saveLayoutAction = nullptr;
    QAction *manageLayoutsAction = nullptr;
    QAction *exportEditedImageAction = nullptr;
    QAction *exportProjectImageAction = nullptr;
    QAction *exportLogFileAction = nullptr;
    QAction *whatIsTdAction = nullptr;
    QAction *spotFixGuideAction = nullptr;
    QAction *projectTreeGuideAction = nullptr;
    QAction *recoverKx1Action = nullptr;
    QAction *autoCheckUpdatesAction = nullptr;
    QAction *autoUpdateTutorialsAction = nullptr;
    QAction *checkForUpdateAction = nullptr;
    QShortcut *launchInstanceShortcut = nullptr;
    QShortcut *reloadShadersShortcut = nullptr;
    QSlider *tenthsSlider = nullptr;
    QLabel *tenthsLabel = nullptr;
    QPushButton *replaceLeftButton = nullptr;
    QPushButton *replaceRightButton = nullptr;
    QPushButton *syncCoresButton = nullptr;
    QPushButton *defaultColorsButton = nullptr;
    QPushButton *clearDisabledButton = nullptr;
    QPushButton *tdModeButton = nullptr;
    QPushButton *showHeightButton = nullptr;
    QPushButton *addSliderButton = nullptr;
    QPushButton *removeSliderButton = nullptr;
    // ---- further code-built controls (MainWindowControls.cpp)
    QVBoxLayout *middleColumn = nullptr;
    QAction *useImageSizeAction = nullptr;
    QAction *loadImageWithDefaultSizeAction = nullptr;
    QAction *githubTranslationAction = nullptr;
    QAction *docksHeadingAction = nullptr;
    QAction *toolBarsHeadingAction = nullptr;
    QAction *resetWindowLayoutAction = nullptr;
    QMenu *pluginsMenu = nullptr;
    // ---- end of further code-built controls
};

// Runs the wizard on an earlier installation's folder; true when it ended
// with the keep-current result.
bool importFromInstallFolder(const QString &folder, QWidget *parent);
