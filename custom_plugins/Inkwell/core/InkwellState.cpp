/*
 * Feeds a snapshot of the project into the nesting engine and turns the built pieces into viewer
 * entries or export data. A preview request becomes a Build, waits in a queue, runs on the global
 * pool and posts its result back to the state's thread, where it is taken over only if its
 * generation still matches. Queue, running slot and generation have no lock of their own, so
 * requests and releases belong on the state's thread. Set the inputs before asking for a build,
 * since makeBuild() copies them right then.
 */
#include "InkwellState.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QThreadPool>

#include <utility>

namespace {
// Used where no level grid is set. Being a const object of the same type, it lets the ?:
// expressions below yield a reference instead of copying a whole grid.
const InkwellState::LevelGrid kNoLevels;
}

// One preview build: its own copy of the inputs and points, its promise and
// its result, handed back to the state's thread when done.
struct InkwellState::Build
{
    std::shared_ptr<HeightMap> heightMap;
    std::shared_ptr<const LevelGrid> rawHeights;
    std::vector<int> swapHeights;
    std::vector<QString> filamentNames;
    std::vector<QColor> filamentColors;
    std::vector<QString> filamentUuids;
    float detailSizeMm = 0.0f;
    float layerHeightMm = 0.0f;
    float firstLayerHeightMm = 0.0f;
    bool borderEnabled = false;
    float borderWidth = 0.0f;
    float borderDepth = 0.0f;
    bool frontLit = true;
    std::vector<NestingPoint> points;
    // The value of m_generation when the build was asked for; a difference later marks the result
    // as out of date.
    std::uint64_t generation = 0;
    std::shared_ptr<QMutex> engineMutex;

    // The finish of this promise is what frees the slot for the next build, so it has to be
    // finished on every path, whether the build runs or is dropped.
    QPromise<bool> promise;
    // Stays false when there was no height map; finishBuild() then leaves the last result and the
    // entries as they are.
    bool built = false;
    NestingEngine::BuildResult result;
    QList<MeshViewerState::Entry> entries;
};

InkwellState::InkwellState(QObject* parent)
    : MeshViewerState(parent)
    , m_engineMutex(std::make_shared<QMutex>())
{
}

InkwellState::~InkwellState()
{
    // Waiting builds are ended first, which leaves the running one as the only build that can
    // still use this object.
    dropPendingBuilds();
    // The running build still reads its own copies and posts its result to
    // this object; wait for it so nothing outlives the state half-done.
    if (m_runningBuild)
        m_runningBuild->promise.future().waitForFinished();
    m_meshes.clear();
    m_entries.clear();
}

void InkwellState::setHeightMapData(std::shared_ptr<HeightMap> heightMap)
{
    m_heightMapData = std::move(heightMap);
}

void InkwellState::setRawHeights(const LevelGrid& levels)
{
    if (m_rawHeights && &levels == m_rawHeights.get())
        return;
    m_rawHeights = std::make_shared<const LevelGrid>(levels);
}

void InkwellState::setSwapHeights(const std::vector<int>& swapHeights)
{
    // swapHeights() hands out a reference to this very member, so a caller may pass it straight
    // back; the address test then skips the assignment. The list setters below do the same.
    if (&swapHeights != &m_swapHeights)
        m_swapHeights = swapHeights;
}

void InkwellState::setFilamentNames(const std::vector<QString>& names)
{
    if (&names != &m_filamentNames)
        m_filamentNames = names;
}

void InkwellState::setFilamentColors(const std::vector<QColor>& colors)
{
    if (&colors != &m_filamentColors)
        m_filamentColors = colors;
}

void InkwellState::setFilamentUuids(const std::vector<QString>& uuids)
{
    if (&uuids != &m_filamentUuids)
        m_filamentUuids = uuids;
}

void InkwellState::setDetailSizeMm(float mm)
{
    m_detailSizeMm = mm;
}

void InkwellState::setLayerHeightMm(float mm)
{
    m_layerHeightMm = mm;
}

