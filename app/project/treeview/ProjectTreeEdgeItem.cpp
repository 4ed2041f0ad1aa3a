/*
 * Draws one parent-to-child connection as a cubic curve whose colour and dash come from the kind
 * given at construction.
 */
#include "project/treeview/ProjectTreeEdgeItem.h"

#include <QPainter>
#include <QPainterPath>

ProjectTreeEdgeItem::ProjectTreeEdgeItem(const QPointF &start, const QPointF &end, int kind)
    : m_start(start)
    , m_end(end)
    , m_kind(kind)
{
    // Cards at the default Z of 0 then paint over the line ends.
    setZValue(-1);
}

QPen ProjectTreeEdgeItem::pen() const
{
    QPen pen;
    switch (m_kind) {
    case UndoPath:
        pen = QPen(QColor(70, 130, 220), 2.5, Qt::SolidLine);
        break;
    case RedoPath:
        pen = QPen(QColor(60, 180, 90), 2.5, Qt::DashLine);
        break;
    default:
        pen = QPen(QColor(150, 150, 150), 1.5, Qt::SolidLine);
        break;
    }
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    return pen;
}

QRectF ProjectTreeEdgeItem::boundingRect() const
{
    // Normalized because a child left of its parent gives a negative width. The control points
    // stay inside this rectangle, and the margin of 4 covers half the widest pen, 1.25.
    return QRectF(m_start, m_end).normalized().adjusted(-4, -4, 4, 4);
}

void ProjectTreeEdgeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    const float middleY = (float(m_start.y()) + float(m_end.y())) / 2.0f;
    QPainterPath path(m_start);
    path.cubicTo(QPointF(m_start.x(), middleY), QPointF(m_end.x(), middleY), m_end);
    painter->setPen(pen());
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
}
