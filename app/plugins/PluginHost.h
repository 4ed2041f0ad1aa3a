#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWaitCondition>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CapabilityRegistry;
class IMeshModel;
class ProjectState;
class QMainWindow;
struct FilamentDef;

// Notes when the host last saw activity so that plugin threads can wait for
// the preview to settle.
class SignalActivityMonitor : public QObject
{
    Q_OBJECT

public:
    explicit SignalActivityMonitor(QObject* parent = nullptr);

    void noteActivity();
    // Returns once nothing happened for quietMs, or at most one full quietMs
    // after the last activity seen when it slept.
    void waitForQuiet(qint64 quietMs);

private:
    QMutex mutex;
    QWaitCondition condition;
    qint64 lastActivity = 0; // steady clock, nanoseconds
};

// The project values plugins read from pool threads. The host refreshes it on
// the GUI thread (on project changes and whenever a plan is built or run
// there); pool threads read it instead of the live project.
struct ProjectSnapshot
{
    struct Filament
    {
        QString brand;
        QString name;
        QJsonObject record;
    };
    struct Slider
    {
        int layer = 0;
        bool hasFilament = false;
        QString brand;
        QString name;
    };
    bool valid = false;
    float minDetail = 0, baseLayerHeight = 0, layerHeight = 0, minDepth = 0, maxDepth = 0;
    double heightMm = 0, widthMm = 0;
    float borderWidth = 0, borderHeight = 0;
    bool borderless = false, externalBorder = false, reverseLitho = false;
    bool enabledSpotFixes = false;
    QImage image;
    std::vector<Filament> filaments;
    std::vector<Slider> colorSliders;
};

// The one object through which plugins see the program.
class PluginHost : public QObject, public PluginHostInterface
{
    Q_OBJECT

public:
    PluginHost(ProjectState* projectState, QMenu* pluginsMenu, QMainWindow* mainWindow);
    ~PluginHost() override;

    // ---- PluginHostInterface, in slot order
    int apiVersion() override { return 2; }
    void logMessage(const QString& text) override;
    void registerAction(QAction* action, const QString& scope) override;
    void registerMenu(QMenu* menu, const QString& scope) override;
    std::vector<std::vector<int>> currentLayerLevels() override;
    std::shared_ptr<HeightMap> currentHeightMap() override;
    bool isMeshReady() override;
    quint64 currentMeshId() override;
    QWidget* mainWindow() override { return mainWindowWidget; }
    float detailSizeMm() override;
    float firstLayerHeightMm() override;
    float layerHeightMm() override;
    float minDepthMm() override;
    int layerCount() override;
    QImage projectImage() override;
    // Slot 16 is the signal SetImageWithSize.
    double heightMm() override;
    void reserved18() override {}
    void setDetailSizeMm(const double& mm) override;
    double widthMm() override;
    void reserved21() override {}
    std::vector<int> swapLayers() override;
    std::vector<QString> filamentNames(bool uniquify) override;
    std::vector<QJsonObject> filaments() override;
    QString projectName() override;
    QString projectDirectory() override;
    QColor defaultColor() override { return QColor(0, 0, 0); }
    void reserved28() override {}
    void setAutosaveDisabled(bool disabled) override;
    QIcon themedIcon(const QString& name) override;
    bool eventReceived(const QString& name) override;
    void clearEvent(const QString& name) override;
    void waitForQuiet(qint64 quietMs) override;
    void saveProject(const QString& projectFilePath, const QJsonObject& describe) override;
    AddinBase::PluginContext* pluginContext() override { return addinContext; }
    AddinBase::JobRegistry* jobRegistry() override { return addinJobRegistry; }
    void indexPlugin(QObject* pluginObject) override;
    ProgressCenter* progressCenter() override { return progress; }
    QList<IOptionsSession*> optionSessions(const QStringList& patterns, QObject* context, QObject* owner,
                                           QObject* extra, const QJsonObject& saved,
                                           const SessionQuery& query) override;
    QList<IOptionsSession*> optionSessionsFor(const QString& patternText, QObject* context, QObject* owner,
                                              QObject* extra, const QJsonObject& saved,
                                              const SessionQuery& query) override;
    QList<LooseJob> planJobsWithOverrides(const QList<IOptionsSession*>& sessions, PipelineContext* context,
                                          const QString& origin, const QJsonObject& overrides,
                                          const QHash<QString, QJsonObject>& keyOverrides,
                                          QString* error) override;
    QList<LooseJob> planJobs(const QList<IOptionsSession*>& sessions, PipelineContext* context,
                             const QString& origin, QString* error) override;
    bool runLoosePlan(const QList<LooseJob>& jobs, PipelineContext* context, QString* error) override;
    QString runLoosePlanAsync(const QList<LooseJob>& jobs, PipelineContext* context) override;
    bool borderEnabled() override;
    float borderWidthMm() override;
    float borderHeightMm() override;
    bool externalBorder() override;
    void setExternalBorder(bool on) override;
    bool reverseLitho() override;
    bool hasEnabledSpotFixes() override;
    bool autosaveDisabled() override;
    void setSuppressSpotFix(bool suppress) override;
    QString planRefusal(const QList<IOptionsSession*>& active, const QList<IOptionsSession*>& offered,
                        const QStringList& available, const QHash<QString, QString>& missing) override;
    bool saveProjectWithExport(const QString& projectFilePath,
                               const std::function<bool(QJsonObject& guide)>& exportFiles) override;

