/*
 * Paints one pixmap with a zoom anchored at the widget centre and lets the mouse pan and the wheel
 * zoom it. The state is the zoom, the scale at which the picture just fits, and an offset in
 * unscaled units; the mouse, wheel and resize handlers change it and paintEvent() turns it into a
 * painter transform. A zoom that falls below the fit scale is brought back up to it. One timer
 * only requests repaints, while the pulse phase comes from the clock at paint time.
 */
#include "image/ZoomableLabel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Rounding half away from zero, as std::lround does.
int roundAway(double v) { return int(std::lround(v)); }
}

ZoomableLabel::ZoomableLabel(QWidget* parent)
    : QLabel(parent)
{
    // With an ignored size hint the layout decides the widget's size; otherwise a large pixmap
    // would push the widget to the picture's own size.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setAlignment(Qt::AlignCenter);
    setScaledContents(false);
    connect(&animationTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

ZoomableLabel::~ZoomableLabel() = default;

void ZoomableLabel::centre()
{
    // The zoom leaves the widget centre in place, so centring the unscaled picture centres it at
    // any zoom: 400 wide in a 300 wide widget gives x = -50.
    m_offset = QPoint((width() - m_shown.width()) / 2, (height() - m_shown.height()) / 2);
}

void ZoomableLabel::fitToView(bool reset)
{
    if (m_shown.isNull() || m_shown.width() <= 0 || m_shown.height() <= 0) {
        update();
        return;
    }
    const float sx = float(width()) / float(m_shown.width());
    const float sy = float(height()) / float(m_shown.height());
    m_fitScale = double(std::min(sx, sy));
    // Without a reset a closer zoom and the pan survive; only a zoom below the new fit is raised.
    if (m_fitScale > m_zoom)
        m_zoom = m_fitScale;
    if (reset) {
        m_zoom = m_fitScale;
        centre();
    }
    update();
}

void ZoomableLabel::setSourcePixmap(const QPixmap& pixmap)
{
    if (pixmap.isNull()) {
        m_source = QPixmap();
        m_shown = QPixmap();
        m_zoom = 1.0;
        m_fitScale = 1.0;
        update();
        return;
    }
    // Both sizes are compared before m_source is overwritten. New contents of the same size keep
    // the user's zoom and pan; a change of either size fits the view anew.
    const bool sourceSizeChanged = pixmap.size() != m_source.size();
    const QSize oldShown = m_shown.size();
    m_source = pixmap;
    if (useImageSize && targetSize.isValid() && !targetSize.isEmpty())
        m_shown = m_source.scaled(targetSize, Qt::IgnoreAspectRatio,
                                  flatTransform ? Qt::FastTransformation : Qt::SmoothTransformation);
    else
        m_shown = m_source; // shared until either is changed
    setPixmap(m_shown);
    if (sourceSizeChanged || m_shown.size() != oldShown)
        fitToView(true);
    else
        update();
}

void ZoomableLabel::showDerived(const QPixmap& pixmap)
{
    m_shown = pixmap;
    setPixmap(m_shown);
    fitToView(true);
}

void ZoomableLabel::panBy(QPoint delta)
{
    m_offset -= delta;
    const QPixmap pm = labelPixmap();
    // The horizontal limits grow with the zoom relative to the fit. At r = 1, a picture 100 wide
    // in a widget 300 wide keeps its x offset between -96 and 297, so a strip stays reachable.
    const double r = m_fitScale > 0.0 ? m_zoom / m_fitScale : 1.0;
    const double pw = pm.width();
    const double ph = pm.height();
    const double W = width();
    const double H = height();
    if (-m_offset.x() >= (pw - 4) * r)
        m_offset.setX(int((4 - pw) * r));
    else if (m_offset.x() >= std::max(W, pw * r) - 3)
        m_offset.setX(int(std::max(W, pw * r) - 3));
    if (-m_offset.y() >= ph * r - 5)
        m_offset.setY(m_offset.y() < 0 ? int(5 - ph * r) : int(ph * r - 5));
    else if (m_offset.y() - H >= ph * r - 5)
        m_offset.setY(int(std::max(H, ph * r - 5)));
    update();
}

void ZoomableLabel::setHighlightPath(const QPainterPath& path)
{
    m_outline = path;
    m_outlineActive = true;
    // The outline and the layer overlay exclude each other here. A running clock is not restarted,
    // so the pulse keeps its phase when the path changes.
    layerOverlay = QImage();
    if (!animationTimer.isActive()) {
        animationClock.start();
        animationTimer.start(30);
    }
    update();
}

void ZoomableLabel::clearHighlightPath()
{
    m_outlineActive = false;
    m_outline = QPainterPath();
    // The layer overlay pulses on the same timer, which must go on while one is set.
    if (layerOverlay.isNull())
        animationTimer.stop();
    update();
}

void ZoomableLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == panButton() && event->modifiers() == Qt::NoModifier) {
        m_pressed = true;
        m_lastPosition = event->position();
    }
    QLabel::mousePressEvent(event);
}

