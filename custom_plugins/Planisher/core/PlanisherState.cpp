#include "PlanisherState.h"

#include "DhmStats.h"
#include "FlatHeightMap.h"

#include <QFutureWatcher>
#include <QMetaType>
#include <QPromise>
#include <QSemaphore>
#include <QThreadPool>
#include <QVector3D>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

namespace {

const QString kBackSuffix = QStringLiteral(" (Back)");
const QString kCapName = QStringLiteral("Transparent");
const QColor kCapColour(200, 200, 200, 128);
constexpr int kRebuildDelayMs = 100;
// One batch of meshes should stay near this much estimated peak memory.
constexpr double kBatchMemoryBytes = 2147483648.0;

// Equal within a millionth, relative, with an absolute floor near zero.
bool nearlyEqualSize(double a, double b)
{
    return std::abs(a - b) <= 0.000001 * (std::max(std::abs(a), std::abs(b)) + 1.0);
}

// The usual fuzzy comparison of doubles (twelve significant digits).
bool fuzzyEqual(double a, double b)
{
    return std::abs(a - b) * 1000000000000.0 <= std::min(std::abs(a), std::abs(b));
}

int roundHalfAway(double v)
{
    return int(std::lround(v));
}

void boundsOf(const libTessel::Mesh& mesh, QVector3D& min, QVector3D& max, QVector3D& centre)
{
    min = max = centre = QVector3D();
    const std::size_t count = mesh.getVertexCount();
    if (count == 0)
        return;
    const int stride = mesh.getVertexStride();
    const float* v = mesh.vertices.data();
    QVector3D lo(v[0], v[1], v[2]);
    QVector3D hi = lo;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (std::size_t i = 0; i < count; ++i, v += stride) {
        lo = QVector3D(std::min(lo.x(), v[0]), std::min(lo.y(), v[1]), std::min(lo.z(), v[2]));
        hi = QVector3D(std::max(hi.x(), v[0]), std::max(hi.y(), v[1]), std::max(hi.z(), v[2]));
        sx += v[0];
        sy += v[1];
        sz += v[2];
    }
    min = lo;
    max = hi;
    centre = QVector3D(float(sx / double(count)), float(sy / double(count)), float(sz / double(count)));
}

// Runs body(0 .. count-1) on the calling thread and on as many idle threads
// of the global pool as are free right now, and returns when all are done.
// Helpers are only ever started on free threads, never queued, so the caller
// (itself a pool task) never waits on work queued behind it: this finishes
// even with a pool of one thread.
void runOnIdlePoolThreads(std::size_t count, const std::function<void(std::size_t)>& body)
{
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k = next++; k < count; k = next++)
            body(k);
    };
    QSemaphore done;
    int helpers = 0;
    QThreadPool* pool = QThreadPool::globalInstance();
    for (std::size_t t = 1; t < count; ++t) {
        if (!pool->tryStart([&] {
                work();
                done.release();
            }))
            break;
        ++helpers;
    }
    work();
    done.acquire(helpers);
}

} // namespace

// Everything a build works with, read on the GUI thread when it starts.
struct PlanisherState::BuildInputs
{
    std::shared_ptr<FlatHeightMap> map; // the build's own copy: splits and walls are set on it
    float layerHeightMm = 0.2f;
    std::vector<int> swapHeights;
    int firstLayers = 0;
    float xOffsetMm = 0.0f;
    float yOffsetMm = 0.0f;
    float detailSizeMm = 0.2f;
    std::vector<QString> names;
    std::vector<QColor> colours;
    bool flatten = false;
    int numLayers = 0;
    double flatFillLevelMm = 0.0;
    float firstLayerHeightMm = 0.0f;
    bool capOnly = false;
    PlanisherLevels::Border border;
    // The layer meshes and builders of the last build, for a cap-only build.
    QList<std::shared_ptr<libTessel::Mesh>> currentMeshes;
    std::vector<std::shared_ptr<MeshBuilder>> currentBuilders;
};

struct PlanisherState::BuildResult
{
    QList<std::shared_ptr<libTessel::Mesh>> layerMeshes;
    std::shared_ptr<libTessel::Mesh> capMesh;
    std::vector<QString> names;
    std::vector<QColor> colours;
    std::vector<std::shared_ptr<MeshBuilder>> builders;
};

