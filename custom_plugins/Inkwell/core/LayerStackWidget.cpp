/*
 * Lays out a stack of filament layers as columns and lets the user regroup it with the mouse.
 * m_nests is the source: rebuildColumns() derives m_columns from it, and the geometry, hit tests
 * and look-ups read m_columns. A press records what may be dragged, the first move past a small
 * threshold starts the drag, further moves choose a target, and release or cancelDrag() settles
 * m_nests. While a drag runs, m_columns lacks the dragged layers and lifted nests live in
 * m_liftedNests alone, so each way out of a drag has to end in a rebuild.
 */
#include "LayerStackWidget.h"

#include "NestingEngine.h"

#include <QMouseEvent>

#include <algorithm>
#include <cstdlib>

LayerStackWidget::LayerStackWidget(QWidget* parent)
    : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and neither
    // columnHovered() nor the open-hand cursor would work before a press.
    setAttribute(Qt::WA_MouseTracking);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LayerStackWidget::setFilamentStack(const std::vector<QString>& names, const std::vector<QColor>& colors)
{
    m_filamentNames = names;
    m_filamentColors = colors;
    // Nests address layers by index, so those made for the previous stack mean nothing in the new
    // one. No nestingChanged() is emitted for this loss.
    m_nests.clear();
    rebuildColumns();
    updateGeometry();
}

void LayerStackWidget::applyNesting(const std::vector<NestingPoint>& points)
{
    // Points from saved settings or an older stack may not fit this one: an
    // index past the stack addresses no layer, a lower layer at or above its
    // upper one would make the columns stand on each other in a circle, and
    // an upper top layer would leave the nest empty.
    const int layerCount = int(m_filamentNames.size());
    m_nests.clear();
    for (const NestingPoint& p : points) {
        if (!p.active || !NestingEngine::isBuildable(p, layerCount))
            continue;
        // The upper index identifies a nest throughout this class. Two nests sharing one would
        // leave a column without layers, because rebuildColumns() ends a nest where the next
        // begins, so the first point wins.
        const bool taken = std::any_of(m_nests.begin(), m_nests.end(), [&p](const NestingPoint& q) {
            return q.upperLayerIndex == p.upperLayerIndex;
        });
        if (!taken)
            m_nests.push_back(p);
    }
    rebuildColumns();
    updateGeometry();
}

std::vector<NestingPoint> LayerStackWidget::activeNests() const
{
    return m_nests;
}

// Unlike setFilamentStack() and applyNesting(), this is announced with nestingChanged(), even when
// there was no nest to remove.
void LayerStackWidget::resetToOriginal()
{
    m_nests.clear();
    rebuildColumns();
    updateGeometry();
    emit nestingChanged();
}

void LayerStackWidget::setCompact(bool compact)
{
    if (m_compact == compact)
        return;
    m_compact = compact;
    updateGeometry();
    update();
}

void LayerStackWidget::setHighlightedColumn(int column)
{
    if (m_highlightedColumn == column)
        return;
    m_highlightedColumn = column;
    update();
}

// ---- geometry ----

int LayerStackWidget::pad() const
{
    return m_compact ? 2 : 8;
}

int LayerStackWidget::colGap() const
{
    return m_compact ? 4 : 16;
}

int LayerStackWidget::hdrH() const
{
    return m_compact ? 0 : 24;
}

// Shares the width among the columns, one gap each, then clamps it. At 400 pixels in normal mode
// two columns would get (400 - 32) / 2 = 184 and are held to 160; with the ghost counted in, three
// get (400 - 48) / 3 = 117. The width can therefore change when a drag starts, so don't keep
// rectangles across that point.
int LayerStackWidget::columnWidth() const
{
    int n = std::max<int>(1, int(m_columns.size()));
    if (m_dragging && !m_validTargets.empty())
        ++n; // room for the ghost column
    const int w = (width() - colGap() * n) / n;
    return m_compact ? std::max(8, std::min(w, 30)) : std::max(60, std::min(w, 160));
}

