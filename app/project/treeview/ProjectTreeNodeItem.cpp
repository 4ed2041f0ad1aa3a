#include "project/treeview/ProjectTreeNodeItem.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPalette>

namespace {

const QRectF cardRect(0, 0, ProjectTreeNodeItem::Width, ProjectTreeNodeItem::Height);
const QRectF thumbnailArea(2, 2, 196, 106);
const QRectF labelArea(6, 109, 188, 30);
const QRectF badgeRect(180, 111, 16, 16);

QPen cardPen(const QColor &colour, qreal width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    return pen;
}

} // namespace

ProjectTreeNodeItem::ProjectTreeNodeItem(const QUuid &nodeId, const QString &label, const QString &subtitle,
                                         int badge, bool active, const QPixmap &thumbnail)
    : m_nodeId(nodeId)
    , m_label(label)
    , m_subtitle(subtitle)
    , m_badge(badge)
    , m_active(active)
    , m_thumbnail(thumbnail)
{
}

void ProjectTreeNodeItem::setLabel(const QString &label)
{
    m_label = label;
}

void ProjectTreeNodeItem::setActive(bool active)
{
    m_active = active;
    if (active) {
        auto *shadow = new QGraphicsDropShadowEffect;
        shadow->setBlurRadius(12);
        shadow->setOffset(2, 2);
        shadow->setColor(QColor(0, 0, 0, 80));
        setGraphicsEffect(shadow); // the item owns and replaces its effect
    } else {
        setGraphicsEffect(nullptr);
    }
    update();
}

QRectF ProjectTreeNodeItem::boundingRect() const
{
    return QRectF(-2, -2, Width + 4, Height + 4);
}

void ProjectTreeNodeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const QPalette palette = QApplication::palette();
    painter->setRenderHint(QPainter::Antialiasing, true);

    painter->setPen(Qt::NoPen);
    painter->setBrush(palette.color(QPalette::Base));
    painter->drawRoundedRect(cardRect, 6, 6);

    if (m_thumbnail.isNull()) {
        QFont font = painter->font();
        font.setPointSizeF(9);
        painter->setFont(font);
        painter->setPen(palette.color(QPalette::PlaceholderText));
        painter->drawText(thumbnailArea, Qt::AlignCenter, tr("No preview"));
    } else {
        if (m_scaledThumbnail.isNull())
            m_scaledThumbnail = m_thumbnail.scaled(thumbnailArea.size().toSize(), Qt::KeepAspectRatio,
                                                   Qt::SmoothTransformation);
        const QSizeF size = m_scaledThumbnail.size();
        const QRectF target(thumbnailArea.center().x() - size.width() / 2,
                            thumbnailArea.center().y() - size.height() / 2, size.width(), size.height());
        painter->drawPixmap(target, m_scaledThumbnail, QRectF(QPointF(0, 0), size));
    }

    painter->setPen(cardPen(palette.color(QPalette::Mid), 0.5));
    painter->drawLine(QPointF(4, 108), QPointF(196, 108));

    QFont labelFont = painter->font();
    labelFont.setPointSizeF(8);
    labelFont.setWeight(QFont::Bold);
    painter->setFont(labelFont);
    painter->setPen(palette.color(QPalette::Text));
    const qreal labelWidth = m_badge != 0 ? labelArea.width() - 20 : labelArea.width();
    const QString elided = QFontMetricsF(labelFont).elidedText(m_label, Qt::ElideRight, labelWidth);
    if (m_subtitle.isEmpty()) {
        painter->drawText(labelArea, Qt::AlignLeft | Qt::AlignVCenter, elided);
    } else {
        const qreal half = labelArea.height() / 2;
        painter->drawText(QRectF(labelArea.x(), labelArea.y(), labelWidth, half),
                          Qt::AlignLeft | Qt::AlignVCenter, elided);
        QFont subtitleFont = labelFont;
        subtitleFont.setPointSizeF(7);
        subtitleFont.setWeight(QFont::Normal);
        painter->setFont(subtitleFont);
        painter->setPen(palette.color(QPalette::PlaceholderText));
        painter->drawText(QRectF(labelArea.x(), labelArea.y() + half, labelArea.width(), half),
                          Qt::AlignLeft | Qt::AlignVCenter, m_subtitle);
    }

    if (m_badge != 0) {
        QFont badgeFont = labelFont;
        badgeFont.setPointSizeF(7);
        badgeFont.setWeight(QFont::Bold);
        painter->setFont(badgeFont);
        painter->setPen(Qt::NoPen);
        const bool automatic = m_badge == 1;
        painter->setBrush(automatic ? palette.color(QPalette::Highlight) : QColor(60, 160, 120));
        painter->drawRoundedRect(badgeRect, 3, 3);
        painter->setPen(automatic ? palette.color(QPalette::HighlightedText) : QColor(Qt::white));
        painter->drawText(badgeRect, Qt::AlignCenter, automatic ? QStringLiteral("A") : QStringLiteral("S"));
    }

    painter->setBrush(Qt::NoBrush);
    painter->setPen(m_active ? cardPen(palette.color(QPalette::Highlight), 3)
                             : cardPen(palette.color(QPalette::Mid), 1));
    painter->drawRoundedRect(cardRect, 6, 6);
}

void ProjectTreeNodeItem::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    emit contextMenuRequested(m_nodeId, event->scenePos());
    event->accept();
}

void ProjectTreeNodeItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked(m_nodeId);
    QGraphicsObject::mousePressEvent(event);
}

void ProjectTreeNodeItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked(m_nodeId);
    QGraphicsObject::mouseDoubleClickEvent(event);
}
