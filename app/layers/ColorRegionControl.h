#pragma once

#include <QColor>
#include <QLabel>
#include <QPoint>

#include <functional>

class ColorCoreControl;
class LayerBox;
class QAction;
class QMenu;

// A narrow gradient swatch beside a colour core that spans the layer boxes of
// one Color Aware channel band; its menu inverts the band's gradient.
class ColorRegionControl : public QLabel
{
    Q_OBJECT
    friend class ColorCoreControl;

public:
    ColorRegionControl(int width, QColor color, QWidget* parent);

    QColor color() const { return m_Color; }
    void setColor(const QColor& color) { m_Color = color; }
    void setLayerBoxes(LayerBox* lower, LayerBox* upper);
    LayerBox* lowerBox() const { return m_LowerBox; }
    LayerBox* upperBox() const { return m_UpperBox; }
    bool isActive() const { return m_Active; }
    void setActive(bool active) { m_Active = active; }
    bool isInverted() const { return m_Inverted; }

    // Runs the context menu; tests replace it.
    static std::function<QAction*(QMenu*, QPoint)> menuRunner;

signals:
    void RegionInverted(QColor color, bool invert);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QColor m_Color;
    ColorCoreControl* m_Core = nullptr;
    LayerBox* m_LowerBox = nullptr;
    LayerBox* m_UpperBox = nullptr;
    QPoint m_PressPos;
    bool m_Pressed = false;
    bool m_Active = false;
    bool m_Inverted = false;
};
