// The image view's SpotFix region editor: hover highlight of the region band,
// SpotFix creation and edits, coverage on the region map, overlaps, masks for
// the preview's overlays, and undo and redo of the edits.

#include "image/BaseImage.h"

#include "image/ZoomableLabel.h"
#include "project/ProjectState.h"
#include "render/IMeshModel.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

// A negative column or row means no cell is hovered. The upper bounds are not tested here, so a
// position can still lie beyond the current grid; captureSpotFix() compares it with the grid
// itself.
bool BaseImage::hoverCommandReady() const
{
    return hasHeights() && m_regionReady && m_hoverColumn >= 0 && m_hoverRow >= 0;
}

// Row-major index into the heights grid: column 3 of row 2 on a grid 10 cells wide is 3 + 2 * 10 =
// 23.
int BaseImage::hoverCell() const { return m_hoverColumn + m_hoverRow * gridWidth(); }

QPainterPath BaseImage::outlineOfRegions(const std::vector<int32_t>& ids) const
{
    return RegionMap::outlineOf(*m_regionMap, ids);
}

// Converts a path from grid cells to pixels of the shown pixmap, each axis by its own factor: a
// 200 by 100 grid shown at 400 by 300 scales x by 2 and y by 3. Without a pixmap or a grid the
// path is empty, which also keeps the divisions away from zero.
QPainterPath BaseImage::scaledToPixmap(const QPainterPath& path) const
{
    const QPixmap shown = m_label->pixmap();
    const int w = gridWidth(), h = gridHeight();
    if (shown.isNull() || w <= 0 || h <= 0)
        return {};
    return QTransform::fromScale(double(shown.width()) / w, double(shown.height()) / h).map(path);
}

void BaseImage::highlightRegionAtPoint(int layer, int col, int row)
{
    if (!m_mesh)
        return;
    // Stored before any test of the region map, so that setRegionTolerance() can repeat the
    // highlight at this position later.
    m_hoverLayer = layer;
    m_hoverColumn = col;
    m_hoverRow = row;
    if (!m_regionReady) {
        highlightLayerPixels(layer);
        return;
    }
    const RegionMap::Map& map = *m_regionMap;
    const int w = map.width, h = map.height;
    if (w <= 0 || h <= 0)
        return;
    // A position outside the map is pulled to its edge: column 120 on a map 100 wide reads column
    // 99.
    const int c = std::clamp(col, 0, w - 1), r = std::clamp(row, 0, h - 1);
    const int id = map.labels[size_t(r) * size_t(w) + size_t(c)];
    // Moving inside one region ends here, so the band is not grown again for each new cell.
    // setRegionTolerance() resets m_hoveredRegion to get past this test.
    if (id < 0 || id == m_hoveredRegion)
        return;
    m_hoveredRegion = id;
    m_highlightedLayer = -1;
    std::vector<int32_t> band = m_toleranceBelow == 0 && m_toleranceAbove == 0
                                    ? std::vector<int32_t>{id}
                                    : RegionMap::growBand(map, id, m_toleranceBelow, m_toleranceAbove);
    if (isVisible() && !m_label->pixmap().isNull())
        m_label->setHighlightPath(scaledToPixmap(outlineOfRegions(band)));
    // The band is moved away only after its outline was drawn; the other way round the outline
    // would be made from an empty list.
    m_hoveredRegions = std::move(band);
    m_hoverTimer.start();
}

void BaseImage::emitHoverMask()
{
    const RegionMap::Map& map = *m_regionMap;
    const int w = map.width, h = map.height;
    if (m_hoveredRegions.empty() || w <= 0 || h <= 0)
        return;
    // A lookup by region id lets the loop over the cells test each label in constant time instead
    // of searching the band.
    std::vector<bool> marked(size_t(map.regionCount()), false);
    for (int32_t r : m_hoveredRegions)
        if (r >= 0 && r < map.regionCount())
            marked[size_t(r)] = true;
    // If there are fewer labels than cells, the remaining cells stay unmarked rather than being
    // read past the end.
    const size_t n = std::min(map.labels.size(), size_t(w) * size_t(h));
    m_hoverMask.assign(size_t(w) * size_t(h), false);
    for (size_t i = 0; i < n; ++i) {
        const int32_t label = map.labels[i];
        // Relies on the map keeping its labels below regionCount(); only negative labels are
        // filtered here.
        if (label >= 0 && marked[size_t(label)])
            m_hoverMask[i] = true;
    }
    emit SpotFixHoverMaskChanged(m_hoverMask, w, h);
}