// Opens a free slot at m_insertionColumn by moving that column and those right of it one slot
// over; paintDragOverlay() draws the ghost there. With the value 1 the base stays put and columns
// 1 and up move.
int LayerStackWidget::columnXOffset(int col) const
{
    if (m_insertionColumn >= 0 && col >= m_insertionColumn)
        return colGap() + columnWidth();
    return 0;
}

QRect LayerStackWidget::columnRect(int col) const
{
    const int w = columnWidth();
    return QRect(columnXOffset(col) + col * (w + colGap()) + pad(), pad() + hdrH(), w,
                 height() - 2 * pad() - hdrH());
}

QRect LayerStackWidget::headerRect(int col) const
{
    const int w = columnWidth();
    return QRect(columnXOffset(col) + col * (w + colGap()) + pad(), pad(), w, hdrH());
}

int LayerStackWidget::maxLayerCount() const
{
    std::size_t most = 1;
    for (const StackColumn& c : m_columns)
        most = std::max(most, c.layers.size());
    return int(most);
}

// Fits the tallest column into the height, within limits. In normal mode 240 pixels and 5 layers
// give (240 - 16 - 24) / 5 = 40, while 10 layers would give 20 and are raised to 28. Compact mode
// also ties the height to two thirds of the column width, so a short stack does not turn into tall
// bars. maxLayerCount() is at least 1, which keeps the division defined.
int LayerStackWidget::layerHeight() const
{
    const int count = maxLayerCount();
    if (m_compact) {
        const int lh = std::min((height() - 4) / count, std::max(4, 2 * columnWidth() / 3));
        return std::max(lh, 2);
    }
    return std::clamp((height() - 2 * pad() - hdrH()) / count, 28, 48);
}

// Returns the y of the lower edge of the column's first layer. It walks from the column to the one
// holding its anchor, and so on down to the base, adding up how far each stands above the next; y
// is negative or zero because up is towards smaller values.
int LayerStackWidget::columnBottomY(int col) const
{
    // Every step goes to a column with a lower upper layer (anchors lie
    // below their nests), so the walk ends within the column count.
    const int bottom = height() - pad();
    int y = 0;
    int current = col;
    const int lh = layerHeight();
    for (std::size_t steps = 0; steps <= m_columns.size(); ++steps) {
        if (current <= 0 || current >= int(m_columns.size()))
            return y + bottom;
        const StackColumn& column = m_columns[std::size_t(current)];
        int anchorColumn = -1, position = -1;
        for (int i = 0; i < int(m_columns.size()) && anchorColumn < 0; ++i) {
            if (i == current)
                continue;
            const auto& layers = m_columns[std::size_t(i)].layers;
            for (int j = 0; j < int(layers.size()); ++j) {
                if (layers[std::size_t(j)].layerIndex == column.lowerLayerIndex) {
                    anchorColumn = i;
                    position = j;
                    break;
                }
            }
        }
        // An anchor that is in no column ends the walk, and the column is placed from the widget's
        // bottom with the offset gathered so far.
        if (anchorColumn < 0)
            return y + bottom;
        const QString& anchorName = m_columns[std::size_t(anchorColumn)].layers[std::size_t(position)].name;
        // A first layer of the anchor's filament shares the anchor's row; any other starts one row
        // above it. With rows of 40 pixels and the anchor at position 2, the column stands 80 or
        // 120 pixels above the bottom of the anchor's column.
        const bool beside = !column.layers.empty() && column.layers.front().name == anchorName;
        y += -lh * position - (beside ? 0 : lh);
        current = anchorColumn;
    }
    return bottom;
}

// Position 0 rests on the column's bottom, hence j + 1: with the bottom at 300 and rows of 40, it
// covers y 260 to 299. Only the column is checked, so a j past the last layer gives the place such
// a layer would have.
QRect LayerStackWidget::layerRect(int col, int j) const
{
    if (col < 0 || col >= int(m_columns.size()))
        return {};
    const QRect column = columnRect(col);
    const int lh = layerHeight();
    return QRect(column.x(), columnBottomY(col) - lh * (j + 1), column.width(), lh);
}

