#pragma once

// Answers the next modal window (a message box or dialog run with exec() or
// opened window-modal) through its real widgets, when it shows.
//
// It waits for the window's show event, not for a number of timer shots, so
// a loaded machine that takes long to bring the window up cannot outlast it.
// Answers still waiting are dropped by cancelPendingAnswers(), which every
// test's cleanup() calls: an answer never reaches a later test's window.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

#include <functional>

class ModalAnswer : public QObject
{
public:
    ModalAnswer(std::function<void(QWidget*)> act, QWidget* previous)
        : m_act(std::move(act))
        , m_previous(previous)
    {
        qApp->installEventFilter(this);
        // A window already up (opened before this answer was asked for).
        if (QWidget* modal = QApplication::activeModalWidget(); answers(modal) && modal->isVisible())
            answer(modal);
    }
    ~ModalAnswer() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && answers(static_cast<QWidget*>(watched)))
            answer(static_cast<QWidget*>(watched));
        return false;
    }

private:
    bool answers(QWidget* widget) const
    {
        // Progress dialogs come and go by themselves.
        return !m_done && widget && widget->isWindow() && widget->isModal() && widget != m_previous.data()
            && !qobject_cast<QProgressDialog*>(widget);
    }

    void answer(QWidget* modal)
    {
        m_done = true;
        qApp->removeEventFilter(this);
        // Answered from the window's own event loop, once exec() runs it.
        const QPointer<QWidget> shown(modal);
        QMetaObject::invokeMethod(
            this,
            [this, shown] {
                const auto act = m_act;
                deleteLater();
                if (shown && shown->isVisible())
                    act(shown.data());
            },
            Qt::QueuedConnection);
    }

    std::function<void(QWidget*)> m_act;
    QPointer<QWidget> m_previous;
    bool m_done = false;
};

// The answers still waiting for their modal window.
inline QList<QPointer<ModalAnswer>>& pendingAnswers()
{
    static QList<QPointer<ModalAnswer>> answers;
    return answers;
}

// Drops every answer still waiting (their window never came).
inline void cancelPendingAnswers()
{
    for (const QPointer<ModalAnswer>& answer : pendingAnswers())
        delete answer.data();
    pendingAnswers().clear();
}

// Calls `act` once with the first modal window that shows and is not
// `previous`.
inline void answerNextModal(std::function<void(QWidget*)> act, QWidget* previous = nullptr)
{
    pendingAnswers().append(new ModalAnswer(std::move(act), previous));
}

// The text of a message box, or empty.
inline QString modalText(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        return box->text();
    return {};
}

// Clicks the button of the message box with that standard role.
inline void clickBox(QWidget* modal, QMessageBox::StandardButton which)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (QAbstractButton* button = box->button(which)) {
            button->click();
            return;
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
}

// Answers a chain of modal windows, one after another.
inline void answerModals(QList<std::function<void(QWidget*)>> steps, QWidget* previous = nullptr)
{
    if (steps.isEmpty())
        return;
    auto first = steps.takeFirst();
    answerNextModal(
        [first, steps](QWidget* modal) {
            answerModals(steps, modal);
            first(modal);
        },
        previous);
}
