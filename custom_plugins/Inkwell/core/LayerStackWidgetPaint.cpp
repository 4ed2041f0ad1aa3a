/*
 * Paints the columns that LayerStackWidget keeps, using the same rectangles as its hit tests, so
 * what is seen and what can be grabbed agree. paintEvent() goes from back to front: first the
 * bands that tie nests to their anchors, then each column, then the drag overlay. The band pass
 * hands on the list of anchors it has drawn, and the column pass leaves those layers out. Painting
 * changes no widget state.
 */
#include "LayerStackWidget.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <map>

namespace {

const QColor kTargetGreen(80, 220, 80, 255);

QColor contrastColor(const QColor& color)
{
    const double luma = 0.299 * color.redF() + 0.587 * color.greenF() + 0.114 * color.blueF();
    return luma > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

QFont labelFont(const QFont& base)
{
    QFont font = base;
    // pointSizeF() is -1 for a font sized in pixels, which is left as it is. Otherwise 9 points
    // become 8, and nothing goes below 7.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1.0));
    return font;
}

void drawElided(QPainter& p, const QRect& rect, const QString& text, int width)
{
    const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, width));
    p.drawText(rect, Qt::AlignCenter, shown);
}

} // namespace

void LayerStackWidget::paintEvent(QPaintEvent*)
{
    if (m_columns.empty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    std::vector<int> bandAnchors;
    // The bands must come first: they fill bandAnchors for paintColumn(), and blocks of columns
    // that a band crosses are painted over it.
    paintAnchorBands(p, bandAnchors);
    for (int t = 0; t < int(m_columns.size()); ++t)
        paintColumn(p, t, bandAnchors);
    if (m_dragging)
        paintDragOverlay(p);
}

void LayerStackWidget::paintAnchorBands(QPainter& p, std::vector<int>& bandAnchors) const
{
    const int radius = m_compact ? 2 : 4;
    // Per root anchor, the rightmost column whose nest chain leads to it.
    std::map<int, int> lastColumnOf;
    for (int c = 1; c < int(m_columns.size()); ++c) {
        int anchor = m_columns[std::size_t(c)].lowerLayerIndex;
        // Follows the chain while the anchor is itself the first layer of a nest. With nests 2 on
        // 0 and 4 on 2, both columns lead to layer 0, so a single band runs from it to the second
        // nest. The step limit ends the loop even if the points formed a circle.
        for (std::size_t step = 0; step < m_columns.size(); ++step) {
            auto it = std::find_if(m_columns.begin() + 1, m_columns.end(), [anchor](const StackColumn& col) {
                return col.upperLayerIndex == anchor;
            });
            if (it == m_columns.end())
                break;
            anchor = it->lowerLayerIndex;
        }
        lastColumnOf[anchor] = std::max(lastColumnOf[anchor], c);
    }
    std::vector<std::pair<int, int>> bands(lastColumnOf.begin(), lastColumnOf.end());
    // Bands reaching farthest right are painted first, so that a shorter one stays visible where
    // they overlap.
    std::sort(bands.begin(), bands.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    for (const auto& [anchor, last] : bands) {
        int column = -1, position = -1;
        const LayerInfo* layer = findLayer(anchor, &column, &position);
        // The anchor may be among the dragged layers and thus in no column; then there is no band
        // and nothing to leave out later.
        if (!layer)
            continue;
        const QRect from = layerRect(column, position);
        const QRect to = layerRect(last, 0);
        const QRect band(QPoint(from.left(), from.top()), QPoint(std::max(from.right(), to.right()), from.bottom()));
        p.setPen(QPen(layer->color.darker(140), 1));
        p.setBrush(layer->color);
        p.drawRoundedRect(band.adjusted(1, 1, -1, -1), radius, radius, Qt::AbsoluteSize);
        if (!m_compact) {
            p.setFont(labelFont(font()));
            p.setPen(contrastColor(layer->color));
            drawElided(p, band, layer->name, band.width() - 12);
        }
        bandAnchors.push_back(anchor);
    }
}

void LayerStackWidget::paintColumn(QPainter& p, int t, const std::vector<int>& bandAnchors) const
{
    const StackColumn& column = m_columns[std::size_t(t)];
    const int radius = m_compact ? 2 : 4;
    const int thick = m_compact ? 1 : 2;

    if (!m_compact && t >= 1 && (t == m_hoveredColumn || t == m_highlightedColumn)) {
        QColor glow = palette().color(QPalette::Highlight);
        glow.setAlpha(30);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        // columnRect() starts below the 24 pixel header, so 28 upwards takes in the header plus
        // the same 4 pixel margin as on the other sides.
        p.drawRoundedRect(columnRect(t).adjusted(-4, -28, 4, 4), 6, 6, Qt::AbsoluteSize);
    }

    if (!m_compact) {
        const QRect header = headerRect(t);
        QFont bold = font();
        bold.setWeight(QFont::Bold);
        p.setFont(bold);
        p.setPen(palette().color(QPalette::Text));
        const QString title = t == 0 ? tr("Base") : tr("Nest %1").arg(t);
        drawElided(p, header, title, header.width());
        if (t >= 1) {
            p.setFont(labelFont(font()));
            p.setPen(palette().color(QPalette::Mid));
            // QRect::right() is left + width - 1, hence the + 1: a header from 8 to 107 puts the
            // 18 pixel box at 90 to 107, flush with its edge. The base gets no mark, as its header
            // cannot be dragged.
            p.drawText(QRect(header.right() - 18 + 1, header.top(), 18, 24), Qt::AlignCenter,
                       QStringLiteral("\u2630"));
        }
    }

    // m_sourceColumn is -1 when the block comes from the base, so no zone is drawn then. The
    // rectangle is the one mouseReleaseEvent() tests.
    if (m_dragging && t == m_sourceColumn) {
        const QRect zone = dropZoneRect(t);
        if (!zone.isEmpty()) {
            const QRect inner = zone.adjusted(2, 2, -2, -2);
            const bool over = zone.contains(m_lastMousePos);
            if (over) {
                p.setPen(QPen(kTargetGreen, 3, Qt::SolidLine));
                p.setBrush(QColor(80, 220, 80, 60));
            } else {
                p.setPen(QPen(QColor(80, 220, 80, 120), 2, Qt::DashLine));
                p.setBrush(QColor(80, 220, 80, 20));
            }
            p.drawRoundedRect(inner, 4, 4, Qt::AbsoluteSize);
        }
    }

    const QString anchorName =
        t >= 1 && column.lowerLayerIndex >= 0 && column.lowerLayerIndex < int(m_filamentNames.size())
            ? m_filamentNames[std::size_t(column.lowerLayerIndex)]
            : QString();
    for (int j = 0; j < int(column.layers.size()); ++j) {
        const LayerInfo& layer = column.layers[std::size_t(j)];
        const bool nestFirst = t >= 1 && j == 0;
        if (nestFirst && layer.name == anchorName)
            continue; // shown by the anchor's band
        if (std::find(bandAnchors.begin(), bandAnchors.end(), layer.layerIndex) != bandAnchors.end())
            continue;
        const QRect rect = layerRect(t, j);
        const QRect inner = rect.adjusted(1, 1, -1, -1);
        // False for all layers during a drag, so the highlight outline disappears and the whole
        // base is hatched until the drag ends.
        const bool nestable = t == 0 && !m_dragging && canNestFrom(layer.layerIndex);
        QPen outline;
        if (nestFirst)
            outline = QPen(Qt::white, thick, Qt::DashLine);
        else if (nestable)
            outline = QPen(palette().color(QPalette::Highlight), thick, Qt::SolidLine);
        else
            outline = QPen(layer.color.darker(140), 1);
        p.setPen(outline);
        p.setBrush(layer.color);
        p.drawRoundedRect(inner, radius, radius, Qt::AbsoluteSize);

        if (m_compact)
            continue;
        const QColor contrast = contrastColor(layer.color);
        if (t == 0 && (m_dragging || !nestable)) {
            // Hatched: this layer stays in the base.
            p.save();
            QPainterPath clip;
            clip.addRoundedRect(inner, radius, radius, Qt::AbsoluteSize);
            p.setClipPath(clip);
            QColor line = contrast;
            line.setAlpha(35);
            p.setPen(QPen(line, 1));
            const int h = inner.height();
            // Each line climbs at 45 degrees, moving h pixels right over the height h. Starting at
            // -h fills the upper left corner, and the clip cuts off what sticks out. The restore()
            // below lifts the clip before the label is drawn.
            for (int x = -h; x < inner.width(); x += 6)
                p.drawLine(QPoint(inner.left() + x, inner.bottom()), QPoint(inner.left() + x + h, inner.top()));
            p.restore();
        }
        QFont label = labelFont(font());
        label.setItalic(nestFirst);
        p.setFont(label);
        p.setPen(contrast);
        drawElided(p, rect, layer.name, rect.width() - 12);
    }
}

void LayerStackWidget::paintDragOverlay(QPainter& p) const
{
    const int w = columnWidth();
    const int lh = layerHeight();

    // The layers the block may be dropped on.
    p.setBrush(Qt::NoBrush);
    for (int target : m_validTargets) {
        int column = -1, position = -1;
        if (!findLayer(target, &column, &position))
            continue;
        const bool chosen = target == m_dropTargetLayer;
        p.setPen(QPen(chosen ? kTargetGreen : QColor(80, 220, 80, 120), chosen ? 3 : 2, Qt::SolidLine));
        p.drawRoundedRect(layerRect(column, position), 4, 4, Qt::AbsoluteSize);
    }

    // The ghost column beside the target, joined to it by a connector.
    int column = -1, position = -1;
    const LayerInfo* target = m_dropTargetLayer >= 0 ? findLayer(m_dropTargetLayer, &column, &position) : nullptr;
    if (target && m_insertionColumn >= 0) {
        // This local hides QObject::tr() within the block, so translated text added here would
        // need the rectangle renamed.
        const QRect tr = layerRect(column, position);
        // The slot is computed without columnXOffset(), as that offset is what clears it: the
        // columns from m_insertionColumn on have moved one slot right. The ghost takes the
        // target's row because the dropped block's first layer, of the same filament, will share
        // it.
        const QRect ghost((w + colGap()) * m_insertionColumn + pad(), tr.top(), w, tr.height());
        if (tr.right() < ghost.left()) {
            QColor bar = target->color;
            bar.setAlpha(180);
            p.setPen(Qt::NoPen);
            p.setBrush(bar);
            p.drawRect(QRect(QPoint(tr.right(), tr.top() + 2), QPoint(ghost.left(), tr.bottom() - 2)));
        }
        p.setPen(QPen(kTargetGreen, 3));
        p.setBrush(target->color);
        p.drawRoundedRect(ghost.adjusted(0, 1, -1, -1), 4, 4, Qt::AbsoluteSize);
        p.setFont(labelFont(font()));
        p.setPen(contrastColor(target->color));
        drawElided(p, ghost, target->name, w - 8);
    }

    // The dragged block under the pointer.
    p.setFont(labelFont(font()));
    for (int i = 0; i < int(m_dragLayers.size()); ++i) {
        const LayerInfo& layer = m_dragLayers[std::size_t(i)];
        // The bottom layer is centred on the pointer and the rest stack upwards. With rows of 30
        // and the pointer at y 200, layer 0 starts at 185 and layer 1 at 155. Layers of nests
        // lifted along follow in the same pile.
        const QRect rect(m_lastMousePos.x() - w / 2, m_lastMousePos.y() + lh / 2 - (i + 1) * lh, w, lh);
        QColor fill = layer.color;
        fill.setAlpha(180);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(fill);
        p.drawRoundedRect(rect, 4, 4, Qt::AbsoluteSize);
        // Weighs brightness as contrastColor() does, but picks translucent text to go with the
        // translucent block.
        const double luma = 0.299 * layer.color.redF() + 0.587 * layer.color.greenF() + 0.114 * layer.color.blueF();
        QColor text = luma > 0.5 ? QColor(0, 0, 0, 200) : QColor(255, 255, 255, 200);
        p.setPen(text);
        drawElided(p, rect, layer.name, w - 8);
    }
}
