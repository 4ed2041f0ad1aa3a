#pragma once

// The binary interface between the program and its plugins. Plugins are
// built separately and call, and are called, by virtual slot position: the
// order, constness and defaults of every operation below are fixed. Add
// nothing in the middle of an interface.

#include "addin_base/JsonStateSerializable.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QtPlugin>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class HeightMap;
class ProgressCenter;
class PipelineContext;
class PluginHostInterface;
class PrivateHostInterface;

namespace AddinBase {
class PluginContext;
class JobRegistry;
} // namespace AddinBase

// Interface identifiers.
#define TINTARA_PLUGIN_INTERFACE_IID "com.thetintara.PluginInterface/1.0"
#define TINTARA_PRIVATE_HOST_ACCESS_IID "com.thetintara.IPrivateHostAccess/1.0"
#define TINTARA_OPTIONS_SESSION_PROVIDER_IID "com.thetintara.IProvidesOptionsSession/2.0"
#define TINTARA_LOOSE_JOB_PROVIDER_IID "com.thetintara.ILooseJobProvider/2.0"
#define TINTARA_CAPABILITY_DESCRIPTOR_IID "com.thetintara.ICapabilityDescriptor/1.0"

// One job of a save's pipeline.
struct LooseJob
{
    QString key;             // selects the providers
    QJsonObject params;      // session settings merged with the plan's overrides
    QObject* context = nullptr; // the plan's PipelineContext; not owned
    QString origin;          // tag of whoever built the plan
    QString extra;           // free text, copied with the job
};

// Inputs and outputs of a job key (artefact keys).
struct CapabilityIO
{
    QStringList required;        // "requires" in the maker's tables; a C++20 keyword
    QList<QStringList> produces; // one list per alternative
    bool reserved = false;
};

// The filter of the host's option-session queries.
struct SessionQuery
{
    QString excludeProvider;
    QStringList excludeKeyPatterns;
    bool uniqueByKey = false;
    bool uniqueByGroup = false;
    bool reserved = false;
};

// Predicted layer colours of a filament stack.
struct BlendingRows
{
    std::vector<QJsonObject> filaments;     // per layer; empty object without a filament
    std::vector<QColor> plainColors;
    std::vector<QColor> secondaryColors;
    std::vector<QColor> blendedColors;
    int layerCount = 0;
};

// One configurable step of a save; becomes one LooseJob when active.
// Implemented by QObject subclasses (QObject first).
class IOptionsSession
{
public:
    virtual ~IOptionsSession() = default;
    virtual QString key() const = 0;
    virtual QString title() const = 0;
    virtual QString description() const = 0;
    virtual QWidget* createPanel(QWidget* parent) = 0;
    virtual void setParent(QObject* parent) = 0;
    virtual QObject* state() const = 0;
    virtual void setState(QObject* state) = 0;
    virtual bool isActive() const = 0;
    virtual QJsonObject toJson() const = 0;
    virtual QJsonObject describe() const = 0;
    virtual QStringList runAfterKeys() const { return {}; }
    virtual QStringList runBeforeKeys() const { return {}; }
    virtual QString exclusiveGroup() const { return {}; }
    virtual QStringList conflictsWithKeys() const { return {}; }
    virtual int priority() const { return 0; }
    virtual void bindExternalState(QObject* state) { Q_UNUSED(state); }
};

class PluginInterface
{
public:
    virtual ~PluginInterface() = default;
    virtual void initialize(PluginHostInterface* host) = 0;
    virtual QString name() const = 0;
};

class IPrivateHostAccess
{
public:
    virtual ~IPrivateHostAccess() = default;
    virtual void setPrivateHost(PrivateHostInterface* host) = 0;
};

class IProvidesOptionsSession
{
public:
    virtual ~IProvidesOptionsSession() = default;
    virtual QStringList optionKeys() const = 0;
    virtual IOptionsSession* createOptionsSession(const QString& key, QObject* context, QObject* parent,
                                                  QObject* extra, const QJsonObject& saved) = 0;
};

class ILooseJobProvider
{
public:
    virtual ~ILooseJobProvider() = default;
    virtual QStringList jobKeys() const = 0;
    virtual bool runJob(const LooseJob& job, bool& changed, QString* error) = 0;
};