    // Who saves a project with an export (saveProjectWithExport): the main
    // window, which asks the save's questions, runs the export and writes
    // the project. Without one, a host made without a window, the export
    // runs and the save goes out as saveProject's signal.
    using ProjectSaver =
        std::function<bool(const QString& projectFilePath, const std::function<bool(QJsonObject&)>& exportFiles)>;
    void setProjectSaver(ProjectSaver saver) { projectSaver = std::move(saver); }

    // ---- Plugins menu and slider-conflict guard
    QString checkSliderConflicts();
    void showExecutionBlocked(const QString& message);
    static QString filamentDisplayName(bool hasFilament, const QString& brand, const QString& name);
    static QString quotedNameList(const QStringList& names);

    CapabilityRegistry* registry() const { return capabilityRegistry; }
    QAction* warningEntry() const { return warningAction; }
    QAction* registeredAction(const QString& key) const { return pluginActions.value(key); }
    QMenu* registeredMenu(const QString& key) const { return pluginMenus.value(key); }
    // Copies the project values pool threads read; GUI thread only.
    void refreshProjectSnapshot();

signals:
    void PluginWarning(const QString& message) const;
    void SetImageWithSize(const QSizeF& size, const QImage& image) override;
    void SetDisableAutosave(bool disable);
    void SuppressSpotFixChanged(bool suppress);
    void SaveProject(const QString& projectFilePath, bool set_to_false, bool set_to_true,
                     const QJsonObject& describe);
    void loosePlanFinished(const QString& id, bool ok, const QString& err);

public slots:
    bool registerProjectJsonState(QObject* stateObject);
    bool unregisterProjectJsonState(QObject* stateObject);
    void meshCreated(IMeshModel* mesh);
    void meshDestroyed();
    void setProjectName(const QString& name);
    void setProjectDirectory(const QString& name);
    void ReceiveEvent(const QString& eventname);
    void refreshPluginActions();

private:
    bool onGuiThread() const;
    // The live project on the GUI thread, the snapshot elsewhere.
    ProjectSnapshot readProject();
    void clearMeshEvents();

    QSet<QObject*> indexedPlugins;
    // Guarded: a plugin's own action or menu goes with the plugin.
    QHash<QString, QPointer<QAction>> pluginActions;
    QHash<QString, QPointer<QMenu>> pluginMenus;
    IMeshModel* mesh = nullptr;
    ProjectState* projectState = nullptr;
    QMenu* pluginsMenu = nullptr;
    QString projectNameText;
    QString projectDirectoryText;
    QWidget* mainWindowWidget = nullptr;
    SignalActivityMonitor* activityMonitor = nullptr;
    AddinBase::PluginContext* addinContext = nullptr;
    AddinBase::JobRegistry* addinJobRegistry = nullptr;
    CapabilityRegistry* capabilityRegistry = nullptr;
    QMutex mutex;
    std::map<QString, bool> events;
    ProgressCenter* progress = nullptr;
    QAction* warningAction = nullptr;
    QAction* warningSeparator = nullptr;
    bool autosaveOff = false;
    ProjectSaver projectSaver;

    // Guards `events` (set on the GUI thread, read by plugin threads).
    QMutex eventsMutex;
    // Guards the snapshot and the two texts.
    mutable QMutex snapshotMutex;
    ProjectSnapshot snapshot;
};
