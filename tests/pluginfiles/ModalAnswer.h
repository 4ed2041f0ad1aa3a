#pragma once

// Answers the next modal window (a message box or dialog run with exec() or
// opened window-modal) through its real widgets, when it shows.
//
// It waits for the window's show event (the suite's dialog watcher), not for
// a number of timer shots. Answers still waiting are dropped by
// cancelPendingAnswers(), which every test's cleanup() calls.
#include "../support/WhenModal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

#include <functional>

// The answers still waiting for their modal window.
inline QList<QPointer<QObject>>& pendingAnswers()
{
    static QList<QPointer<QObject>> answers;
    return answers;
}

// Drops every answer still waiting (their window never came).
inline void cancelPendingAnswers()
{
    for (const QPointer<QObject>& answer : pendingAnswers())
        delete answer.data();
    pendingAnswers().clear();
}

// Calls `act` once with the first modal window that shows and is not
// `previous`. Progress dialogs come and go by themselves and are left alone.
inline void answerNextModal(std::function<void(QWidget*)> act, QWidget* previous = nullptr)
{
    const auto which = [previous = QPointer<QWidget>(previous)](QWidget* modal) {
        return modal != previous.data() && !qobject_cast<QProgressDialog*>(modal);
    };
    pendingAnswers().append(new whenmodal_detail::Watcher<QWidget>(std::move(act), which));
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
