/*
 * Shows one layer's colour as a label and keeps track of the slider handles attached to it. The
 * colour and its hover border go through a style sheet, while paintEvent() draws the marks for the
 * various flags on top. Boxes are linked to the ones above and below: when a box loses its last
 * enabled handle, its signal makes the neighbours check whether one of their own handles can leave
 * the right side.
 */
#include "layers/LayerBox.h"

#include "layers/ColorCoreControl.h"
#include "layers/SliderControl.h"
#include "project/ProjectState.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <cmath>

namespace {
// %1 takes the background colour and %2 the hover border, in the order in which the arg() calls
// pass them.
QString styleTemplate()
{
    const QString t7(7, QLatin1Char('\t'));
    const QString t8(8, QLatin1Char('\t'));
    return QStringLiteral("QLabel{background: transparent;}") + t7 + QStringLiteral("QLabel:hover{") + t8
           + QStringLiteral("border: 2px solid %2; ") + t8 + QStringLiteral("}") + t7 + QStringLiteral("QLabel") + t8
           + QStringLiteral("{border:0px solid #000000; background: %1; }");
}

// Channels of 100 and 101 count as equal, 100 and 102 do not. This absorbs the one-step
// differences that truncation to whole channel values can produce.
bool sameWithinOne(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1
           && std::abs(a.blue() - b.blue()) <= 1;
}

// The tolerance is relative to the smaller ratio: 1.25 matches a value 1e-13 away from it, but not
// one 1e-11 away.
bool sameRatio(qreal r1, qreal r2)
{
    return std::abs(r1 - r2) * 1e12 <= std::min(std::abs(r1), std::abs(r2));
}
} // namespace

// m_Core stays null when the parent is not a ColorCoreControl, so each use of it needs a check.
LayerBox::LayerBox(float height, int layer, QColor color, QWidget* parent)
    : QLabel(parent), m_StyleTemplate(styleTemplate()), m_Color(color), m_Height(height), m_Layer(layer),
      m_Core(qobject_cast<ColorCoreControl*>(parent))
{
    setMouseTracking(true);
    setAcceptDrops(false);
    // Both places filled, so the sheet parses before the first colour arrives.
    const int largest = std::max({m_Color.red(), m_Color.green(), m_Color.blue()});
    // The hover border has to stand out from the fill: yellow if no channel exceeds 100, brown
    // otherwise.
    m_HoverColor = QColor(largest <= 100 ? QStringLiteral("yellow") : QStringLiteral("brown")).name();
    setStyleSheet(m_StyleTemplate.arg(m_Color.name(), m_HoverColor));
    // A fractional height becomes a range for the surrounding layout to choose from: 12.4 allows
    // 12 or 13 pixels.
    setMaximumHeight(int(std::ceil(height)));
    setMinimumHeight(int(std::floor(height)));
    setToolTip(tr("Color at this Layer"));
}

void LayerBox::setLayerColor(const float* rgba)
{
    // Expects at least three floats from 0 to 1. They are truncated, so 0.5 becomes 127, and the
    // result is opaque whatever the fourth value says.
    const QColor colour(int(rgba[0] * 255.0f), int(rgba[1] * 255.0f), int(rgba[2] * 255.0f), 255);
    const int largest = std::max({colour.red(), colour.green(), colour.blue()});
    const QString hover = QColor(largest <= 100 ? QStringLiteral("yellow") : QStringLiteral("brown")).name();
    // Setting a style sheet makes Qt parse and apply it again, so an unchanged colour stops here.
    if (colour == m_Color && hover == m_HoverColor)
        return;
    m_Color = colour;
    m_HoverColor = hover;
    applyStyle();
}

void LayerBox::applyStyle()
{
    setStyleSheet(m_StyleTemplate.arg(m_Color.name(), m_HoverColor));
}

void LayerBox::setBoxHeight(float height)
{
    setMaximumHeight(int(std::ceil(height)));
    setMinimumHeight(int(std::floor(height)));
    m_Height = height;
    update();
}

// Links one direction only: the given box will hear from this one, but not the other way round.
// The former neighbour is disconnected first so that it no longer reacts to this box.
void LayerBox::setBelow(QPointer<LayerBox> box)
{
    if (box == m_Below)
        return;
    if (m_Below)
        disconnect(this, &LayerBox::SliderRemoved, m_Below, &LayerBox::CheckNeighbors);
    m_Below = box;
    if (m_Below)
        connect(this, &LayerBox::SliderRemoved, m_Below, &LayerBox::CheckNeighbors, Qt::UniqueConnection);
}

