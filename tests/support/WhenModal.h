#pragma once

// Runs an action on the next modal dialog of type D when it shows; for code
// that blocks in exec().
//
// The watcher waits for the dialog's show event, not for a number of timer
// shots or a stretch of wall-clock time, so a loaded machine that is slow to
// bring the dialog up cannot outlast it. It ends with the test function (and
// data row) that started it: a dialog of a later test is never answered by
// it. A dialog already up when the watcher starts is taken too, unless
// another watcher took it.
//
// whenPopup does the same for the next pop-up window (a context menu, a
// submenu) of type D.

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QtTest>

#include <functional>

namespace whenmodal_detail {

// The test function and data row running now; empty outside a test.
inline QByteArray currentTest()
{
    const char *function = QTest::currentTestFunction();
    const char *row = QTest::currentDataTag();
    QByteArray name = function ? QByteArray(function) : QByteArray();
    if (row)
        name += '/' + QByteArray(row);
    return name;
}

template<typename D>
class Watcher : public QObject
{
public:
    // A child of the application: a watcher whose dialog never showed goes
    // with it at the end.
    Watcher(std::function<void(D *)> action, std::function<bool(D *)> which, bool popup = false)
        : QObject(qApp)
        , m_action(std::move(action))
        , m_which(std::move(which))
        , m_test(currentTest())
        , m_popup(popup)
    {
        qApp->installEventFilter(this);
        QWidget *up = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        if (takes(up) && up->isVisible())
            take(up);
    }
    ~Watcher() override
    {
        // Gone with the application, there is none to remove the filter from.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        if (currentTest() != m_test) { // its test has ended
            stop();
            return false;
        }
        if (auto *widget = static_cast<QWidget *>(watched); takes(widget))
            take(widget);
        return false;
    }

private:
    static constexpr const char *TakenProperty = "whenModalTaken";

    bool takes(QWidget *widget) const
    {
        // A dialog one watcher took is left to it: a second watcher waits for
        // a second dialog.
        auto *dialog = qobject_cast<D *>(widget);
        if (m_taken || !dialog || !widget->isWindow())
            return false;
        const bool kind = m_popup ? widget->windowType() == Qt::Popup : widget->isModal();
        return kind && !widget->property(TakenProperty).toBool() && (!m_which || m_which(dialog));
    }

    void take(QWidget *widget)
    {
        m_taken = true;
        qApp->removeEventFilter(this);
        widget->setProperty(TakenProperty, true);
        // Run from the dialog's own event loop, once exec() runs it.
        const QPointer<D> dialog(qobject_cast<D *>(widget));
        QMetaObject::invokeMethod(this, [this, dialog] {
            const auto action = m_action;
            const bool sameTest = currentTest() == m_test;
            deleteLater();
            if (dialog && dialog->isVisible() && sameTest)
                action(dialog.data());
        }, Qt::QueuedConnection);
    }

    void stop()
    {
        m_taken = true;
        qApp->removeEventFilter(this);
        deleteLater();
    }

    std::function<void(D *)> m_action;
    std::function<bool(D *)> m_which;
    QByteArray m_test;
    bool m_popup = false;
    bool m_taken = false;
};

} // namespace whenmodal_detail

// `which`, when given, picks the dialog among those of type D that show;
// the others are left alone.
template<typename D>
void whenModal(const std::function<void(D *)> &action, const std::function<bool(D *)> &which = {})
{
    new whenmodal_detail::Watcher<D>(action, which);
}

template<typename D>
void whenPopup(const std::function<void(D *)> &action, const std::function<bool(D *)> &which = {})
{
    new whenmodal_detail::Watcher<D>(action, which, true);
}
