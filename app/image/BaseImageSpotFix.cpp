// The image view's SpotFix region editor: hover highlight of the region band,
// SpotFix creation and edits, coverage on the region map, overlaps, masks for
// the preview's overlays, and undo and redo of the edits.

#include "image/BaseImage.h"

#include "image/ZoomableLabel.h"
#include "project/ProjectState.h"
#include "render/IMeshModel.h"

#include <QTransform>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {
// The SpotFix mask: bit i of word i / 32 is cell i; pixelCount is its size.
bool maskBit(const SpotFix& fix, qint64 i)
{
    return i >= 0 && i < fix.pixelCount && size_t(i / 32) < fix.pixels.size()
           && (fix.pixels[size_t(i / 32)] >> (i % 32) & 1u) != 0;
}

void setMaskBit(SpotFix& fix, qint64 i, bool on)
{
    uint32_t& word = fix.pixels[size_t(i / 32)];
    const uint32_t bit = 1u << (i % 32);
    word = on ? word | bit : word & ~bit;
}

void resetMask(SpotFix& fix, qint64 cells)
{
    fix.pixelCount = cells;
    fix.pixels.assign(size_t((cells + 31) / 32), 0u);
}

// The grid column or row of a stored position (a fraction of the grid's
// size), clamped to the grid; -1 when the position is no number. A project
// file may hold any number here: it is clamped before it becomes an int.
int gridIndex(double fraction, int size)
{
    const double scaled = fraction * size;
    if (std::isnan(scaled))
        return -1;
    return int(std::clamp(scaled, 0.0, double(size - 1)));
}

// Deltas come from project files too: sums and differences with them are
// taken in 64 bits and brought back into the int range.
int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

bool BaseImage::hoverCommandReady() const
{
    return hasHeights() && m_regionReady && m_hoverColumn >= 0 && m_hoverRow >= 0;
}

int BaseImage::hoverCell() const { return m_hoverColumn + m_hoverRow * gridWidth(); }

QPainterPath BaseImage::outlineOfRegions(const std::vector<int32_t>& ids) const
{
    return RegionMap::outlineOf(m_regionMap, ids);
}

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
    m_hoverLayer = layer;
    m_hoverColumn = col;
    m_hoverRow = row;
    if (!m_regionReady) {
        highlightLayerPixels(layer);
        return;
    }
    const int w = m_regionMap.width, h = m_regionMap.height;
    if (w <= 0 || h <= 0)
        return;
    const int c = std::clamp(col, 0, w - 1), r = std::clamp(row, 0, h - 1);
    const int id = m_regionMap.labels[size_t(r) * size_t(w) + size_t(c)];
    if (id < 0 || id == m_hoveredRegion)
        return;
    m_hoveredRegion = id;
    m_highlightedLayer = -1;
    std::vector<int32_t> band = m_toleranceBelow == 0 && m_toleranceAbove == 0
                                    ? std::vector<int32_t>{id}
                                    : RegionMap::growBand(m_regionMap, id, m_toleranceBelow, m_toleranceAbove);
    if (isVisible() && !m_label->pixmap().isNull())
        m_label->setHighlightPath(scaledToPixmap(outlineOfRegions(band)));
    m_hoveredRegions = std::move(band);
    m_hoverTimer.start();
}

void BaseImage::emitHoverMask()
{
    const int w = m_regionMap.width, h = m_regionMap.height;
    if (m_hoveredRegions.empty() || w <= 0 || h <= 0)
        return;
    std::vector<bool> marked(size_t(m_regionMap.regionCount()), false);
    for (int32_t r : m_hoveredRegions)
        if (r >= 0 && r < m_regionMap.regionCount())
            marked[size_t(r)] = true;
    const size_t n = std::min(m_regionMap.labels.size(), size_t(w) * size_t(h));
    m_hoverMask.assign(size_t(w) * size_t(h), false);
    for (size_t i = 0; i < n; ++i) {
        const int32_t label = m_regionMap.labels[i];
        if (label >= 0 && marked[size_t(label)])
            m_hoverMask[i] = true;
    }
    emit SpotFixHoverMaskChanged(m_hoverMask, w, h);
}

void BaseImage::setRegionTolerance(int below, int above)
{
    m_toleranceBelow = below;
    m_toleranceAbove = above;
    m_hoveredRegion = -1;
    if (m_hoverColumn >= 0)
        highlightRegionAtPoint(m_hoverLayer, m_hoverColumn, m_hoverRow);
    if (!m_hoveredRegions.empty()) {
        m_hoverTimer.stop();
        emitHoverMask();
    }
}