class ICapabilityDescriptor
{
public:
    virtual ~ICapabilityDescriptor() = default;
    virtual CapabilityIO ioFor(const QString& key) const = 0;
};

// The host as plugins see it: 56 slots in this order.
class PluginHostInterface
{
public:
    virtual ~PluginHostInterface() = default;                                         // 0
    virtual int apiVersion() = 0;                                                     // 1
    virtual void logMessage(const QString& text) = 0;                                 // 2
    virtual void registerAction(QAction* action, const QString& scope) = 0;           // 3
    virtual void registerMenu(QMenu* menu, const QString& scope) = 0;                 // 4
    virtual std::vector<std::vector<int>> currentLayerLevels() = 0;                   // 5
    virtual std::shared_ptr<HeightMap> currentHeightMap() = 0;                        // 6
    virtual bool isMeshReady() = 0;                                                   // 7
    virtual quint64 currentMeshId() = 0;                                              // 8
    virtual QWidget* mainWindow() = 0;                                                // 9
    virtual float detailSizeMm() = 0;                                                 // 10
    virtual float firstLayerHeightMm() = 0;                                           // 11
    virtual float layerHeightMm() = 0;                                                // 12
    virtual float minDepthMm() = 0;                                                   // 13
    virtual int layerCount() = 0;                                                     // 14
    virtual QImage projectImage() = 0;                                                // 15
    virtual void SetImageWithSize(const QSizeF& size, const QImage& image) = 0;       // 16
    virtual double heightMm() = 0;                                                    // 17
    virtual void reserved18() = 0;                                                    // 18
    virtual void setDetailSizeMm(const double& mm) = 0;                               // 19
    virtual double widthMm() = 0;                                                     // 20
    virtual void reserved21() = 0;                                                    // 21
    virtual std::vector<int> swapLayers() = 0;                                        // 22
    virtual std::vector<QString> filamentNames(bool uniquify) = 0;                    // 23
    virtual std::vector<QJsonObject> filaments() = 0;                                 // 24
    virtual QString projectName() = 0;                                                // 25
    virtual QString projectDirectory() = 0;                                           // 26
    virtual QColor defaultColor() = 0;                                                // 27
    virtual void reserved28() = 0;                                                    // 28
    virtual void setAutosaveDisabled(bool disabled) = 0;                              // 29
    virtual QIcon themedIcon(const QString& name) = 0;                                // 30
    virtual bool eventReceived(const QString& name) = 0;                              // 31
    virtual void clearEvent(const QString& name) = 0;                                 // 32
    virtual void waitForQuiet(qint64 quietMs) = 0;                                    // 33
    virtual void saveProject(const QString& projectFilePath, const QJsonObject& describe) = 0; // 34
    virtual AddinBase::PluginContext* pluginContext() = 0;                            // 35
    virtual AddinBase::JobRegistry* jobRegistry() = 0;                                // 36
    virtual void indexPlugin(QObject* pluginObject) = 0;                              // 37
    virtual ProgressCenter* progressCenter() = 0;                                     // 38
    virtual QList<IOptionsSession*> optionSessions(const QStringList& patterns, QObject* context,
                                                   QObject* owner, QObject* extra, const QJsonObject& saved,
                                                   const SessionQuery& query) = 0; // 39
    virtual QList<IOptionsSession*> optionSessionsFor(const QString& patternText, QObject* context,
                                                      QObject* owner, QObject* extra, const QJsonObject& saved,
                                                      const SessionQuery& query) = 0; // 40
    virtual QList<LooseJob> planJobsWithOverrides(const QList<IOptionsSession*>& sessions,
                                                  PipelineContext* context, const QString& origin,
                                                  const QJsonObject& overrides,
                                                  const QHash<QString, QJsonObject>& keyOverrides,
                                                  QString* error) = 0; // 41
    virtual QList<LooseJob> planJobs(const QList<IOptionsSession*>& sessions, PipelineContext* context,
                                     const QString& origin, QString* error) = 0; // 42
    virtual bool runLoosePlan(const QList<LooseJob>& jobs, PipelineContext* context, QString* error) = 0; // 43
    virtual QString runLoosePlanAsync(const QList<LooseJob>& jobs, PipelineContext* context) = 0; // 44
    virtual bool borderEnabled() = 0;                                                 // 45
    virtual float borderWidthMm() = 0;                                                // 46
    virtual float borderHeightMm() = 0;                                               // 47
    virtual bool externalBorder() = 0;                                                // 48
    virtual void setExternalBorder(bool on) = 0;                                      // 49
    virtual bool reverseLitho() = 0;                                                  // 50
    virtual bool hasEnabledSpotFixes() = 0;                                           // 51
    virtual bool autosaveDisabled() = 0;                                              // 52
    virtual void setSuppressSpotFix(bool suppress) = 0;                               // 53
    // Why the `active` steps cannot run as one plan, or empty text when they
    // can: the one judgement every dialog that runs a plan shows before
    // anything is written. `available` are the artefacts the plan's context
    // will start with; `missing` says, per artefact the caller cannot
    // supply, why not (shown when a step needs it).
    virtual QString planRefusal(const QList<IOptionsSession*>& active, const QList<IOptionsSession*>& offered,
                                const QStringList& available,
                                const QHash<QString, QString>& missing) = 0; // 54
    // Saves the project to `projectFilePath` together with an export that
    // writes its files beside it, and tells whether the project was saved.
    // The questions the save asks come first: answered with Cancel, nothing
    // is written, `exportFiles` does not run and the answer is false. Then
    // `exportFiles` runs (on the calling thread; it may wait for work) and
    // writes the export's files: false leaves the project unsaved, true
    // hands over the printing guide's sections in `guide`, written with the
    // project. False also when the project could not be written (the user
    // has been told why). For a menu command on the GUI thread; unlike
    // saveProject, the save is done when this returns.
    virtual bool saveProjectWithExport(const QString& projectFilePath,
                                       const std::function<bool(QJsonObject& guide)>& exportFiles) = 0; // 55
};

