/*
 * Flips an enabled checkable entry itself on mouse release and keeps the event from QMenu, whose
 * handling would trigger the entry and close the menu.
 */
#include "services/PersistentMenu.h"

#include <QAction>
#include <QMouseEvent>

PersistentMenu::PersistentMenu(const QString &title)
    : QMenu(title)
{
}

void PersistentMenu::mouseReleaseEvent(QMouseEvent *event)
{
    QAction *action = actionAt(event->position().toPoint());
    if (action && action->isCheckable() && action->isEnabled()) {
        // Toggled, not triggered: the menu stays open.
        action->setChecked(!action->isChecked());
        return;
    }
    QMenu::mouseReleaseEvent(event);
}