PlanisherState::PlanisherState(QObject* parent) : MeshViewerState(parent)
{
    qRegisterMetaType<std::vector<int>>("std::vector<int>");
    qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
    qRegisterMetaType<std::vector<QColor>>("std::vector<QColor>");

    m_buildFuture = QtFuture::makeReadyFuture();
    m_buildFuture.cancel();

    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(kRebuildDelayMs);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &PlanisherState::rebuildMeshesAsync);

    connect(this, &PlanisherState::detailSizeMmChanged, this, &PlanisherState::onGeometryChanged);
    connect(this, &PlanisherState::layerHeightMmChanged, this, &PlanisherState::onGeometryChanged);
    connect(this, &PlanisherState::numLayersChanged, this, &PlanisherState::onGeometryChanged);
    connect(this, &PlanisherState::swapHeightsChanged, this, &PlanisherState::onGeometryChanged);
    connect(this, &PlanisherState::verticalWallsChanged, this, &PlanisherState::onGeometryChanged);
    connect(this, &MeshViewerState::offsetXMmChanged, this, &PlanisherState::onGeometryChanged);
    connect(this, &MeshViewerState::offsetYMmChanged, this, &PlanisherState::onGeometryChanged);
}

PlanisherState::~PlanisherState()
{
    m_rebuildTimer.stop();
    // Whoever waits for the meshes learns that none will come.
    for (const auto& waiter : m_settleWaiters) {
        waiter->future().cancel();
        waiter->finish();
    }
    m_settleWaiters.clear();
    // The build task must not outlive the state whose thread receives its
    // results; it reads nothing of the state, so waiting here cannot block it.
    if (m_buildWatcher && m_buildWatcher->isRunning()) {
        m_buildFuture.cancel();
        try {
            m_buildFuture.waitForFinished();
        } catch (...) {
            // A failed build has nothing left to deliver.
        }
    }
}

std::shared_ptr<HeightMap> PlanisherState::heightMapData() const
{
    return m_heightMap;
}

bool PlanisherState::doubleSided() const
{
    return m_flattenMesh && m_doubleSided;
}

bool PlanisherState::faceDownEnabled() const
{
    return m_flattenMesh && m_faceDown;
}

bool PlanisherState::printsCap() const
{
    return !m_flattenMesh || m_faceDown;
}

double PlanisherState::totalHeightMm() const
{
    return double(m_numLayers) * double(m_layerHeightMm);
}

bool PlanisherState::translucentPass() const
{
    return m_flatFill || (m_flattenMesh && (m_faceDown || m_doubleSided));
}

int PlanisherState::zAxisSign() const
{
    return (m_flattenMesh && m_faceDown) ? -1 : 1;
}

void PlanisherState::emitTotalHeightIfChanged(double oldTotal)
{
    if (!fuzzyEqual(oldTotal + 1.0, totalHeightMm() + 1.0))
        emit totalHeightMmChanged();
}

void PlanisherState::setDetailSizeMm(float mm)
{
    if (nearlyEqualSize(m_detailSizeMm, mm))
        return;
    m_detailSizeMm = mm;
    emit detailSizeMmChanged();
}

void PlanisherState::setLayerHeightMm(float mm)
{
    if (nearlyEqualSize(m_layerHeightMm, mm))
        return;
    const double oldTotal = totalHeightMm();
    m_layerHeightMm = mm;
    emit layerHeightMmChanged();
    emitTotalHeightIfChanged(oldTotal);
}

void PlanisherState::setNumLayers(int layers)
{
    layers = std::max(layers, 0);
    if (layers == m_numLayers)
        return;
    const double oldTotal = totalHeightMm();
    m_numLayers = layers;
    emit numLayersChanged();
    emitTotalHeightIfChanged(oldTotal);
}

void PlanisherState::setFirstLayers(int layers)
{
    if (layers == m_firstLayers)
        return;
    m_firstLayers = layers;
    emit firstLayersChanged();
}

void PlanisherState::setFirstLayerHeightMm(float mm)
{
    m_firstLayerHeightMm = mm;
}

void PlanisherState::setMaxLevelOverride(int level)
{
    m_maxLevelOverride = level;
}

void PlanisherState::setSwapHeights(const std::vector<int>& heights)
{
    if (heights == m_swapHeights)
        return;
    m_swapHeights = heights;
    emit swapHeightsChanged();
}