void LayerBox::setAbove(QPointer<LayerBox> box)
{
    if (box == m_Above)
        return;
    if (m_Above)
        disconnect(this, &LayerBox::SliderRemoved, m_Above, &LayerBox::CheckNeighbors);
    m_Above = box;
    if (m_Above)
        connect(this, &LayerBox::SliderRemoved, m_Above, &LayerBox::CheckNeighbors, Qt::UniqueConnection);
}

// Sliders can be destroyed while still listed, which leaves null pointers in the map. Callers run
// this before they use the entries without a null check.
void LayerBox::purgeHandles()
{
    for (auto it = m_Handles.begin(); it != m_Handles.end();) {
        if (!it->second)
            it = m_Handles.erase(it);
        else
            ++it;
    }
}

void LayerBox::addHandle(QPointer<SliderControl> handle)
{
    if (!handle)
        return;
    purgeHandles();
    // The size is taken before the new handle is stored. With two or more entries present, the
    // others move to the side opposite the new one; a single entry stays where it is. Layer 0
    // never rearranges.
    if (m_Layer > 0 && m_Handles.size() > 1) {
        for (const auto& [id, other] : m_Handles)
            if (other != handle)
                other->setRightSide(!handle->m_RightSide);
    }
    m_Handles[handle->sliderId()] = handle;
    if (m_Core)
        m_Core->removeHandleFromOtherBoxes(handle, this);
}

void LayerBox::removeHandle(QPointer<SliderControl> handle)
{
    if (!handle)
        return;
    const auto it = m_Handles.find(handle->sliderId());
    // An unknown handle ends here without a signal, so removing the same one twice notifies the
    // neighbours once.
    if (it == m_Handles.end())
        return;
    m_Handles.erase(it);
    bool anyEnabled = false;
    for (const auto& [id, other] : m_Handles)
        if (other && other->isSliderEnabled())
            anyEnabled = true;
    if (!anyEnabled)
        emit SliderRemoved(handle->m_RightSide);
}

// Acts only if this box has handles and neither neighbour has a live one. The first enabled handle
// found on the right side then moves back, and the rest stay put.
void LayerBox::CheckNeighbors(bool)
{
    purgeHandles();
    if (m_Handles.empty())
        return;
    const auto holds = [](const QPointer<LayerBox>& b) {
        if (!b)
            return false;
        // A neighbour's map has not been purged here, so its entries may be null.
        for (const auto& [id, h] : b->m_Handles)
            if (h)
                return true;
        return false;
    };
    if (holds(m_Above) || holds(m_Below))
        return;
    for (const auto& [id, h] : m_Handles) {
        if (h->isSliderEnabled() && h->m_RightSide) {
            h->setRightSide(false);
            return;
        }
    }
}

QPixmap LayerBox::checkerTile(qreal ratio)
{
    thread_local QPixmap tile;
    thread_local qreal tileRatio = 0.0;
    // The tile is kept per thread and shared by the boxes, and is redrawn only for a different
    // pixel ratio.
    if (tile.isNull() || !sameRatio(tileRatio, ratio)) {
        // The size is in device pixels: a ratio of 1 gives 6 with squares of 3, and small ratios
        // stop at 4.
        const int a = std::max(4, int(6 * ratio));
        tile = QPixmap(a, a);
        tile.fill(Qt::lightGray);
        QPainter p(&tile);
        p.fillRect(0, 0, a / 2, a / 2, Qt::white);
        p.fillRect(a / 2, a / 2, a / 2, a / 2, Qt::white);
        p.end();
        // Set after painting, so that the rectangles above are measured in device pixels.
        tile.setDevicePixelRatio(ratio);
        tileRatio = ratio;
    }
    return tile;
}

