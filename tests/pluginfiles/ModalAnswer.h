#pragma once

// Answers the next modal window (a message box or dialog run with exec())
// from a timer, through its real widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// The answers still waiting for their modal window.
inline QList<QPointer<QTimer>>& pendingAnswers()
{
    static QList<QPointer<QTimer>> timers;
    return timers;
}

// Drops every answer still waiting (their window never came).
inline void cancelPendingAnswers()
{
    for (const QPointer<QTimer>& timer : pendingAnswers())
        delete timer.data();
    pendingAnswers().clear();
}

// Calls `act` once with the first modal widget that is not `previous`.
inline void answerNextModal(std::function<void(QWidget*)> act, QWidget* previous = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto deadline = std::make_shared<int>(500); // 10 s
    pendingAnswers().append(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, deadline, previous = QPointer<QWidget>(previous)] {
        QWidget* modal = QApplication::activeModalWidget();
        // Progress dialogs come and go by themselves.
        if (modal && qobject_cast<QProgressDialog*>(modal))
            modal = nullptr;
        if ((modal && modal != previous.data() && modal->isVisible()) || --*deadline <= 0) {
            timer->stop();
            timer->deleteLater();
            if (modal)
                act(modal);
        }
    });
    timer->start();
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
            QPointer<QWidget> guard(modal);
            answerModals(steps, modal);
            first(modal);
        },
        previous);
}
