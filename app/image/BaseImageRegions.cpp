// The image view's region map: invalidation, the build on the global pool
// (with the project's SpotFixes brought onto the new map there too) and the
// installation of its result.

#include "image/BaseImage.h"

#include "project/ProjectState.h"
#include "render/IMeshModel.h"

#include <panelry/WaitDialog.h>

#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
bool sameStoredFixes(const std::vector<SpotFix>& now, const std::vector<SpotFix>& started)
{
    if (now.size() != started.size())
        return false;
    for (size_t i = 0; i < now.size(); ++i)
        if (!now[i].sameStoredMembers(started[i]))
            return false;
    return true;
}
} // namespace

void BaseImage::invalidateRegionMap()
{
    m_regionReady = false;
    // A build still running is for heights that are gone: it stops at its
    // next SpotFix, and a result already on its way is dropped.
    ++m_buildSerial;
    m_buildFuture.cancel();
    emit hoverReadyChanged(false);
    m_hoveredRegions.clear();
    m_hoverTimer.stop();
    m_rebuildTimer.start();
}

void BaseImage::invalidateRegionMapFull() { invalidateRegionMap(); }

void BaseImage::rebuildRegionMap() { startRegionBuild(nullptr, nullptr); }

void BaseImage::startRegionBuild(std::shared_ptr<const RegionMap::Map> madeMap,
                                 std::shared_ptr<const SpotFixCoverage::RegionIndex> madeIndex)
{
    if (!hasHeights() || !m_project)
        return;
    const int w = gridWidth(), h = gridHeight();
    const bool sizeChanged = w != m_mapWidth || h != m_mapHeight;
    m_mapWidth = w;
    m_mapHeight = h;

    // A newer build supersedes the one still running.
    const quint64 serial = ++m_buildSerial;
    m_buildFuture.cancel();
    const bool wasWaiting = m_waitingForFixes;
    if (m_spotFixWait)
        m_spotFixWait->taskCompleted(WaitDialog::Cancelled);

    const RegionMap::Params params{m_project->layer_height, m_project->base_layer_height, m_project->min_depth,
                                   m_project->zRange};
    auto heights = std::make_shared<const std::vector<uint16_t>>(m_mesh->heights.begin(),
                                                                 m_mesh->heights.begin() + size_t(w) * size_t(h));
    // The SpotFixes go to the pool as one copy, which also tells at the
    // installation whether they were changed meanwhile.
    const bool withFixes = !m_project->spotFixes.empty() && !m_project->suppressSpotFixes;
    auto fixes = std::make_shared<const Snapshot>(withFixes ? m_project->spotFixes : Snapshot());
    const qint64 cells = qint64(w) * h;
    bool needsWork = false;
    for (const SpotFix& fix : *fixes)
        needsWork = needsWork || SpotFixCoverage::needsComputing(fix, cells);
    SpotFixCoverage::Pass pass;
    pass.heights = heights;
    pass.codeStep = m_project->codeStep;
    pass.reliefSteps = m_project->layer_height > 0.0f
                           ? SpotFixCoverage::reliefSteps(m_project->layer_height, m_project->base_layer_height,
                                                          m_project->min_depth, m_project->max_depth)
                           : 0;

    m_buildFuture = QtConcurrent::run(
        [heights, w, h, params, fixes, pass, withFixes, madeMap,
         madeIndex](QPromise<std::shared_ptr<RegionBuild>>& promise) mutable {
            auto build = std::make_shared<RegionBuild>();
            auto map = madeMap ? madeMap
                               : std::make_shared<const RegionMap::Map>(RegionMap::build(*heights, w, h, params));
            build->map = map;
            if (withFixes && !promise.isCanceled()) {
                auto index = madeIndex ? madeIndex
                                       : std::make_shared<const SpotFixCoverage::RegionIndex>(
                                             SpotFixCoverage::indexRegions(*map));
                build->index = index;
                pass.map = map;
                pass.index = index;
                promise.setProgressRange(0, int(fixes->size()));
                build->pass = SpotFixCoverage::applyAll(*fixes, pass, [&promise](int done) {
                    promise.setProgressValue(done);
                    return !promise.isCanceled();
                });
            }
            // A pass stops early only when cancelled: a result that arrives
            // carries every SpotFix it started with.
            if (!promise.isCanceled())
                promise.addResult(std::move(build));
        });
    // The watcher is the view's child: a result that arrives after the view
    // is gone is dropped with it.
    auto* watcher = new QFutureWatcher<std::shared_ptr<RegionBuild>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, fixes] {
        watcher->deleteLater();
        const QFuture<std::shared_ptr<RegionBuild>> future = watcher->future();
        if (!future.isCanceled() && future.resultCount() > 0)
            onRegionMapReady(serial, future.result(), *fixes);
    });
    watcher->setFuture(m_buildFuture);

    // Progress while SpotFixes are computed; the window keeps running. After
    // a change of the grid it shows at once, otherwise only when the work
    // lasts. (A project being opened brings its SpotFixes onto its relief
    // before it is shown.)
    m_waitingForFixes = withFixes && needsWork && (sizeChanged || wasWaiting);
    if (m_waitingForFixes) {
        showSpotFixWait();
    } else if (withFixes && needsWork) {
        QTimer::singleShot(400, this, [this, serial] {
            if (serial == m_buildSerial && m_buildFuture.isRunning() && !m_spotFixWait) {
                m_waitingForFixes = true;
                showSpotFixWait();
            }
        });
    }
}

