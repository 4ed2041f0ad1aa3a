#include "mainwindow/StyleSheetSwitch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFont>
#include <QStyle>
#include <QWidget>

namespace {

// Idle re-polishing gives the event loop back after this long.
constexpr qint64 kIdleSliceMs = 8;

} // namespace

StyleSheetSwitch::StyleSheetSwitch(Deferrable deferrable, QObject *parent)
    : QObject(parent)
    , m_deferrable(std::move(deferrable))
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(0);
    connect(&m_idle, &QTimer::timeout, this, &StyleSheetSwitch::polishSome);
}

void StyleSheetSwitch::apply(const QString &sheet)
{
    QStyle *style = QApplication::style();
    const bool replacing = !qApp->styleSheet().isEmpty() && style && style->inherits("QStyleSheetStyle");
    if (!replacing || sheet.isEmpty()) {
        // The first sheet (or none): Qt polishes every widget once itself.
        qApp->setStyleSheet(sheet);
        return;
    }
    // Un-polishing the application drops the rules the style cached for
    // every widget (and nothing else of theirs); polishing it again gives
    // the base style back its application set-up. Qt then re-polishes the
    // widgets it has rules cached for: none.
    style->unpolish(qApp);
    style->polish(qApp);
    qApp->setStyleSheet(sheet);

    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        repolishTree(window, true);
    if (!m_queue.isEmpty())
        m_idle.start();
}

void StyleSheetSwitch::repolishTree(QWidget *widget, bool mayDefer)
{
    const bool polished = widget->testAttribute(Qt::WA_WState_Polished);
    if (mayDefer && polished && m_deferrable && m_deferrable(widget) && !inSight(widget)) {
        defer(widget);
        return;
    }
    if (isPending(widget))
        take(widget);
    if (polished)
        repolishOne(widget);
    const QObjectList children = widget->children();
    for (QObject *child : children) {
        if (child->isWidgetType())
            repolishTree(static_cast<QWidget *>(child), mayDefer);
    }
}

void StyleSheetSwitch::repolishOne(QWidget *widget)
{
    // The style puts back the font the widget had when it was first
    // polished; the font it has now (sized by the font commands) stays.
    const QFont font = widget->font();
    widget->style()->polish(widget);
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(widget, &change);
    if (widget->font() != font)
        widget->setFont(font);
}

bool StyleSheetSwitch::inSight(const QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return false;
    QRect visible = widget->rect();
    QPoint offset(0, 0);
    for (const QWidget *w = widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        offset -= w->pos();
        visible &= QRect(offset, w->parentWidget()->size());
        if (visible.isEmpty())
            return false;
    }
    return true;
}

void StyleSheetSwitch::defer(QWidget *widget)
{
    if (isPending(widget))
        return;
    m_pending.insert(widget, widget);
    m_queue.append(widget);
    widget->installEventFilter(this);
}

bool StyleSheetSwitch::isPending(QWidget *widget) const
{
    const auto it = m_pending.constFind(widget);
    // A widget made where a destroyed one was is not the one that waits.
    return it != m_pending.constEnd() && it.value() == widget;
}

void StyleSheetSwitch::take(QWidget *widget)
{
    m_pending.remove(widget);
    widget->removeEventFilter(this);
}

int StyleSheetSwitch::pendingCount() const
{
    int count = 0;
    for (const QPointer<QWidget> &widget : m_queue)
        count += widget && isPending(widget) ? 1 : 0;
    return count;
}

void StyleSheetSwitch::polishPending()
{
    while (!m_queue.isEmpty()) {
        QPointer<QWidget> widget = m_queue.takeFirst();
        if (widget && isPending(widget))
            repolishTree(widget, false);
    }
    m_pending.clear();
    m_idle.stop();
}

void StyleSheetSwitch::polishSome()
{
    QElapsedTimer slice;
    slice.start();
    while (!m_queue.isEmpty() && slice.elapsed() < kIdleSliceMs) {
        QPointer<QWidget> widget = m_queue.takeFirst();
        if (widget && isPending(widget))
            repolishTree(widget, false);
    }
    if (m_queue.isEmpty())
        m_pending.clear();
    else
        m_idle.start();
}

bool StyleSheetSwitch::eventFilter(QObject *watched, QEvent *event)
{
    // A waiting widget about to be painted takes the new look first; its
    // children are painted after it, with their new colours.
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (isPending(widget))
            repolishTree(widget, false);
    }
    return QObject::eventFilter(watched, event);
}