void PlanisherState::setFilamentNames(const std::vector<QString>& names)
{
    if (names == m_filamentNames)
        return;
    m_filamentNames = names;
    emit filamentNamesChanged();
}

void PlanisherState::setFilamentColors(const std::vector<QColor>& colors)
{
    if (colors == m_filamentColors)
        return;
    m_filamentColors = colors;
    emit filamentColorsChanged();
}

void PlanisherState::setHeightMapData(std::shared_ptr<HeightMap> map)
{
    if (map.get() == m_heightMap.get())
        return;
    if (map) {
        auto flat = std::make_shared<FlatHeightMap>(*map);
        if (m_maxLevelOverride > 0)
            flat->setMaxLevelOverride(m_maxLevelOverride);
        m_heightMap = std::move(flat);
    } else {
        m_heightMap.reset();
    }
    emit heightMapDataChanged();
}

void PlanisherState::setVerticalWalls(bool on)
{
    if (on == m_verticalWalls)
        return;
    m_verticalWalls = on;
    emit verticalWallsChanged();
}

void PlanisherState::setFlattenMesh(bool on)
{
    if (on == m_flattenMesh)
        return;
    m_flattenMesh = on;
    if (m_capEntryIndex != -1) {
        // Removed by its flag: back entries inserted since may have moved it.
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.isCap; }),
                        m_entries.end());
        m_capEntryIndex = -1;
        m_capMesh.reset();
        rebuildSceneBounds();
        emit meshesChanged();
    }
    emit flattenMeshChanged();
}

void PlanisherState::setFlatFill(bool on)
{
    if (on == m_flatFill)
        return;
    m_flatFill = on;
    emit flatFillChanged();
}

void PlanisherState::setFlatFillLevelMm(double mm)
{
    if (!(mm > 0.0))
        mm = 0.0;
    if (fuzzyEqual(m_flatFillLevelMm, mm))
        return;
    m_flatFillLevelMm = mm;
    emit flatFillLevelMmChanged();
}

void PlanisherState::setDoubleSided(bool on)
{
    if (on == m_doubleSided)
        return;
    m_doubleSided = on;
    if (on) {
        if (m_flattenMesh && !m_faceDown)
            setFaceDownEnabled(true);
        addMirrorMeshes();
    } else {
        m_mirrorMeshes.clear();
        removeBackEntries();
        rebuildSceneBounds();
        emit meshesChanged();
    }
    setFaceDownCapMesh(m_capMesh, kCapName);
    emit doubleSidedChanged();
}

void PlanisherState::setFaceDownEnabled(bool on)
{
    if (on == m_faceDown)
        return;
    m_faceDown = on;
    if (on)
        setFaceDownCapMesh(m_capMesh, kCapName);
    for (Entry& e : m_entries) {
        if (e.isCap) {
            e.visible = printsCap();
            break;
        }
    }
    emit faceDownEnabledChanged();
    emit meshesChanged();
}

void PlanisherState::setWireframeIcon(const QIcon& icon)
{
    if (icon.cacheKey() == m_wireframeIcon.cacheKey())
        return;
    m_wireframeIcon = icon;
    emit wireframeIconChanged();
}

void PlanisherState::setAutoRebuild(bool on)
{
    if (on == m_autoRebuild)
        return;
    m_autoRebuild = on;
    if (on) {
        m_capOnly = false;
        m_rebuildTimer.start();
    } else {
        m_rebuildTimer.stop();
    }
    emit autoRebuildChanged();
}

void PlanisherState::setBorder(const PlanisherLevels::Border& border)
{
    if (border == m_border)
        return;
    m_border = border;
    onGeometryChanged();
}

void PlanisherState::setFaceDownCapMesh(std::shared_ptr<libTessel::Mesh> mesh, const QString& name)
{
    m_capMesh = std::move(mesh);
    if (!name.isEmpty())
        m_capName = name;
    ensureCapEntry();
    emit meshesChanged();
}

void PlanisherState::onGeometryChanged()
{
    if (!m_autoRebuild)
        return;
    m_capOnly = false;
    m_rebuildTimer.start();
}

void PlanisherState::scheduleRebuild(bool capOnly)
{
    if (!m_autoRebuild)
        return;
    // A cap-only request must not shrink a full rebuild still pending into
    // a cap-only one: the layers of the earlier change would never be built.
    m_capOnly = capOnly && (!rebuildPending() || m_capOnly);
    m_rebuildTimer.start();
}