void InkwellState::setFirstLayerHeightMm(float mm)
{
    m_firstLayerHeightMm = mm;
}

void InkwellState::setBorderEnabled(bool enabled)
{
    m_borderEnabled = enabled;
}

void InkwellState::setBorderWidth(float mm)
{
    m_borderWidth = mm;
}

void InkwellState::setBorderDepth(float mm)
{
    m_borderDepth = mm;
}

void InkwellState::setFrontLit(bool frontLit)
{
    m_frontLit = frontLit;
}

void InkwellState::setDetectedNests(const std::vector<NestingPoint>& nests)
{
    if (&nests != &m_detectedNests)
        m_detectedNests = nests;
}

void InkwellState::setSelectedNests(const std::vector<NestingPoint>& nests)
{
    if (&nests != &m_selectedNests)
        m_selectedNests = nests;
}

void InkwellState::setHasUserSelection(bool has)
{
    m_hasUserSelection = has;
}

NestingEngine InkwellState::makeEngine(bool withBorder) const
{
    // With withBorder false the engine gets no border whatever the settings say, as detection and
    // suggestion want it. With withBorder true and the border switched off, width and depth still
    // go through and only the flag is false.
    return NestingEngine(m_heightMapData, m_rawHeights ? *m_rawHeights : kNoLevels, m_swapHeights, m_filamentNames,
                         m_filamentColors, m_filamentUuids, m_detailSizeMm, m_layerHeightMm, m_firstLayerHeightMm,
                         withBorder && m_borderEnabled, withBorder ? m_borderWidth : 0.0f,
                         withBorder ? m_borderDepth : 0.0f, -1, 0.0f, 0.0f, m_frontLit);
}

std::vector<NestingPoint> InkwellState::detectNestingPoints() const
{
    if (!m_heightMapData)
        return {};
    return makeEngine(false).detectNestingPoints();
}

std::vector<NestingPoint> InkwellState::autoSuggest() const
{
    if (!m_heightMapData)
        return {};
    return makeEngine(false).autoSuggest();
}

std::shared_ptr<InkwellState::Build> InkwellState::makeBuild(const std::vector<NestingPoint>& points) const
{
    auto build = std::make_shared<Build>();
    // Only the pointer is copied: builds and exports over this map work on one object, which is
    // why the engine mutex travels along below.
    build->heightMap = m_heightMapData;
    build->rawHeights = m_rawHeights;
    build->swapHeights = m_swapHeights;
    build->filamentNames = m_filamentNames;
    build->filamentColors = m_filamentColors;
    build->filamentUuids = m_filamentUuids;
    build->detailSizeMm = m_detailSizeMm;
    build->layerHeightMm = m_layerHeightMm;
    build->firstLayerHeightMm = m_firstLayerHeightMm;
    build->borderEnabled = m_borderEnabled;
    build->borderWidth = m_borderWidth;
    build->borderDepth = m_borderDepth;
    build->frontLit = m_frontLit;
    build->points = points;
    build->generation = m_generation;
    build->engineMutex = m_engineMutex;
    return build;
}

void InkwellState::rebuildMeshesAsync(const std::vector<NestingPoint>& points)
{
    m_buildNests = points;
    emit buildStarted();

    std::shared_ptr<Build> build = makeBuild(points);
    m_currentBuildFuture = build->promise.future();

    // The next waiting build starts only once this one's future has ended
    // and its buildFinished() is out, so finish signals keep request order.
    auto* watcher = new QFutureWatcher<bool>(this);
    // The lambda shares the build, which keeps it alive until its finish has been reported.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, build] {
        // For a build that ran, the slot is still taken here, so a handler that asks for another
        // build only adds it to the queue.
        emit buildFinished();
        watcher->deleteLater();
        // The watcher of a dropped build ends up here too and must not free the slot of another
        // build that is still running.
        if (m_runningBuild == build)
            m_runningBuild.reset();
        startNextBuild();
    });
    watcher->setFuture(m_currentBuildFuture);

    m_pendingBuilds.push_back(std::move(build));
    startNextBuild();
}

