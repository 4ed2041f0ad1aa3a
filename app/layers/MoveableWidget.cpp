/*
 * Lets widgets in a box layout change places by drag and drop. recordPress() notes a left press on
 * a moveable widget, and a widget so marked hides when a drag leaves it. The widget that takes the
 * drop moves the source beside itself in the parent's layout and shows it again.
 */
#include "layers/MoveableWidget.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

MoveableWidget::MoveableWidget(QWidget* parent)
    : QWidget(parent)
{
}

void MoveableWidget::recordPress(QMouseEvent* event)
{
    if (moveable && event->button() == Qt::LeftButton) {
        dragStartPosition = event->position().toPoint();
        dragging = true;
    }
}

void MoveableWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QLatin1String(MimeType)))
        event->acceptProposedAction();
}

void MoveableWidget::dragLeaveEvent(QDragLeaveEvent*)
{
    if (dragging)
        draggedAway();
}

void MoveableWidget::dropEvent(QDropEvent* event)
{
    auto* source = qobject_cast<MoveableWidget*>(event->source());
    if (!source || source == this || !parentWidget())
        return;
    auto* box = qobject_cast<QBoxLayout*>(parentWidget()->layout());
    if (!box)
        return;
    const bool vertical = box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop;
    const QPoint drop = mapToParent(event->position().toPoint());
    const QPoint centre = geometry().center();
    if (vertical && drop.y() >= centre.y())
        return;
    box->removeWidget(source);
    // Looked up after the removal, which shifts later widgets: in a row of three, moving the first
    // to the right of the third finds the third at 1 and inserts at 2.
    int index = box->indexOf(this);
    if (drop.x() >= centre.x())
        ++index;
    box->insertWidget(index, source);
    source->show();
}

void MoveableWidget::draggedAway()
{
    hide();
}