// The privileged host, offered only to plugins signed by the program's own
// signer: 17 slots in this order.
class PrivateHostInterface
{
public:
    virtual ~PrivateHostInterface() = default;                                        // 0
    virtual void setFilamentSet(const std::vector<QJsonObject>& filaments) = 0;       // 1
    // Kept for old plugins; changes nothing.
    virtual void setSliderValues(const std::vector<int>& values) = 0;                 // 2
    virtual void setDepthRange(float range) = 0;                                      // 3
    virtual void setMinDepth(float depth) = 0;                                        // 4
    virtual void setMinDetail(float detail) = 0;                                      // 5
    virtual void setLayerHeight(float height) = 0;                                    // 6
    virtual void setBaseLayerHeight(float height) = 0;                                // 7
    virtual BlendingRows currentBlendingRows() = 0;                                   // 8
    virtual BlendingRows computeBlending(const std::vector<QJsonObject>& filaments,
                                         const std::vector<int>& swaps) = 0;         // 9
    virtual float* currentColors() = 0;                                               // 10
    virtual int privateApiVersion() = 0;                                              // 11
    virtual int blendingType() = 0;                                                   // 12
    virtual std::array<float, 4> lightColor() = 0;                                    // 13
    virtual float lightIntensityFactor() = 0;                                         // 14
    virtual int layerCount() = 0;                                                     // 15
    virtual void computeBlendingRow(const std::vector<QString>& filamentUuids, const std::vector<int>& swaps,
                                    float* out) = 0;                                  // 16
};

Q_DECLARE_INTERFACE(PluginInterface, TINTARA_PLUGIN_INTERFACE_IID)
Q_DECLARE_INTERFACE(IPrivateHostAccess, TINTARA_PRIVATE_HOST_ACCESS_IID)
Q_DECLARE_INTERFACE(IProvidesOptionsSession, TINTARA_OPTIONS_SESSION_PROVIDER_IID)
Q_DECLARE_INTERFACE(ILooseJobProvider, TINTARA_LOOSE_JOB_PROVIDER_IID)
Q_DECLARE_INTERFACE(ICapabilityDescriptor, TINTARA_CAPABILITY_DESCRIPTOR_IID)

Q_DECLARE_METATYPE(LooseJob)
