#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// Hands some keys of one window to the window's own key handler whatever
// widget of it has the focus. A focused field would otherwise take them
// (a spin box keeps the release of every key), and the window's command
// would silently not run. A spin box's typed value is committed first, as
// leaving the field would commit it, so that the command sees it.
//
// Installed on the application: it looks at key events of the window's
// widgets and of its docks, also when they float, and at nothing else.
class WindowKeyRouter : public QObject
{
    Q_OBJECT
public:
    WindowKeyRouter(QWidget *window, QList<int> keys, QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inWindow(const QWidget *widget) const;

    QPointer<QWidget> m_window;
    QList<int> m_keys;
};