bool PlanisherState::rebuildPending() const
{
    return m_rebuildTimer.isActive() || m_rerunAfterBuild;
}

QFuture<void> PlanisherState::settled()
{
    if (m_rebuildTimer.isActive()) {
        m_rebuildTimer.stop();
        rebuildMeshesAsync();
    }
    if (!m_building && !m_rerunAfterBuild)
        return QtFuture::makeReadyFuture();
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_settleWaiters.push_back(waiter);
    return waiter->future();
}

void PlanisherState::onBuildEnded()
{
    m_building = false;
    if (m_rerunAfterBuild) {
        m_rerunAfterBuild = false;
        rebuildMeshesAsync();
        return;
    }
    if (m_rebuildTimer.isActive())
        return;
    const auto waiters = std::move(m_settleWaiters);
    m_settleWaiters.clear();
    for (const auto& waiter : waiters)
        waiter->finish();
}

void PlanisherState::rebuildMeshesAsync()
{
    if (m_building) {
        m_rerunAfterBuild = true;
        return;
    }
    m_building = true;
    // The build reads every setting now: a rebuild the timer still holds for
    // earlier changes would build the same again.
    m_rebuildTimer.stop();

    BuildInputs in;
    if (m_heightMap) {
        // Walls and cuts are set on the state's own map here, on its thread,
        // and the build gets a copy (the levels themselves are shared).
        m_heightMap->setVerticalWallsEnabled(m_verticalWalls);
        m_heightMap->clearSplits();
        for (std::size_t i = 0; i + 1 < m_swapHeights.size(); ++i)
            m_heightMap->split(m_swapHeights[i]);
        in.map = std::make_shared<FlatHeightMap>(*m_heightMap);
    }
    in.layerHeightMm = m_layerHeightMm;
    in.swapHeights = m_swapHeights;
    in.firstLayers = m_firstLayers;
    in.xOffsetMm = offsetXMm();
    in.yOffsetMm = offsetYMm();
    in.detailSizeMm = m_detailSizeMm;
    in.names = m_filamentNames;
    in.colours = m_filamentColors;
    in.flatten = m_flattenMesh;
    in.numLayers = m_numLayers;
    in.flatFillLevelMm = m_flatFillLevelMm;
    in.firstLayerHeightMm = m_firstLayerHeightMm;
    in.capOnly = m_capOnly;
    in.border = m_border;
    if (in.capOnly) {
        in.currentMeshes = m_meshes;
        in.currentBuilders = m_meshBuilders;
    }

    // The last watcher may be the one whose end started this build: it
    // goes once its signal has returned.
    if (m_buildWatcher) {
        m_buildWatcher->disconnect(this);
        m_buildWatcher->deleteLater();
    }
    m_buildWatcher = new QFutureWatcher<void>(this);

    PlanisherState* self = this;
    m_buildFuture = QtConcurrent::run(QThreadPool::globalInstance(),
                                      [self, in = std::move(in)](QPromise<void>& promise) {
                                          runBuild(promise, in, self);
                                      });

    connect(m_buildWatcher, &QFutureWatcherBase::progressRangeChanged, this, &PlanisherState::buildProgressRange);
    connect(m_buildWatcher, &QFutureWatcherBase::progressValueChanged, this, &PlanisherState::buildProgress);
    connect(m_buildWatcher, &QFutureWatcherBase::finished, this, &PlanisherState::buildFinished);
    connect(m_buildWatcher, &QFutureWatcherBase::finished, this, &PlanisherState::onBuildEnded);
    m_buildWatcher->setFuture(m_buildFuture);
    emit buildStarted();
}