// The space right above the column's layers, as tall as the dragged block: with 3 layers left, 2
// dragged and rows of 40, it spans 120 to 200 pixels above the column's bottom. startDrag() must
// have taken the dragged layers out of the columns first, or they would be counted twice.
QRect LayerStackWidget::dropZoneRect(int col) const
{
    if (col < 0 || col >= int(m_columns.size()) || m_dragLayers.empty())
        return {};
    const QRect column = columnRect(col);
    const int lh = layerHeight();
    const int layers = int(m_columns[std::size_t(col)].layers.size());
    const int dragged = int(m_dragLayers.size());
    return QRect(column.x(), columnBottomY(col) - lh * (layers + dragged), column.width(), lh * dragged);
}

QSize LayerStackWidget::sizeHint() const
{
    if (m_compact)
        return QSize(120, 80);
    const int cols = std::max<int>(1, int(m_columns.size()));
    return QSize(std::max(200, cols * 136), std::max(150, maxLayerCount() * 36 + 40));
}

QSize LayerStackWidget::minimumSizeHint() const
{
    return QSize(160, 120);
}

// ---- columns and look-ups ----

const LayerStackWidget::LayerInfo* LayerStackWidget::findLayer(int layerIndex, int* column, int* position) const
{
    // A layer is in at most one column, so the first match decides. The outputs are written only
    // on a hit, which is how columnOfLayer() keeps its -1. The returned pointer is good only until
    // m_columns changes.
    for (int c = 0; c < int(m_columns.size()); ++c) {
        const auto& layers = m_columns[std::size_t(c)].layers;
        for (int j = 0; j < int(layers.size()); ++j) {
            if (layers[std::size_t(j)].layerIndex == layerIndex) {
                if (column)
                    *column = c;
                if (position)
                    *position = j;
                return &layers[std::size_t(j)];
            }
        }
    }
    return nullptr;
}

int LayerStackWidget::columnOfLayer(int layerIndex, int* position) const
{
    int column = -1;
    findLayer(layerIndex, &column, position);
    return column;
}

// Works out which nest owns each layer, fills the base and nest columns, then orders them for
// display. It has to run after each change to m_nests, and it also restores layers that
// startDrag() took out of the columns.
void LayerStackWidget::rebuildColumns()
{
    m_columns.clear();
    const int n = int(m_filamentNames.size());
    if (n == 0) {
        update();
        return;
    }
    std::vector<NestingPoint> sorted = m_nests;
    std::stable_sort(sorted.begin(), sorted.end(), [](const NestingPoint& a, const NestingPoint& b) {
        return a.upperLayerIndex < b.upperLayerIndex;
    });
    // Owner 0 is the base, k + 1 the nest at place k by upper index. A nest takes the layers from
    // its upper index up to the next nest's: with 7 layers and nests at 2 and 5, layers 0 and 1
    // stay in the base, 2 to 4 go to the first nest, 5 and 6 to the second.
    std::vector<int> owner(std::size_t(n), 0);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const int end = k + 1 < sorted.size() ? sorted[k + 1].upperLayerIndex : n;
        for (int layer = std::max(0, sorted[k].upperLayerIndex); layer < std::min(end, n); ++layer)
            owner[std::size_t(layer)] = int(k) + 1;
    }
    auto info = [this](int layer) {
        LayerInfo li;
        li.layerIndex = layer;
        li.name = m_filamentNames[std::size_t(layer)];
        // The colour list may be shorter than the name list; layers past its end are shown in
        // gray.
        li.color = std::size_t(layer) < m_filamentColors.size() ? m_filamentColors[std::size_t(layer)]
                                                                : QColor(Qt::gray);
        return li;
    };
    StackColumn base;
    for (int layer = 0; layer < n; ++layer) {
        if (owner[std::size_t(layer)] == 0)
            base.layers.push_back(info(layer));
    }
    std::vector<StackColumn> nestColumns;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        StackColumn column;
        column.upperLayerIndex = sorted[k].upperLayerIndex;
        column.lowerLayerIndex = sorted[k].lowerLayerIndex;
        for (int layer = 0; layer < n; ++layer) {
            if (owner[std::size_t(layer)] == int(k) + 1)
                column.layers.push_back(info(layer));
        }
        nestColumns.push_back(std::move(column));
    }

    std::vector<StackColumn> all;
    all.push_back(std::move(base));
    for (StackColumn& c : nestColumns)
        all.push_back(std::move(c));
    // Only the elements of nestColumns were moved from, so its size still counts the nests. With
    // fewer than two there is nothing to reorder.
    if (nestColumns.size() < 2) {
        m_columns = std::move(all);
        update();
        return;
    }

    // Depth first from the base: each nest column right after the column
    // holding its anchor (and that column's other descendants before it).
    std::vector<int> order;
    std::vector<bool> visited(all.size(), false);
    // Given nests 2 on 0, 4 on 1 and 6 on 2, the order by upper index is 2, 4, 6; since 6 stands
    // on a layer of nest 2, the result is base, 2, 6, 4. The lambda receives itself as an argument
    // because it cannot name itself to recurse.
    auto visit = [&](auto&& self, int a) -> void {
        visited[std::size_t(a)] = true;
        order.push_back(a);
        std::vector<int> children;
        for (int c = 1; c < int(all.size()); ++c) {
            if (visited[std::size_t(c)])
                continue;
            const int lower = all[std::size_t(c)].lowerLayerIndex;
            const auto& layers = all[std::size_t(a)].layers;
            if (std::any_of(layers.begin(), layers.end(), [lower](const LayerInfo& l) { return l.layerIndex == lower; }))
                children.push_back(c);
        }
        std::sort(children.begin(), children.end(), [&all](int x, int y) {
            return all[std::size_t(x)].upperLayerIndex < all[std::size_t(y)].upperLayerIndex;
        });
        for (int c : children) {
            if (!visited[std::size_t(c)])
                self(self, c);
        }
    };
    visit(visit, 0);
    // If a column was not reached from the base, the order by upper index is kept instead, so that
    // no column vanishes from the display.
    if (order.size() == all.size()) {
        for (int index : order)
            m_columns.push_back(all[std::size_t(index)]);
    } else {
        m_columns = std::move(all);
    }
    update();
}