std::pair<int, int> BaseImage::spotFixDeltaLimits(const SpotFix& fix) const
{
    if (!m_project)
        return {0, 0};
    const double L = m_project->layer_height, B = m_project->base_layer_height;
    if (!(L > 0.0))
        return {0, 0};
    const int N = int(std::floor((m_project->max_depth - B) / L + 0.5) + 1)
                  - int(std::floor((m_project->min_depth - B) / L + 0.5) + 1);
    if (hasHeights() && fix.pixelCount > 0) {
        const int step = std::max<int>(1, m_project->codeStep);
        const qint64 n = std::min<qint64>(qint64(m_mesh->heights.size()), fix.pixelCount);
        qint64 lowest = 0, highest = 0;
        bool any = false;
        for (qint64 i = 0; i < n; ++i) {
            if (!maskBit(fix, i))
                continue;
            const qint64 level = qint64(m_mesh->heights[size_t(i)]) / step - fix.delta;
            lowest = any ? std::min(lowest, level) : level;
            highest = any ? std::max(highest, level) : level;
            any = true;
        }
        if (any)
            return {clampToInt(std::max<qint64>(-lowest, -N)), clampToInt(std::min<qint64>(N, N - highest))};
    }
    return {-N, N};
}

int BaseImage::stepDelta(int v, int d, int lo, int hi) const
{
    const qint64 moved = qint64(v) + d;
    if (v > hi)
        return d < 0 ? clampToInt(std::max<qint64>(moved, hi)) : v;
    if (v < lo)
        return d > 0 ? clampToInt(std::min<qint64>(moved, lo)) : v;
    return clampToInt(std::clamp<qint64>(moved, lo, std::max(lo, hi)));
}

void BaseImage::adjustSpotFixDelta(int id, int deltaDirection)
{
    SpotFix* fix = m_project ? m_project->findSpotFix(id) : nullptr;
    if (!fix)
        return;
    const auto [lo, hi] = spotFixDeltaLimits(*fix);
    const int next = stepDelta(fix->delta, deltaDirection, lo, hi);
    if (next == fix->delta)
        return;
    pushSpotFixUndo();
    m_project->setSpotFixDelta(id, next);
}

