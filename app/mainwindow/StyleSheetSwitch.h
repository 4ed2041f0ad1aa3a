#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

// Replaces the application's style sheet and re-polishes every polished
// widget once, parents before their children.
//
// Qt's own replacement of one application sheet by another re-polishes each
// widget once per ancestor, and taking the old sheet away first (so that the
// new one polishes each widget once) un-polishes every widget as well: with a
// few thousand widgets either costs seconds. Here the style forgets the
// rules it cached, Qt is handed the new sheet with nothing left for it to
// re-polish, and the widgets are re-polished here, each once.
//
// Widgets the caller marks as deferrable (a filament row) that are out of
// sight at the switch are re-polished later: just before they are next
// painted, or a few at a time while the program is idle. Fonts survive the
// switch: a widget whose font the style would put back to the one it had
// when it was first polished keeps its current font.
class StyleSheetSwitch : public QObject
{
    Q_OBJECT
public:
    using Deferrable = std::function<bool(const QWidget *)>;

    explicit StyleSheetSwitch(Deferrable deferrable, QObject *parent = nullptr);

    // Makes `sheet` the application's style sheet (no check for an equal one).
    void apply(const QString &sheet);
    // Widgets whose re-polish still waits.
    int pendingCount() const;
    // Re-polishes every widget that still waits, now.
    void polishPending();

    // Whether any part of the widget lies inside every one of its ancestors,
    // up to its window: the part a person can see.
    static bool inSight(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void repolishTree(QWidget *widget, bool mayDefer);
    static void repolishOne(QWidget *widget);
    void defer(QWidget *widget);
    bool isPending(QWidget *widget) const;
    void take(QWidget *widget);
    void polishSome();

    Deferrable m_deferrable;
    // The waiting widgets, in the order they were found; a destroyed one
    // leaves a null entry behind.
    QList<QPointer<QWidget>> m_queue;
    QHash<QWidget *, QPointer<QWidget>> m_pending;
    QTimer m_idle;
};