void BaseImage::setRegionTolerance(int below, int above)
{
    m_toleranceBelow = below;
    m_toleranceAbove = above;
    // The pointer may still be over the same region, and its band depends on the tolerances, so
    // the remembered id must go before the highlight is repeated.
    m_hoveredRegion = -1;
    if (m_hoverColumn >= 0)
        highlightRegionAtPoint(m_hoverLayer, m_hoverColumn, m_hoverRow);
    if (!m_hoveredRegions.empty()) {
        // The mask is sent at once here, in place of waiting for the timer that
        // highlightRegionAtPoint() has just started.
        m_hoverTimer.stop();
        emitHoverMask();
    }
}

std::pair<int, int> BaseImage::spotFixDeltaLimits(const SpotFix& fix) const
{
    // Written as a negated comparison so that a NaN layer height is refused along with zero and
    // negative ones. Limits of {0, 0} leave no room for a step away from 0.
    if (!m_project || !(m_project->layer_height > 0.0f))
        return {0, 0};
    const int N = SpotFixCoverage::reliefSteps(m_project->layer_height, m_project->base_layer_height,
                                               m_project->min_depth, m_project->max_depth);
    const bool heights = hasHeights();
    return SpotFixCoverage::deltaLimits(fix, heights ? m_mesh->heights.data() : nullptr,
                                        heights ? qint64(m_mesh->heights.size()) : 0, m_project->codeStep, N);
}

// Moves v by d within lo..hi. A value already outside may only come back, and stops at the nearer
// limit: with limits -3..5, 8 stepped by -1 gives 7, by -10 gives 5, and by +1 stays 8.
int BaseImage::stepDelta(int v, int d, int lo, int hi) const
{
    // Added in 64 bits, since the sum of two ints near their limit would overflow.
    const qint64 moved = qint64(v) + d;
    if (v > hi)
        return d < 0 ? SpotFixCoverage::clampToInt(std::max<qint64>(moved, hi)) : v;
    if (v < lo)
        return d > 0 ? SpotFixCoverage::clampToInt(std::min<qint64>(moved, lo)) : v;
    return SpotFixCoverage::clampToInt(std::clamp<qint64>(moved, lo, std::max(lo, hi)));
}

void BaseImage::adjustSpotFixDelta(int id, int deltaDirection)
{
    SpotFix* fix = m_project ? m_project->findSpotFix(id) : nullptr;
    if (!fix)
        return;
    const auto [lo, hi] = spotFixDeltaLimits(*fix);
    const int next = stepDelta(fix->delta, deltaDirection, lo, hi);
    // Leaving before the snapshot matters: a step against the limit would otherwise add an undo
    // entry without a change and throw away the redo list.
    if (next == fix->delta)
        return;
    pushSpotFixUndo();
    m_project->setSpotFixDelta(id, next);
}

// Adds a fix with one region seeded at the hovered cell and selects it. The project and the hover
// position are used without a test, so callers check both first.
int BaseImage::createSpotFixAtHover(int delta)
{
    pushSpotFixUndo();
    const int w = gridWidth(), h = gridHeight();
    SpotFix fix;
    SpotFixRegion region;
    // Seeds are stored as fractions of the grid, not as cells: column 50 on a grid 200 wide
    // becomes 0.25.
    region.x = double(m_hoverColumn) / w;
    region.y = double(m_hoverRow) / h;
    region.above = m_toleranceAbove;
    region.below = m_toleranceBelow;
    region.insideLoop = false;
    fix.regions.push_back(region);
    fix.delta = delta;
    fix.flattenMode = SpotFix::FlattenNone;
    fix.enabled = true;
    const int id = m_project->addSpotFix(std::move(fix));
    m_selectedSpotFix = id;
    if (SpotFix* added = m_project->findSpotFix(id))
        applySpotFix(*added, -1);
    resolveSpotFixOverlaps();
    updateSpotFixMasks();
    return id;
}