int BaseImage::createSpotFixAtHover(int delta)
{
    pushSpotFixUndo();
    const int w = gridWidth(), h = gridHeight();
    SpotFix fix;
    SpotFixRegion region;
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

void BaseImage::captureSpotFix(int deltaDirection)
{
    if (!m_mesh || !m_regionReady || !m_project)
        return;
    if (m_selectedSpotFix >= 0) {
        if (m_project->findSpotFix(m_selectedSpotFix)) {
            adjustSpotFixDelta(m_selectedSpotFix, deltaDirection);
            return;
        }
        m_selectedSpotFix = -1;
    }
    if (!hoverCommandReady())
        return;
    const int w = gridWidth(), h = gridHeight();
    const qint64 cell = hoverCell();
    if (m_hoverColumn < w && m_hoverRow < h) {
        for (SpotFix& fix : m_project->spotFixes) {
            if (!maskBit(fix, cell))
                continue;
            m_selectedSpotFix = fix.id;
            const auto [lo, hi] = spotFixDeltaLimits(fix);
            const int next = clampToInt(std::clamp<qint64>(qint64(fix.delta) + deltaDirection, lo, std::max(lo, hi)));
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
        if (fix.pixelCount != cells || !maskBit(fix, cell))
            continue;
        m_selectedSpotFix = fix.id;
        const int id = fix.id;
        updateSpotFixMasks();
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
    region.insideLoop = !fix->regions.empty() && fix->regions.front().insideLoop;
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
    const int next = mode == 0 ? 1 : mode == 1 ? 2 : mode == 2 ? 3 : 0;
    pushSpotFixUndo();
    m_project->setSpotFixFlattenMode(id, next);
}

void BaseImage::toggleSpotFixInsideLoop(int id)
{
    SpotFix* fix = m_project ? m_project->findSpotFix(id) : nullptr;
    if (!fix)
        return;
    const bool value = fix->regions.empty() ? true : !fix->regions.front().insideLoop;
    pushSpotFixUndo();
    fix = m_project->findSpotFix(id);
    for (SpotFixRegion& region : fix->regions)
        region.insideLoop = value;
    applySpotFix(*fix, -1);
    if (gridWidth() > 0 && gridHeight() > 0)
        resolveSpotFixOverlaps();
    updateSpotFixMasks();
    fix = m_project->findSpotFix(id);
    if (fix && !fix->outline.isEmpty() && !m_label->pixmap().isNull())
        m_label->setHighlightPath(scaledToPixmap(fix->outline));
    emit m_project->SpotFixesChanged();
}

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

void BaseImage::applySpotFix(SpotFix& fix, int firstNew)
{
    const int w = m_regionMap.width, h = m_regionMap.height;
    if (!m_regionReady || w <= 0 || h <= 0)
        return;
    fix.coveredRegions.clear();
    fix.outline = QPainterPath();
    resetMask(fix, qint64(w) * h);
    if (!fix.enabled || fix.regions.empty())
        return;
    const int count = m_regionMap.regionCount();
    std::vector<bool> claimed(size_t(count), false);
    std::vector<int32_t> loopSet;
    std::vector<bool> inLoopSet(size_t(count), false);
    bool tookLoop = false;
    std::vector<bool> covered(size_t(count), false);
    const auto cover = [&](int32_t r) {
        fix.coveredRegions.insert(r);
        covered[size_t(r)] = true;
    };
    for (size_t k = 0; k < fix.regions.size(); ++k) {
        const SpotFixRegion& record = fix.regions[k];
        const bool isNew = firstNew >= 0 && int(k) >= firstNew;
        const int col = gridIndex(record.x, w);
        const int row = gridIndex(record.y, h);
        if (col < 0 || row < 0)
            continue;
        const size_t cell = size_t(row) * size_t(w) + size_t(col);
        if (cell >= m_regionMap.labels.size())
            continue;
        const int32_t t = m_regionMap.labels[cell];
        if (t < 0 || t >= count)
            continue;
        if (isNew && claimed[size_t(t)])
            continue;
        if (record.insideLoop) {
            tookLoop = true;
            for (int32_t r : RegionMap::growBand(m_regionMap, t, record.below, record.above,
                                                 isNew ? claimed : std::vector<bool>{}))
                if (!inLoopSet[size_t(r)]) {
                    inLoopSet[size_t(r)] = true;
                    loopSet.push_back(r);
                }
        }
        if (!claimed[size_t(t)]) {
            for (int32_t r : RegionMap::growBand(m_regionMap, t, record.below, record.above, claimed)) {
                claimed[size_t(r)] = true;
                cover(r);
            }
        }
    }
    if (tookLoop && !loopSet.empty())
        for (int32_t r : RegionMap::findEnclosedRegions(m_regionMap, loopSet))
            cover(r);
    const size_t n = std::min(m_regionMap.labels.size(), size_t(fix.pixelCount));
    for (size_t i = 0; i < n; ++i) {
        const int32_t label = m_regionMap.labels[i];
        if (label >= 0 && covered[size_t(label)])
            setMaskBit(fix, qint64(i), true);
    }
    fix.outline = RegionMap::outlineOf(m_regionMap, covered);
}

void BaseImage::rebuildCoverage(SpotFix& fix)
{
    const int count = m_regionMap.regionCount();
    std::vector<bool> covered(size_t(count), false);
    fix.coveredRegions.clear();
    const size_t n = std::min(m_regionMap.labels.size(), size_t(fix.pixelCount));
    for (size_t i = 0; i < n; ++i) {
        if (!maskBit(fix, qint64(i)))
            continue;
        const int32_t label = m_regionMap.labels[i];
        if (label >= 0 && label < count && !covered[size_t(label)]) {
            covered[size_t(label)] = true;
            fix.coveredRegions.insert(label);
        }
    }
    fix.outline = RegionMap::outlineOf(m_regionMap, covered);
}

bool BaseImage::resolveSpotFixOverlaps()
{
    if (!m_project || !hasHeights())
        return false;
    const qint64 cells = qint64(gridWidth()) * gridHeight();
    std::vector<uint32_t> taken(size_t((cells + 31) / 32), 0u);
    bool anyChanged = false;
    for (SpotFix& fix : m_project->spotFixes) {
        if (fix.pixelCount != cells || fix.pixels.size() < taken.size())
            continue;
        bool lost = false;
        for (size_t word = 0; word < taken.size(); ++word) {
            const uint32_t shared = fix.pixels[word] & taken[word];
            if (shared) {
                fix.pixels[word] &= ~shared;
                lost = true;
            }
            taken[word] |= fix.pixels[word];
        }
        if (lost) {
            rebuildCoverage(fix);
            anyChanged = true;
        }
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
        if (!fix.enabled || fix.pixelCount <= 0)
            continue;
        std::vector<bool>& target = fix.id == m_selectedSpotFix ? selected : committed;
        const qint64 n = std::min(cells, fix.pixelCount);
        for (qint64 word = 0; word * 32 < n; ++word) {
            uint32_t bits = fix.pixels[size_t(word)];
            while (bits) {
                const int b = std::countr_zero(bits);
                bits &= bits - 1;
                const qint64 i = word * 32 + b;
                if (i < n)
                    target[size_t(i)] = true;
            }
        }
    }
    emit SpotFixMaskChanged(committed, selected, w, h);
}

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

void BaseImage::pushSpotFixUndo()
{
    m_undo.push_back(spotFixSnapshot());
    m_redo.clear();
}

void BaseImage::restoreSpotFixes(const Snapshot& snapshot)
{
    m_project->spotFixes = snapshot;
    for (SpotFix& fix : m_project->spotFixes)
        applySpotFix(fix, -1);
    resolveSpotFixOverlaps();
    updateSpotFixMasks();
    emit m_project->SpotFixesChanged();
}

void BaseImage::spotFixUndo()
{
    if (m_undo.empty() || !m_project)
        return;
    m_redo.push_back(spotFixSnapshot());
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
    m_undo.push_back(spotFixSnapshot());
    m_selectedSpotFix = -1;
    const Snapshot top = std::move(m_redo.back());
    m_redo.pop_back();
    restoreSpotFixes(top);
    emit SpotFixSelectionChanged(-1);
}
