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
};
