#pragma once

#include <docshelf/AbandonableWork.h>

#include <QMainWindow>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMatrix4x4>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QSurfaceFormat>
#include <QUrl>
#include <QUuid>
#include <QFuture>
#include <QDateTime>

#include <atomic>
#include <functional>
#include <map>
#include <tuple>

#include <memory>
#include <optional>
#include <vector>

#include "filaments/FilamentDef.h"
#include "mainwindow/ShownDocument.h"
#include "mainwindow/SpotFixesAside.h"
#include "project/ProjectFileIdentity.h"
#include "layers/EasedPath.h"
#include "render/PreviewTypes.h"
#include "render/SVGImageMetaType.h"

class BaseImage;
namespace DescribeReport {
struct Inputs;
}
class CategoryPopup;
class DynamicMenu;
class FilamentTree;
class LayerBox;
class OutputSTLState;
struct RasterRead;
class SplitSessionState;
class IMeshModel;
class IRenderObject;
class LayerSlider;
class QAbstractButton;
class QOffscreenSurface;
class QTimer;
class QPixmap;
class QKeyEvent;
class QMouseEvent;
class QResizeEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;
class QShowEvent;
class QCloseEvent;
class QEvent;
class QSettings;
class FileDownloader;
class UpdateChecker;
class AfterNextFrame;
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
struct NewDocument;
// A render object as the renderers hand it around.
using RenderObjPtr = std::shared_ptr<IRenderObject>;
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
    Q_MOC_INCLUDE("render/IMeshModel.h")
    Q_MOC_INCLUDE("render/IRenderObject.h")
    Q_MOC_INCLUDE("layers/LayerSlider.h")
    Q_MOC_INCLUDE("render/OffscreenRenderer.h")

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
    // Tests: pool work started beside the work of every wait for a
    // picture, a model or a project's SpotFixes whose text starts with
    // `prefix`; the wait's work then lasts until it has ended too (a worker
    // that takes long and does not stop when asked). An empty prefix ends it.
    static void setExtraWaitWorkForTests(const QString &prefix, std::function<QFuture<void>()> start);

    QString programDirectory() const { return programDir; }
    QString fileToOpenAtStart() const { return fileToOpen; }
    UserSettings *userSettingsObject() const { return userSettings; }
    PluginSystem *pluginSystem() const { return plugins.get(); }
    bool isConstructionDone() const { return constructionDone; }

    // ---- Plain commands that are not part of the meta-object.
    // The settings command: edits the limits and saves them when accepted.
    void OpenUserSettings();
    // ---- Application services commands (MainWindowServices.cpp)
    void ManageLayouts();
    void RebuildLayoutsMenu(const QStringList &names);
    void SaveDefaultsAs();
    void ManageNamedDefaults();
    void ResetToFactoryDefaults();
    void RebuildDefaultsMenu();
    // ---- Tasks commands (MainWindowTasks.cpp)
    // "Export Log File": lets the user pick run logs and copies them to a folder.
    void ExportLogFiles();
    // A "Layouts" menu entry: makes the layout current and restores it.
    void RestoreLayout(const QString &name);
    // FileDownloader::downloaded of the tutorial update (the sender).
    void StoreTutorialLinks();
    // ---- end of plain commands

    // The meta-object below is part of the window's contract: signals first,
    // then the public slots, then the private slots, each in this order.
    // Binding by object name picks up the on_<object>_<signal> slots.
signals:
    // A source picture for the renderers to process again (the image view
    // asks for it when it needs an analysis image).
    void NewImage(SVGImage image);
    void UpdateProjectName(QString name);
    void UpdateProjectDirectory(QString dir);
    void MeshCreated(IMeshModel *mesh);
    void MeshDestroyed();
    void MeshFullyLoaded();
    void NewDepthMap(QImage dmap);
    void ClearDepthMap();
    void UpdateImage();
    void ProjectLoading(bool loading);
    void RebuildRenderObjectShaders();
    void SetRenderObject(OffscreenRenderer *renderer, RenderObjPtr robj);
    void FileURLDropped(QString filename);
    void ClearLayerMasks();
    void SurfaceRecreated(QOffscreenSurface *surface);
    void CloseConfigCopyDlg();
    void HideFilamentType(QString type, bool value);
    void HideFilamentBrand(QString brand, bool value, bool showOwned);
    void HideFilamentTypeAndBrand(QString type, QString brand, bool value, bool showOwned);

public slots:
    void AddNewFilament();                                         // FilamentDock
    void AddFilament(FilamentDefPtr filament);                     // FilamentDock
    bool OpenProject(QJsonDocument doc, QString imageData);        // Documents
    void AddDuplicateFilament(FilamentDefPtr duplicate);           // FilamentDock
    void CheckNewFilamentType(FilamentDefPtr filament);            // FilamentDock
    void ExportRequest(QString type, std::vector<QString> brands); // FilamentDock
    void UpdateColorLineToLayer(QPoint origin, int layer);         // Session (input)
    void RemoveSlider(QUuid id, QPointer<LayerSlider> slider);     // FilamentDock
    void RenderObjectAdded(IRenderObject *robj);                   // Preview
    void RecreateSurface(QOffscreenSurface *surface, QSurfaceFormat format); // Preview
    void UpdateAutoSave();                                         // Session
    void CheckAutoSave();                                          // Session
    void HandleLuminanceUpdate();                                  // Preview
    void on_actionImage_triggered();                               // Picture
    void onImageFileReload(QString imagefile);                     // Picture
    void HandleFilamentEdit(FilamentDefPtr filament);              // FilamentDock

