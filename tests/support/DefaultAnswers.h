#pragma once

// Presses Enter on every modal dialog that comes up, as a person taking the
// default answers would, and keeps each dialog's title (and a message box's
// text) once.

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

class DefaultAnswers : public QObject
{
public:
    QStringList questions;

    DefaultAnswers()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            if (modal != m_last) {
                m_last = modal;
                auto *box = qobject_cast<QMessageBox *>(modal);
                questions << (box ? modal->windowTitle() + QStringLiteral(": ") + box->text() : modal->windowTitle());
            }
            QTest::keyClick(modal, Qt::Key_Return);
        });
        m_timer.start(50);
    }

private:
    QTimer m_timer;
    QPointer<QWidget> m_last;
};