void InkwellState::startNextBuild()
{
    // Called for each request and each finish. With A, B and C asked for in a row, A starts at
    // once while B and C wait; A's finish starts B, and B's finish starts C.
    if (m_runningBuild || m_pendingBuilds.empty())
        return;
    std::shared_ptr<Build> next = std::move(m_pendingBuilds.front());
    m_pendingBuilds.pop_front();
    startBuild(next);
}

void InkwellState::startBuild(const std::shared_ptr<Build>& build)
{
    // The slot is taken before the pool gets the task: a busy pool may start it much later, yet
    // the build already holds back the others.
    m_runningBuild = build;
    // The task holds the build (and through it the engine lock) by shared
    // ownership; `this` is only used to post the result, and the destructor
    // waits for the running build.
    QThreadPool::globalInstance()->start([this, build] {
        QPromise<bool>& promise = build->promise;
        promise.start();
        buildMeshes(promise, *build);
        // The inputs are done with; the height map and grid may go now.
        build->heightMap.reset();
        build->rawHeights.reset();
        // Posted before finish(), for two reasons: the destructor waits for the future, so `this`
        // is still alive here, and the result reaches the state ahead of the watcher's finished
        // signal.
        QMetaObject::invokeMethod(this, [this, build] { finishBuild(build); }, Qt::QueuedConnection);
        // A cancelled future gets no result. True says only that the task ran to its end: it is
        // added without a height map too, while build->built stays false.
        if (!promise.future().isCanceled() && !promise.future().isFinished())
            promise.addResult(true);
        promise.finish();
    });
}

// Runs on a pool thread. Being static, it has no access to the state's members and works on the
// Build alone.
void InkwellState::buildMeshes(QPromise<bool>& promise, Build& build)
{
    if (!build.heightMap)
        return;
    NestingEngine engine(build.heightMap, build.rawHeights ? *build.rawHeights : kNoLevels, build.swapHeights,
                         build.filamentNames, build.filamentColors, build.filamentUuids, build.detailSizeMm,
                         build.layerHeightMm, build.firstLayerHeightMm, build.borderEnabled, build.borderWidth,
                         build.borderDepth, -1, 0.0f, 0.0f, build.frontLit);
    {
        // Waits here while an export is using the engine; only the pool thread is held up.
        QMutexLocker lock(build.engineMutex.get());
        // Progress arrives from several pool threads at once. Setting the
        // range resets the value, so it is set only when the total changes;
        // a late, smaller value is then ignored rather than shown last.
        QMutex progressMutex;
        // Starts at -1 so that the first report sets the range even when its total is 0.
        int rangeTotal = -1;
        build.result = engine.buildNestMeshes(build.points, [&](int done, int total) {
            QMutexLocker progressLock(&progressMutex);
            if (total != rangeTotal) {
                promise.setProgressRange(0, total);
                rangeTotal = total;
            }
            promise.setProgressValue(done);
        });
    }
    // This flag and the entries are read on the state's thread by a call that is queued after
    // these writes, so they need no lock.
    build.built = true;

    build.entries.reserve(build.result.pieces.size());
    for (const NestPiece& piece : build.result.pieces) {
        MeshViewerState::Entry entry;
        entry.mesh = piece.mesh;
        entry.name = piece.name;
        entry.color = piece.color;
        entry.visible = true;
        // A missing or empty mesh still becomes an entry, with its bounds left at their defaults,
        // so entries and pieces match one to one and in order.
        if (piece.mesh && piece.mesh->getVertexCount() > 0)
            MeshViewerState::computeBounds(piece.mesh, entry.min, entry.max, entry.center);
        build.entries.append(entry);
    }
}

void InkwellState::finishBuild(const std::shared_ptr<Build>& build)
{
    // A build asked for at generation 3 is ignored once releaseHeavyData() has raised the number
    // to 4.
    if (build->built && build->generation == m_generation) {
        // Replaced before the entries, so handlers of meshesChanged() already find the pieces that
        // belong to them.
        m_lastResult = std::move(build->result);
        applyEntriesNow(build->entries);
    }
    // The watcher's lambda may hold the Build a little longer; its share of the meshes is given up
    // now.
    build->entries.clear();
    build->result = {};
}