// Headers win over layers where the two overlap. The default result, column -1, stands for a point
// on neither, including empty space above a column's layers, so callers must compare the column
// before indexing with it.
LayerStackWidget::HitResult LayerStackWidget::hitTest(const QPoint& point) const
{
    for (int c = 0; c < int(m_columns.size()); ++c) {
        if (headerRect(c).contains(point))
            return {c, -1, true};
        for (int j = 0; j < int(m_columns[std::size_t(c)].layers.size()); ++j) {
            if (layerRect(c, j).contains(point))
                return {c, j, false};
        }
    }
    return {};
}

// Only base layers qualify, since a press in a nest column moves that nest instead. The search for
// a lower layer of the same filament covers the nest columns too, because a nest may stand on
// another nest.
bool LayerStackWidget::canNestFrom(int layer) const
{
    const int n = int(m_filamentNames.size());
    // The top layer never starts a nest: it would be dropped from the print
    // and leave the nest empty.
    if (m_columns.empty() || layer < 0 || layer >= n - 1)
        return false;
    const auto& base = m_columns.front().layers;
    if (std::none_of(base.begin(), base.end(), [layer](const LayerInfo& l) { return l.layerIndex == layer; }))
        return false;
    const QString& name = m_filamentNames[std::size_t(layer)];
    for (const StackColumn& c : m_columns) {
        for (const LayerInfo& l : c.layers) {
            if (l.layerIndex < layer && l.name == name)
                return true;
        }
    }
    return false;
}

// Does not ask for the layer to be in the base, as it also serves the first layer of a lifted
// nest. In a stack A B A B A, layer 3 yields only layer 1, and the top layer yields nothing.
// Taking lower layers only keeps nests from standing on each other in a circle.
std::vector<int> LayerStackWidget::validDropTargets(int layer) const
{
    std::vector<int> targets;
    const int n = int(m_filamentNames.size());
    if (m_columns.empty() || layer < 0 || layer >= n - 1)
        return targets;
    const QString& name = m_filamentNames[std::size_t(layer)];
    for (const StackColumn& c : m_columns) {
        for (const LayerInfo& l : c.layers) {
            if (l.layerIndex < layer && l.name == name)
                targets.push_back(l.layerIndex);
        }
    }
    return targets;
}

