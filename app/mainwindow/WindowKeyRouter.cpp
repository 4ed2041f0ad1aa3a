#include "mainwindow/WindowKeyRouter.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

namespace {

// Commits the text typed into the spin box `widget` belongs to, if any.
void commitField(QWidget *widget)
{
    for (QWidget *at = widget; at; at = at->parentWidget()) {
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(at)) {
            spin->interpretText();
            emit spin->editingFinished();
            return;
        }
        if (at->isWindow())
            return;
    }
}

} // namespace

WindowKeyRouter::WindowKeyRouter(QWidget *window, QList<int> keys, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_keys(std::move(keys))
{
}

bool WindowKeyRouter::inWindow(const QWidget *widget) const
{
    for (const QWidget *at = widget; at; at = at->parentWidget()) {
        if (at == m_window)
            return true;
        // A dialog or popup of the window has keys of its own.
        if (at->isWindow() && !qobject_cast<const QDockWidget *>(at))
            return false;
    }
    return false;
}

bool WindowKeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (!m_keys.contains(key->key()))
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // The window's own events reach its handler anyway.
    if (!m_window || !widget || widget == m_window || !inWindow(widget))
        return false;
    // The command runs on the release, as it does without a focused field;
    // the press is the window's too, so no field acts on it either.
    if (type == QEvent::KeyRelease) {
        commitField(widget);
        QKeyEvent copy(QEvent::KeyRelease, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                       ushort(key->count()));
        QCoreApplication::sendEvent(m_window, &copy);
    }
    event->accept();
    return true;
}
