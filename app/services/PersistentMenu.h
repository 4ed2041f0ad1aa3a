#pragma once

#include <QMenu>

// A menu that stays open while checkable entries are ticked or unticked, so
// several show/hide options can be changed in one visit. Other entries behave
// as in any menu: they trigger and close it.
class PersistentMenu : public QMenu
{
    Q_OBJECT
public:
    explicit PersistentMenu(const QString &title);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