// Picks its target in a fixed order: the selected fix, then the first fix in the list that covers
// the hovered cell, then a new fix whose delta is deltaDirection itself.
void BaseImage::captureSpotFix(int deltaDirection)
{
    if (!m_mesh || !m_regionReady || !m_project)
        return;
    if (m_selectedSpotFix >= 0) {
        if (m_project->findSpotFix(m_selectedSpotFix)) {
            adjustSpotFixDelta(m_selectedSpotFix, deltaDirection);
            return;
        }
        // The selected id is no longer in the project, so it is dropped and the hovered cell
        // decides.
        m_selectedSpotFix = -1;
    }
    if (!hoverCommandReady())
        return;
    const int w = gridWidth(), h = gridHeight();
    const qint64 cell = hoverCell();
    // Past the right edge the index would name a cell of the next row: column 12 of row 0 on a
    // grid 10 wide is 12, which is column 2 of row 1.
    if (m_hoverColumn < w && m_hoverRow < h) {
        for (SpotFix& fix : m_project->spotFixes) {
            if (!fix.coversPixel(cell))
                continue;
            m_selectedSpotFix = fix.id;
            const auto [lo, hi] = spotFixDeltaLimits(fix);
            // Unlike stepDelta(), this pulls an outlying delta straight into the limits: with
            // 0..5, a delta of 9 stepped by -1 becomes 5, not 8. The std::max keeps the bounds in
            // order, as std::clamp is undefined when the upper one is smaller.
            const int next = SpotFixCoverage::clampToInt(
                std::clamp<qint64>(qint64(fix.delta) + deltaDirection, lo, std::max(lo, hi)));
            const int id = fix.id;
            if (next != fix.delta) {
                pushSpotFixUndo();
                m_project->setSpotFixDelta(id, next);
            }
            updateSpotFixMasks();
            emit SpotFixSelectionChanged(id);
            return;
        }
    }
    const int id = createSpotFixAtHover(deltaDirection);
    emit SpotFixSelectionChanged(id);
}

void BaseImage::onFreezeSpotFix()
{
    if (!m_project || !hoverCommandReady())
        return;
    const qint64 cells = qint64(gridWidth()) * gridHeight();
    const qint64 cell = hoverCell();
    for (const SpotFix& fix : m_project->spotFixes) {
        // A mask made for another grid size is skipped, because the same cell index would mean
        // another place in it.
        if (fix.pixelCount != cells || !fix.coversPixel(cell))
            continue;
        m_selectedSpotFix = fix.id;
        const int id = fix.id;
        updateSpotFixMasks();
        // An empty 0 by 0 mask replaces the hover mask sent last by emitHoverMask().
        emit SpotFixHoverMaskChanged({}, 0, 0);
        emit SpotFixSelectionChanged(id);
        return;
    }
    const int id = createSpotFixAtHover(0);
    emit SpotFixHoverMaskChanged({}, 0, 0);
    emit SpotFixSelectionChanged(id);
}

void BaseImage::onAddSpotFixRegion()
{
    if (!m_project || !hoverCommandReady() || m_selectedSpotFix < 0)
        return;
    SpotFix* fix = m_project->findSpotFix(m_selectedSpotFix);
    if (!fix)
        return;
    pushSpotFixUndo();
    fix = m_project->findSpotFix(m_selectedSpotFix);
    SpotFixRegion region;
    region.x = double(m_hoverColumn) / gridWidth();
    region.y = double(m_hoverRow) / gridHeight();
    region.above = m_toleranceAbove;
    region.below = m_toleranceBelow;
    // The new region follows the first one, so that a fix keeps one insideLoop value, as
    // toggleSpotFixInsideLoop() also sets it.
    region.insideLoop = !fix->regions.empty() && fix->regions.front().insideLoop;
    // Taken before the addition: with two regions present it is 2, the index an appended region
    // gets, and applySpotFix() receives it as firstNew.
    const int n = int(fix->regions.size());
    m_project->addSpotFixRegion(m_selectedSpotFix, region);
    if (SpotFix* updated = m_project->findSpotFix(m_selectedSpotFix))
        applySpotFix(*updated, n);
    resolveSpotFixOverlaps();
    updateSpotFixMasks();
    emit SpotFixHoverMaskChanged({}, 0, 0);
}

