#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QTimer>

// The display surface of the working image view: one pixmap scaled about the
// widget centre by a zoom factor and shifted by a pan offset, fitted to the
// widget whenever the picture changes size. Two pulsing overlays may be drawn
// over it: a layer highlight image and an outline highlight path. Without a
// pixmap it is a plain label showing its text (the drop prompt).
//
// The image view and the main window write the public members directly.
class QPainter;

class ZoomableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ZoomableLabel(QWidget* parent = nullptr);
    ~ZoomableLabel() override;

    void setSourcePixmap(const QPixmap& pixmap);
    void fitToView(bool reset);
    void panBy(QPoint delta);
    void setHighlightPath(const QPainterPath& path);
    void clearHighlightPath();

    const QPixmap& sourcePixmap() const { return m_source; }
    const QPixmap& shownPixmap() const { return m_shown; }
    double zoom() const { return m_zoom; }
    double fitScale() const { return m_fitScale; }
    QPoint offset() const { return m_offset; }
    bool isPanning() const { return m_panning; }
    bool outlineActive() const { return m_outlineActive; }
    const QPainterPath& outline() const { return m_outline; }
    // Shows a re-derived picture in place of the shown one and fits it with
    // a reset of zoom and pan; the source stays.
    void showDerived(const QPixmap& pixmap);

    // Written by the view and the main window.
    QSize targetSize;
    bool useImageSize = false;
    bool invertZoom = false;
    bool reverseControls = false;
    bool flatTransform = false;
    QImage layerOverlay;           // already scaled to the shown pixmap
    QTimer animationTimer;         // repaints while an overlay shows
    QElapsedTimer animationClock;  // phase of both pulses

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Qt::MouseButton panButton() const { return reverseControls ? Qt::RightButton : Qt::LeftButton; }
    QPixmap labelPixmap() const { return pixmap(); }
    void centre();
    // Centre-anchored zoom, as every layer of the view is drawn.
    void applyViewTransform(QPainter& painter) const;
    void updatePulseCache(const QPixmap& pm);

    QPixmap m_source;
    QPixmap m_shown;
    double m_zoom = 1.0;
    double m_fitScale = 1.0;
    bool m_panning = false;
    bool m_pressed = false;
    QPointF m_lastPosition;
    QPoint m_offset;
    QPainterPath m_outline;
    bool m_outlineActive = false;

    // The picture and the layer overlay drawn at the current view, each on
    // a transparent image of the widget's size, and what they were drawn from.
    struct PulseKey
    {
        qint64 picture = 0;
        qint64 overlay = 0;
        QSize size;
        qreal ratio = 0;
        double zoom = 0;
        QPoint offset;
        bool operator==(const PulseKey&) const = default;
    };
    PulseKey m_pulseKey;
    QImage m_pulseBase;
    QImage m_pulseOverlay;
};