int LayerStackWidget::computeInsertionColumn() const
{
    if (m_dropTargetLayer < 0)
        return int(m_columns.size());
    const int column = columnOfLayer(m_dropTargetLayer);
    return column < 0 ? int(m_columns.size()) : column + 1;
}

// ---- mouse ----

void LayerStackWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const HitResult hit = hitTest(pos);
    const int n = int(m_filamentNames.size());

    if (hit.column >= 1) {
        const StackColumn& column = m_columns[std::size_t(hit.column)];
        // A first layer of the anchor's filament is covered by the anchor's band instead of being
        // drawn as its own block, so the second layer is then accepted as a handle too.
        const bool firstUnderBand = !column.layers.empty() && column.lowerLayerIndex >= 0
                                    && column.lowerLayerIndex < n
                                    && column.layers.front().name == m_filamentNames[std::size_t(column.lowerLayerIndex)];
        if (hit.header || hit.layer == 0 || (hit.layer == 1 && firstUnderBand)) {
            m_dragColumn = hit.column;
            m_dragLayer = column.upperLayerIndex;
            m_pressPos = m_lastMousePos = pos;
            m_liftedNests.clear();
            m_nestsLifted = false;
            m_dragLayers = column.layers;
            // The nests standing on the grabbed one go with it.
            std::vector<int> uppers{m_dragLayer};
            // The list grows while it is walked, so the loop goes by index; push_back could
            // invalidate an iterator. Grabbing nest 2 with nests 4 on 2 and 6 on 4 collects 2, 4,
            // 6. A nest joins when its anchor is the first layer of one already listed.
            for (std::size_t i = 0; i < uppers.size(); ++i) {
                for (const NestingPoint& nest : m_nests) {
                    if (nest.lowerLayerIndex != uppers[i]
                        || std::find(uppers.begin(), uppers.end(), nest.upperLayerIndex) != uppers.end())
                        continue;
                    uppers.push_back(nest.upperLayerIndex);
                    for (const StackColumn& c : m_columns) {
                        if (c.upperLayerIndex == nest.upperLayerIndex)
                            m_dragLayers.insert(m_dragLayers.end(), c.layers.begin(), c.layers.end());
                    }
                }
            }
            // The grabbed nest ends up first, which startDrag() and mouseReleaseEvent() rely on.
            // These are copies: m_nests stays whole until the drag really starts, so a plain click
            // changes nothing.
            for (int upper : uppers) {
                for (const NestingPoint& nest : m_nests) {
                    if (nest.upperLayerIndex == upper)
                        m_liftedNests.push_back(nest);
                }
            }
            return;
        }
    }

    if (hit.column == 0 && hit.layer >= 0) {
        const int layer = m_columns.front().layers[std::size_t(hit.layer)].layerIndex;
        if (canNestFrom(layer)) {
            m_dragColumn = 0;
            m_dragLayer = layer;
            m_pressPos = m_lastMousePos = pos;
            m_liftedNests.clear();
            m_nestsLifted = false;
            // The block ends below the next nest's upper layer, just as rebuildColumns() will
            // divide it once the nest exists. With a nest at 5, pressing layer 2 takes layers 2, 3
            // and 4.
            int end = n;
            for (const NestingPoint& nest : m_nests) {
                if (nest.upperLayerIndex > layer)
                    end = std::min(end, nest.upperLayerIndex);
            }
            m_dragLayers.clear();
            for (const LayerInfo& l : m_columns.front().layers) {
                if (l.layerIndex >= layer && l.layerIndex < end)
                    m_dragLayers.push_back(l);
            }
        }
    }
}

