/*
 * Paints a vertical gradient strip beside a stack of layer boxes and lets the user flip it from a
 * right-click menu. setLayerBoxes() derives the strip's place and height from two boxes, and
 * paintEvent() reads the active flag, the inversion and the colour afresh each time. The inline
 * setters only store their value, so a change shows at the next paint. A flip is announced through
 * RegionInverted.
 */
#include "layers/ColorRegionControl.h"

#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"

#include <QDragEnterEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

std::function<QAction*(QMenu*, QPoint)> ColorRegionControl::menuRunner = [](QMenu* menu, QPoint at) {
    return menu->exec(at);
};

ColorRegionControl::ColorRegionControl(int width, QColor color, QWidget* parent)
    : QLabel(parent), m_Color(color), m_Core(qobject_cast<ColorCoreControl*>(parent))
{
    setMinimumWidth(width);
    setMaximumWidth(width);
    setAcceptDrops(true);
    setStyleSheet(QStringLiteral("QLabel:hover{border: 2px solid #dddd00;}"));
}

void ColorRegionControl::setLayerBoxes(LayerBox* lower, LayerBox* upper)
{
    m_LowerBox = lower;
    m_UpperBox = upper;
    if (!lower || !upper) {
        setMaximumHeight(0);
        return;
    }
    const QRect lg = lower->geometry();
    const QRect ug = upper->geometry();
    // y grows downwards, so the strip runs from the bottom edge of the upper box to that of the
    // lower one. With boxes 15 tall at y 150 (lower) and y 90 (upper), h is 165 - 105 = 60.
    // Swapped boxes would give a negative h, hence the clamps to 0.
    const int h = (lg.y() + lg.height()) - (ug.y() + ug.height());
    setMinimumHeight(std::max(0, h));
    setMaximumHeight(std::max(0, h));
    setGeometry(lg.x() + lg.width() + 12, ug.y() + ug.height(), width(), std::max(0, h));
}

void ColorRegionControl::paintEvent(QPaintEvent* event)
{
    // A hidden widget gets no paint events, so code that activates a region again has to show it
    // as well as call setActive().
    if (!m_Active) {
        setHidden(true);
        return;
    }
    QLabel::paintEvent(event);
    setHidden(false);
    QPainter painter(this);
    QLinearGradient gradient(0.5, 0.0, 0.5, 1.0);
    // In ObjectMode the coordinates are fractions of the drawn shape, so the same stops fit a
    // strip of any height.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0.0, QColor(m_Inverted ? "black" : "white"));
    gradient.setColorAt(0.5, m_Color);
    gradient.setColorAt(1.0, QColor(m_Inverted ? "white" : "black"));
    painter.setPen(QColor("#777777"));
    painter.setBrush(gradient);
    painter.drawRect(1, 1, width() - 2, height() - 2);
}

void ColorRegionControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_Pressed = true;
        m_PressPos = event->position().toPoint();
    }
}

void ColorRegionControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_Pressed = false;
        return;
    }
    if (event->button() != Qt::RightButton)
        return;
    QMenu menu;
    QAction* invert = menu.addAction(tr("Invert Region"));
    QAction* chosen = menuRunner(&menu, mapToGlobal(QPoint(0, 0)));
    if (chosen && chosen == invert) {
        // Toggled before the signal goes out, so receivers get the new state. A dismissed menu
        // returns null and changes nothing.
        m_Inverted = !m_Inverted;
        emit RegionInverted(m_Color, m_Inverted);
        update();
    }
}

void ColorRegionControl::mouseMoveEvent(QMouseEvent*)
{
    if (testAttribute(Qt::WA_UnderMouse))
        setFocus(Qt::OtherFocusReason);
}

void ColorRegionControl::wheelEvent(QWheelEvent* event)
{
    if (m_Active) {
        setAttribute(Qt::WA_UnderMouse, true);
        setFocus(Qt::OtherFocusReason);
    }
    event->accept();
}

void ColorRegionControl::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_L || event->key() == Qt::Key_T)
        update();
    event->accept();
}

void ColorRegionControl::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QStringLiteral("text/uuid")))
        event->acceptProposedAction();
}

void ColorRegionControl::dropEvent(QDropEvent*) {}