void PlanisherState::runBuild(QPromise<void>& promise, const BuildInputs& in, PlanisherState* state)
{
    // Without a height map there is nothing to build: the future simply
    // finishes and the meshes stay as they are.
    if (!in.map)
        return;
    FlatHeightMap& map = *in.map;
    // A border above the relief raises the flat top (and the fill's base)
    // to its top.
    const int borderLevel = in.border.topLevel(double(in.firstLayerHeightMm), double(in.layerHeightMm));
    if (borderLevel > map.getMaxLevel())
        map.setMaxLevelOverride(borderLevel);

    const float effectiveTop = float(std::max(map.getMaxLevel(), 0)) * in.layerHeightMm;
    const double total = double(in.numLayers) * double(in.layerHeightMm);
    if (!nearlyEqualSize(effectiveTop, total)) {
        QMetaObject::invokeMethod(
            state, [state, effectiveTop] { state->applyEffectiveTop(effectiveTop); }, Qt::QueuedConnection);
    }

    std::vector<DualHeightMap> maps;
    // Builders of the layers a cap-only pour keeps from the last build.
    std::vector<std::shared_ptr<MeshBuilder>> keptBuilders;
    if (in.flatten) {
        // A negative cap would leave the top uneven; it counts as none.
        maps = map.fillBox(std::max(in.firstLayers, 0), true);
    } else {
        const double h = std::max(double(in.layerHeightMm), 0.01);
        const int firstLevels = std::max(roundHalfAway(double(in.firstLayerHeightMm) / h), 1);
        const int pourLevels = std::max(firstLevels, roundHalfAway((in.flatFillLevelMm - total) / h));
        const std::size_t layerCount = map.bandCount();
        if (in.capOnly && std::size_t(in.currentMeshes.size()) >= layerCount
            && in.currentBuilders.size() == layerCount + 1) {
            // The pour depends only on the column tops and the map's top,
            // which the map without its cuts gives in one band: the layers
            // need not be cut again for a new level.
            FlatHeightMap whole(map);
            whole.clearSplits();
            std::vector<DualHeightMap> poured = whole.resinPour(pourLevels);
            keptBuilders.assign(in.currentBuilders.begin(), in.currentBuilders.begin() + qsizetype(layerCount));
            maps.push_back(std::move(poured.back()));
        } else {
            maps = map.resinPour(pourLevels);
        }
    }
    if (promise.isCanceled())
        return;

    const int count = int(keptBuilders.size() + maps.size());
    auto result = std::make_shared<BuildResult>();
    result->builders = std::move(keptBuilders);
    result->builders.reserve(std::size_t(count));
    promise.setProgressRange(0, count);

    if (in.flatten && count > 0 && in.layerHeightMm > 0.0f) {
        // The cap is one first layer thick, counted in layers.
        const int capLevels = std::max(roundHalfAway(double(in.firstLayerHeightMm) / double(in.layerHeightMm)), 1);
        DualHeightMap& cap = maps.back();
        for (std::size_t i = 0; i < cap.zLevels.size() && i < cap.heightLevels.size(); ++i) {
            if (cap.zLevels[i] >= 0)
                cap.heightLevels[i] = capLevels;
        }
    }

    std::size_t firstWidth = 0, firstHeight = 0;
    if (!maps.empty()) {
        firstWidth = maps.front().width;
        firstHeight = maps.front().height;
    }
    // The border's frames, one per built map.
    std::vector<PlanisherLevels::Border::Frame> frames(maps.size(), {0.0f, 0.0f});
    if (in.border.draw && !maps.empty()) {
        const double first = double(in.firstLayerHeightMm), layer = double(in.layerHeightMm);
        const auto mmOf = [&](int level) { return float(PlanisherLevels::levelMm(level, first, layer)); };
        const std::size_t layers = maps.size() - 1;
        if (in.flatten) {
            // Restacked, the first layer with pieces reaches the ground: the
            // frame goes with it up to the flat top, and around the cap.
            std::vector<DhmStats> stats;
            stats.reserve(maps.size());
            for (const DualHeightMap& each : maps)
                stats.push_back(dhmStats(each));
            frames = in.border.flattenedFrames(stats, layers, first, layer);
        } else if (!keptBuilders.empty()) {
            // A cap-only pour keeps the layers, and their frames, of the
            // last build.
            frames.back() = in.border.pourFrame(dhmStats(maps.back()).high, first, layer);
        } else {
            // The layers keep their heights: each takes the border's slice
            // between its cuts, as the program's own output colours it.
            for (std::size_t i = 0; i < layers; ++i) {
                HeightMap::BandLevels band;
                if (!map.bandLevels(int(i), band))
                    continue;
                const float bottom = i == 0 ? 0.0f : mmOf(band.low);
                const float upper = i + 1 == layers ? in.border.heightMm
                                                    : mmOf(int(std::min<long long>(band.high, 1 << 30)));
                frames[i] = {bottom, std::min(upper, in.border.heightMm)};
            }
            frames.back() = in.border.pourFrame(dhmStats(maps.back()).high, first, layer);
        }
    }

    const MeshBuilder::Options options = MeshBuilder::saveOptions(in.firstLayerHeightMm);
    for (std::size_t i = 0; i < maps.size(); ++i) {
        auto builder = std::make_shared<MeshBuilder>(std::move(maps[i]), in.xOffsetMm, in.yOffsetMm,
                                                     in.detailSizeMm, in.detailSizeMm, in.layerHeightMm, options);
        if (frames[i].second > frames[i].first)
            builder->setFrame(in.border.widthMm, frames[i].first, frames[i].second, in.border.sides);
        result->builders.push_back(std::move(builder));
    }
    maps.clear();
    maps.shrink_to_fit();

    // A cap-only build reuses the layer meshes of the last full build; when
    // those are missing (none yet, or cleared) it builds everything.
    const bool capOnly = in.capOnly && count > 0 && in.currentMeshes.size() >= qsizetype(count - 1);
    std::vector<int> indices;
    for (int i = capOnly ? count - 1 : 0; i < count; ++i)
        indices.push_back(i);

    std::vector<std::shared_ptr<libTessel::Mesh>> results(static_cast<std::size_t>(count));
    std::size_t batchSize = indices.size();
    if (count > 0) {
        const std::size_t estimate = MeshBuilder::estimatePeakMemoryBytes(firstWidth, firstHeight);
        if (estimate > 0)
            batchSize = std::max<std::size_t>(std::size_t(kBatchMemoryBytes / double(estimate)), 1);
    }
    std::atomic<int> built{0};
    const auto& builders = result->builders;
    {
        MeshBuilder::ReuseWorkMemory reuse;
        for (std::size_t start = 0; start < indices.size(); start += batchSize) {
            if (promise.isCanceled())
                return;
            const std::size_t end = std::min(indices.size(), start + batchSize);
            runOnIdlePoolThreads(end - start, [&](std::size_t k) {
                if (promise.isCanceled())
                    return;
                const int i = indices[start + k];
                results[std::size_t(i)] = builders[std::size_t(i)]->generateNewMesh();
                promise.setProgressValue(++built);
            });
        }
    }
    if (promise.isCanceled())
        return;

    for (int j = 0; j + 1 < count; ++j) {
        result->layerMeshes.append(capOnly ? in.currentMeshes[j] : results[std::size_t(j)]);
        promise.setProgressValue(j + 1);
    }
    if (count > 0)
        result->capMesh = results[std::size_t(count - 1)];
    result->names = in.names;
    result->colours = in.colours;

    QMetaObject::invokeMethod(state, [state, result] { state->applyBuild(result); }, Qt::QueuedConnection);
}