void BaseImage::setSpotFixFlattenMode(int id, int mode)
{
    SpotFix* fix = m_project ? m_project->findSpotFix(id) : nullptr;
    // Choosing the mode already set must not create an undo step.
    if (!fix || fix->flattenMode == mode)
        return;
    pushSpotFixUndo();
    m_project->setSpotFixFlattenMode(id, mode);
}

void BaseImage::toggleSpotFixFlatten(int id)
{
    SpotFix* fix = m_project ? m_project->findSpotFix(id) : nullptr;
    if (!fix)
        return;
    const int mode = fix->flattenMode;
    // Cycles 0, 1, 2, 3 and back to 0; a value outside that range also goes to 0.
    const int next = mode == 0 ? 1 : mode == 1 ? 2 : mode == 2 ? 3 : 0;
    pushSpotFixUndo();
    m_project->setSpotFixFlattenMode(id, next);
}

void BaseImage::toggleSpotFixInsideLoop(int id)
{
    SpotFix* fix = m_project ? m_project->findSpotFix(id) : nullptr;
    if (!fix)
        return;
    // The first region decides for all of them, so mixed values become equal: true and false both
    // turn into false.
    const bool value = fix->regions.empty() ? true : !fix->regions.front().insideLoop;
    pushSpotFixUndo();
    fix = m_project->findSpotFix(id);
    for (SpotFixRegion& region : fix->regions)
        region.insideLoop = value;
    applySpotFix(*fix, -1);
    if (gridWidth() > 0 && gridHeight() > 0)
        resolveSpotFixOverlaps();
    updateSpotFixMasks();
    // Looked up after the overlaps are resolved, so the highlight shows the outline that remains
    // then.
    fix = m_project->findSpotFix(id);
    if (fix && !fix->outline.isEmpty() && !m_label->pixmap().isNull())
        m_label->setHighlightPath(scaledToPixmap(fix->outline));
    emit m_project->SpotFixesChanged();
}

// Sends the masks and flashes the outline but emits no SpotFixSelectionChanged, unlike the
// commands that choose a fix from the image. An unknown id is still stored and simply highlights
// nothing.
void BaseImage::selectSpotFix(int id)
{
    m_selectedSpotFix = id;
    updateSpotFixMasks();
    const SpotFix* fix = m_project ? m_project->findSpotFix(id) : nullptr;
    if (fix && !fix->outline.isEmpty() && !m_label->pixmap().isNull()) {
        m_label->setHighlightPath(scaledToPixmap(fix->outline));
        m_flashTimer.start();
    }
}

void BaseImage::deselectSpotFix()
{
    if (m_selectedSpotFix < 0)
        return;
    m_selectedSpotFix = -1;
    updateSpotFixMasks();
}

void BaseImage::onDeleteSpotFix()
{
    if (m_selectedSpotFix < 0 || !m_project)
        return;
    // The snapshot has to come before the removal, or undo could not bring the fix back.
    pushSpotFixUndo();
    m_project->removeSpotFix(m_selectedSpotFix);
    m_selectedSpotFix = -1;
    updateSpotFixMasks();
    emit SpotFixSelectionChanged(-1);
}

void BaseImage::clearSpotFixState()
{
    m_selectedSpotFix = -1;
    m_undo.clear();
    m_redo.clear();
}

// Computes the coverage and outline of this one fix from its regions. Cells shared with other
// fixes are left alone, which is why callers run resolveSpotFixOverlaps() afterwards.
void BaseImage::applySpotFix(SpotFix& fix, int firstNew)
{
    if (!m_regionReady) {
        // Computed by the pass that installs the next map: a mask left from
        // the seeds as they were would otherwise be kept there.
        fix.coveredRegions.clear();
        fix.outline = QPainterPath();
        fix.pixels.clear();
        fix.maskFirstWord = 0;
        fix.pixelCount = 0;
        return;
    }
    if (m_regionMap->width <= 0 || m_regionMap->height <= 0)
        return;
    SpotFixCoverage::Engine* engine = coverageEngine();
    engine->cover(fix, firstNew);
    engine->drawOutline(fix);
}

