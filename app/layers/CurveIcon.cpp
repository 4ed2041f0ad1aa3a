/*
 * Paints a compensation curve into the pixmap itself, over a gradient showing the colour for each
 * input brightness. One loop in render() collects the curve's points and the gradient's stops
 * together, asking sampleColor() for each stop. A band index owned by that loop is passed along by
 * reference, so the samples have to arrive in rising order of v.
 */
#include "layers/CurveIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QWidget>

#include <cmath>

CurveIcon::CurveIcon(BrightnessCurve curve, double power, QWidget* sizeSource)
    : QPixmap(sizeSource ? sizeSource->size() : QSize(70, 70))
    , m_Curve(curve)
    , m_Power(power)
{
    fill(Qt::transparent);
    m_Rect = rect();
}

void CurveIcon::setBands(const std::vector<QColor>& colors, const std::vector<double>& bounds)
{
    m_BandColors = colors;
    m_BandBounds = bounds;
    m_Dirty = true;
}

// Without bands the grey follows the curve value: f = 0.25 gives floor(191.25) = 191. With bands f
// plays no part and the colour depends on where v lies inside its band.
QColor CurveIcon::sampleColor(double v, double f, std::size_t& band) const
{
    if (m_BandColors.empty()) {
        const int g = int(std::floor((1.0 - f) * 255.0));
        return QColor(std::clamp(g, 0, 255), std::clamp(g, 0, 255), std::clamp(g, 0, 255));
    }
    // At most one band further per sample.
    if (band < m_BandBounds.size() && v >= m_BandBounds[band] && band + 1 < m_BandColors.size())
        ++band;
    const double lower = band == 0 ? 0.0 : m_BandBounds[band - 1];
    const double upper = band < m_BandBounds.size() ? m_BandBounds[band] : 1.0;
    const QColor k = m_BandColors[std::min(band, m_BandColors.size() - 1)];
    const double u = upper > lower ? (v - lower) / (upper - lower) : 0.0;
    // The band's middle shows the pure colour. For q = 200, u = 0.25 gives 100 on the way up from
    // black, and u = 0.75 gives floor(227.5) = 227 on the way to white.
    const auto channel = [u](int q) {
        if (u < 0.5)
            return std::clamp(int(std::floor(2.0 * u * q)), 0, 255);
        if (u > 0.5) {
            const double s = (u - 0.5) * 2.0;
            return std::clamp(int(std::floor(q * (1.0 - s) + 255.0 * s)), 0, 255);
        }
        return q;
    };
    return QColor(channel(k.red()), channel(k.green()), channel(k.blue()));
}

void CurveIcon::render()
{
    m_Rect = rect();
    // Without a curve the picture stays as it was and the dirty flag stays set.
    if (!m_Curve)
        return;
    m_Dirty = false;
    const int w = m_Rect.width();
    const int h = m_Rect.height();
    const double W = w - 12;
    const double H = h - 12;

    QPolygonF points;
    points << QPointF(6, h - 6);
    const int a = (h - 12) / 2 + 6;
    QLinearGradient gradient(QPointF(6, a), QPointF(w - 6, a));
    gradient.setColorAt(0.0, QColor("black"));
    std::size_t band = 0;
    // Steps are fine near both ends and five times coarser between 0.15 and 0.85.
    for (double v = 0.01; v < 1.0;) {
        const double f = m_Curve(v, m_Power);
        // Pixmap y grows downwards, so f = 1 lands on the bottom edge and f = 0 on the top,
        // matching the fixed end points.
        points << QPointF(6 + W * v, 6 + H * f);
        gradient.setColorAt(v, sampleColor(v, f, band));
        v += (v > 0.15 && v < 0.85) ? 0.05 : 0.01;
    }
    points << QPointF(w - 6, 6);
    gradient.setColorAt(1.0, QColor("white"));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 0, 0, 0));
    painter.drawRoundedRect(QRectF(0, 0, w, h), 6, 6);
    painter.setBrush(QColor("gray"));
    painter.drawRoundedRect(QRectF(2, 2, w - 4, h - 4), 12, 12);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(6, 6, W, H), 6, 6);
    painter.setBrush(Qt::NoBrush);
    // The wider white stroke goes first and leaves a rim around the red one.
    painter.setPen(QPen(QColor("white"), 4));
    painter.drawPolyline(points);
    painter.setPen(QPen(QColor("red"), 2));
    painter.drawPolyline(points);
}