private slots:
    void ReloadShaders();                              // Preview
    void ClearFilter();                                // FilamentDock
    void CallExternalLink();                           // Look
    void ReverseFilaments();                           // FilamentDock
    void update_canvas();                              // Preview
    void UpdateLuminanceOffsetRate(int index);         // Luminance
    void DefaultDockGeometry();                        // Session
    void negative_toggled();                           // Preview
    void Reorder();                                    // FilamentDock
    void UpdateGradient();                             // Preview
    void ExportFilament();                             // FilamentDock
    void ImportFilament();                             // FilamentDock
    void ExportPersonalLibrary();                      // FilamentDock
    void ImportPersonalLibrary();                      // FilamentDock
    void PersonalLibraryImport();                      // FilamentDock
    void LuminanceMethodUpdated(QString method);       // Luminance
    void ToleranceSliderChanged(int value);            // Preview
    void InvertStatusChanged(bool value);              // Preview
    void InvertZoom(bool value);                       // Preview
    void SetActualDepth(float depth);                  // Preview
    // A line the measuring device sent unprompted: a scan result or a glow reading.
    void KX1AddFilament(const QString &data);          // Services
    // Waits for the thread pool, deactivates the render objects and stops the
    // renderer threads. Every step is harmless when repeated, so it runs
    // from aboutToQuit and again from the destructor.
    void ThreadCleanup();                              // MainWindow.cpp
    void on_LightIntensity_valueChanged(int value);    // Preview
    void on_actionSave_triggered();                    // Documents
    void on_actionClose_2_triggered();                 // Session
    void on_actionSave_Project_As_triggered();         // Documents
    void on_heightInMM_editingFinished();              // Preview
    void on_widthInMM_editingFinished();               // Preview
    void on_detailSize_editingFinished();              // Preview
    void on_brightnessCompensation_currentIndexChanged(int index); // Luminance
    void on_imageFormat_currentIndexChanged(int index);            // Preview
    void on_lumMethod_currentIndexChanged(int index);              // Luminance
    void on_lightingButton_toggled(QAbstractButton *button);       // Preview
    void on_colorPickCheck_toggled(bool checked);                  // Preview
    void on_addColor_released();                                   // Preview
    void on_modelTypeCombo_currentIndexChanged(int index);         // Preview
    void on_lumMixingSlider_sliderMoved(int position);             // Luminance
    void HeightChanged();                              // Preview
    void SetExtraGap(int value);                       // Preview
    void on_actionSave_Defaults_triggered();           // Session (defaults)
    void on_resetView_released();                      // Preview
    void MiddleMousePressed();                         // Preview
    void MiddleMouseReleased();                        // Preview
    void OpenFinder();                                 // Picture
    void on_actionExport_3mf_Model_triggered();        // Documents
    void on_lumMixingSlider_valueChanged(int value);   // Preview
    void on_actionQuit_2_triggered();                  // Session
    void on_actionProject_triggered();                 // Picture
    void on_actionAll_triggered();                     // Picture
    void on_fullRangeBox_toggled(bool checked);        // Preview
    void on_remeshButton_released();                   // Preview
    void on_smoothingSlider_valueChanged(int value);   // Preview
    void on_negativePushButton_stateChanged(int state);// Preview
    void on_wireframeCheckBox_toggled(bool checked);   // Preview
    void on_luminanceOffsetSlider_valueChanged(int value); // Preview
    void on_BCPowerSlider_valueChanged(int value);     // Luminance
    void on_sortingComboBox_currentIndexChanged(int index); // FilamentDock
    void on_actionLight_Mode_triggered();              // Look
    void on_actionDark_Mode_triggered();               // Look
    // The form's Describe button: the print sheet of the project in a dialog.
    void on_describeButton_released();                 // Services
    void on_modelTypeComboBox_currentIndexChanged(int index); // Preview
    void on_actionAbout_Tintara_triggered();           // Look
    void on_actionReloadProject_triggered();           // Documents
    void on_actionReloadImage_triggered();             // Picture
    void on_actionExport_STL_triggered();              // Documents
    void on_actionSTL_triggered();                     // Picture
    void FilamentDockResize(int w, int h);             // FilamentDock
    void SetSlidersMinimumWidth();                     // Session (input)
    void FindColorInFilaments(QColor color);           // FilamentDock
    void FindFilamentMatch(QColor color, float td);    // FilamentDock
    void LaunchNewInstance();                          // Session
    void ImageDownloaded();                            // FilamentDock (drops)
    void VersionDownloaded();                          // Session (input)
    void DownloadFailure(QString error);               // FilamentDock (drops)
    void UpdateColorAwareOptions(QString option);      // Luminance
    void ImageEditToggled(bool value);                 // Luminance
    void MeshLoaded();                                 // Preview
    void CalculateMeshIntersection(QMatrix4x4 modelview, QVector3D_D eye, QVector3D_D ray,
                                   SelectionType selectType); // Preview
    void FlattenSelection();                           // Preview
    void SelectionUpdated(bool hasSelection);          // Session (input)
    QString ExportImage(QString title, QImage image);  // Preview
    void ChangeFontSize(float change, bool save = true, bool first = false); // Look
    void onHideFilamentType(QString type, bool hide);  // FilamentDock
    void onHideFilamentBrand(QString brand, bool hide);// FilamentDock
    void onHideFilamentTypeAndBrand(QString type, QString brand, bool hide); // FilamentDock
    void SaveLayout();                                 // Services
    void updateTranslations();                         // Look
    void LoadResourcesDialog();                        // Look
    void importTranslation();                          // Look
    void manageTranslations();                         // Look
    void SetImagePart(QSizeF size, QImage image);      // Preview
    void DisableAutoSave(bool disable);                // Session
    bool SaveProject(QString file, bool updateFolder = true, bool skipSTL = false,
                     QJsonObject describe = QJsonObject()); // Documents
    // The whole model as one STL file, written on the pool under a wait
    // dialog. False without a height map (no task, no dialog) or when the
    // mesh or the file could not be made.
    bool WriteOptimizedSTL(const QString &fileName);   // Tasks
    void updateProjectFilamentsInTrees();              // FilamentDock

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The document shown (ShownDocument.h), the one member that holds it. The
    // names the window's code has always used for its parts (projectState,
    // currentImage, imageFilePath, projectPath, userTreeManager,
    // autosaveTreeManager, imageFileWatcher, meshModel, stlMode, stlPath,
    // lastHandledStamp, ownProjectFiles, embeddedImageKey, documentGeneration
    // and the picture's own change choices) are references into it, declared
    // where they always were.
    ShownDocument shown;

    // A picture read on the pool and what was prepared beside it for the
    // window (the image view's copies, the picture scaled to the grid).
    struct PreloadedPicture
    {
        // The picture file read; empty for a picture a project carries.
        QString path;
        QImage image;
        // The image view's reduced copy, made on the pool beside the picture,
        // and that copy in the colour space the snapshot shows it in.
        QImage displayCopy;
        QImage displayConverted;
        bool displayLinear = false;
        // The picture scaled to the grid the snapshot's relief is expected
        // on; used only if the grid turns out to be that one.
        QImage gridScaled;
        QSize gridSize;
        bool gridFlat = false;
        // Read (image set) or tried and failed (error set).
        bool attempted = false;
        QString error;
    };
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
    void addScannedFilament(std::shared_ptr<struct FilamentDef> filament);
    // The scan intake, made at the first device line.
    class ScanIntake *scanIntakeObject();
    class ScanIntake *scanIntake = nullptr;
    // The current project file (empty before the first save or load).
    QString &projectPath = shown.projectFile;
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
    // Tells the user when autosaving starts failing and when it works again,
    // once each: a notice stays in the status bar while it fails.
    void reportAutosaveOutcome(const AutosaveTask::Result &result);
    QLabel *autosaveFailureNotice = nullptr;
    bool autosaveFailing = false;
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
    std::shared_ptr<ProjectState> &projectState = shown.settings;
    FilamentLibrary *filamentLibrary = nullptr;
    UserSettings *userSettings = nullptr;
    ColorCorrector *colorCorrector = nullptr;
    RecentLocationsManager *recentLocations = nullptr;
    std::unique_ptr<Ui_MainWindow> ui;
    int theme = -1;
    QString programDir;
    QString fileToOpen;
    TranslationManager *translationManager = nullptr;
    SVGImage &currentImage = shown.picture;
    QString &imageFilePath = shown.pictureFile;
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

    ProjectTreeManager *&userTreeManager = shown.userHistory;
    ProjectTreeManager *&autosaveTreeManager = shown.autosaveHistory;
    ProjectTreeDialog *projectTreeDialog = nullptr;
    QFileSystemWatcher *&imageFileWatcher = shown.pictureWatch;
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
    // A new picture's colour analysis starts once the 3D view has drawn it.
    AfterNextFrame *analysisAfterFrame = nullptr;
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

    // The window tests read the members and call the private slots directly.
    friend class TestMainWindow;
    friend class TestMainWindowServices;
    friend class TestMainWindowDevices;
    friend class TestMainWindowControls;
    friend class TestMainWindowMaintenance;
    friend class TestWholeModelStl;
    friend class TestAutosaveTask;
    friend class TestMainWindowSignature;
    friend class TestMainWindowPicture;
    friend class TestMainWindowLuminance;
    friend class TestMainWindowPreview;
    friend class TestMainWindowDocuments;
    friend class TestMainWindowReopen;
    friend class TestMainWindowDocumentSwitch;
    friend class TestMainWindowHistory;
    friend class HistoryWindowTest;
    friend class TestMainWindowSnapshotSaves;
    friend class TestMainWindowRecovery;
    friend class TestMainWindowDocumentTurns;
    friend class TestMainWindowSession;
    friend class TestMainWindowFilamentDock;
    friend class TestMainWindowLook;
    friend class TestMainWindowOptionHandlers;
    friend class TestMainWindowViewHandlers;
    friend class TestMainWindowWiring;
    friend class TestMainWindowTranslation;
    friend class TestMainWindowAppearance;
    friend class TestMainWindowSpotFixes;
    friend class TestMainWindowPlainFiles;
    friend class TestPrintGuides;
    friend class TestExportSaves;
    friend class TestMainWindowWaitCommands;
    friend class OpenGivenUpFixture;
    friend class DocumentTurnsWindow;
    friend class TestMainWindowOpenGivenUp;
    friend class TestMainWindowOpenGivenUpModel;
    friend class TestMainWindowOpenGivenUpFresh;
    friend class TestMainWindowMoveGivenUp;
    friend class TestMainWindowDocumentCancel;

    // Controls made in code that the wiring and the handlers reach.
    QPushButton *externalBordersButton = nullptr;
    // The style the window's combo boxes are drawn with under the themes:
    // one, the window's own (a widget does not own the style it is given).
    QPointer<QStyle> comboBoxStyle;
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
    // ==== Command groups. Each group keeps its own declarations between its
    // markers; the owning file is named in the marker.

    // ---- Picture commands (MainWindowPicture.cpp): opening files, loading
    // pictures, watching the picture file.
    void connectPictureCommands();
    // Opens an image, project or STL file by its extension.
    void OpenFile(const QString &path);
    void ShowLoadFileDialog(const QString &filter, bool nativeDialog, const QString &startFolder);
    bool OpenImage(const QString &path, bool keepProjectSize);
    bool SetImageSize(bool keepProjectSize);
    void WatchImageFile(const QString &path);
    // First show: opens the file named on the command line.
    void openStartupFileOnFirstShow();
    // The logical size an SVG drawing of this natural size is measured at:
    // 4096 on the longer side.
    static QSize svgLogicalSize(const QSizeF &naturalSize);
    // Reads a drawing on the pool (a large one takes long: the drawings
    // embedded in it are rendered while it is read) while the window keeps
    // painting, the status bar saying "Reading <name>…". `load` fills the
    // drawing from its file or its text and stops early once `stop` says
    // so; a drawing that was read comes back measured at its logical size
    // (one that could not be read comes back without a drawing). Nothing
    // comes back when the user cancelled the read, a newer open took its
    // place or the document changed meanwhile.
    std::optional<SVGImage> readDrawing(const QString &name,
                                        std::function<void(SVGImage &, const StopCheck &)> load);
    // The same for the drawing a project carries as base64 `text`, named by
    // the project's picture file, or by the project file when it names none.
    std::optional<SVGImage> readEmbeddedDrawing(const QString &text, const QJsonObject &project,
                                                const QString &projectPath);
    // The print size a picture is set up at: the size taken from the
    // picture or the project, and that size fitted to the largest print as
    // the size boxes hold it.
    struct PrintLayout
    {
        double widthMM = 0.0;
        double heightMM = 0.0;
        double boxWidthMM = 0.0;
        double boxHeightMM = 0.0;
    };
    // Measures `picture` (a raster is brought to 32-bit ARGB on the way);
    // changes nothing of the window.
    PrintLayout measurePicture(SVGImage &picture, bool keepProjectSize);
    // Renders a drawing not yet rendered at the detail of its print, on the
    // pool; false when the render was cancelled or superseded, or the
    // document changed meanwhile. A render the renderer refused leaves the
    // drawing unrendered and says why.
    bool renderForPrint(SVGImage &picture, const PrintLayout &layout);
    // The pixels a drawing is rendered at for a print of this layout and detail.
    static QSize printRenderSize(const PrintLayout &layout, float detail);
    // Renders `drawing` at `size` on the pool; nothing when the render was
    // cancelled or superseded (a refused render comes back unrendered).
    std::optional<SVGImage> renderOnPool(const SVGImage &drawing, QSize size);
    // SetImageSize for a picture not yet the window's: measured and rendered
    // first, so that a cancelled render leaves the document as it was; then
    // it becomes the window's picture, `adopt` runs (the caller's own part
    // of taking it, such as its file name) and the window is set up for it.
    bool setUpPicture(SVGImage picture, bool keepProjectSize, const std::function<void()> &adopt = {});
    // The part of SetImageSize after the picture is the window's.
    void applyPictureSetUp(const PrintLayout &layout, bool keepProjectSize);
    // The example projects shipped beside the program.
    QString exampleProjectsFolder() const;
    // Handles one change of the watched picture file, after the notifications
    // of one save have been gathered.
    void handleImageFileChange(const QString &path);
    // The change prompt; returns 0 (Ok), 1 (Load Updates) or 2 (Ignore Update).
    int askImageFileReload();
    // The picture as the image view shows it, without a premultiplied copy
    // when every pixel is opaque.
    static QPixmap displayPixmap(const QImage &picture);
    QTimer *imageReloadTimer = nullptr;
    QString pendingReloadPath;
    bool imageReloadBusy = false;
    // A reload waits its turn while a command or wait is under way; one
    // held reload reads whatever the file holds when it runs.
    void requestImageReload();
    bool imageReloadHeld = false;
    // A version of a picture file: the reload of a version already shown or
    // asked about is not offered again, a newer one always is.
    using FileStamp = ::FileStamp;
    static FileStamp stampOf(const QString &path);
    FileStamp &lastHandledStamp = shown.pictureStamp;
    // Asks for a reload when the picture's file is no longer the version
    // `read` (it changed while it was read and rendered).
    void reloadIfChangedSince(const FileStamp &read);
    // How long the notifications of one save are gathered.
    static constexpr int ImageChangeSettleMs = 200;
    // ---- end of picture commands

    // ---- Luminance commands (MainWindowLuminance.cpp): methods, colour
    // modes, Color Aware presets, brightness compensation and power.
    void connectLuminanceCommands();
    void LoadColorAwareOptions();
    void UpdateColorWeights(QString method);
    bool ColorMatchEditWarning();
    bool SetModeSliders();
    int SplitLayer();
    // Registers a control with the undo coordinator and takes its current
    // value as the baseline of its next command.
    void registerSlider(QObject *widget);
    // Whether the luminance method combo shows the method of this name.
    bool isLuminanceMethod(const QString &translatedName) const;
    // ---- end of luminance commands

    // ---- Preview commands (MainWindowPreview.cpp): preview model, render
    // objects and views, geometry/lighting/view parameters.
    void connectPreviewCommands();
    // The Brightness Adjust label for a luminance offset slider value: the
    // same text while editing and after a project is opened.
    void showBrightAdjust(int value);
    void CreateMeshModel();
    void CheckMinDetail();
    void AlertMinDetailIncrease(float detail);
    void QueueViewUpdate();
    void RefreshImageDisplay(bool showLuminance);
    void registerUndoWidgets();
    // The connections of one render object, made when its renderer reports it.
    void connectImageEditRender();
    void connectColorAnalysisRender();
    void connectColorMatchRender();
    void connectImageViewMatchRender();
    // The lighting mode of a checked lighting button (0 when none is checked).
    int checkedLightingMode() const;
    // The picture the image view shows in colour, converted once per picture.
    QImage displaySource(bool linearize);
    // Renderers whose surface could not be re-created: they render nothing
    // until a re-creation succeeds.
    void surfaceInvalidated(OffscreenRenderer *renderer, QOffscreenSurface *surface, QSurfaceFormat format);
    QImage displayConverted;
    qint64 displayConvertedKey = 0;
    bool displayConvertedLinear = false;
    // The reduced copy in the colour space the image view shows (linear or
    // plain sRGB); safe on any thread.
    static QImage convertedForDisplay(const QImage &reduced, bool linearize);
    // The picture reduced to at most twice the screen, once per picture.
    QImage displayReducedPicture();
    // The largest size the image view takes a picture at (twice the screen).
    QSize displayReductionLimit() const;
    // A print size shrunk, keeping its shape, to fit the largest print the
    // user settings allow; itself when it fits.
    QSizeF fittedToLargestPrint(double widthMm, double heightMm) const;
    // That size as the width and height boxes hold it once given it.
    QSizeF boxSizeFor(double widthMm, double heightMm) const;
    // A value as `box` holds it once given it: rounded to its decimals, held
    // within its range.
    static double heldByBox(const class QDoubleSpinBox *box, double value);
    // What the storage of a new preview model may take.
    int previewPointBudget() const;
    // The picture scaled down to fit `limit`, or itself when it fits; safe
    // on any thread.
    static QImage reducedForDisplay(const QImage &picture, QSize limit);
    // Takes `reduced` as the image view's copy of the picture with that key.
    void adoptDisplayReduction(const QImage &reduced, qint64 pictureKey);
    QImage displayReduced;
    qint64 displayReducedKey = 0;
    // The colour picture scaled into a box of the image view; the last box's
    // pixmap and a level of about twice its size are kept for resizes.
    QPixmap displayColourPixmap(QSize box);
    QImage displayLevel;
    QPixmap displayScaled;
    QSize displayScaledBox;
    // The surface point an eye ray meets through the layer planes, (0, 0, 0)
    // for a miss; false when the ray runs parallel to the planes.
    bool pickSurface(const QMatrix4x4 &modelview, QVector3D_D eye, QVector3D_D ray, struct SurfacePoint &hit);
    // The last eye ray of a pick, in the form the canvas sent it.
    QMatrix4x4 pickModelview;
    QVector3D_D pickEye;
    QVector3D_D pickRay;
    // ---- end of preview commands

    // ---- Document commands (MainWindowDocuments.cpp): saving, summary,
    // STL/3MF export, STL documents, project files.
    void connectDocumentCommands();
    void writeImageToJson(QJsonObject &json, bool flag);
    void WriteImageBinary(QJsonObject &project, const QImage &image, const QPixmap &thumbnailSource);
    void UpdateRecentFiles(const QString &path);
    bool OpenProjectFile(const QString &path, const QString &imageData);
    // Opens a model (STL) as the window's document, after the question
    // about unsaved changes.
    bool OpenSTL(const QString &path);
    bool LoadProjectJson(QJsonObject project, bool asDefaults);
    void ApplyProjectToUi(QJsonObject project);
    // The STL name of a project base path under the Options menu's name parts.
    QString BuildSTLFileName(const QString &base);
    // The remembered STL folder ("STLPath"), the projects folder by default.
    QString STLFolder();
    // The whole model as a 3MF package under the wait dialog; false when there
    // is no model or the package could not be written.
    bool WriteModelPackage(const QString &fileName);
    // Waits (with Cancel) for the relief of a picture shown a moment ago, which
    // the view's next frame makes; false when the user cancelled.
    bool waitForShownRelief();
    // The "No Mesh Loaded" box when there is no model; true when there is one.
    bool confirmMeshForExport();
    // The Export STL and Export 3mf Model commands themselves.
    void exportStl();
    void exportModelPackage();
    // The image-changed question of Save: 0 Cancel, 1 Save as, 2 Overwrite.
    int askImageChanged(const QString &stored, const QString &current);
    // A save over a project file other than the window's own meets the
    // snapshot history saved beside it: Join keeps it with this document's
    // snapshots added, Replace writes this document's alone, Cancel saves
    // nothing. None: there is no such history. The history read for the
    // question is kept for the join. A save that would leave out snapshots
    // of this document's history (those of another picture) asks too, and
    // only Replace or Cancel can answer that.
    enum class SavedHistoryChoice { None, Join, Replace, Cancel };
    struct SavedHistoryAnswer
    {
        SavedHistoryChoice choice = SavedHistoryChoice::None;
        std::unique_ptr<ProjectTreeManager> history;
        QList<QUuid> leftOut; // this document's snapshots the save leaves out
    };
    SavedHistoryAnswer askAboutSavedHistory(const QString &file);
    // SaveProject with the snapshot-history question already answered.
    bool saveProjectAnswered(const QString &file, bool updateFolder, bool skipSTL, const QJsonObject &describe,
                             SavedHistoryAnswer savedHistory);
    // A plugin's save of the project with its export (the host's
    // saveProjectWithExport): the save's question first, then the export,
    // then the project with the guide the export hands over.
    bool saveProjectWithExport(const QString &projectFile, const std::function<bool(QJsonObject &)> &exportFiles);
    // Writes the printing guide beside the project ("<project>_describe.txt");
    // empty text, or the problem as the user is told of it.
    QString writeGuide(const QString &projectFile, const QString &text);
    // The inputs of the Describe report, read from the window now.
    DescribeReport::Inputs describeInputs();
    // The snapshots of the user tree a save into `file` leaves out, but for
    // those the user already agreed to leave out of an earlier save.
    QList<QUuid> snapshotsASaveLeavesOut(const QString &file) const;
    QSet<QUuid> snapshotsLeftOutAgreed;
    // The project file and its history as the window last read or wrote
    // them: while both are still so, the project file is the window's own.
    ProjectFileIdentity &ownProjectFiles = shown.ownFiles;
    // Both files' identity now, read on the pool while the window waits.
    ProjectFileIdentity identifyProjectFiles(const QString &projectFile);
    // Whether `file` is the window's project file, still as it read or
    // wrote it.
    bool isOwnProjectFile(const QString &file);
    // The advanced save's plan on the pool; the window takes no input but
    // repaints while it runs. False, with a warning, when it fails. Once
    // the files are written, the guide beside the project is rewritten to
    // describe them.
    bool runSavePlan(const QString &projectFile, const QList<class IOptionsSession *> &sessions);
    // The guide of an advanced save whose plan wrote its files: the active
    // steps' instructions, what the steps said they made, the swaps where
    // the pieces keep the relief's layers, and the files' height.
    QString planGuideText(const QList<class IOptionsSession *> &sessions, const QJsonObject &madeByPlan,
                          float writtenMm);
    // The Base64 PNG of the picture embedded in a project, reused while the
    // picture is the one last encoded; kept as the project's cached text.
    QByteArray embeddedImageText(const QImage &image);
    void writeThumbnail(QJsonObject &project, const QPixmap &thumbnailSource);
    // The image section without the embedded picture's text, which is returned.
    QByteArray writeImageSection(QJsonObject &json);
    // The picture a project carries or names, in the order a load tries them.
    bool restoreProjectPicture(const QJsonObject &project, bool asDefaults);
    // Whether a project or snapshot names the very picture shown (its id, and
    // its file or its text): kept then, not read again.
    bool keepsShownPicture(const QJsonObject &project) const;
    // A drawing read for a project being opened, taken by the load when the
    // project's text (or its drawing file) is this one.
    struct PreReadDrawing
    {
        // The project's own text, or the drawing file it names (and the
        // version of that file read).
        QString text;
        QString path;
        FileStamp stamp;
        SVGImage drawing;
    };
    // That drawing rendered for the print the project settles on; taken by
    // the load when its print needs this size.
    struct PreRenderedDrawing
    {
        QSize size;
        SVGImage rendered;
    };
    // Renders the drawing read for `made`'s print; false when the user
    // cancelled or a newer command took its place.
    bool preRenderProjectDrawing(NewDocument &made);
    // Reads the picture a project carries or names into `made` (the drawing
    // a project carries is read by the caller): Ready with the picture read
    // (or for a project of a model, the model); Cancelled when the user
    // cancelled or a newer command took its place; Refused, why in
    // `made.pictureRefusal`, when the picture is missing or cannot be read.
    enum class PictureReadOutcome { Ready, Cancelled, Refused };
    PictureReadOutcome preReadProjectPicture(NewDocument &made);
    // The picture, drawing or model of a document built beside the one
    // shown, a drawing rendered for its print; why it was refused in
    // `made.pictureRefusal`.
    PictureReadOutcome readPictureAside(NewDocument &made);
    // Decodes a project's embedded picture (Base64 `text`) on the pool as a
    // picture file is read; nothing when cancelled or superseded.
    std::optional<PreloadedPicture> preloadEmbeddedPicture(const QByteArray &text, const QJsonObject &project,
                                                           const QString &projectFile);
    // The Save and Save As commands themselves; the slots hand them to
    // runDocumentCommand, and commands under way call them directly.
    void saveDocument();
    void saveDocumentAs();
    // ---- end of document commands

    // ---- Session commands (MainWindowSession.cpp and
    // MainWindowSessionInput.cpp): autosave, close/quit/restart, review of
    // changed filaments, keys and input, settings file and layouts,
    // defaults, configuration.
    void connectSessionCommands();
    void PromptRestart();
    // The save-filaments operation; false when the user cancelled.
    bool ReviewChangedFilaments();
    void LoadSettingsAndLayout();
    void LoadDefaultsFile(int unused = 0);
    void LoadDefaultsFrom(const QString &path);
    void LoadNamedDefaults(const QString &name);
    std::map<QString, QAction *> optionFlagActions() const;
    // First show: creates the autosave timer, takes the autosave lock and
    // schedules the autosave offer.
    void startAutosaveOnFirstShow();
    // Tells the user something that needs no answer: a box over the window
    // that takes neither the input nor the keyboard focus from it.
    void showNotice(const QString &title, const QString &text, const QString &details = QString());
    void keyReleaseEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The search for earlier installations and the configuration copies
    // (MainWindowSessionSupport.cpp does the work).
    static QStringList FindAllInstallations(const QString &root, int depth);
    static bool HasInstallBelow(class QDir &dir, int depth, bool requireExe);
    static bool CopyConfigFile(QString source, QString target, QString displayName, QWidget *parent);
    // The configuration-management dialog; its result code.
    static int runConfigurationDialog(QWidget *parent);
    // The configuration was moved from `from` to `to` while the window runs:
    // what it saves from now on (user settings, filament library, device
    // files, installed and removed plugins) goes to the new folder, which
    // the next start reads.
    void adoptMovedConfiguration(const QString &from, const QString &to);
    // Autosave: the job of one autosave, built on this thread; the lock that
    // keeps a second instance off this instance's recovery files. A window
    // refused the lock says so once, in a notice.
    bool ensureAutosaveLock();
    void releaseAutosaveLock();
    std::shared_ptr<class QLockFile> autosaveLock;
    bool autosaveLockTried = false;
    QString autosaveFolderPath() const;
    // Close and quit.
    int askUnsavedChanges(bool quitting);
    // The Close question (the Quit question when `quitting`) before the
    // document is closed or replaced: true when it may go (unmodified,
    // saved, or the changes discarded).
    bool settleUnsavedChanges(bool quitting);
    // Before a project or a model replaces the document shown: its unsaved
    // changes settled as the Close question settles them (saved where they
    // belong, or discarded); false when the user kept the document.
    bool mayReplaceShownDocument();
    // The Close command itself (the slot hands it to runDocumentCommand).
    void closeDocument(bool fromOwnAction);
    // Closes the document without asking: the caller has asked.
    void closeDocumentUnasked();
    void writeWindowSettings();
    void resetDocument();
    // The autosave and the autosave offer themselves; their slots hand them
    // to runDocumentCommand.
    void autosaveNow();
    void checkAutoSaveNow();
    // After a restore: the snapshots of the session that ended are the
    // window's history again; the project the recovered work came from
    // becomes the window's project, with its saved snapshots joined, while
    // that file and its history are still the ones the session had;
    // otherwise the window has no project file.
    void adoptRecoveredProject(const QJsonObject &recovered, const QString &autosaveFile);
    // The snapshot history saved beside a project file; none when there is
    // none or it cannot be read.
    static std::unique_ptr<ProjectTreeManager> readSavedHistory(const QString &projectFile);
    void SetActiveCore(ColorCoreControl *core);
    void toggleCategoryPopup();
    void showUndoStackMenu(bool redo);
    void takeKeySnapshot(bool named);
    void forwardKeyToCore(QKeyEvent *event, bool checkSelection);
    bool resizeHappened = false;
    friend class BenchSessionAutosave;
    // ---- end of session commands

    // ---- Filament dock commands (MainWindowFilamentDock.cpp and
    // MainWindowFilamentFiles.cpp): dock, filter bar, library menus,
    // filament commands, sorting, import/export, drops.
    void connectFilamentDockCommands();
    void LoadFilamentLibrary();
    // Once, at the first show: the library files (and set and fragment
    // files) the start could not load as they are.
    void tellLibraryProblems();
    bool libraryProblemsTold = false;
    void CreateFilamentFilterBar();
    void CreateLibraryMenus();
    void MergePLATrees(bool merge);
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Every spelling of the given upper-case types that the library holds
    // (the upper-case forms first): a tree admits exactly these.
    QStringList typeSpellings(const QStringList &upperTypes) const;
    // A new tab holding a scroll area, appended with the given text.
    class QScrollArea *appendTypeTab(const QString &tabText);
    // Connects a tree made by the dock to the library, the filter, the
    // "What is TD?" dialog and, with brandSignals, the brand menus.
    void wireDockTree(FilamentTree *tree, bool brandSignals);
    // The tree of a tab (made empty for a tab that has none when create).
    FilamentTree *treeOfTab(int index, bool create);
    // One ordering of the trees: none, by a sort key, by closeness to a
    // colour, or by colour and TD.
    struct TreeOrder
    {
        enum Kind { None, Key, Colour, ColourAndTD } kind = None;
        QString key;
        QColor colour;
        float td = 0.0f;
    };
    // Orders every tab's tree, hidden tabs too, and scrolls each to the top.
    void orderEveryTab(const TreeOrder &order);
    // The slider set that Reorder and ReverseFilaments act on.
    LayerSliders *activeSliderSet() const;
    // The slider set and core of the highlighted core (the colour core's
    // when it is highlighted, else the mesh core's).
    std::pair<LayerSliders *, ColorCoreControl *> highlightedCore() const;
    // The filament-set entries of the Filament Sets menu.
    void loadFilamentSet(const QString &name);
    void saveFilamentSet(const QString &name);
    // Drops: the widget under a drag position and the slider control of a
    // remembered slider.
    QWidget *dropWidgetAt(const QPointF &position) const;
    class SliderControl *sliderControlOf(LayerSlider *slider) const;
    void clearDropFootprint();
    // Finishes one web download: disconnects it and lets it go later.
    void releaseDownloader(FileDownloader *downloader);
    // Writes a filament file through a temporary file; false with the reason.
    static bool writeFileSafely(const QString &path, const QByteArray &data, QString *error);
    // The category boxes of the filter row, in their order.
    QList<class QCheckBox *> filterBoxes;
    // Trees whose rows are still to be made, with the types to fill them
    // from: the first tab is filled at once, the others when shown, when a
    // command needs them, or a tree per event-loop turn after start.
    std::map<FilamentTree *, QList<QString>> pendingTreeFills;
    void fillPendingTree(FilamentTree *tree);
    void fillNextPendingTree();
    // Hands the colour core's project marks to one tree, or to every tree.
    void markProjectFilaments(FilamentTree *only);
    friend class TestMainWindowFilamentFiles;
    friend class TestMainWindowDrops;
    friend class TestMainWindowWaitCommands;
    friend class BenchFilamentDock;
    friend class TestStarterFiles;
    friend class ExampleProjectMaker;
    friend class TestNewcomerView;
    friend class TestPickedPicture;
    friend class TestConfigurationMove;
    friend class TestFilamentValues;
    friend class TestRecentFiles;
    // ---- end of filament dock commands

    // ---- Look commands (MainWindowLook.cpp): theme, fonts, help, start-up
    // help, translations, links, show-time checks.
    void connectLookCommands();
    void ShowHelp(const QString &title, const QString &page);
    void ShowWhatIsTD(bool withCheckBox);
    void ShowStartupHelp();
    void rebuildLanguageMenu();
    void startUpdateCheck();
    void checkUpdatesDaily();
    void CreateTutorialsMenu();
    void populateExternalLinks(const QJsonObject &links);
    void updateTutorials();
    void applyMomentaryButtonStyle();
    // The Dark and Light commands: stores the choice and re-styles the window.
    void switchTheme(int mode, const QString &styleSheet, const QColor &background);
    void showEvent(QShowEvent *event) override;
    // Whether the dark style sheet is the one in force: "Theme" 1, or no
    // choice made while the desktop asks for dark windows.
    bool darkThemeInForce() const;
    // Sets a font on one widget and widens its minimum size to fit its text.
    void applyFontSettings(QWidget *widget, QFont font);
    // The per-widget tool-bar look of a widget placed in a tool bar.
    static void styleToolBarWidget(QWidget *widget);
    // Replaces the application style sheet for loadTheme (made at its first use).
    class StyleSheetSwitch *styleSheetSwitch = nullptr;
    void checkTutorialsDaily();
    // Opens a web address in the desktop's browser; any other scheme, or a
    // desktop that cannot open it, shows the "Unable to load Link" box.
    void openExternalUrl(const QUrl &url);
    // The help browsers' link handler: "project" links only log, web links
    // open in the browser, anything else is refused.
    void openHelpLink(const QUrl &url);
    void onVersionCheckComplete(bool updateAvailable);
    void onVersionCheckFailed(const QString &message);
    QAction *updateTutorialsAction = nullptr;
    // ---- end of look commands

    // ---- Option handlers (MainWindowOptionHandlers.cpp): snapshots, missing
    // image, options, cores, tools, settings toggles, image and model controls.
    void connectOptionHandlers();
    // The exclusive "Ignore"/"AutoReload" image-update pair, joined before
    // the settings load sets them.
    void connectImageUpdateOptions();
    // Snapshots (MainWindowOptionHandlersSnapshots.cpp).
    // Loads a snapshot state the user went to, finding its image first.
    // The history's current node moves to the snapshot only once its state
    // is shown: a Cancel, a refusal or a newer command leaves the history,
    // like the window, as it was.
    void LoadNavigatedState(const QUuid &nodeId, QJsonDocument state);
    // The window's state as a snapshot holds it: the project body without
    // the picture's text, "image" naming the picture file.
    QJsonObject snapshotStateNow() const;
    // Adds `state` with a picture of the window to the user's tree and, under
    // the same id, to the autosave tree; the id, null when none was added.
    // Only the user's tree marks a save.
    // `thumbnail`, when given, is that picture, taken earlier.
    QUuid snapshotInBothTrees(const QJsonObject &state, const QString &label, bool isAuto, bool isSave = false,
                              const std::optional<QByteArray> &thumbnail = std::nullopt);
    // Before the window goes to another snapshot: a state that no snapshot
    // holds (edits since the active one), with a picture of the window as it
    // shows it. Once the other snapshot is shown it becomes an automatic
    // snapshot, a child of the active one in both trees (keepEdits), so going
    // elsewhere loses nothing; a move that is cancelled adds nothing.
    struct EditsToKeep
    {
        QJsonObject state;
        QByteArray thumbnail;
    };
    std::optional<EditsToKeep> editsToKeep();
    void keepEdits(const EditsToKeep &edits);
    // The node the window last went to and its state as shown right after:
    // the loader may complete a state (keys an older snapshot lacks), and
    // that alone is no edit to keep.
    QUuid navigatedNode;
    QJsonObject navigatedState;
    // Whether closing would lose work: the project differs from its file, or
    // the snapshot history holds snapshots that no file holds.
    bool hasUnsavedWork();
    // Shows the selected node's changes in the tree dialog.
    void ShowSnapshotDifferences(const QUuid &nodeId);
    // A snapshot in both trees after a mesh-mode change.
    void SnapshotMeshModeChange();
    // Caches the current picture as PNG text on the pool after a navigation;
    // a later navigation makes an earlier result stale.
    void CacheCurrentImageText();
    quint64 imageTextSerial = 0;
    // Builds the snapshot gone to beside the document shown: the picture,
    // drawing or model its state names read (on the pool, under the wait's
    // panel) unless it keeps the picture shown. False, the window untouched,
    // when it was cancelled or refused (the user told why).
    bool buildSnapshotAside(NewDocument &made);
    // Reads a picture on the pool: `read` runs there, and the picture is
    // prepared there for the print `state` describes; `name` is shown.
    // Nothing when the read was cancelled or superseded.
    std::optional<PreloadedPicture> preloadPicture(const QString &path, const QString &name,
                                                   std::function<RasterRead()> read, const QJsonObject &state);
    // Makes a picture read on the pool the window's, with what was
    // prepared beside it.
    void adoptPreloadedPicture(PreloadedPicture &&picture);
    // That scaled picture with the key of the picture shown, kept from the
    // picture's adoption until the next preview model is made.
    QImage preparedGridScaled;
    qint64 preparedGridKey = 0;
    QSize preparedGridSize;
    bool preparedGridFlat = false;
    // The body of LoadNavigatedState.
    void loadNavigatedStateNow(const QUuid &nodeId, QJsonDocument state, const std::optional<EditsToKeep> &kept);
    // Set while a snapshot is gone to: the states it passes through are not
    // kept as edits.
    bool navigationRunning = false;
    // The missing-image question: 0 browse, 1 use the current image, -1 cancel.
    int AskForMissingImage(const QString &missingPath);
    // Where a navigated state is opened; OpenProject unless a test replaces it.
    std::function<bool(QJsonDocument)> navigatedStateLoader;
    // Options, cores and tools.
    // `other` is the opposite choice; `ownValue` is stored while checked.
    void SetImageEditPreference(QAction *other, int ownValue, bool checked);
    void SwitchAutosave(bool disabled);
    // After the settings dialog was accepted: hands its limits to the trees
    // and the size and depth boxes.
    void ApplyUserSettingsLimits();
    void GuardSpotFixSize(bool enabled);
    void AdjustSelectionTolerance(bool upper, int inc);
    void ShowModelSize(QSizeF size);
    void SynchronizeCores(bool checked);
    void SetDefaultCoreColors();
    void RememberNewSlider(QUuid id, QPointer<LayerSlider> slider);
    void ToggleColorMixer();
    // The last 3D pick, repeated when the selection tolerance changes.
    struct MeshPick
    {
        QMatrix4x4 modelView;
        QVector3D_D eye;
        QVector3D_D ray;
        bool valid = false;
    } lastMeshPick;
    // Settings toggles.
    void StoreOption(const QString &key, const QVariant &value);
    float ResetStoredFontAdjustment();
    // "Reset Font Size": the stored adjustment and the one in force back to
    // 0, every font back to its size without adjustment.
    void ResetFontSize();
    // Moves every font from the adjustment `previous` to the one in force and
    // applies the bold setting.
    void applyFontAdjustment(float previous);
    void SetImageUpdatesExclusive(QAction *other, bool checked);
    // Swaps the image view's pan and menu buttons ("Synchronize
    // Preview/Image Controls"), from the menu entry and from the settings.
    void applyReverseControls(bool reverse);
    // Image and model controls (MainWindowOptionHandlersControls.cpp).
    void connectImageAndModelControls();
    void UpdateImageOrPreview(IRenderObject *renderObject, const char *logText);
    void SnapMinDepth();
    void SnapMaxDepth();
    void ApplyBorderWidth();
    void ApplyBorderless(bool hasBorder);
    void AttachPalette(bool attached);
    void ShowImageAtPrintSize(bool show);
    void ShowActiveColumn(bool colorColumn);
    void SelectActiveColorBuffer(bool colorColumn);
    void SetSizeMinimums(double minimum);
    QMetaObject::Connection printSizeConnection;
    friend class TestMainWindowOptionHandlersBench;
    friend class BenchSnapshotNavigation;
    // A document built beside the one shown holds what the window's load
    // takes of it.
    friend struct NewDocument;
    // ---- end of option handlers

    // ---- View handlers (MainWindowViewHandlers.cpp): colour-core and slider
    // panel, project tree, help, status, checks, renderer and screen,
    // dialog buttons, menu entries and forwarding.
    void connectViewHandlers();
    // The plugin objects' failure notices and the window's notices to the
    // host, joined once the plugin system exists.
    void connectPluginHandlers();
    // Colour cores and slider panels (MainWindowViewHandlers.cpp).
    // "+" and " - " act on the mesh panel while it is shown, otherwise on
    // the colour panel.
    LayerSliders *sliderPanelForAddRemove() const;
    // "Reset Unused Sliders" acts on the mesh panel only while the mesh core
    // is highlighted and the colour match runs.
    LayerSliders *sliderPanelForReset() const;
    // "Replace Left" (into the colour panel) and "Replace Right" (into the
    // mesh panel): values and filament set of the other panel's active
    // sliders, as one undo step.
    void replaceSliders(bool intoColorPanel);
    void clearCoreHistory();
    void showSliderCompanions(bool visible);
    void showSavedCoreSample(const QString &name, const QString &category, const QJsonObject &sample);
    void resetCoreSelections();
    void showTenths(int value);
    // Snapshot tree (MainWindowViewHandlersTree.cpp). Changes wait for the
    // dialog's own signal handling to finish; the manager is looked up then.
    void navigateTreeLater(const QUuid &id);
    void deleteTreeNodeLater(const QUuid &id, bool wholeBranch);
    void renameTreeNode(const QUuid &id);
    // Status bar texts.
    void showDeviceStatus(const QString &text, unsigned int duration);
    void checkForUpdateNow();
    // Made by their operations: the thumbnail pre-cache at first show and
    // the tutorials download.
    void connectThumbnailCacheStatus(RecentLocationsManager *manager);
    void connectTutorialsDownloadStatus(FileDownloader *downloader);
    void showThumbnailCachingProgress(int loaded, int total);
    void showThumbnailCacheFinished(int count);
    // Dialog buttons and entries (MainWindowViewHandlersDialogs.cpp).
    // The image-changed dialog's four boxes, stored by each of its buttons.
    void storeImageChangedBoxes(bool autoReloadAll, bool autoReloadThis, bool ignoreAll, bool ignoreThis);
    // Adds the image-changed dialog's boxes and buttons ("Ok" 0, "Load
    // Updates" 1, "Ignore Update" 2) to a dialog the caller built.
    void addImageChangedControls(class AutoResizeButtonDialog *dialog);
    void exportEditedImage();
    void exportProjectImage();
    // Repaints the window, its central widget and the 3D view once the
    // event loop turns again.
    void repaintLater();
    // Core states kept for the cores' history; "Clear Core History" empties it.
    QList<QJsonObject> coreHistory;
    // ---- end of view handlers

    // ---- One document at a time (MainWindowCommands.cpp): the entry points
    // of document commands, the document generation, and the waits for the
    // reads and renders of pictures.
    // Runs a document command now, or once the command or wait under way
    // has ended, in the order they came. One that supersedes (an open)
    // cancels the reads and renders of a document being opened.
    void runDocumentCommand(std::function<void()> command, bool supersedes = false);
    // The same for a command asked for in the document of `generation`:
    // once another document has been opened, it is dropped and `what` is
    // logged instead.
    void runForDocument(quint64 generation, const QString &what, std::function<void()> command,
                        bool supersedes = false);
    // Opens a file asked for from outside a command: a drop, a recent file,
    // the command line, a finished download.
    void requestOpenFile(const QString &path);
    // Waits for the work of an open on the pool (the read or render of a
    // picture, a model's read, a project's SpotFixes), which the user may
    // cancel and a newer open supersedes; the window keeps painting and
    // shows `text`, and the panel once the work has taken `panelDelayMs`.
    // A Cancel ends the wait at once: a worker still running is left to end
    // on its own, its result dropped. True when the work ended and its
    // document is still current.
    bool waitForPictureWork(const QFuture<void> &work, const QString &text, int panelDelayMs = 400);
    // Says in the status bar that `name` was not opened, when the user
    // cancelled or a newer open took its place.
    void noteOpenCancelled(const QString &name);
    // What a document built beside the one shown has to tell the user, told
    // once it is shown.
    void tellNotices(const NewDocument &made);
    // Advanced by every open, new document and close (ShownDocument.h).
    quint64 &documentGeneration = shown.generation;
    // The picture read or render under way (while imageReloadBusy, that of
    // a reload, which a newer change of the file supersedes).
    QFuture<void> pictureWork;
    // The pool the renders of drawings run on: their painting must not take
    // the threads Qt's own raster painting asks for. (File reads run on
    // threads of their own, which a Cancel may leave behind: see
    // AbandonableWork.)
    static class QThreadPool *pictureWorkPool();
    // Set when the picture read of the command under way was cancelled or
    // superseded (as opposed to failing): nothing is reported.
    // Set while a command closes the window itself (Quit, a close that was
    // held): its close runs now instead of waiting for the command.
    bool closingAsCommand = false;
    // ---- Opening a document (MainWindowDocumentsOpen.cpp,
    // MainWindowDocumentsBuild.cpp): the new document is built beside the
    // one shown and swapped in at the last step (ShownDocument.h).
    // Reads and checks a project file; false (the user told why) when it
    // cannot be read or holds no project.
    bool readProjectFile(const QString &path, NewDocument &made);
    // Builds the rest of a project read: its picture read and rendered for
    // its print, its model, its SpotFixes brought onto its relief, its
    // histories. False when the open was given up: cancelled or superseded
    // (the status bar says so) or refused (the user told why).
    bool buildProject(NewDocument &made);
    // The print a project settles on once shown: the size and detail its
    // boxes take of its settings.
    void settlePrint(NewDocument &made);
    // Reads the snapshot history beside the project and the autosave one.
    bool readHistories(NewDocument &made);
    // Brings the project's SpotFixes onto the relief its picture makes.
    bool coverSpotFixes(NewDocument &made);
    // Reads a model (STL) on the pool, with the wait's panel and Cancel, and
    // asks what the model's height in layers of `layerHeight` asks;
    // `requested` may be a name beside the project being opened
    // (`projectFile`). Refused, the user told why, when it cannot be read or
    // is too tall.
    PictureReadOutcome readModel(const QString &requested, const QString &projectFile, float layerHeight,
                                 NewDocument &made);
    // The last steps: the document shown goes and the one built takes its
    // place in one go. A project's load that still fails closes the window's
    // document and says why (false).
    bool swapInProject(NewDocument &made);
    void swapInModel(NewDocument &made);
    // While a new document is swapped in: what was built for it, which the
    // load takes instead of reading or waiting.
    NewDocument *incoming = nullptr;
    // Gives the project just swapped in the SpotFixes brought onto its relief
    // beside the document shown.
    void installCoveredSpotFixes(SpotFixesAside::Covered covered);
    // The picture text a project being swapped in carries outside its JSON.
    QByteArray incomingImageText() const;
    // The window's close with its questions, as a document command.
    void closeWindowNow(QCloseEvent *event);
    // ---- end of one document at a time

    // ---- Document state shared by the command groups.
    IMeshModel *&meshModel = shown.model;
    QImage workingImage;
    QImage editedImage;
    float imageAspect = 1.0f;
    bool &stlMode = shown.isModel;
    QString &stlPath = shown.modelFile;
    int litMode = 2;
    bool closingInProgress = false;
    bool closeAborted = false;
    bool projectLoading = false;
    bool restoringAutosave = false;
    bool restartRequested = false;
    bool saveSettingsOnClose = true;
    QTimer *autosaveTimer = nullptr;
    bool autosaveDisabled = false;
    qint64 &embeddedImageKey = shown.embeddedTextKey;
    bool meshLoadPending = false;
    bool &ignoreThisImage = shown.ignorePictureChanges;
    bool &autoReloadThisImage = shown.reloadPictureChanges;
    // The model's bounding box: minimum corner, then maximum corner.
    std::vector<QVector3D_D> modelBounds;
    // Per-mode slider memory: the colour core's slider positions, mixing and
    // power values, remembered per colour mode and litho side.
    struct ModeSliderState
    {
        std::map<QPointer<LayerSlider>, int> sliderValues;
        float mixingValue = 0.0f;
        double powerValue = 0.0;
    };
    // {inverted Color Pop, luminance method index, brightness-compensation index}
    using ModeKey = std::tuple<bool, int, int>;
    // Side flag (not front-lit) to the modes remembered on that side.
    std::map<bool, std::map<ModeKey, ModeSliderState>> modeSliderCache;
    ModeKey modeKey{false, 0, 0};
    bool modeKeyNotFrontLit = false;
    // Color Aware presets: preset name to the (control, value) pairs it sets.
    std::map<QString, std::vector<std::pair<QWidget *, int>>> colorAwarePresets;
    double defaultHeightMM = 200.0;
    double defaultWidthMM = 200.0;
    // The image-edit button's state as the GUI thread last saw it; renderer
    // threads read this copy, never the button.
    std::atomic<bool> imageEditOn{false};
    bool imageEditLinked = false;
    bool saveAsRequested = false;
    bool autosaveCheckScheduled = false;
    // Until the start-up offer has looked at the last run's recovery files,
    // this run writes none of its own over them.
    bool autosaveCheckPending = false;
    // An autosave asked for while the offer was pending or the previous one
    // was still being written: it is written as soon as that is over, not a
    // whole interval later.
    bool autosaveDeferred = false;
    void runDeferredAutosave();
    int meshRedrawCount = 0;
    FileDownloader *fileDownloader = nullptr;
    // The document generation a web picture was dropped on.
    quint64 downloadGeneration = 0;
    UpdateChecker *updateChecker = nullptr;
    QPointer<LayerSlider> dropTargetSlider;
    QPointer<LayerBox> dropFootprintBox;
    QPointer<CategoryPopup> categoryPopup;
    // The filament dock: one tree per tab, keyed by the tab's type list.
    std::map<QList<QString>, FilamentTree *> filamentTrees;
    QSettings *filamentViewSettings = nullptr;
    std::map<QString, QAction *> brandActions;
    std::map<QString, QAction *> typeActions;
    std::map<std::pair<QString, QString>, QAction *> typeBrandActions;
    bool showOwnedFilaments = true;
    bool libraryLoadFailed = false;
    DynamicMenu *filamentSetsMenu = nullptr;
    QList<QMenu *> linkMenus;
    QAction *helpSeparatorAction = nullptr;
    QStringList layoutNames;
    SplitSessionState *splitSessionState = nullptr;
    OutputSTLState *outputSTLState = nullptr;
    // ---- end of document state
};

// Runs the wizard on an earlier installation's folder; true when it ended
// with the keep-current result.
bool importFromInstallFolder(const QString &folder, QWidget *parent);
