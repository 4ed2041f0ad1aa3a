#pragma once

#include <QGraphicsObject>
#include <QPixmap>
#include <QUuid>

// One snapshot card of the history graph: 200 x 140 with the thumbnail on top
// and the label, time and badge below. The item's position is the card's
// top-left corner.
class ProjectTreeNodeItem : public QGraphicsObject
{
    Q_OBJECT
public:
    static constexpr qreal Width = 200;
    static constexpr qreal Height = 140;

    // badge: 0 none, 1 automatic snapshot ("A"), 2 save snapshot ("S").
    ProjectTreeNodeItem(const QUuid &nodeId, const QString &label, const QString &subtitle, int badge,
                        bool active, const QPixmap &thumbnail);

    QUuid nodeId() const { return m_nodeId; }
    QString label() const { return m_label; }
    void setLabel(const QString &label);
    QString subtitle() const { return m_subtitle; }
    int badge() const { return m_badge; }
    QPixmap thumbnail() const { return m_thumbnail; }

    // Marks the card of the tree's current node (thick border and a shadow).
    // Hides QGraphicsItem::setActive on purpose: cards are never panels, so
    // the scene has no use for that one here.
    void setActive(bool active);
    bool isCurrentNode() const { return m_active; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

signals:
    void clicked(QUuid nodeId);
    void doubleClicked(QUuid nodeId);
    void contextMenuRequested(QUuid nodeId, QPointF scenePos);

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QUuid m_nodeId;
    QString m_label;
    QString m_subtitle;
    int m_badge = 0;
    bool m_active = false;
    QPixmap m_thumbnail;
    // The thumbnail scaled once to the card's picture area; a graph of a
    // thousand cards would otherwise rescale every picture at every paint.
    QPixmap m_scaledThumbnail;
};