void LayerStackWidget::updateHoverCursor(const HitResult& hit)
{
    bool grab = false;
    if (hit.column == 0 && hit.layer >= 0)
        grab = canNestFrom(m_columns.front().layers[std::size_t(hit.layer)].layerIndex);
    else if (hit.column >= 1)
        grab = hit.header || hit.layer == 0;
    setCursor(grab ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void LayerStackWidget::startDrag()
{
    m_dragging = true;
    if (m_dragColumn >= 1 && !m_liftedNests.empty()) {
        auto lifted = [this](const NestingPoint& nest) {
            return std::any_of(m_liftedNests.begin(), m_liftedNests.end(), [&nest](const NestingPoint& l) {
                return l.upperLayerIndex == nest.upperLayerIndex;
            });
        };
        // This comes before the search for targets and the source column: the rebuild renumbers
        // the columns and hands the lifted layers to the remaining ones, and both look-ups need
        // that state.
        m_nests.erase(std::remove_if(m_nests.begin(), m_nests.end(), lifted), m_nests.end());
        m_nestsLifted = true;
        rebuildColumns();
    }
    m_validTargets = validDropTargets(m_dragLayer);
    // A block dragged from the base has no nest to remove, so the source column stays -1 and no
    // removal zone is offered.
    m_sourceColumn = m_nestsLifted ? columnOfLayer(m_liftedNests.front().lowerLayerIndex) : -1;
    // The dragged block shows only under the pointer.
    for (StackColumn& c : m_columns) {
        // No valid target is lost here, since targets lie below m_dragLayer and the dragged layers
        // at or above it.
        c.layers.erase(std::remove_if(c.layers.begin(), c.layers.end(),
                                      [this](const LayerInfo& l) {
                                          return std::any_of(m_dragLayers.begin(), m_dragLayers.end(),
                                                             [&l](const LayerInfo& d) {
                                                                 return d.layerIndex == l.layerIndex;
                                                             });
                                      }),
                       c.layers.end());
    }
}

int LayerStackWidget::chooseTarget(const QPoint& pos) const
{
    int best = -1;
    int bestScore = 0;
    for (int target : m_validTargets) {
        int column = -1, position = -1;
        if (!findLayer(target, &column, &position))
            continue;
        const QRect r = layerRect(column, position);
        if (pos.y() < r.top() - 4 || pos.y() > r.bottom() + 4)
            continue;
        const int dx = pos.x() < r.left() ? r.left() - pos.x() : (pos.x() > r.right() ? pos.x() - r.right() : 0);
        // Being off to the side weighs ten times as much as being off centre. Over a target and 10
        // pixels from its centre line the score is 10; a target in the same row whose edge is 20
        // pixels away scores at least 200.
        const int score = std::abs(pos.y() - r.center().y()) + 10 * dx;
        if (best < 0 || score < bestScore) {
            best = target;
            bestScore = score;
        }
    }
    if (best >= 0)
        return best;
    // Keep the target while the pointer moves along the connector towards
    // the ghost column.
    if (m_dropTargetLayer >= 0 && m_insertionColumn >= 0) {
        int column = -1, position = -1;
        if (findLayer(m_dropTargetLayer, &column, &position)) {
            const QRect r = layerRect(column, position);
            const int w = columnWidth();
            const int ghostRight = (w + colGap()) * m_insertionColumn + pad() + w;
            const QRect band(QPoint(r.right(), r.top()), QPoint(ghostRight, r.bottom()));
            if (band.contains(pos))
                return m_dropTargetLayer;
        }
    }
    return -1;
}

void LayerStackWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const HitResult hit = hitTest(pos);
    if (hit.column != m_hoveredColumn) {
        m_hoveredColumn = hit.column;
        emit columnHovered(hit.column);
        update();
    }
    // Below 5 pixels of movement a press still counts as a click, so a slightly unsteady hand does
    // not lift a nest.
    if (m_dragLayer == -1 || (!m_dragging && (pos - m_pressPos).manhattanLength() < 5)) {
        updateHoverCursor(hit);
        return;
    }
    if (!m_dragging)
        startDrag();
    m_lastMousePos = pos;
    const int target = chooseTarget(pos);
    // Both fields change together, because m_insertionColumn shifts the columns right of the
    // target. The next move is then measured against the new layout.
    if (target != m_dropTargetLayer) {
        m_dropTargetLayer = target;
        m_insertionColumn = target < 0 ? -1 : computeInsertionColumn();
    }
    const bool overZone = m_sourceColumn >= 0 && dropZoneRect(m_sourceColumn).contains(pos);
    setCursor(m_dropTargetLayer >= 0 || overZone ? Qt::ClosedHandCursor : Qt::ForbiddenCursor);
    update();
}

// Leaves m_nests alone but clears m_liftedNests, the only copy of lifted nests. Whatever should
// survive must be back in m_nests before this call.
void LayerStackWidget::resetDrag()
{
    m_dragging = false;
    m_dragLayer = m_dragColumn = -1;
    m_dragLayers.clear();
    m_validTargets.clear();
    m_liftedNests.clear();
    m_nestsLifted = false;
    m_sourceColumn = m_dropTargetLayer = m_insertionColumn = -1;
}

void LayerStackWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Nothing was lifted yet, so forgetting the press is enough. If m_dragLayer stayed set, a
    // later move with no button held would start a drag.
    if (!m_dragging) {
        // A click.
        m_dragLayer = m_dragColumn = -1;
        m_dragLayers.clear();
        m_liftedNests.clear();
        m_nestsLifted = false;
        return;
    }
    const QPoint pos = event->position().toPoint();
    bool changed = false;
    // The removal zone is tested before the target, so it wins where the pointer satisfies both.
    if (m_sourceColumn >= 0 && dropZoneRect(m_sourceColumn).contains(pos)) {
        changed = true; // the lifted nests are gone for good
    } else if (m_dropTargetLayer < 0) {
        if (m_nestsLifted)
            m_nests.insert(m_nests.end(), m_liftedNests.begin(), m_liftedNests.end());
    } else {
        NestingPoint point;
        point.upperLayerIndex = m_dragLayer;
        point.lowerLayerIndex = m_dropTargetLayer;
        point.sharedColorName = m_filamentNames[std::size_t(m_dragLayer)];
        point.sharedColor = std::size_t(m_dragLayer) < m_filamentColors.size()
                                ? m_filamentColors[std::size_t(m_dragLayer)]
                                : QColor();
        point.heightSavedMm = 0.0f;
        // Counts the layers strictly between the two: upper 5 on lower 2 gives 5 - 2 - 1 = 2.
        point.layersBetween = m_dragLayer - m_dropTargetLayer - 1;
        point.active = true;
        point.includeAnchor = false;
        m_nests.push_back(point);
        // The new point stands in for entry 0, the grabbed nest. The others are anchored on upper
        // layers whose indices the move does not change, so they return as they were.
        if (m_liftedNests.size() > 1)
            m_nests.insert(m_nests.end(), m_liftedNests.begin() + 1, m_liftedNests.end());
        changed = true;
    }
    // The drag fields are needed up to here. The rebuild then brings the dragged layers back into
    // the columns, and the signal goes out last, so that a listener reads the finished state.
    resetDrag();
    setCursor(Qt::ArrowCursor);
    rebuildColumns();
    updateGeometry();
    update();
    if (changed)
        emit nestingChanged();
}

void LayerStackWidget::leaveEvent(QEvent* event)
{
    // m_dragLayer is also set by a press that has not yet become a drag; leaving drops that too.
    if (m_dragging || m_dragLayer != -1)
        cancelDrag();
    if (m_hoveredColumn != -1) {
        m_hoveredColumn = -1;
        emit columnHovered(-1);
    }
    update();
    QWidget::leaveEvent(event);
}

// Nests go back only if startDrag() took them out; otherwise they are still in m_nests and would
// be doubled. Their order there may differ afterwards, which does not matter because
// rebuildColumns() sorts. The nesting is as before, so no nestingChanged() is emitted.
void LayerStackWidget::cancelDrag()
{
    if (m_nestsLifted)
        m_nests.insert(m_nests.end(), m_liftedNests.begin(), m_liftedNests.end());
    resetDrag();
    setCursor(Qt::ArrowCursor);
    rebuildColumns();
    updateGeometry();
    update();
}