void ZoomableLabel::mouseMoveEvent(QMouseEvent* event)
{
    // A move without buttons means the release went elsewhere, so a stale press must not start a
    // pan.
    if (event->buttons() == Qt::NoButton) {
        m_panning = false;
        m_pressed = false;
    }
    // m_lastPosition still holds the press point here, so the first pan step covers the whole
    // distance and the picture does not lag behind the pointer.
    if (m_pressed && !m_panning
        && (event->position() - m_lastPosition).manhattanLength() > QApplication::startDragDistance())
        m_panning = true;
    if (m_panning) {
        const QPointF d = event->position() - m_lastPosition;
        m_lastPosition = event->position();
        // The offset is applied before scaling, so screen distances are divided by the zoom: 10
        // pixels at zoom 2 move it by 5. The sign is turned because panBy() subtracts.
        panBy(QPoint(roundAway(-d.x() / m_zoom), roundAway(-d.y() / m_zoom)));
        return;
    }
    QLabel::mouseMoveEvent(event);
}

void ZoomableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == panButton() && m_panning) {
        m_panning = false;
        m_pressed = false;
        m_lastPosition = event->position();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void ZoomableLabel::wheelEvent(QWheelEvent* event)
{
    const float s = float(event->angleDelta().y()) * 0.125f;
    if (s == 0.0f)
        return;
    // One wheel notch of 120 gives s = 15 and a zoom step of 0.15, downwards for a positive notch
    // unless invertZoom is set.
    double delta = double(s) * 0.01;
    if (!invertZoom)
        delta = -delta;
    m_zoom += delta;
    if (m_fitScale > m_zoom) {
        fitToView(true);
        return;
    }
    const QPointF p = event->position();
    // Shifts the picture against the pointer's distance from the centre: 80 pixels to the right
    // give dx = 10, and a step of 0.15 moves the offset by -2.
    const double dx = std::round(double(int(p.x() - width() / 2)) * 0.125);
    const double dy = std::round(double(int(p.y() - height() / 2)) * 0.125);
    m_offset.ry() -= roundAway(dy * std::abs(delta));
    m_offset.rx() -= roundAway(dx * std::abs(delta));
    update();
}

void ZoomableLabel::paintEvent(QPaintEvent* event)
{
    const QPixmap pm = labelPixmap();
    if (pm.isNull()) {
        QLabel::paintEvent(event);
        m_pulseBase = m_pulseOverlay = QImage();
        return;
    }
    QPainter painter(this);
    const double t = animationClock.isValid() ? double(animationClock.elapsed()) : 0.0;
    // One full wave a second, from -1 to 1. The overlay's opacity thus runs from 0.2 to 0.9 and
    // the outline's alpha from 20 to 160.
    const double k = std::sin(t / 1000.0 * 2.0 * std::numbers::pi);
    if (!layerOverlay.isNull()) {
        // While the overlay pulses only its opacity changes: the picture and
        // the overlay are drawn at the view's zoom once, then copied.
        updatePulseCache(pm);
        // The cached images already contain the view transform, so they are copied before it is
        // applied; the outline below still needs it.
        painter.drawImage(QPoint(0, 0), m_pulseBase);
        painter.setOpacity(k * 0.35 + 0.55);
        painter.drawImage(QPoint(0, 0), m_pulseOverlay);
        applyViewTransform(painter);
    } else {
        m_pulseBase = m_pulseOverlay = QImage();
        applyViewTransform(painter);
        painter.drawPixmap(m_offset, pm);
    }
    if (m_outlineActive) {
        QColor fill = k >= 0 ? QColor(Qt::white) : QColor(Qt::black);
        fill.setAlpha(int(std::abs(k) * 140 + 20));
        painter.setOpacity(1.0);
        painter.setPen(Qt::NoPen);
        painter.translate(m_offset);
        painter.fillPath(m_outline, fill);
    }
}

void ZoomableLabel::applyViewTransform(QPainter& painter) const
{
    // Maps x to c + zoom * (x - c): with c = 200 and zoom 2, 250 lands on 300.
    painter.translate(width() / 2, height() / 2);
    painter.scale(m_zoom, m_zoom);
    painter.translate(-(width() / 2), -(height() / 2));
}

void ZoomableLabel::updatePulseCache(const QPixmap& pm)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const PulseKey key{pm.cacheKey(), layerOverlay.cacheKey(), size(), ratio, m_zoom, m_offset};
    // The images are tested as well as the key, since paintEvent() drops them without resetting
    // the key.
    if (key == m_pulseKey && !m_pulseBase.isNull() && !m_pulseOverlay.isNull())
        return;
    m_pulseKey = key;
    const auto layer = [&](auto&& draw) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        applyViewTransform(p);
        draw(p);
        return image;
    };
    m_pulseBase = layer([&](QPainter& p) { p.drawPixmap(m_offset, pm); });
    m_pulseOverlay = layer([&](QPainter& p) { p.drawImage(m_offset, layerOverlay); });
}

void ZoomableLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (m_shown.isNull() || m_shown.width() <= 0 || m_shown.height() <= 0)
        return;
    const double fit = std::min(double(width()) / m_shown.width(), double(height()) / m_shown.height());
    // Must be read before m_fitScale is replaced: a view that was fitted stays fitted at the new
    // size, while a closer zoom keeps its zoom and offset.
    const bool wasFitted = m_fitScale >= m_zoom;
    m_fitScale = fit;
    if (wasFitted || fit > m_zoom) {
        m_zoom = fit;
        centre();
    }
    update();
}
