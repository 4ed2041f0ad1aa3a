/*
 * Paints the layer column in two places: selection band, drop footprint, slider brackets and
 * highlight border go straight onto the widget, while the moving highlight frame and the height
 * labels go into a pixmap shown by m_Overlay. paintEvent() refreshes dirty heights, fetches the
 * sorted handles once and passes them to both parts. Height labels and brackets exclude each
 * other, decided by the first handle. The overlay pixmap is rebuilt only during a highlight
 * movement, while heights are shown or when m_OverlayDirty is set.
 */
#include "layers/ColorCoreControl.h"

#include "layers/LayerSlider.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <algorithm>

void ColorCoreControl::paintEvent(QPaintEvent* event)
{
    if (m_Painting)
        return;
    m_Painting = true;
    m_Seeding = false;
    ++m_PaintCount;
    if (m_HeightsDirty)
        UpdateHeights();

    const std::vector<SliderControl*> ordered = sortedHandles(true);
    const bool showHeights = !ordered.empty() && ordered.front()->isSliderEnabled() && ordered.front()->m_ShowHeight;

    // A movement whose box went away ends where it is.
    if (!m_HighlightBox && m_HighlightPath.isRunning())
        m_HighlightPath.init(&ColorCoreControl::highlightEasing, 1.1, 6);

    // Runs before the painter on this widget is opened, since paintOverlay() paints on its own
    // pixmap and then changes the overlay.
    if (m_HighlightPath.isRunning() || showHeights || m_OverlayDirty)
        paintOverlay(ordered, showHeights);

    {
        QPainter painter(this);
        if (m_SelectionRange[0] != m_SelectionRange[1])
            paintBand(painter, m_SelectionRange[0], m_SelectionRange[1], QColor(128, 128, 128, 128));
        if (m_ShowDropFootprint && m_DropFootprint[0] != m_DropFootprint[1])
            paintBand(painter, m_DropFootprint[0], m_DropFootprint[1], QColor(96, 172, 172, 128));
        if (!showHeights)
            paintBrackets(painter, ordered);
        // Requests the next frame of the movement; the requests stop once the path has ended or
        // the box is gone.
        if (m_HighlightPath.isRunning() && m_HighlightBox)
            update();
        if (m_Highlighted) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor("cyan"), 3.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 5, 5, Qt::AbsoluteSize);
        }
    }
    QWidget::paintEvent(event);
    m_Painting = false;
}

void ColorCoreControl::paintOverlay(const std::vector<SliderControl*>& ordered, bool showHeights)
{
    // Starts from an empty transparent pixmap each time, so whatever is not drawn again below
    // disappears from the overlay.
    QPixmap pixmap(m_Overlay->size());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);

    if (m_HighlightBox) {
        const QPoint p = m_HighlightPath.next();
        const int wo = m_Overlay->width();
        // The path yields positions in column coordinates, so the overlay's own y is subtracted.
        // The frame sits in the middle third: an overlay 90 wide gives x 29 and width 25.
        const QRect frame(wo / 3 - 1, p.y() - m_Overlay->y(), wo / 3 - 5, m_HighlightBox->height());
        painter.setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
        painter.setPen(QPen(QColor("#333333"), 4));
        painter.drawRect(frame);
        painter.setPen(QPen(QColor("#dddddd"), 1.5));
        painter.drawRect(frame);
    }

    if (m_OverlayDirty || showHeights) {
        m_OverlayDirty = false;
        const int w = width();
        for (SliderControl* h : ordered) {
            if (!h->isSliderEnabled() || !h->m_ShowHeight || !h->slider())
                continue;
            const QString text = h->slider()->heightLabel->text();
            painter.setPen(QPen(Qt::white));
            painter.setBrush(QColor("#333333"));
            QFont font = painter.font();
            font.setPointSizeF(9.0);
            font.setWeight(QFont::Weight(600));
            painter.setFont(font);
            const int yc = h->y() + h->height() / 2;
            painter.drawLine(w / 3, yc, (2 * w) / 3, yc);
            const int half = w / 2;
            // The label goes into the half opposite the handle, and the line above joins the two
            // across the middle third.
            if (h->m_RightSide) {
                painter.drawRect(4, h->y(), half, h->height());
                painter.drawText(QRect(6, h->y(), half, h->height()), Qt::AlignCenter, text);
            } else {
                painter.drawRect(half, h->y(), half, h->height());
                painter.drawText(QRect(half, h->y(), half, h->height()), Qt::AlignCenter, text);
            }
        }
    }
    // The painter must let go of the pixmap before it is handed to the overlay.
    painter.end();
    m_Overlay->setPixmap(pixmap);
}

void ColorCoreControl::paintBand(QPainter& painter, int first, int last, const QColor& colour)
{
    const int count = int(m_Layers.size());
    if (count == 0 || first < 0 || first >= count)
        return;
    const int hi = std::min(last, count - 1);
    LayerBox* top = m_Layers[hi];
    LayerBox* bottom = m_Layers[first];
    if (!top || !bottom)
        return;
    // Both edges are top edges, so the box at first stays outside the band: a range of 2 to 5
    // covers boxes 3, 4 and 5. The -1 below is there because a QRect built from two points
    // includes both corners.
    const int y1 = top->geometry().top();
    const int y2 = bottom->geometry().top();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRect(QRect(QPoint(0, std::min(y1, y2)), QPoint(width() - 1, std::max(y1, y2) - 1)));
    painter.restore();
}

void ColorCoreControl::paintBrackets(QPainter& painter, const std::vector<SliderControl*>& ordered)
{
    const int count = int(m_Layers.size());
    int prev = 0;
    for (SliderControl* h : ordered) {
        const int v = h->value();
        // Handle values count from 1 and boxes from 0. Values 0 and 1 both give 0 and get no
        // bracket.
        const int l = v > 0 ? v - 1 : 0;
        if (l == 0 || !h->isSliderEnabled() || l >= count || prev >= count)
            continue;
        // Boxes above the column's top are hidden and lie under the title:
        // the bracket ends at the highest box shown.
        int top = l;
        while (top > prev && (!m_Layers[top] || m_Layers[top]->isHidden()))
            --top;
        LayerBox* from = m_Layers[prev];
        LayerBox* to = m_Layers[top];
        if (!from || !to)
            continue;
        const QPoint a = from->geometry().topLeft();
        const QPoint b = to->geometry().topRight();
        const int xb = h->m_RightSide ? a.x() : b.x();
        const int xo = h->m_RightSide ? a.x() - 10 : b.x() + 10;
        const QColor c = h->color();
        const int largest = std::max({c.red(), c.green(), c.blue()});
        // Picks the outline that contrasts with the slider colour: (200, 100, 50) sums to 350 and
        // gets the dark one, while pure red sums to exactly 255 and gets light gray.
        const bool dark = largest > 80 && c.red() + c.green() + c.blue() > 255;
        const auto draw = [&] {
            painter.drawLine(xb, a.y() - 3, xo, a.y() - 3);
            painter.drawLine(xo, a.y() - 3, xo, b.y() + 3);
            painter.drawLine(xb, b.y() + 3, xo, b.y() + 3);
        };
        painter.setPen(QPen(QColor(dark ? "#222222" : "lightgray"), 4));
        draw();
        painter.setPen(QPen(c, 2.5));
        draw();
        // The next bracket starts where this one's layer ends, even if hidden boxes shortened the
        // drawing: values 4 and 9 give brackets 0 to 3 and 3 to 8. This relies on the handles
        // arriving in rising order. A skipped handle leaves prev alone, so the next bracket spans
        // its layers too.
        prev = l;
    }
}
