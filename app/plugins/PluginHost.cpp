/*
 * Gives plugins one place to read the project, the preview model and incoming events, also from
 * pool threads. Project values come from a copy that the GUI thread rebuilds on project signals
 * and on its own reads; pool threads see the latest copy and send changes back to the GUI thread.
 * Separate mutexes guard that copy, the model pointer and the event flags, and where they nest the
 * model pointer's mutex comes first. Option sessions and job plans go through the capability
 * registry, after a check for slider conflicts.
 */
#include "plugins/PluginHost.h"

#include "filaments/FilamentDef.h"
#include "plugins/CapabilityRegistry.h"
#include "plugins/KeyPatterns.h"
#include "project/ProjectState.h"
#include "render/IMeshModel.h"
#include "render/MeshModel.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginContext.h>
#include <panelry/ProgressCenter.h>
#include <tessel/HeightMap.h>
#include <tessel/Mesh.h>

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QStyle>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <cmath>

namespace {
qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// ---------------------------------------------------------------------------
// Activity monitor

SignalActivityMonitor::SignalActivityMonitor(QObject* parent)
    : QObject(parent)
    , lastActivity(steadyNanoseconds())
{
}

// Waking the waiters makes them measure again from the new time.
void SignalActivityMonitor::noteActivity()
{
    QMutexLocker lock(&mutex);
    lastActivity = steadyNanoseconds();
    condition.wakeAll();
}

// Blocks the calling thread until quietMs have passed without activity. With 500 ms asked and the
// last activity 200 ms ago it waits 300 ms; activity during that wait wakes it, and it starts
// again with 500 ms. A quietMs of 0 or less returns at once.
void SignalActivityMonitor::waitForQuiet(qint64 quietMs)
{
    QMutexLocker lock(&mutex);
    for (;;) {
        const qint64 elapsed = (steadyNanoseconds() - lastActivity) / 1000000;
        if (elapsed >= quietMs)
            return;
        // wait() lets go of the mutex while sleeping, which is what allows noteActivity in. False
        // means the time ran out without a wake-up.
        if (!condition.wait(&mutex, QDeadlineTimer(quietMs - elapsed)))
            return;
    }
}

// ---------------------------------------------------------------------------
// Construction

PluginHost::PluginHost(ProjectState* state, QMenu* menu, QMainWindow* window)
    : projectState(state)
    , pluginsMenu(menu)
    , mainWindowWidget(window)
{
    activityMonitor = new SignalActivityMonitor(this);
    addinContext = new AddinBase::PluginContext(this);
    addinJobRegistry = new AddinBase::JobRegistry(this);
    capabilityRegistry = new CapabilityRegistry(this);
    progress = new ProgressCenter(mainWindowWidget);

    // Registered by name so that these pointers can travel in queued signals.
    qRegisterMetaType<std::shared_ptr<libTessel::Mesh>>("MeshDataPtr");
    qRegisterMetaType<std::shared_ptr<MeshBundle>>("MeshBundlePtr");
    qRegisterMetaType<std::shared_ptr<HeightMap>>("HeightMapPtr");
    // "HeightMapBundlePtr" names a type this program does not have.

    if (pluginsMenu)
        connect(pluginsMenu, &QMenu::aboutToShow, this, &PluginHost::refreshPluginActions);

    if (projectState) {
        // Keep the copy pool threads read in step with the project.
        auto refresh = [this] { refreshProjectSnapshot(); };
        connect(projectState, &ProjectState::Redraw, this, refresh);
        connect(projectState, &ProjectState::HeightUpdated, this, refresh);
        connect(projectState, &ProjectState::LayerHeightChanged, this, refresh);
        connect(projectState, &ProjectState::FilamentSetChanged, this, refresh);
        connect(projectState, &ProjectState::SliderValuesChanged, this, refresh);
        connect(projectState, &ProjectState::SpotFixesChanged, this, refresh);
        // From here on readers get an empty snapshot instead of values of a project that is gone,
        // and queued writes find a null pointer and do nothing.
        connect(projectState, &QObject::destroyed, this, [this] {
            projectState = nullptr;
            QMutexLocker lock(&snapshotMutex);
            snapshot = ProjectSnapshot();
        });
        // The signals report only later changes, so the first copy is made here.
        refreshProjectSnapshot();
    }
}

PluginHost::~PluginHost()
{
    delete progress;
}

// ---------------------------------------------------------------------------
// Project values

bool PluginHost::onGuiThread() const
{
    // Rests on the host living in the GUI thread, as thread() is the thread this object belongs
    // to.
    return QThread::currentThread() == thread();
}

// Rebuilds the copy from the live project. On another thread it returns with the old copy in
// place, because the project belongs to the GUI thread. The new copy is built outside the lock and
// moved in at the end, so readers wait only for the move and cannot see half of it.
void PluginHost::refreshProjectSnapshot()
{
    if (!onGuiThread())
        return;
    ProjectSnapshot fresh;
    if (projectState) {
        const ProjectState& p = *projectState;
        fresh.valid = true;
        fresh.minDetail = p.min_detail;
        fresh.baseLayerHeight = p.base_layer_height;
        fresh.layerHeight = p.layer_height;
        fresh.minDepth = p.min_depth;
        fresh.maxDepth = p.max_depth;
        fresh.heightMm = p.height_in_mm;
        fresh.widthMm = p.width_in_mm;
        fresh.borderWidth = p.border_width;
        fresh.borderHeight = p.border_height;
        fresh.borderless = p.borderless;
        fresh.externalBorder = p.external_border;
        fresh.reverseLitho = p.reverse_litho;
        for (const SpotFix& fix : p.spotFixes)
            fresh.enabledSpotFixes = fresh.enabledSpotFixes || fix.enabled;
        if (p.image)
            fresh.image = *p.image; // shared, detached by whoever writes
        // A null filament still takes a slot, so positions match the project's set.
        for (const FilamentDefPtr& filament : p.colorFilamentSet) {
            if (filament)
                fresh.filaments.push_back({filament->brand, filament->name, filament->toJson(false)});
            else
                fresh.filaments.push_back({});
        }
        for (const auto& [layer, filament] : p.slidersOfKind(QStringLiteral("color"))) {
            ProjectSnapshot::Slider slider;
            slider.layer = layer;
            slider.hasFilament = filament != nullptr;
            if (filament) {
                slider.brand = filament->brand;
                slider.name = filament->name;
            }
            fresh.colorSliders.push_back(slider);
        }
    }
    QMutexLocker lock(&snapshotMutex);
    snapshot = std::move(fresh);
}

// Returns a copy, so one call gives values that belong together, while two calls may straddle a
// change. A caller that combines several values, such as layerCount(), takes one copy and works
// from it.
ProjectSnapshot PluginHost::readProject()
{
    refreshProjectSnapshot(); // does something only on the GUI thread
    QMutexLocker lock(&snapshotMutex);
    return snapshot;
}

float PluginHost::detailSizeMm()
{
    return readProject().minDetail;
}

float PluginHost::firstLayerHeightMm()
{
    return readProject().baseLayerHeight;
}

float PluginHost::layerHeightMm()
{
    return readProject().layerHeight;
}

float PluginHost::minDepthMm()
{
    return readProject().minDepth;
}

int PluginHost::layerCount()
{
    const ProjectSnapshot p = readProject();
    const float layer = p.layerHeight;
    const float first = p.baseLayerHeight;
    // No project (or a broken one) has no layer height: no layers, rather
    // than a division by zero turned into a count.
    if (!(layer > 0.0f) || !std::isfinite(layer) || !std::isfinite(first)
        || !std::isfinite(p.minDepth) || !std::isfinite(p.maxDepth))
        return 0;
    // Rounds a depth to the nearest layer step and counts the first layer as 1. With first 0.5,
    // layer 0.25 and depths from 1.0 to 3.0 the levels are 3 and 11, so the count is 8.
    auto level = [&](float depth) {
        const float steps = (depth - first) / layer;
        return int(std::floor(double(steps) + 0.5) + 1.0);
    };
    return level(p.maxDepth) - level(p.minDepth);
}

QImage PluginHost::projectImage()
{
    // A deep copy: the snapshot's image can share its pixels with the project, and the caller may
    // write to this one.
    return readProject().image.copy();
}

double PluginHost::heightMm()
{
    return readProject().heightMm;
}

double PluginHost::widthMm()
{
    return readProject().widthMm;
}

void PluginHost::setDetailSizeMm(const double& mm)
{
    const float value = float(mm);
    {
        // The copy is changed first, so a pool thread can read its new value back before the GUI
        // thread has handled the queued write.
        QMutexLocker lock(&snapshotMutex);
        snapshot.minDetail = value;
    }
    // A plain store: no change signal, no redraw. Carried to the GUI thread,
    // which owns the project.
    auto write = [this, value] {
        // Checked when it runs, not when it is queued, since the project may be gone by then.
        if (projectState)
            projectState->min_detail = value;
    };
    if (onGuiThread())
        write();
    else
        QMetaObject::invokeMethod(this, write, Qt::QueuedConnection);
}

std::vector<int> PluginHost::swapLayers()
{
    std::vector<int> layers;
    // Sliders without a filament are included. Binding the loop to a member of the returned copy
    // keeps the whole copy alive until the loop ends.
    for (const ProjectSnapshot::Slider& slider : readProject().colorSliders)
        layers.push_back(slider.layer);
    return layers;
}

// Builds brand_name texts in set order. With uniquify the second Acme_Red becomes Acme_Red_2 while
// the first stays as it is. Numbers are given before the reversal, so a reversed set lists
// Acme_Red_2 ahead of Acme_Red. A null filament yields "_".
std::vector<QString> PluginHost::filamentNames(bool uniquify)
{
    const ProjectSnapshot p = readProject();
    std::vector<QString> names;
    QHash<QString, int> seen;
    for (const ProjectSnapshot::Filament& filament : p.filaments) {
        const QString text = filament.brand + QLatin1Char('_') + filament.name;
        const int occurrence = ++seen[text];
        names.push_back(uniquify && occurrence > 1 ? text + QStringLiteral("_%1").arg(occurrence) : text);
    }
    if (p.reverseLitho)
        std::reverse(names.begin(), names.end());
    return names;
}

// Same order and length as filamentNames(), reversal included, so an index means the same filament
// in both; a null filament gives an empty object.
std::vector<QJsonObject> PluginHost::filaments()
{
    const ProjectSnapshot p = readProject();
    std::vector<QJsonObject> records;
    for (const ProjectSnapshot::Filament& filament : p.filaments)
        records.push_back(filament.record);
    if (p.reverseLitho)
        std::reverse(records.begin(), records.end());
    return records;
}

QString PluginHost::projectName()
{
    // Kept apart from the project snapshot, so refreshing that does not touch it; the same mutex
    // guards both.
    QMutexLocker lock(&snapshotMutex);
    return projectNameText;
}

QString PluginHost::projectDirectory()
{
    QMutexLocker lock(&snapshotMutex);
    return projectDirectoryText;
}

bool PluginHost::borderEnabled()
{
    return !readProject().borderless;
}

float PluginHost::borderWidthMm()
{
    return readProject().borderWidth;
}

float PluginHost::borderHeightMm()
{
    return readProject().borderHeight;
}

bool PluginHost::externalBorder()
{
    return readProject().externalBorder;
}

void PluginHost::setExternalBorder(bool on)
{
    {
        QMutexLocker lock(&snapshotMutex);
        snapshot.externalBorder = on;
    }
    auto write = [this, on] {
        if (projectState)
            projectState->setExternalBorder(on);
    };
    if (onGuiThread())
        write();
    else
        QMetaObject::invokeMethod(this, write, Qt::QueuedConnection);
}

bool PluginHost::reverseLitho()
{
    return readProject().reverseLitho;
}

bool PluginHost::hasEnabledSpotFixes()
{
    return readProject().enabledSpotFixes;
}

bool PluginHost::autosaveDisabled()
{
    return autosaveOff;
}

QString PluginHost::planRefusal(const QList<IOptionsSession*>& active, const QList<IOptionsSession*>& offered,
                                const QStringList& available, const QHash<QString, QString>& missing)
{
    // An empty text means no refusal, which is also the answer without a registry.
    return capabilityRegistry ? capabilityRegistry->planRefusal(active, offered, available, missing) : QString();
}

void PluginHost::setSuppressSpotFix(bool suppress)
{
    // The flag is set before the signal goes out, so slots called directly find it in place. Both
    // happen on the GUI thread, and the signal is sent even without a project.
    auto write = [this, suppress] {
        if (projectState)
            projectState->suppressSpotFixes = suppress;
        emit SuppressSpotFixChanged(suppress);
    };
    if (onGuiThread())
        write();
    else
        QMetaObject::invokeMethod(this, write, Qt::QueuedConnection);
}

void PluginHost::setAutosaveDisabled(bool disabled)
{
    autosaveOff = disabled;
    emit SetDisableAutosave(disabled);
}

void PluginHost::saveProject(const QString& projectFilePath, const QJsonObject& describe)
{
    emit SaveProject(projectFilePath, false, true, describe);
}

bool PluginHost::saveProjectWithExport(const QString& projectFilePath,
                                       const std::function<bool(QJsonObject& guide)>& exportFiles)
{
    if (!exportFiles)
        return false;
    // An installed saver takes over the whole sequence. Otherwise the files are exported first and
    // fill in the guide; a failed export leaves the project unsaved. True then means that the save
    // was requested, as saveProject only emits a signal.
    if (projectSaver)
        return projectSaver(projectFilePath, exportFiles);
    QJsonObject guide;
    if (!exportFiles(guide))
        return false;
    saveProject(projectFilePath, guide);
    return true;
}

void PluginHost::logMessage(const QString& text)
{
    Q_UNUSED(text);
}

// ---------------------------------------------------------------------------
// The preview model

std::vector<std::vector<int>> PluginHost::currentLayerLevels()
{
    // Held to the end so that meshDestroyed() cannot clear the pointer while the model is read.
    // The layer heights are fetched before the model's mutex is taken, which keeps that lock
    // short.
    QMutexLocker lock(&mutex);
    if (!mesh)
        return {};
    const float layer = layerHeightMm();
    const float first = firstLayerHeightMm();
    QMutexLocker modelLock(&mesh->modelMutex()); // host before model
    return mesh->layerLevels(layer, first);
}

std::shared_ptr<HeightMap> PluginHost::currentHeightMap()
{
    QMutexLocker lock(&mutex);
    if (!mesh)
        return nullptr;
    const float detail = detailSizeMm();
    const float first = firstLayerHeightMm();
    const float layer = layerHeightMm();
    std::vector<int> levels;
    std::size_t columns = 0, rows = 0;
    {
        // The model is locked only while its levels are copied out; the same call fills in columns
        // and rows, and the map is built after the lock is gone.
        QMutexLocker modelLock(&mesh->modelMutex()); // host before model
        levels = mesh->layerLevelsRowMajor(layer, first, columns, rows);
    }
    // In one piece: the map takes the array as it is, without a copy.
    return std::make_shared<HeightMap>(columns, rows, std::move(levels), detail);
}

bool PluginHost::isMeshReady()
{
    // Without a model the answer is false; a model that is not a MeshModel counts as ready.
    QMutexLocker lock(&mutex);
    if (!mesh)
        return false;
    // The model takes its own mutex for this.
    if (auto* model = qobject_cast<MeshModel*>(mesh))
        return model->isIdle();
    return true;
}

quint64 PluginHost::currentMeshId()
{
    QMutexLocker lock(&mutex);
    if (!mesh)
        return 0;
    QMutexLocker modelLock(&mesh->modelMutex());
    return mesh->instanceNumber();
}

void PluginHost::clearMeshEvents()
{
    QMutexLocker lock(&eventsMutex);
    events[QStringLiteral("MeshFullyLoaded")] = false;
    events[QStringLiteral("LuminanceUpdated")] = false;
    events[QStringLiteral("MeshUpdated")] = false;
}

void PluginHost::meshCreated(IMeshModel* model)
{
    QMutexLocker lock(&mutex);
    activityMonitor->noteActivity();
    // Flags left by the previous model are cleared before the new pointer is visible, so they
    // cannot be taken for news of this one. eventsMutex is taken inside mutex here; code that
    // nested them the other way round could deadlock.
    clearMeshEvents();
    mesh = model;
}

void PluginHost::meshDestroyed()
{
    // Waits for readers such as currentHeightMap(), which hold this mutex for as long as they use
    // the pointer.
    QMutexLocker lock(&mutex);
    activityMonitor->noteActivity();
    clearMeshEvents();
    mesh = nullptr;
}

// ---------------------------------------------------------------------------
// Texts, events, icons, states

void PluginHost::setProjectName(const QString& name)
{
    QMutexLocker lock(&snapshotMutex);
    projectNameText = name;
}

void PluginHost::setProjectDirectory(const QString& name)
{
    QMutexLocker lock(&snapshotMutex);
    projectDirectoryText = name;
}

void PluginHost::ReceiveEvent(const QString& eventname)
{
    // An event also restarts the wait in waitForQuiet().
    activityMonitor->noteActivity();
    QMutexLocker lock(&eventsMutex);
    events[eventname] = true;
}

// Reading leaves the flag set. To wait for a fresh event, call clearEvent() before starting what
// will cause it.
bool PluginHost::eventReceived(const QString& name)
{
    QMutexLocker lock(&eventsMutex);
    return events[name];
}

void PluginHost::clearEvent(const QString& name)
{
    QMutexLocker lock(&eventsMutex);
    events[name] = false;
}

void PluginHost::waitForQuiet(qint64 quietMs)
{
    activityMonitor->waitForQuiet(quietMs);
}

// Tries the plain resource, then the folder of the current theme, and ends with a warning and a
// standard style icon. In the dark theme "save.svg" is looked up as ":/save.svg" and then
// ":/qss_icons/dark/save.svg"; without a stored setting the light folder is used.
QIcon PluginHost::themedIcon(const QString& name)
{
    const QString resource = QStringLiteral(":/") + name;
    if (QFile::exists(resource))
        return QIcon(resource);
    QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
    const bool dark = settings.value(QStringLiteral("Theme"), false).toBool();
    const QString themed =
        (dark ? QStringLiteral(":/qss_icons/dark/") : QStringLiteral(":/qss_icons/light/")) + name;
    if (QFile::exists(themed))
        return QIcon(themed);
    qWarning() << "Unable to open " << themed;
    QStyle* style = mainWindowWidget ? mainWindowWidget->style() : QApplication::style();
    return style ? style->standardIcon(QStyle::SP_TrashIcon) : QIcon();
}

bool PluginHost::registerProjectJsonState(QObject* stateObject)
{
    if (!projectState || !stateObject)
        return false;
    // A cast across bases: an object that does not also derive from JsonStateSerializable is
    // turned down with false.
    auto* state = dynamic_cast<JsonStateSerializable*>(stateObject);
    if (!state)
        return false;
    projectState->registerJsonState(state);
    return true;
}

bool PluginHost::unregisterProjectJsonState(QObject* stateObject)
{
    if (!projectState || !stateObject)
        return false;
    auto* state = dynamic_cast<JsonStateSerializable*>(stateObject);
    if (!state)
        return false;
    projectState->unregisterJsonState(state);
    return true;
}

// ---------------------------------------------------------------------------
// Plugins, sessions and plans

void PluginHost::indexPlugin(QObject* pluginObject)
{
    if (!pluginObject)
        return;
    const QString label = CapabilityRegistry::objectLabel(pluginObject);
    if (indexedPlugins.contains(pluginObject)) {
        qDebug() << "Plugin object already indexed, skipping:" << label;
        return;
    }
    // The entry has to go when the object does: a later plugin could be given the same address and
    // would be skipped as already indexed.
    indexedPlugins.insert(pluginObject);
    // A replaced plugin is forgotten with its object; the registry drops its
    // entries by itself.
    connect(pluginObject, &QObject::destroyed, this, [this, pluginObject] { indexedPlugins.remove(pluginObject); });
    capabilityRegistry->registerProvider(pluginObject);
    qDebug() << "Indexed plugin:" << label;
}

QList<IOptionsSession*> PluginHost::optionSessions(const QStringList& patterns, QObject* context, QObject* owner,
                                                   QObject* extra, const QJsonObject& saved,
                                                   const SessionQuery& query)
{
    // Conflicting sliders stop the request before any session is collected; the conflict is shown
    // and the list comes back empty.
    const QString conflict = checkSliderConflicts();
    if (!conflict.isEmpty()) {
        showExecutionBlocked(conflict);
        return {};
    }
    return capabilityRegistry->collectSessions(patterns, context, owner, extra, saved, query);
}

QList<IOptionsSession*> PluginHost::optionSessionsFor(const QString& patternText, QObject* context,
                                                      QObject* owner, QObject* extra, const QJsonObject& saved,
                                                      const SessionQuery& query)
{
    const QString conflict = checkSliderConflicts();
    if (!conflict.isEmpty()) {
        showExecutionBlocked(conflict);
        return {};
    }
    return capabilityRegistry->collectSessions(KeyPatterns::splitPatternText(patternText), context, owner, extra,
                                               saved, query);
}

QList<LooseJob> PluginHost::planJobsWithOverrides(const QList<IOptionsSession*>& sessions,
                                                  PipelineContext* context, const QString& origin,
                                                  const QJsonObject& overrides,
                                                  const QHash<QString, QJsonObject>& keyOverrides, QString* error)
{
    const QString conflict = checkSliderConflicts(); // also refreshes the snapshot
    if (!conflict.isEmpty()) {
        if (error)
            *error = conflict;
        emit PluginWarning(conflict);
        return {};
    }
    QList<LooseJob> jobs = capabilityRegistry->planFromSessions(sessions, context, origin, error);
    for (LooseJob& job : jobs) {
        // Shared overrides are merged first, and those for the job's key on top of them.
        job.params = deepMergeJson(job.params, overrides);
        const auto keyed = keyOverrides.constFind(job.key);
        if (keyed != keyOverrides.constEnd())
            job.params = deepMergeJson(job.params, *keyed);
    }
    // Called after the merge, so the overrides do not reach a finalizer added here.
    CapabilityRegistry::insertStandardFinalizer(jobs);
    return jobs;
}

QList<LooseJob> PluginHost::planJobs(const QList<IOptionsSession*>& sessions, PipelineContext* context,
                                     const QString& origin, QString* error)
{
    const QString conflict = checkSliderConflicts();
    if (!conflict.isEmpty()) {
        if (error)
            *error = conflict;
        emit PluginWarning(conflict);
        return {};
    }
    QList<LooseJob> jobs = capabilityRegistry->planFromSessions(sessions, context, origin, error);
    CapabilityRegistry::insertStandardFinalizer(jobs);
    return jobs;
}

bool PluginHost::runLoosePlan(const QList<LooseJob>& jobs, PipelineContext* context, QString* error)
{
    const QString conflict = checkSliderConflicts();
    if (!conflict.isEmpty()) {
        if (error)
            *error = conflict;
        emit PluginWarning(conflict);
        return false;
    }
    // The caller's list stays as it is; the jobs of the copy run on the given context, whichever
    // one they were planned with.
    QList<LooseJob> plan = jobs;
    for (LooseJob& job : plan)
        job.context = context;
    return capabilityRegistry->runJobs(plan, error);
}

QString PluginHost::runLoosePlanAsync(const QList<LooseJob>& jobs, PipelineContext* context)
{
    // The id is returned at once and comes back in loosePlanFinished, so a caller can match a
    // result to its request.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The pool thread cannot refresh the project copy itself, so a call from the GUI thread brings
    // it up to date before the plan starts.
    refreshProjectSnapshot();
    // The task has its own copy of the job list, but holds the host and the context as plain
    // pointers, so both must outlive the run. The signal is emitted on the pool thread; with an
    // automatic connection, receivers on another thread get it through their event loop.
    QThreadPool::globalInstance()->start([this, jobs, context, id] {
        QString err;
        const bool ok = runLoosePlan(jobs, context, &err);
        emit loosePlanFinished(id, ok, err);
    });
    return id;
}