void LayerBox::paintEvent(QPaintEvent* event)
{
    // The label paints its background first. Every mark below goes over it, and later marks cover
    // earlier ones.
    QLabel::paintEvent(event);
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setPen(QPen(Qt::black));

    // Drawing the same shape with a wide pen and then a narrow one of the opposite shade keeps it
    // visible on any layer colour.
    const auto twoPens = [&painter](const QPen& under, const QPen& over, const std::function<void()>& draw) {
        painter.setPen(under);
        draw();
        painter.setPen(over);
        draw();
    };

    if (m_ShowSaturation) {
        // The ticks stand at two and three fifths of the width, 40 and 60 for a width of 100, and
        // reach a fifth of the height in from the edge shared with a neighbour of nearly the same
        // colour.
        const int x1 = int(2.0f * float(w) / 5.0f);
        const int x2 = int(3.0f * float(w) / 5.0f);
        const QPen white(QColor("white"), 4);
        const QPen black(QColor("black"), 1.5);
        if (m_Above && sameWithinOne(m_Above->m_Color, m_Color)) {
            const int y2 = int(float(h) / 5.0f);
            twoPens(white, black, [&] {
                painter.drawLine(x1, 0, x1, y2);
                painter.drawLine(x2, 0, x2, y2);
            });
        }
        if (m_Below && sameWithinOne(m_Below->m_Color, m_Color)) {
            const int y2 = int(4.0f * float(h) / 5.0f);
            twoPens(white, black, [&] {
                painter.drawLine(x1, h, x1, y2);
                painter.drawLine(x2, h, x2, y2);
            });
        }
    }

    const QRect r(QPoint(0, 0), QPoint(w - 1, h - 1));
    QPainterPath corner;
    // These three corners enclose the lower right half of the box.
    corner.moveTo(r.bottomRight());
    corner.lineTo(r.bottomLeft());
    corner.lineTo(r.topRight());
    corner.closeSubpath();
    const auto diagonalPen = [](const QColor& c) {
        // The weights add up to 32 and 5152 is 32 * 161, so grey 160 gets a white line and grey
        // 161 a black one.
        QPen pen(11 * c.red() + 16 * c.green() + 5 * c.blue() < 5152 ? Qt::white : Qt::black);
        pen.setCosmetic(true);
        pen.setWidth(1);
        return pen;
    };
    if (m_Transparent) {
        painter.save();
        painter.setClipPath(corner);
        painter.fillRect(r, QBrush(checkerTile(devicePixelRatioF())));
        // Clipping ends before the diagonal is drawn, because the line runs along the edge of the
        // clip path and would be partly cut off.
        painter.setClipping(false);
        painter.setPen(diagonalPen(m_Color));
        painter.drawLine(r.topRight(), r.bottomLeft());
        painter.restore();
    }
    if (m_BaseThickness) {
        // White remains if there is no core, no project state or no box at the computed index.
        QColor base(Qt::white);
        if (m_Core && m_Core->projectState()) {
            const ProjectState* s = m_Core->projectState();
            int dl = 1;
            if (s->layer_height > 0.0f) {
                // Rounds to the nearest whole layer. A min_depth of 0.48, a base of 0.16 and a
                // layer height of 0.08 give q = 4 and dl = 5, so box 4 supplies the colour. A
                // layer height of zero would divide by zero, so dl then stays 1 and box 0 is used.
                const float q = (s->min_depth - s->base_layer_height) / s->layer_height;
                dl = int(std::floor(double(q) + 0.5)) + 1;
            }
            if (LayerBox* b = m_Core->box(dl - 1))
                base = b->m_Color;
        }
        painter.save();
        painter.setClipPath(corner);
        painter.fillRect(r, base);
        painter.setClipping(false);
        painter.setPen(diagonalPen(m_Color));
        painter.drawLine(r.topRight(), r.bottomLeft());
        painter.restore();
    }

    // On a box of 4 pixels or less the two border lines would hide much of the colour.
    if (h > 4) {
        painter.setPen(QPen(QColor("black"), 1));
        painter.drawLine(0, 0, w, 0);
        painter.drawLine(0, h - 1, w, h - 1);
    }

    // The full split mark wins over the low and high marks, which share a thinner dashed line.
    if (m_SplitMark) {
        twoPens(QPen(QColor("black"), 5), QPen(QColor("white"), 2), [&] { painter.drawLine(0, 1, w, 1); });
    } else if (m_SplitLowMark || m_SplitHighMark) {
        twoPens(QPen(QColor("black"), 3), QPen(QColor("white"), 1, Qt::DashLine),
                [&] { painter.drawLine(0, 1, w, 1); });
    }

    if (m_ColorMatchMode && m_Disabled) {
        twoPens(QPen(QColor("black"), 5), QPen(QColor("white"), 2), [&] {
            painter.drawLine(0, 1, w, h);
            painter.drawLine(0, h, w, 1);
        });
    }
}
