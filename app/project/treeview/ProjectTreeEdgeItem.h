#pragma once

#include <QGraphicsItem>

// The curved line from a parent card's bottom centre to a child card's top
// centre; its kind tells whether it lies on the undo path (up from the current
// node) or the redo path (down through the newest children).
class ProjectTreeEdgeItem : public QGraphicsItem
{
public:
    enum Kind { Plain = 0, UndoPath = 1, RedoPath = 2 };

    ProjectTreeEdgeItem(const QPointF &start, const QPointF &end, int kind);

    QPointF start() const { return m_start; }
    QPointF end() const { return m_end; }
    int kind() const { return m_kind; }
    QPen pen() const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QPointF m_start;
    QPointF m_end;
    int m_kind = Plain;
};
