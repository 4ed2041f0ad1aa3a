#pragma once

// Answers message boxes from a script (Yes, or OK where there is no Yes, once
// the script runs out; a box with neither gets the answer of its Escape) and
// records their titles and texts.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class BoxAnswerer : public QObject
{
public:
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::StandardButton> answers;

    BoxAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            titles << box->windowTitle();
            texts << box->text();
            const auto answer = answers.isEmpty() ? QMessageBox::Yes : answers.takeFirst();
            QAbstractButton *button = box->button(answer) ? box->button(answer) : box->button(QMessageBox::Ok);
            if (!button)
                button = box->escapeButton();
            if (button)
                button->click();
            else
                box->reject();
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};