void BaseImage::showSpotFixWait()
{
    auto* dialog = new WaitDialog(this, tr("Applying SpotFix"), tr("Rebuilding regions..."), m_buildFuture);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_spotFixWait = dialog;
    dialog->open();
}

void BaseImage::onRegionMapReady(quint64 serial, const std::shared_ptr<RegionBuild>& build, const Snapshot& started)
{
    // A result for heights that have changed since is stale. One whose
    // SpotFixes were changed meanwhile (a build started without SpotFixes
    // carries an empty copy) has the right map: the SpotFixes as they are now
    // are brought onto it again.
    if (!build || !build->map || serial != m_buildSerial)
        return;
    const bool fixesWanted = hasHeights() && m_project && !m_project->suppressSpotFixes
                             && !m_project->spotFixes.empty();
    if (fixesWanted && !sameStoredFixes(m_project->spotFixes, started)) {
        startRegionBuild(build->map, build->index);
        return;
    }
    m_regionMap = build->map;
    m_regionIndex = build->index;
    m_engine.reset();
    m_regionReady = true;
    m_waitingForFixes = false;
    emit hoverReadyChanged(true);

    bool changed = false;
    if (fixesWanted) {
        m_project->spotFixes = std::move(build->pass.fixes);
        changed = build->pass.masksChanged;
        // Deltas pulled into their limits: one notice for all of them.
        if (build->pass.deltasChanged)
            emit m_project->SpotFixesChanged();
    }
    if (changed) {
        m_project->luminanceStale = true;
        m_project->heightRangeStale = true;
        m_project->StartRedrawTimer();
    }
    updateSpotFixMasks();
}

const std::shared_ptr<const SpotFixCoverage::RegionIndex>& BaseImage::regionIndex()
{
    // A build without SpotFixes hands back no index: it is made here once an
    // edit needs it.
    if (!m_regionIndex)
        m_regionIndex =
            std::make_shared<const SpotFixCoverage::RegionIndex>(SpotFixCoverage::indexRegions(*m_regionMap));
    return m_regionIndex;
}

SpotFixCoverage::Engine* BaseImage::coverageEngine()
{
    if (!m_engine)
        m_engine = std::make_unique<SpotFixCoverage::Engine>(*m_regionMap, *regionIndex());
    return m_engine.get();
}