void PlanisherState::applyEffectiveTop(double mm)
{
    m_effectiveTopMm = mm;
    emit effectiveTopMmChanged(mm);
}

void PlanisherState::applyBuild(const std::shared_ptr<BuildResult>& result)
{
    m_filamentNames = result->names;
    m_meshBuilders = std::move(result->builders);
    QStringList names;
    for (const QString& n : m_filamentNames)
        names.append(n);
    setMeshes(result->layerMeshes, names, result->colours, true);
    m_capEntryIndex = -1;
    if (m_flattenMesh && m_doubleSided)
        addMirrorMeshes();
    setFaceDownCapMesh(result->capMesh, kCapName);
    emit buildFinished();
}

void PlanisherState::removeBackEntries()
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [](const Entry& e) { return e.name.endsWith(kBackSuffix); }),
                    m_entries.end());
    m_capEntryIndex = -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].isCap) {
            m_capEntryIndex = i;
            break;
        }
    }
}

void PlanisherState::addMirrorMeshes()
{
    if (m_meshes.isEmpty())
        return;
    m_mirrorMeshes.clear();
    removeBackEntries();
    for (int i = 0; i < m_meshes.size(); ++i) {
        auto mirror = std::make_shared<libTessel::Mesh>();
        if (const auto& source = m_meshes[i]) {
            mirror->vertices = source->vertices;
            mirror->indices = source->indices;
        }
        const int stride = mirror->getVertexStride();
        for (std::size_t v = 2; v < mirror->vertices.size(); v += std::size_t(stride))
            mirror->vertices[v] = -mirror->vertices[v];
        // Mirroring turns the faces inside out; swapping two corners turns
        // them back.
        for (std::size_t t = 0; t + 2 < mirror->indices.size(); t += 3)
            std::swap(mirror->indices[t + 1], mirror->indices[t + 2]);
        m_mirrorMeshes.append(mirror);

        Entry entry;
        entry.mesh = mirror;
        const QString base = std::size_t(i) < m_filamentNames.size() ? m_filamentNames[std::size_t(i)]
                                                                    : QStringLiteral("Layer %1").arg(i + 1);
        entry.name = base + kBackSuffix;
        if (std::size_t(i) < m_filamentColors.size())
            entry.color = m_filamentColors[std::size_t(i)];
        boundsOf(*mirror, entry.min, entry.max, entry.center);
        m_entries.prepend(entry);
    }
    if (m_capEntryIndex != -1)
        m_capEntryIndex += int(m_meshes.size());
    rebuildSceneBounds();
    emit meshesChanged();
}