void InkwellState::applyEntries(const QList<MeshViewerState::Entry>& entries)
{
    // The list is captured by value, so the caller's own may be gone by the time the queued call
    // runs.
    QMetaObject::invokeMethod(this, [this, entries] { applyEntriesNow(entries); }, Qt::QueuedConnection);
}

void InkwellState::applyEntriesNow(const QList<MeshViewerState::Entry>& entries)
{
    m_meshes.clear();
    m_entries = entries;
    m_viewFitRequested = true;
    m_meshes.reserve(entries.size());
    for (const Entry& entry : entries) {
        // Null meshes are left out, so m_meshes can be shorter than m_entries and an index into
        // one need not fit the other.
        if (entry.mesh)
            m_meshes.append(entry.mesh);
    }
    // Index 4 with three new entries becomes -1. An index still in range is kept, though it may
    // now mean another piece.
    if (selectedIndex() >= m_entries.size())
        setSelectedIndex(-1);
    // The bounds are brought up to date before the signal, so a view that reads them in its
    // handler gets the new ones.
    rebuildSceneBounds();
    emit meshesChanged();
}

InkwellState::ExportResult InkwellState::buildExportData(const std::vector<NestingPoint>& points) const
{
    ExportResult out;
    // Without a height map the caller gets empty lists and zero sizes, not an error.
    if (!m_heightMapData)
        return out;
    NestingEngine engine = makeEngine(true);
    NestingEngine::BuildResult built;
    {
        // Waits for a preview that is inside the engine and holds back the next one in turn.
        // Filling `out` afterwards needs no lock, because `built` is local.
        QMutexLocker lock(m_engineMutex.get());
        built = engine.buildNestMeshes(points, {});
    }
    out.meshes.reserve(built.pieces.size());
    // Mesh pointers and names have to be taken here, before built.pieces is moved away below.
    for (const NestPiece& piece : built.pieces)
        out.meshes.append(ExportMesh{piece.mesh, piece.name});
    out.pieces = std::move(built.pieces);
    out.pieceDHMs = std::move(built.pieceDHMs);
    out.originalHeightMm = built.originalHeightMm;
    out.tallestPieceMm = built.tallestPieceMm;
    out.heightSavedMm = built.heightSavedMm;
    out.gridWidth = built.gridWidth;
    out.gridHeight = built.gridHeight;
    return out;
}

void InkwellState::clearLastResult()
{
    // Only the stored result is emptied; the viewer entries stay as they are.
    m_lastResult.pieces.clear();
    m_lastResult.pieceDHMs.clear();
    m_lastResult.originalHeightMm = 0.0f;
    m_lastResult.tallestPieceMm = 0.0f;
    m_lastResult.heightSavedMm = 0.0f;
    m_lastResult.gridWidth = 0;
    m_lastResult.gridHeight = 0;
}

void InkwellState::dropPendingBuilds()
{
    // A waiting build never runs; its future ends cancelled, so its watcher
    // still reports buildFinished().
    for (const std::shared_ptr<Build>& build : m_pendingBuilds) {
        build->promise.start();
        build->promise.future().cancel();
        build->promise.finish();
    }
    // The watchers' lambdas still share these builds, so emptying the queue does not destroy a
    // promise whose finish is yet to be reported.
    m_pendingBuilds.clear();
}

void InkwellState::releaseHeavyData()
{
    // A result already queued for this thread carries the old number, so finishBuild() will not
    // bring the freed meshes back.
    ++m_generation;
    dropPendingBuilds();
    clearMeshes();
    m_lastResult = NestingEngine::BuildResult();
    // A running build has its own pointers to the map and the grid, so that memory is freed only
    // once the build lets go of them.
    m_heightMapData.reset();
    m_rawHeights.reset();
    m_buildNests.clear();
    // clear() alone would keep the vector's storage.
    m_buildNests.shrink_to_fit();
}