// Passes the fixes in list order to one resolver that lives through the whole loop. Those for
// which take() returns true are rebuilt from their mask, trimmed and outlined again; the result
// tells whether there were any.
bool BaseImage::resolveSpotFixOverlaps()
{
    // Without a map of the current heights the next installation resolves them.
    if (!m_project || !hasHeights() || !m_regionReady || m_regionMap->width != gridWidth()
        || m_regionMap->height != gridHeight())
        return false;
    SpotFixCoverage::Engine* engine = coverageEngine();
    SpotFixCoverage::OverlapResolver taken(qint64(gridWidth()) * gridHeight());
    bool anyChanged = false;
    for (SpotFix& fix : m_project->spotFixes) {
        if (!taken.take(fix))
            continue;
        engine->rebuildFromMask(fix);
        SpotFixCoverage::trimMask(fix);
        engine->drawOutline(fix);
        anyChanged = true;
    }
    return anyChanged;
}

void BaseImage::updateSpotFixMasks()
{
    if (!m_project || !hasHeights())
        return;
    const int w = gridWidth(), h = gridHeight();
    const qint64 cells = qint64(w) * h;
    std::vector<bool> committed(size_t(cells), false), selected(size_t(cells), false);
    for (const SpotFix& fix : m_project->spotFixes) {
        // A disabled fix, or one without a computed mask, appears in neither mask.
        if (!fix.enabled || fix.pixelCount <= 0)
            continue;
        std::vector<bool>& target = fix.id == m_selectedSpotFix ? selected : committed;
        // The smaller count bounds the indexes, as a mask from a larger grid would write past the
        // end of the target.
        forEachMaskBit(fix, std::min(cells, fix.pixelCount), [&target](qint64 i) { target[size_t(i)] = true; });
    }
    emit SpotFixMaskChanged(committed, selected, w, h);
}

// Copies what the user can edit, without masks and outlines. An editable field added to SpotFix
// must be copied here too, or undo would reset it to its default.
BaseImage::Snapshot BaseImage::spotFixSnapshot() const
{
    Snapshot snapshot;
    if (!m_project)
        return snapshot;
    snapshot.reserve(m_project->spotFixes.size());
    for (const SpotFix& fix : m_project->spotFixes) {
        SpotFix copy;
        copy.id = fix.id;
        copy.regions = fix.regions;
        copy.delta = fix.delta;
        copy.flattenMode = fix.flattenMode;
        copy.enabled = fix.enabled;
        snapshot.push_back(std::move(copy));
    }
    return snapshot;
}

// Must be called before the edit. A new edit makes the undone states unreachable, so the redo list
// is emptied.
void BaseImage::pushSpotFixUndo()
{
    m_undo.push_back(spotFixSnapshot());
    m_redo.clear();
}

void BaseImage::restoreSpotFixes(const Snapshot& snapshot)
{
    // Snapshots carry no coverage: every fix is computed, then the overlaps
    // resolved, in one sequence over the map's index. Without a ready map
    // the pass that installs the next one does it.
    if (m_regionReady && hasHeights() && m_regionMap->width == gridWidth() && m_regionMap->height == gridHeight()) {
        SpotFixCoverage::Pass pass;
        pass.map = m_regionMap;
        pass.index = regionIndex();
        pass.pullDeltas = false;
        m_project->spotFixes = SpotFixCoverage::applyAll(snapshot, pass).fixes;
    } else {
        m_project->spotFixes = snapshot;
    }
    updateSpotFixMasks();
    emit m_project->SpotFixesChanged();
}

void BaseImage::spotFixUndo()
{
    if (m_undo.empty() || !m_project)
        return;
    // The current state goes to the other list first. With A and B to undo and C current, this
    // leaves A to undo, C to redo and B shown.
    m_redo.push_back(spotFixSnapshot());
    // The selected fix may not exist in the restored list.
    m_selectedSpotFix = -1;
    const Snapshot top = std::move(m_undo.back());
    m_undo.pop_back();
    restoreSpotFixes(top);
    emit SpotFixSelectionChanged(-1);
}

void BaseImage::spotFixRedo()
{
    if (m_redo.empty() || !m_project)
        return;
    // Pushed directly, because pushSpotFixUndo() would clear the redo list that is about to be
    // read.
    m_undo.push_back(spotFixSnapshot());
    m_selectedSpotFix = -1;
    const Snapshot top = std::move(m_redo.back());
    m_redo.pop_back();
    restoreSpotFixes(top);
    emit SpotFixSelectionChanged(-1);
}
