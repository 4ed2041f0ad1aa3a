// The image view's region map: invalidation, the build on the global pool and
// the installation of its result.

#include "image/BaseImage.h"

#include "project/ProjectState.h"
#include "render/IMeshModel.h"

#include <panelry/WaitDialog.h>

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

void BaseImage::invalidateRegionMap()
{
    m_regionReady = false;
    emit hoverReadyChanged(false);
    m_hoveredRegions.clear();
    m_hoverTimer.stop();
    m_rebuildTimer.start();
}

void BaseImage::invalidateRegionMapFull() { invalidateRegionMap(); }

void BaseImage::rebuildRegionMap()
{
    if (!hasHeights() || !m_project)
        return;
    const int w = gridWidth(), h = gridHeight();
    const bool sizeChanged = w != m_mapWidth || h != m_mapHeight;
    m_mapWidth = w;
    m_mapHeight = h;

    const RegionMap::Params params{m_project->layer_height, m_project->base_layer_height, m_project->min_depth,
                                   m_project->zRange};
    std::vector<uint16_t> heights(m_mesh->heights.begin(), m_mesh->heights.begin() + size_t(w) * size_t(h));
    const quint64 serial = ++m_buildSerial;
    QFuture<std::shared_ptr<RegionMap::Map>> future =
        QtConcurrent::run([heights = std::move(heights), w, h, params] {
            return std::make_shared<RegionMap::Map>(RegionMap::build(heights, w, h, params));
        });
    // The watcher is the view's child: a result that arrives after the view
    // is gone is dropped with it.
    auto* watcher = new QFutureWatcher<std::shared_ptr<RegionMap::Map>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        if (watcher->future().isValid() && watcher->future().resultCount() > 0)
            onRegionMapReady(serial, watcher->future().result());
    });
    watcher->setFuture(future);

    if (sizeChanged && !m_project->spotFixes.empty() && !m_project->suppressSpotFixes) {
        WaitDialog dialog(this, tr("Applying SpotFix"), tr("Rebuilding regions..."), future);
        dialog.exec();
    }
}

void BaseImage::onRegionMapReady(quint64 serial, std::shared_ptr<RegionMap::Map> map)
{
    // Builds may overlap: a result older than the map in place is stale.
    if (!map || serial <= m_installedSerial)
        return;
    m_installedSerial = serial;
    m_regionMap = std::move(*map);
    m_regionReady = true;
    emit hoverReadyChanged(true);

    if (!hasHeights() || !m_project || m_project->suppressSpotFixes)
        return;
    const qint64 cells = qint64(gridWidth()) * gridHeight();
    bool changed = false;
    for (SpotFix& fix : m_project->spotFixes) {
        if (fix.pixelCount != 0 && fix.pixelCount == cells)
            continue;
        applySpotFix(fix, -1);
        changed = true;
        const auto [lo, hi] = spotFixDeltaLimits(fix);
        if (fix.delta < lo)
            m_project->setSpotFixDelta(fix.id, lo);
        else if (fix.delta > hi)
            m_project->setSpotFixDelta(fix.id, hi);
    }
    if (resolveSpotFixOverlaps())
        changed = true;
    if (changed) {
        m_project->luminanceStale = true;
        m_project->heightRangeStale = true;
        m_project->StartRedrawTimer();
    }
    updateSpotFixMasks();
}