void PlanisherState::removeMirrorMeshes()
{
    m_mirrorMeshes.clear();
    removeBackEntries();
    rebuildSceneBounds();
    emit meshesChanged();
}

bool PlanisherState::isBackEntry(const Entry& entry) const
{
    return entry.mesh && m_mirrorMeshes.contains(entry.mesh);
}

void PlanisherState::clearMirrors()
{
    m_mirrorMeshes.clear();
}

void PlanisherState::ensureCapEntry()
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.isCap; }),
                    m_entries.end());
    m_capEntryIndex = -1;
    if (!m_capMesh || (m_flattenMesh && !m_faceDown && !m_doubleSided)) {
        rebuildSceneBounds();
        emit meshesChanged();
        return;
    }
    Entry entry;
    entry.mesh = m_capMesh;
    entry.name = m_capName.isEmpty() ? kCapName : m_capName;
    entry.color = kCapColour;
    // Listed while the options may still turn the model face down, shown
    // only when it is printed.
    entry.visible = printsCap();
    entry.wireframe = false;
    entry.isCap = true;
    boundsOf(*m_capMesh, entry.min, entry.max, entry.center);
    m_entries.append(entry);
    m_capEntryIndex = int(m_entries.size()) - 1;
    rebuildSceneBounds();
    emit meshesChanged();
}

void PlanisherState::refreshLayoutFromCurrentMeshes()
{
    const QList<std::shared_ptr<libTessel::Mesh>> meshes = m_meshes;
    QStringList names;
    for (const QString& n : m_filamentNames)
        names.append(n);
    const std::vector<QColor> colours = m_filamentColors;
    m_meshes.clear();
    m_mirrorMeshes.clear();
    m_entries.clear();
    m_capEntryIndex = -1;
    setMeshes(meshes, names, colours, true);
    if (m_capMesh) {
        if (m_capName.isEmpty())
            m_capName = kCapName;
        ensureCapEntry();
        emit meshesChanged();
    }
}

QList<std::shared_ptr<libTessel::Mesh>> PlanisherState::buildExportMeshes() const
{
    QList<std::shared_ptr<libTessel::Mesh>> out;
    if (m_entries.isEmpty())
        return out;
    // Turned over: a half turn about the y axis, which negates x and z.
    const bool turn = m_flattenMesh && (m_faceDown || m_doubleSided);
    float lowest = std::numeric_limits<float>::infinity();
    for (const Entry& e : m_entries) {
        if (!e.mesh)
            continue;
        auto copy = std::make_shared<libTessel::Mesh>();
        copy->vertices = e.mesh->vertices;
        copy->indices = e.mesh->indices;
        if (turn) {
            const int stride = copy->getVertexStride();
            for (std::size_t v = 0; v + 2 < copy->vertices.size(); v += std::size_t(stride)) {
                copy->vertices[v] = -copy->vertices[v];
                copy->vertices[v + 2] = -copy->vertices[v + 2];
                lowest = std::min(lowest, copy->vertices[v + 2]);
            }
        }
        out.append(copy);
    }
    if (turn && std::isfinite(lowest) && lowest != 0.0f) {
        for (const auto& mesh : out) {
            const int stride = mesh->getVertexStride();
            for (std::size_t v = 2; v < mesh->vertices.size(); v += std::size_t(stride))
                mesh->vertices[v] -= lowest;
        }
    }
    return out;
}
